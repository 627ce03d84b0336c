// CoBase and the warehouse builders against a real warehouse (the built
// Storvik server): the process-wide pointer, subset reading, the datasets of
// runs and predictions with the clean-up of a failed build, and the X of a
// run from a subset, with and without a recipe.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/CoBase.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/transform/Transform.h"
#include "algorithms/framework/transform/TransformRecipe.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/DataBitmap.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using cobasetest::Children;
using cobasetest::FlakyWarehouse;
using cobasetest::LabelOf;
using cobasetest::MakeFloats;
using cobasetest::Roots;
using testsupport::FindError;
using testsupport::HasError;
using testsupport::SafeArrayPtr;
using testsupport::TagRefPtr;

// Element (c, r) of the test matrices: distinct and easy to trace.
float Cell(ULONG c, ULONG r) { return static_cast<float>(100 * c + r); }

// Fixture for the tests below. The base class supplies `forest_`, the real warehouse; this class
// keeps it installed as the process-wide pointer that the builders and CoBase reach through
// GetGlobalDW(). A test may drop that pointer or put a FlakyWarehouse in its place. Tests build
// nodes through the library functions but inspect and remove them through `forest_` directly, so
// their own look at the tree does not pass through the wrapper and cannot be hit by an arranged
// failure.
class CoBaseTest : public cobasetest::OwnWarehouseTest {
 protected:
  // HasGlobalDW() is asked before GetGlobalDW() because the latter creates a warehouse when none
  // is set, which would leave a foreign pointer installed just by looking.
  void SetUp() override {
    OwnWarehouseTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the check is needed
    // here to keep from installing a `forest_` that was never set up.
    if (HasFatalFailure()) return;
    // Every test starts with the suite's own warehouse in place.
    if (!HasGlobalDW() || GetGlobalDW() != forest_) {
      // The release has to come first: SetGlobalDW() refuses a new pointer as long as one is in
      // place.
      ReleaseGlobalDW();
      SetGlobalDW(forest_);
    }
  }
  void TearDown() override {
    // Set only when the test called UseFlaky(). The global pointer goes back to `forest_` before
    // the fixture gives up its own reference, so the process-wide pointer does not refer to a
    // wrapper that is gone.
    if (flaky_ != nullptr) {
      ReleaseGlobalDW();
      SetGlobalDW(forest_);
      flaky_->Release();
      flaky_ = nullptr;
    }
    ErrorScopeTest::TearDown();
  }
  // Puts a wrapper that fails one call in place of the warehouse.
  FlakyWarehouse* UseFlaky() {
    // The wrapper is kept in the member, not just returned, so that TearDown can undo the exchange
    // even when a test leaves early through an ASSERT.
    flaky_ = new FlakyWarehouse(forest_);
    ReleaseGlobalDW();
    SetGlobalDW(flaky_);
    return flaky_;
  }
  // A root labelled DATASET with an XVAR_DATA child holding a 2 x 2 array.
  EXTERN_DATA_WAREHOUSE_ID DatasetWithX() {
    // Parent 0 asks WarehouseDataByBlock for a new dataset; the id it returns is that dataset's,
    // not the X block's.
    TagRef* x = MakeFloats(2, 2, Cell);
    return WarehouseDataByBlock(0, edttXVAR_DATA, x, 3);
  }
  // The data subset of a run on a cols x rows X; `excludedCol` and
  // `excludedRow` (1-based, 0 for none) are left out by the subset's marks.
  EXTERN_DATA_WAREHOUSE_ID SubsetOf(ULONG cols, ULONG rows, ULONG excludedCol, ULONG excludedRow) {
    // Columns and rows are excluded by different routes: the column through a bitmap handed to the
    // builder, the row through a mark put on the finished holder. A result of 0 means that some
    // step failed, so callers check for it before use.
    std::unique_ptr<DataBitmap> bitmap;
    if (excludedCol != 0) {
      bitmap = std::make_unique<DataBitmap>(cols, false, 1);
      bitmap->AddRef();
      // In this bitmap a set bit means excluded, and bits are counted from 1 like the columns.
      bitmap->SetBit(excludedCol, true);
    }
    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    if (!WarehouseData(&subset, MakeFloats(cols, rows, Cell), nullptr, nullptr, nullptr, bitmap.get())) return 0;
    if (bitmap) bitmap->DecRef();
    if (excludedRow != 0) {
      WarehouseDataHolder* holder = GetSubsetData(subset);
      if (holder == nullptr) return 0;
      // The row mark has the opposite sense of the bitmap above: 1 keeps a row and 0 leaves it
      // out. It is slot 0 of the holder; slot 1 holds the selection of the X columns. With 5 rows
      // and excludedRow 2, k is 1 and the mark reads 1, 0, 1, 1, 1.
      NMark* rowsIn = new NMark(1u, 1u, rows);
      rowsIn->SetAll(1);
      const ULONG k = excludedRow - 1;
      rowsIn->SetAt(0, &k, 1);
      if (!holder->SetMark(0, rowsIn)) return 0;
    }
    return subset;
  }
  // Removes the dataset above a subset (or block) node.
  static void RemoveDatasetOf(EXTERN_DATA_WAREHOUSE_ID subset) {
    // The subset is a child of the dataset and a sibling of the blocks, so a test cleans up from
    // the dataset; removing the subset alone would leave the dataset root in the warehouse and
    // upset later comparisons of Roots().
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    forest_->Parent(subset, &dataset);
    forest_->Remove(dataset);
  }
  // The rows x cols matrix of Cell over the kept columns and rows.
  static void ExpectCells(Matrix* m, const std::vector<ULONG>& cols, const std::vector<ULONG>& rows, float factor = 1) {
    // The ASSERTs only leave this helper, not the test that called it, which is why callers test
    // the matrix for null again before they use it. `cols` and `rows` hold the 1-based numbers in
    // the stored X: with cols {1, 3}, rows {1} and factor 3, position (2, 1) must hold 3 * Cell(3,
    // 1) = 903.
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->GetCols(), cols.size());
    ASSERT_EQ(m->GetRows(), rows.size());
    for (ULONG c = 0; c < cols.size(); ++c)
      for (ULONG r = 0; r < rows.size(); ++r)
        EXPECT_FLOAT_EQ(m->Get(c + 1, r + 1), factor * Cell(cols[c], rows[r])) << "column " << c + 1 << " row " << r + 1;
  }
  // A recipe of one step: every element times 3 (null when it cannot be set).
  static TransformOptions* TimesThreeRecipe() {
    // The new object has no tag yet, so the failure path has to free it here; on success the
    // caller takes it over, in these tests with a TagRefPtr.
    auto* options = new TransformOptions;
    const ULONG codes[] = {tmMultiplyBy};
    if (!options->SetMethodList(1, codes)) {
      options->DeleteIfUntagged();
      return nullptr;
    }
    options->SetMultiplyChoice(mbByValue);
    options->SetMultiplyValue(3);
    return options;
  }
  // Both ends are included, so Range(1, 5, 2) gives 1, 3, 4, 5. The default skip of 0 leaves
  // nothing out because the ranges used here start at 1, which lets an excluded number of 0 be
  // passed straight through.
  static std::vector<ULONG> Range(ULONG first, ULONG last, ULONG skip = 0) {
    std::vector<ULONG> v;
    for (ULONG i = first; i <= last; ++i)
      if (i != skip) v.push_back(i);
    return v;
  }

  // Null unless UseFlaky() ran in this test; otherwise the fixture's reference on the wrapper,
  // given back in TearDown.
  FlakyWarehouse* flaky_ = nullptr;
};

// ---- the process-wide warehouse ------------------------------------------------

TEST_F(CoBaseTest, TheFirstWarehousePointerWins) {
  // SetUp has installed `forest_`, so the test must drop it first to see the state of a process
  // without a warehouse.
  ReleaseGlobalDW();
  EXPECT_FALSE(HasGlobalDW());
  // Without a host's warehouse the suite creates its own ...
  IShareData* created = GetGlobalDW();
  ASSERT_NE(created, nullptr);
  EXPECT_NE(created, forest_);
  EXPECT_EQ(CoBase::GetGDW(), created);
  // ... and a host's pointer set afterwards is ignored.
  EXPECT_FALSE(SetGlobalDW(forest_));
  EXPECT_EQ(GetGlobalDW(), created);
  // Null is refused while a pointer is set, and again below when none is, so it can serve neither
  // to clear the pointer nor to replace it.
  EXPECT_FALSE(SetGlobalDW(nullptr));
  ReleaseGlobalDW();
  EXPECT_FALSE(HasGlobalDW());
  // A host that sets its warehouse first keeps it; the second one is refused.
  EXPECT_FALSE(SetGlobalDW(nullptr));
  EXPECT_TRUE(SetGlobalDW(forest_));
  EXPECT_FALSE(SetGlobalDW(created));
  EXPECT_EQ(GetGlobalDW(), forest_);
  // A refused SetGlobalDW() shows in its return value alone; it declares no error.
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

TEST_F(CoBaseTest, SetGlobalDWTakesAReferenceAndReleaseGivesItBack) {
  ReleaseGlobalDW();
  // AddRef() returns the count after the increment, so one less is the count before the probe, and
  // the Release() that follows takes the probe back. If the count was 2, AddRef() gives 3 and
  // `before` is 2; with the global pointer set the same probe must then yield 3.
  const ULONG before = forest_->AddRef() - 1;
  forest_->Release();
  ASSERT_TRUE(SetGlobalDW(forest_));
  EXPECT_EQ(forest_->AddRef() - 1, before + 1);
  forest_->Release();
  ReleaseGlobalDW();
  EXPECT_EQ(forest_->AddRef() - 1, before);
  forest_->Release();
}

TEST_F(CoBaseTest, ModelXVarMismatchFlagIsProcessWide) {
  EXPECT_FALSE(GetModelXVarMismatchAllowed());
  SetModelXVarMismatchAllowed(true);
  EXPECT_TRUE(GetModelXVarMismatchAllowed());
  // The flag outlives the test because it belongs to the process. Left on, it would make the first
  // expectation fail on a repeated run and change what other tests see.
  SetModelXVarMismatchAllowed(false);
  EXPECT_FALSE(GetModelXVarMismatchAllowed());
}

// ---- reading a subset ------------------------------------------------------------

TEST_F(CoBaseTest, GetSubsetDataGivesTheHolderOfASubsetNode) {
  const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(3, 2, 0, 0);
  ASSERT_NE(subset, 0u) << testsupport::DescribeErrors();
  WarehouseDataHolder* holder = GetSubsetData(subset);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetType(), static_cast<ULONG>(TAGREF_TYPE_DW_DATA_HOLDER));
  // Block 1 of a holder is the X block, here with the 3 columns SubsetOf was asked for.
  EXPECT_EQ(holder->GetBlockColumnCount(1), 3u);
  EXPECT_FALSE(testsupport::HasAnyError());
}

TEST_F(CoBaseTest, GetSubsetDataRefusesWhatIsNotASubset) {
  // `empty` is a node that never gets data, `floats` one whose data is a record of another type
  // than a holder; both exist in the warehouse, so the lookup itself succeeds and the refusal must
  // come from the checks on the result.
  EXTERN_DATA_WAREHOUSE_ID empty = 0;
  ASSERT_TRUE(SUCCEEDED(forest_->AddChild(0, 3, &empty)));
  EXTERN_DATA_WAREHOUSE_ID floats = 0;
  ASSERT_TRUE(SUCCEEDED(forest_->AddChild(0, 3, &floats)));
  ASSERT_TRUE(SUCCEEDED(forest_->SetData(floats, MakeFloats(2, 2, Cell))));
  struct Case {
    EXTERN_DATA_WAREHOUSE_ID node;
    ULONG code;
    const char* param;
  };
  const Case cases[] = {
      {0, ALGERR_NODE_ZERO, ""},
      {empty, ALGERR_MISSING_OBJECT, "The Subset data"},
      {floats, ALGERR_WRONG_OBJECT_TYPE, ""},
  };
  for (const Case& c : cases) {
    // FindError() searches what has been declared so far, so an error left from the previous case
    // could be taken for this one's.
    testsupport::ClearErrors();
    EXPECT_EQ(GetSubsetData(c.node), nullptr) << c.node;
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << testsupport::DescribeErrors();
    EXPECT_EQ(e.source, "GetSubsetData");
    EXPECT_EQ(e.param, c.param);
  }
  // A node the warehouse does not know: its own error, nothing added here.
  testsupport::ClearErrors();
  // Removing the node turns its id into one that is no longer known. FindError() reports code 0
  // for an error it does not find, which is how the test shows that GetSubsetData did not add its
  // missing-object error.
  ASSERT_TRUE(SUCCEEDED(forest_->Remove(empty)));
  EXPECT_EQ(GetSubsetData(empty), nullptr);
  EXPECT_TRUE(testsupport::HasAnyError());
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).code, 0u);
  forest_->Remove(floats);
}

// ---- building datasets -----------------------------------------------------------------

TEST_F(CoBaseTest, WarehouseDataBuildsADatasetWithItsSubset) {
  // The blocks differ in their records and mostly in their widths but share 3 rows. Each is passed
  // in its own argument position, and that position decides both its label and its slot in the
  // holder: X 1, C 2, Y 3, anchors 4.
  TagRef* x = MakeFloats(4, 3, Cell);
  TagRef* c = MakeFloats(1, 3, Cell);
  TagRef* y = MakeFloats(2, 3, Cell);
  TagRef* anchors = MakeFloats(2, 3, Cell);
  DataBitmap bitmap(4, false, 1);
  bitmap.AddRef();
  // Column 2 is excluded; it must come back below as a 0 at index 1 of the holder's mark.
  bitmap.SetBit(2, true);
  EXTERN_DATA_WAREHOUSE_ID subset = 99;
  ASSERT_TRUE(WarehouseData(&subset, x, c, y, anchors, &bitmap)) << testsupport::DescribeErrors();
  ASSERT_NE(subset, 0u);

  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  ASSERT_TRUE(SUCCEEDED(forest_->Parent(subset, &dataset)));
  EXPECT_EQ(LabelOf(forest_, dataset), edttDATASET);
  // Starts at 1 so that the 0 expected below, the sign of a root, can only have been written by
  // the call.
  EXTERN_DATA_WAREHOUSE_ID parent = 1;
  ASSERT_TRUE(SUCCEEDED(forest_->Parent(dataset, &parent)));
  EXPECT_EQ(parent, 0u);
  // Children youngest first: the subset, then the blocks in reverse order.
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> kids = Children(forest_, dataset);
  ASSERT_EQ(kids.size(), 5u);
  const EXTERN_DATA_TYPE_TAG labels[] = {edttSUBSET, edttANCHOR_DATA, edttYVAR_DATA, edttCVAR_DATA, edttXVAR_DATA};
  // Listed in the same order as `labels`. The subset's entry is null because its data is the
  // holder, which is examined separately further down.
  TagRef* const data[] = {nullptr, anchors, y, c, x};
  for (size_t i = 0; i < kids.size(); ++i) {
    EXPECT_EQ(LabelOf(forest_, kids[i]), labels[i]) << i;
    if (data[i] == nullptr) continue;
    TagRef* held = nullptr;
    ASSERT_TRUE(SUCCEEDED(forest_->GetData(kids[i], &held)));
    // The same address is expected, not equal contents: the warehouse holds the record that was
    // handed in, and the holder's blocks below point to it too.
    EXPECT_EQ(held, data[i]) << i;
  }
  EXPECT_EQ(kids[0], subset);

  WarehouseDataHolder* holder = GetSubsetData(subset);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetBlock(1), x);
  EXPECT_EQ(holder->GetBlock(2), c);
  EXPECT_EQ(holder->GetBlock(3), y);
  EXPECT_EQ(holder->GetBlock(4), anchors);
  // The column selection keeps the subset's sense: an entry set = included.
  NMark* mark = holder->GetMark(1);
  ASSERT_NE(mark, nullptr);
  ASSERT_EQ(mark->GetHighMark(0), 4u);
  // The bitmap said excluded and the mark says included, so the builder has to invert: bit 2 set
  // of 4 gives 1, 0, 1, 1, and three columns count as included.
  const ULONG expected[] = {1, 0, 1, 1};
  for (ULONG k = 0; k < 4; ++k) EXPECT_EQ(mark->GetAt(&k, 1), expected[k]) << k;
  EXPECT_EQ(holder->GetIncludedCount(1), 3u);
  // No row selection was given, and that is kept as a missing mark, not as a mark full of ones.
  EXPECT_EQ(holder->GetMark(0), nullptr);
  forest_->Remove(dataset);
}

TEST_F(CoBaseTest, WarehouseDataMakesOnlyTheBlocksGiven) {
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  ASSERT_TRUE(WarehouseData(&subset, MakeFloats(2, 2, Cell), nullptr, nullptr, nullptr, nullptr));
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  forest_->Parent(subset, &dataset);
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> kids = Children(forest_, dataset);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(LabelOf(forest_, kids[0]), edttSUBSET);
  EXPECT_EQ(LabelOf(forest_, kids[1]), edttXVAR_DATA);
  WarehouseDataHolder* holder = GetSubsetData(subset);
  ASSERT_NE(holder, nullptr);
  // Without a bitmap there is no column mark either. The slot of a block that was not given stays
  // empty; the others do not move up.
  EXPECT_EQ(holder->GetMark(1), nullptr);
  EXPECT_EQ(holder->GetBlock(2), nullptr);
  forest_->Remove(dataset);
}

TEST_F(CoBaseTest, WarehouseDataRefusesRecordsThatAreNotFloatArrays) {
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> before = Roots(forest_);
  TagRefPtr<NStringChar> names(new NStringChar(1, 2));
  names->Tag();  // the test's own hold
  // A value other than 0 shows that the refusal itself resets the output id.
  EXTERN_DATA_WAREHOUSE_ID subset = 7;
  EXPECT_FALSE(WarehouseData(&subset, names.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(subset, 0u);
  EXPECT_TRUE(HasError(ALGERR_WRONG_OBJECT_TYPE, "WarehouseData"));
  EXPECT_EQ(Roots(forest_), before);
  // The builder frees a refused record that nobody holds. The tag taken above is what keeps this
  // one alive, so the test can still look at it.
  EXPECT_TRUE(names->HasTags());
  // Tag 1 is the test's own. Once it is given back the record must not be reached through the
  // smart pointer again, hence the release() right after.
  names->Untag(1);
  names.release();
}

// Each warehouse call of a build fails in turn: the build reports 10160 and
// leaves no node behind.
TEST_F(CoBaseTest, AFailedWarehouseDataRemovesTheDatasetItMade) {
  FlakyWarehouse* flaky = UseFlaky();
  // FailAt(0) lets every call through, so this first build only counts how many warehouse calls a
  // complete one makes. The loop then repeats the same build and breaks call 1, 2, 3 and so on up
  // to that count.
  flaky->FailAt(0);
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  ASSERT_TRUE(WarehouseData(&subset, MakeFloats(3, 2, Cell), MakeFloats(1, 2, Cell), nullptr, nullptr, nullptr));
  const int calls = flaky->Calls();
  // A lower bound, so that the loop cannot pass by covering next to nothing, for instance if the
  // build went past the wrapper.
  ASSERT_GE(calls, 9);
  for (int n = 1; n <= calls; ++n) {
    testsupport::ClearErrors();
    // Taken anew in each round, since the dataset of the counting run is still there and belongs
    // to the expected roots.
    const std::vector<EXTERN_DATA_WAREHOUSE_ID> before = Roots(forest_);
    flaky->FailAt(n);
    // Set to a value other than 0 so that the check below proves the failed build wrote the 0.
    subset = 5;
    EXPECT_FALSE(WarehouseData(&subset, MakeFloats(3, 2, Cell), MakeFloats(1, 2, Cell), nullptr, nullptr, nullptr))
        << "call " << n;
    EXPECT_EQ(subset, 0u);
    EXPECT_TRUE(HasError(DWERR_OPERATION_FAILED, "WarehouseData")) << "call " << n << testsupport::DescribeErrors();
    EXPECT_EQ(Roots(forest_), before) << "call " << n;
  }
}

TEST_F(CoBaseTest, AWarehouseDataFailingOnAPendingErrorAddsNoSecondError) {
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> before = Roots(forest_);
  // The error is declared before the build starts and the real warehouse is in place, so nothing
  // else makes the build fail. It must return false, leave the pending error as the last one and
  // take back what it made.
  err_Declare("test", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, "pending");
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  EXPECT_FALSE(WarehouseData(&subset, MakeFloats(3, 2, Cell), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FindError(DWERR_OPERATION_FAILED).code, 0u);
  EXPECT_EQ(testsupport::LastErrorSource(), "test");
  EXPECT_EQ(Roots(forest_), before);
}

TEST_F(CoBaseTest, WarehouseDataByBlockAddsBlocksToADataset) {
  const EXTERN_DATA_WAREHOUSE_ID dataset = DatasetWithX();
  ASSERT_NE(dataset, 0u) << testsupport::DescribeErrors();
  EXPECT_EQ(LabelOf(forest_, dataset), edttDATASET);
  TagRef* y = MakeFloats(1, 2, Cell);
  // For an existing dataset the returned id is the dataset itself, not the new block, so one
  // variable can carry the id through a chain of such calls.
  EXPECT_EQ(WarehouseDataByBlock(dataset, edttYVAR_DATA, y, 2), dataset);
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> kids = Children(forest_, dataset);
  ASSERT_EQ(kids.size(), 2u);
  // Children come youngest first, so the Y block just added stands before X.
  EXPECT_EQ(LabelOf(forest_, kids[0]), edttYVAR_DATA);
  EXPECT_EQ(LabelOf(forest_, kids[1]), edttXVAR_DATA);
  TagRef* held = nullptr;
  forest_->GetData(kids[0], &held);
  EXPECT_EQ(held, y);
  forest_->Remove(dataset);
}

TEST_F(CoBaseTest, WarehouseDataByBlockRefusals) {
  const EXTERN_DATA_WAREHOUSE_ID dataset = DatasetWithX();
  // The dataset has a single child, its X block; it serves below as a node that exists but is not
  // a dataset.
  const EXTERN_DATA_WAREHOUSE_ID xNode = Children(forest_, dataset).at(0);
  struct Case {
    EXTERN_DATA_WAREHOUSE_ID dataset;
    EXTERN_DATA_TYPE_TAG label;
    bool data;
    ULONG code;
  };
  // In order: a label that does not name a data block, anchors without a dataset to put them in, a
  // block without data, and a parent that is not a dataset. The second case shows that the labels
  // accepted for a new dataset are fewer than those for an existing one, as anchors can be added
  // to a dataset in WarehouseData.
  const Case cases[] = {
      {dataset, edttVAR_NAMES, true, ALGERR_BAD_ENUM_VALUE},
      {0, edttANCHOR_DATA, true, ALGERR_BAD_ENUM_VALUE},
      {dataset, edttXVAR_DATA, false, ALGERR_MISSING_OBJECT},
      {xNode, edttYVAR_DATA, true, ERR_CODE_GENERAL},
  };
  for (const Case& c : cases) {
    testsupport::ClearErrors();
    const std::vector<EXTERN_DATA_WAREHOUSE_ID> roots = Roots(forest_);
    // Case 0 has no node whose children could be counted, so the test's own dataset is watched
    // instead.
    const size_t kids = Children(forest_, c.dataset == 0 ? dataset : c.dataset).size();
    // The test's own tag keeps the record whatever the call does with it.
    NVectorFloat* data = c.data ? MakeFloats(1, 1, Cell) : nullptr;
    if (data != nullptr) data->Tag();
    EXPECT_EQ(WarehouseDataByBlock(c.dataset, c.label, data, 3), 0u);
    // After this the record has no tag of the test's any more, so `data` must not be used further
    // down.
    if (data != nullptr) data->Untag(1);
    EXPECT_TRUE(HasError(c.code, "WarehouseDataByBlock")) << c.code << ": " << testsupport::DescribeErrors();
    EXPECT_EQ(Roots(forest_), roots);
    EXPECT_EQ(Children(forest_, c.dataset == 0 ? dataset : c.dataset).size(), kids);
  }
  forest_->Remove(dataset);
}

TEST_F(CoBaseTest, AFailedWarehouseDataByBlockRemovesWhatItMade) {
  const EXTERN_DATA_WAREHOUSE_ID dataset = DatasetWithX();
  FlakyWarehouse* flaky = UseFlaky();
  // Target 0 has the builder make the dataset as well as the block; the other target gets only a
  // block. A failure must take back the whole dataset in the first case and just the new child in
  // the second.
  for (const EXTERN_DATA_WAREHOUSE_ID target : {static_cast<EXTERN_DATA_WAREHOUSE_ID>(0), dataset}) {
    testsupport::ClearErrors();
    flaky->FailAt(0);
    const EXTERN_DATA_WAREHOUSE_ID made = WarehouseDataByBlock(target, edttCVAR_DATA, MakeFloats(1, 2, Cell), 3);
    ASSERT_NE(made, 0u) << testsupport::DescribeErrors();
    const int calls = flaky->Calls();
    // Undoes the counting run. For target 0 `made` is a new root and can go as a whole; otherwise
    // `made` is the shared dataset, which must stay, so only its youngest child, the block just
    // added, is removed.
    if (target == 0) forest_->Remove(made);
    else forest_->Remove(Children(forest_, dataset).at(0));
    for (int n = 1; n <= calls; ++n) {
      testsupport::ClearErrors();
      const std::vector<EXTERN_DATA_WAREHOUSE_ID> roots = Roots(forest_);
      const size_t kids = Children(forest_, dataset).size();
      flaky->FailAt(n);
      EXPECT_EQ(WarehouseDataByBlock(target, edttCVAR_DATA, MakeFloats(1, 2, Cell), 3), 0u) << n;
      EXPECT_TRUE(HasError(DWERR_OPERATION_FAILED, "WarehouseDataByBlock")) << n;
      EXPECT_EQ(Roots(forest_), roots) << n;
      // The dataset made at the start must keep its X and gain nothing, whichever call failed.
      EXPECT_EQ(Children(forest_, dataset).size(), kids) << n;
    }
  }
  forest_->Remove(dataset);
}

// A SAFEARRAY of BSTRs.
SafeArrayPtr NameArray(const std::vector<std::u16string>& names) {
  // Lower bound 0, one element for each name; the data pointer is valid only between the access
  // and unaccess calls.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  BSTR* out = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
  // SysAllocString makes a copy, and the copy belongs to the array from here on: destroying a
  // VT_BSTR array frees its strings, so they must not be freed one by one.
  for (size_t i = 0; i < names.size(); ++i) out[i] = SysAllocString(names[i].c_str());
  SafeArrayUnaccessData(sa);
  return SafeArrayPtr(sa);
}

TEST_F(CoBaseTest, WarehouseVarNamesByTypeNamesTheBlock) {
  const EXTERN_DATA_WAREHOUSE_ID dataset = DatasetWithX();
  const EXTERN_DATA_WAREHOUSE_ID xNode = Children(forest_, dataset).at(0);
  SafeArrayPtr names = NameArray({u"first", u"second"});
  EXPECT_EQ(WarehouseVarNamesByType(dataset, edttXVAR_DATA, names.get(), 3), dataset)
      << testsupport::DescribeErrors();
  // The names go under the block they describe, not under the dataset, so the X node is the one to
  // look at.
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> under = Children(forest_, xNode);
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(LabelOf(forest_, under[0]), edttVAR_NAMES);
  TagRef* held = nullptr;
  forest_->GetData(under[0], &held);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->GetType(), static_cast<ULONG>(TAGREF_TYPE_NSTRING_CHAR));
  // The BSTR array has been turned into the library's own list of narrow strings, counted from 0.
  // The type check above must pass before this cast is valid.
  NStringChar* list = static_cast<NStringChar*>(held);
  ASSERT_EQ(list->GetHighMark(0), 2u);
  EXPECT_STREQ(*list->Ref(0), "first");
  EXPECT_STREQ(*list->Ref(1), "second");
  forest_->Remove(dataset);
}

TEST_F(CoBaseTest, WarehouseVarNamesByTypeWithoutTheBlockAddsNothing) {
  const EXTERN_DATA_WAREHOUSE_ID dataset = DatasetWithX();
  SafeArrayPtr names = NameArray({u"a"});
  // A dataset without a Y block, and a new dataset (which has no block).
  for (const EXTERN_DATA_WAREHOUSE_ID target : {dataset, static_cast<EXTERN_DATA_WAREHOUSE_ID>(0)}) {
    testsupport::ClearErrors();
    const std::vector<EXTERN_DATA_WAREHOUSE_ID> roots = Roots(forest_);
    // With target 0 there can be no Y block to name, so the call has to fail without leaving a new
    // dataset behind; the comparison of the roots below checks this.
    EXPECT_EQ(WarehouseVarNamesByType(target, edttYVAR_DATA, names.get(), 3), 0u);
    const testsupport::ErrorSeen e = FindError(ALGERR_MISSING_OBJECT);
    EXPECT_EQ(e.source, "WarehouseVarNamesByType");
    EXPECT_EQ(e.param, "The block node");
    EXPECT_EQ(Roots(forest_), roots);
    EXPECT_EQ(Children(forest_, dataset).size(), 1u);
  }
  // Names that are not texts are refused before anything is made.
  testsupport::ClearErrors();
  SafeArrayPtr floats(SafeArrayCreateVector(VT_R4, 0, 2));
  EXPECT_EQ(WarehouseVarNamesByType(dataset, edttXVAR_DATA, floats.get(), 3), 0u);
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).param, "Type mismatch in GenTRFromSA; expecting VT_BSTR.");
  // The X block does exist here, so only the element type can have stopped the call, and no names
  // node may hang under the block.
  EXPECT_TRUE(Children(forest_, Children(forest_, dataset).at(0)).empty());
  forest_->Remove(dataset);
}

TEST_F(CoBaseTest, WarehouseSampleNamesUsesOneSampleNamesNode) {
  const EXTERN_DATA_WAREHOUSE_ID dataset = DatasetWithX();
  NStringChar* first = new NStringChar(1, 1);
  first->Set("s1", 0);
  ASSERT_TRUE(WarehouseSampleNames(dataset, first)) << testsupport::DescribeErrors();
  NStringChar* second = new NStringChar(1, 1);
  second->Set("s2", 0);
  ASSERT_TRUE(WarehouseSampleNames(dataset, second));
  std::vector<EXTERN_DATA_WAREHOUSE_ID> samples;
  // Other kinds of children are passed over, since the X block hangs under the same dataset.
  for (EXTERN_DATA_WAREHOUSE_ID kid : Children(forest_, dataset))
    if (LabelOf(forest_, kid) == edttSAMP_NAMES) samples.push_back(kid);
  ASSERT_EQ(samples.size(), 1u);
  TagRef* held = nullptr;
  forest_->GetData(samples[0], &held);
  // The second list has taken the place of the first in the one node, and it is held as the very
  // record handed in.
  EXPECT_EQ(held, second);

  // A record of the wrong type that nobody holds is refused and freed by
  // the builder (a caller that wants it back tags it first).
  EXPECT_FALSE(WarehouseSampleNames(dataset, MakeFloats(1, 1, Cell)));
  EXPECT_TRUE(HasError(ALGERR_WRONG_OBJECT_TYPE, "WarehouseSampleNames"));
  forest_->Remove(dataset);
}

TEST_F(CoBaseTest, WarehouseRanvikNVFMakesADatasetWithItsX) {
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  TagRef* x = MakeFloats(3, 2, Cell);
  ASSERT_TRUE(WarehouseRanvikNVF(&dataset, x));
  EXPECT_EQ(LabelOf(forest_, dataset), edttDATASET);
  std::vector<EXTERN_DATA_WAREHOUSE_ID> kids = Children(forest_, dataset);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(LabelOf(forest_, kids[0]), edttXVAR_DATA);
  forest_->Remove(dataset);
  // A null X is no error here: the result is a dataset without children.
  ASSERT_TRUE(WarehouseRanvikNVF(&dataset, nullptr));
  EXPECT_TRUE(Children(forest_, dataset).empty());
  forest_->Remove(dataset);

  FlakyWarehouse* flaky = UseFlaky();
  // The bound is fixed, not counted as in the tests above: it relies on a build with an X making
  // at least four warehouse calls. With fewer, a round would meet no failure and the expectation
  // of false would not hold.
  for (int n = 1; n <= 4; ++n) {
    testsupport::ClearErrors();
    const std::vector<EXTERN_DATA_WAREHOUSE_ID> roots = Roots(forest_);
    flaky->FailAt(n);
    EXPECT_FALSE(WarehouseRanvikNVF(&dataset, MakeFloats(3, 2, Cell)));
    EXPECT_EQ(dataset, 0u);
    EXPECT_TRUE(HasError(DWERR_OPERATION_FAILED, "WarehouseRanvikNVF"));
    EXPECT_EQ(Roots(forest_), roots);
  }
}

// ---- the X of a run ---------------------------------------------------------------------

TEST_F(CoBaseTest, GenTransformedXWithoutARecipeGivesTheIncludedSubset) {
  // Column 3 of 12 and row 2 of 5 are left out, so the X handed back must be 11 columns by 4 rows.
  const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(12, 5, 3, 2);
  ASSERT_NE(subset, 0u) << testsupport::DescribeErrors();
  CoBase base;
  TagRefPtr<TransformOptions> empty(new TransformOptions);
  // A null recipe and one without methods must behave alike: the included cells come back
  // unchanged and no engine is kept.
  for (TransformOptions* options : {static_cast<TransformOptions*>(nullptr), empty.get()}) {
    Matrix* x = base.GenTransformedX(subset, options);
    ExpectCells(x, Range(1, 12, 3), Range(1, 5, 2));
    // The caller gets the matrix without a reference of its own. The tests here end it with
    // Shake(), or take one with AddRef() and end with Release() when they need it for longer.
    if (x != nullptr) x->Shake();
    EXPECT_EQ(base.GetTransform(), nullptr);
  }
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
  RemoveDatasetOf(subset);
}

TEST_F(CoBaseTest, GenTransformedXTakesAGivenColumnBitmapInsteadOfTheSubsets) {
  const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(12, 5, 3, 2);
  CoBase base;
  // This mark excludes: 1 leaves a column out, unlike the marks of a holder. Indexes 0 and 11 are
  // columns 1 and 12.
  TagRefPtr<NMark> excluded(new NMark(1u, 1u, 12u));
  excluded->SetAll(0);
  for (ULONG k : {0u, 11u}) excluded->SetAt(1, &k, 1);
  Matrix* x = base.GenTransformedX(subset, nullptr, excluded.get());
  // Column 3 is back although the subset leaves it out, because the given bitmap replaces the
  // subset's column selection and is not combined with it. The row selection still comes from the
  // subset, so row 2 stays out.
  std::vector<ULONG> cols = Range(2, 11);
  ExpectCells(x, cols, Range(1, 5, 2));
  if (x != nullptr) x->Shake();

  // A bitmap with fewer bits than X has columns is refused.
  TagRefPtr<NMark> shorter(new NMark(1u, 1u, 11u));
  shorter->SetAll(0);
  // The size check is tried without a recipe and with one, since X is produced differently in the
  // two cases.
  for (TransformOptions* options : {static_cast<TransformOptions*>(nullptr), GenTransformInfo(nullptr, nullptr)}) {
    testsupport::ClearErrors();
    if (options != nullptr) {
      const ULONG codes[] = {tmMultiplyBy};
      options->SetMethodList(1, codes);
      options->SetMultiplyValue(2);
    }
    EXPECT_EQ(base.GenTransformedX(subset, options, shorter.get()), nullptr);
    EXPECT_EQ(FindError(ALGERR_BITMAP_SIZE).code, static_cast<ULONG>(ALGERR_BITMAP_SIZE))
        << testsupport::DescribeErrors();
    if (options != nullptr) options->DeleteIfUntagged();
  }
  RemoveDatasetOf(subset);
}

TEST_F(CoBaseTest, GenTransformedXRunsTheRecipeOnTheEngineItKeeps) {
  const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(6, 4, 2, 3);
  CoBase base;
  TagRefPtr<TransformOptions> options(TimesThreeRecipe());
  ASSERT_NE(options.get(), nullptr);
  Matrix* x = base.GenTransformedX(subset, options.get());
  // For example, position (2, 3) is stored column 3 and row 4, because column 2 and row 3 are left
  // out: 3 * 304 = 912.
  ExpectCells(x, Range(1, 6, 2), Range(1, 4, 3), 3);
  if (x != nullptr) x->Shake();
  ASSERT_NE(base.GetTransform(), nullptr);
  EXPECT_TRUE(base.GetTransform()->HasMethod(tmMultiplyBy));
  // The next call replaces the engine.
  Transform* first = base.GetTransform();
  // A pointer from GetTransform() is good only until the next GenTransformedX() on the same
  // object. This call has no recipe, so it leaves no engine at all.
  x = base.GenTransformedX(subset, nullptr);
  if (x != nullptr) x->Shake();
  EXPECT_EQ(base.GetTransform(), nullptr);
  (void)first;
  RemoveDatasetOf(subset);
}

// The engine works on its own copy: the stored X it reads (through a view
// of the block, nothing excluded, and with rows and columns excluded) is
// the same after the recipe ran, so a second run gives the same X.
TEST_F(CoBaseTest, GenTransformedXLeavesTheStoredXAsItWas) {
  struct Case {
    ULONG excludedCol, excludedRow;
  };
  // The case without exclusions matters on its own: nothing then has to be left out, and a view of
  // the whole block would be enough to write into the stored data.
  for (const Case& c : {Case{0, 0}, Case{2, 3}}) {
    SCOPED_TRACE(testing::Message() << "excluded column " << c.excludedCol << ", row " << c.excludedRow);
    const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(5, 4, c.excludedCol, c.excludedRow);
    ASSERT_NE(subset, 0u) << testsupport::DescribeErrors();
    CoBase base;
    TagRefPtr<TransformOptions> options(TimesThreeRecipe());
    ASSERT_NE(options.get(), nullptr);
    const std::vector<ULONG> cols = Range(1, 5, c.excludedCol), rows = Range(1, 4, c.excludedRow);
    // Had the first run changed the stored X, the second would multiply twice: cell (1, 1) would
    // go from 101 to 303 and then 909, where 303 is expected both times.
    for (int run = 0; run < 2; ++run) {
      Matrix* x = base.GenTransformedX(subset, options.get());
      ExpectCells(x, cols, rows, 3);
      if (x != nullptr) x->Shake();
    }
    WarehouseDataHolder* holder = GetSubsetData(subset);
    ASSERT_NE(holder, nullptr);
    NVectorFloat* block = holder->GetBlock(1);
    ASSERT_NE(block, nullptr);
    for (ULONG col = 1; col <= 5; ++col)
      for (ULONG row = 1; row <= 4; ++row) {
        // The block counts from 0 while Cell counts from 1, hence the offsets. The loop also
        // covers the excluded column and row, which must be just as untouched.
        EXPECT_EQ(block->Get(col - 1, row - 1), Cell(col, row)) << "stored X at column " << col << ", row " << row;
      }
    RemoveDatasetOf(subset);
  }
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

// The engine reads the stored X where it lies and writes SNV's result into
// a block of its own, which it hands over: that block is the transformed X
// (to the last bit what SNV gives on a private copy of the included cells),
// not the stored block, and the stored X is as it was, with and without
// excluded rows and columns.
TEST_F(CoBaseTest, GenTransformedXHandsOverTheTransformedXAndLeavesTheStoredX) {
  struct Case {
    ULONG excludedCol, excludedRow;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 3}}) {
    SCOPED_TRACE(testing::Message() << "excluded column " << c.excludedCol << ", row " << c.excludedRow);
    const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(6, 5, c.excludedCol, c.excludedRow);
    ASSERT_NE(subset, 0u) << testsupport::DescribeErrors();
    TagRefPtr<TransformOptions> options(new TransformOptions);
    const ULONG codes[] = {tmSNV};
    ASSERT_TRUE(options->SetMethodList(1, codes));
    CoBase base;
    Matrix* x = base.GenTransformedX(subset, options.get());
    ASSERT_NE(x, nullptr) << testsupport::DescribeErrors();
    // A reference is taken because the matrix has to last through the second engine's run and the
    // checks below, up to the Release() at the end of the case.
    x->AddRef();

    // SNV of the included cells on a matrix of their own.
    const std::vector<ULONG> cols = Range(1, 6, c.excludedCol), rows = Range(1, 5, c.excludedRow);
    // The reference copy has the selection already applied, so the engine below runs on it without
    // any marks. With column 2 and row 3 left out of 6 by 5, it is 5 by 4.
    Matrix* included = new Matrix(static_cast<ULONG>(cols.size()), static_cast<ULONG>(rows.size()));
    included->AddRef();
    for (ULONG k = 0; k < cols.size(); ++k)
      for (ULONG r = 0; r < rows.size(); ++r) included->Set(k + 1, r + 1, Cell(cols[k], rows[r]));
    Transform engine;
    const LONG snv = tmSNV;
    ASSERT_TRUE(engine.Initialize(1, &snv, nullptr));
    ASSERT_TRUE(engine.SetXData(included));
    Matrix* expected = engine.CheckAndRun(false);
    ASSERT_NE(expected, nullptr) << testsupport::DescribeErrors();
    // `expected` comes from the local engine and gets a reference of its own, as `x` did; each
    // AddRef() in this case has its Release() at the end.
    expected->AddRef();
    ASSERT_EQ(x->GetCols(), expected->GetCols());
    ASSERT_EQ(x->GetRows(), expected->GetRows());
    for (ULONG k = 1; k <= x->GetCols(); ++k)
      for (ULONG r = 1; r <= x->GetRows(); ++r) {
        const float a = x->Get(k, r), b = expected->Get(k, r);
        // The bits are compared, which is stricter than ==: it tells 0 from -0 and lets two equal
        // NaN patterns match.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "column " << k << ", row " << r;
      }

    WarehouseDataHolder* holder = GetSubsetData(subset);
    ASSERT_NE(holder, nullptr);
    NVectorFloat* block = holder->GetBlock(1);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(x->ShareData(), block);
    for (ULONG col = 1; col <= 6; ++col)
      for (ULONG row = 1; row <= 5; ++row)
        EXPECT_EQ(block->Get(col - 1, row - 1), Cell(col, row)) << "stored X at column " << col << ", row " << row;
    // The caller may change the handed-over X: the stored X stays.
    x->Set(1, 1, -7.0f);
    // Column 1 and row 1 are included in both cases, so position (1, 1) of `x` belongs to the
    // stored cell (1, 1). That cell must still hold 101 after the write of -7.
    EXPECT_EQ(block->Get(0u, 0u), Cell(1, 1));
    x->Release();
    expected->Release();
    included->Release();
    RemoveDatasetOf(subset);
  }
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

TEST_F(CoBaseTest, GenTransformedXHandsTheRecipesHelpersToTheEngine) {
  const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(5, 3, 4, 0);
  CoBase base;
  TagRefPtr<TransformOptions> options(new TransformOptions);
  const ULONG codes[] = {tmMultiplyBy};
  ASSERT_TRUE(options->SetMethodList(1, codes));
  options->SetMultiplyChoice(mbBySample);
  // Factors per variable, as a host hands them over.
  SafeArrayPtr factors(SafeArrayCreateVector(VT_R4, 0, 5));
  float* f = nullptr;
  SafeArrayAccessData(factors.get(), reinterpret_cast<void**>(&f));
  // Column c gets the factor c + 1, so no two columns share one and a shifted factor shows in the
  // result.
  for (int i = 0; i < 5; ++i) f[i] = static_cast<float>(i + 2);
  SafeArrayUnaccessData(factors.get());
  SAFEARRAY* sa = factors.get();
  ASSERT_TRUE(SetTransformHelperItem(options.get(), thiMultiplyByThis, &sa, 0, 0)) << testsupport::DescribeErrors();
  Matrix* x = base.GenTransformedX(subset, options.get());
  ASSERT_NE(x, nullptr) << testsupport::DescribeErrors();
  // The factors must follow the stored column, not the place in the result. Position (4, 1) is
  // column 5, so 501 * 6 = 3006 is right; taking the fourth factor would give 2505.
  const std::vector<ULONG> cols = Range(1, 5, 4);
  ASSERT_EQ(x->GetCols(), 4u);
  ASSERT_EQ(x->GetRows(), 3u);
  for (ULONG c = 0; c < cols.size(); ++c)
    for (ULONG r = 1; r <= 3; ++r)
      EXPECT_FLOAT_EQ(x->Get(c + 1, r), Cell(cols[c], r) * static_cast<float>(cols[c] + 1));
  x->Shake();
  RemoveDatasetOf(subset);
}

TEST_F(CoBaseTest, GenTransformedXRefusals) {
  EXTERN_DATA_WAREHOUSE_ID floats = 0;
  ASSERT_TRUE(SUCCEEDED(forest_->AddChild(0, 3, &floats)));
  ASSERT_TRUE(SUCCEEDED(forest_->SetData(floats, MakeFloats(2, 2, Cell))));
  EXTERN_DATA_WAREHOUSE_ID noX = 0;
  // A valid subset whose dataset has a C block but no X, so the holder is found and the refusal
  // comes only when X is asked for.
  ASSERT_TRUE(WarehouseData(&noX, nullptr, MakeFloats(1, 2, Cell), nullptr, nullptr, nullptr));
  EXTERN_DATA_WAREHOUSE_ID empty = 0;
  ASSERT_TRUE(SUCCEEDED(forest_->AddChild(0, 3, &empty)));
  struct Case {
    EXTERN_DATA_WAREHOUSE_ID node;
    ULONG code;
    const char* param;
  };
  // GenTransformedX reports under its own name and with its own codes: node 0 is a missing object
  // here, while GetSubsetData calls the same node ALGERR_NODE_ZERO.
  const Case cases[] = {
      {0, ALGERR_MISSING_OBJECT, "Subset data"},
      {empty, ALGERR_MISSING_OBJECT, "Subset data"},
      {floats, ALGERR_WRONG_OBJECT_TYPE, ""},
      {noX, ALGERR_MISSING_OBJECT, "X matrix"},
  };
  CoBase base;
  for (const Case& c : cases) {
    testsupport::ClearErrors();
    EXPECT_EQ(base.GenTransformedX(c.node, nullptr), nullptr);
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.source, "CoBase::GenTransformedX") << c.node << testsupport::DescribeErrors();
    EXPECT_EQ(e.param, c.param);
  }
  // A recipe the engine refuses: its error, no X.
  testsupport::ClearErrors();
  const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(6, 3, 0, 0);
  TagRefPtr<TransformOptions> options(new TransformOptions);
  const ULONG codes[] = {tmSmooth};
  options->SetMethodList(1, codes);
  // The engine, not CoBase, turns this window down, so the test asks only for a null result and
  // for some error, not for a particular code.
  options->SetSmoothWindow(4);
  EXPECT_EQ(base.GenTransformedX(subset, options.get()), nullptr);
  EXPECT_TRUE(testsupport::HasAnyError());
  // `noX` and `subset` are subset nodes, so their datasets have to be looked up and removed;
  // `floats` and `empty` were added as roots and go directly.
  RemoveDatasetOf(noX);
  RemoveDatasetOf(subset);
  forest_->Remove(floats);
  forest_->Remove(empty);
}

// ---- the column bitmap ------------------------------------------------------------------

// Whether tag t of a record is live.
bool TagLive(const TagRef* record, ULONG t) {
  // Tags count from 1 and are packed 32 to a word: tag 2 is bit 1 of word 0, tag 33 is bit 0 of
  // word 1. The range test stands first because t = 0 would wrap in t - 1, and a tag beyond
  // m_uRefCount must not be looked up in the words.
  return t >= 1 && t <= record->m_uRefCount && (record->m_pTagBits[(t - 1) / 32] >> ((t - 1) % 32) & 1u) != 0;
}

TEST_F(CoBaseTest, TheColumnBitmapIsTaggedWhileAttached) {
  // The test keeps tag 1 of each mark; the object's tags come after it.
  TagRefPtr<NMark> first(new NMark(1u, 1u, 4u));
  TagRefPtr<NMark> second(new NMark(1u, 1u, 4u));
  ASSERT_EQ(first->Tag(), 1u);
  ASSERT_EQ(second->Tag(), 1u);
  {
    // The object lives in a block of its own so that its end, and the tag it then gives back, can
    // be checked while the marks still exist.
    CoBase base;
    EXPECT_EQ(base.GetColumnBitmap(), nullptr);
    ASSERT_TRUE(base.SetColumnBitmap(first.get()));
    EXPECT_TRUE(TagLive(first.get(), 2));
    // Attaching another mark must give back the tag on the old one and take one on the new; both
    // sides are checked below.
    ASSERT_TRUE(base.SetColumnBitmap(second.get()));
    EXPECT_FALSE(TagLive(first.get(), 2));
    EXPECT_TRUE(TagLive(second.get(), 2));
    EXPECT_EQ(base.GetColumnBitmap(), second.get());
    // Only mark arrays are column bitmaps.
    TagRefPtr<NVectorFloat> floats(MakeFloats(1, 1, Cell));
    // A refused record must leave the present attachment as it was, so `second` is still the
    // bitmap afterwards.
    EXPECT_FALSE(base.SetColumnBitmap(floats.get()));
    EXPECT_TRUE(HasError(ERR_CODE_TAG_WRONG_TYPE, "CoBase::SetColumnBitmap"));
    EXPECT_EQ(base.GetColumnBitmap(), second.get());
    // The subset's own selection, in the excluding sense.
    testsupport::ClearErrors();
    const EXTERN_DATA_WAREHOUSE_ID subset = SubsetOf(4, 2, 3, 0);
    // The holder's mark reads 1, 1, 0, 1 for a subset without column 3. CoBase needs the excluding
    // sense, so the attached mark is the inverse, 0, 0, 1, 0, and it takes the place of `second`.
    ASSERT_TRUE(base.AttachSubsetColumnBitmap(GetSubsetData(subset)));
    EXPECT_FALSE(TagLive(second.get(), 2));
    NMark* mark = base.GetColumnBitmap();
    ASSERT_NE(mark, nullptr);
    ASSERT_EQ(mark->GetHighMark(0), 4u);
    const ULONG expected[] = {0, 0, 1, 0};
    for (ULONG k = 0; k < 4; ++k) EXPECT_EQ(mark->GetAt(&k, 1), expected[k]) << k;
    RemoveDatasetOf(subset);
    ASSERT_TRUE(base.SetColumnBitmap(first.get()));
    // Tag 3, not 2: the number given back earlier is not handed out again while the record still
    // has a live tag.
    EXPECT_TRUE(TagLive(first.get(), 3));
  }
  // The object's end gives its tag back; the test's own tags are the last.
  EXPECT_FALSE(TagLive(first.get(), 3));
  EXPECT_TRUE(TagLive(first.get(), 1));
  // release() detaches the smart pointer first, so that giving back the last tag is the final
  // thing done to the record.
  first.release()->Untag(1);
  second.release()->Untag(1);
}

}  // namespace
