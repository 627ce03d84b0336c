// CoWarehouseData against a real warehouse (the built Storvik server): the
// run dataset a host builds from arrays and reads back through a run's
// frame, the call order of IForAlgRun, the helpers, and the datasets and
// results of IForRanvik.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoWarehouseData.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "models/AlgOptions.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/framework/services/NullOutPointers.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::Floats;
using algtest::MakeArray;
using algtest::TakeErrorInfo;
using algtest::TakeFloats;
using cobasetest::Children;
using cobasetest::LabelOf;
using cobasetest::Roots;
using testsupport::Released;

using Object = platwin::ComObject<CCoWarehouseData>;

// A run's frame with nothing of its own: what a run coclass reads from the
// handle it is given.
class RunFrame : public CoBaseRun {};

// X (3 variables by 5 samples, element (c, r) = 10 c + r), Y (one column)
// and C, column after column.
std::vector<float> SmallX() {
  // Fifteen values in all. Variable c, sample r sits at index (c - 1) * 5 + (r - 1), so index 7 is
  // variable 2, sample 3 and holds 23. Tests that read the matrix back depend on this layout.
  std::vector<float> x;
  for (int c = 1; c <= 3; ++c)
    for (int r = 1; r <= 5; ++r) x.push_back(static_cast<float>(10 * c + r));
  return x;
}
// One value for each of the five samples of SmallX, and each is exact in binary floating point, so
// a read-back can be compared with EXPECT_EQ rather than with a tolerance.
const std::vector<float> kSmallY = {1.5f, 2.5f, 3.0f, 4.0f, 7.0f};
const std::vector<float> kSmallC = {1, 1, 2, 2, 2};

// Supply must run before AddRecipe on the same object. Both build their arrays, make the call and
// destroy the arrays again, so a test that goes on to read the dataset or recipe does so after its
// source arrays are gone.
class CoWarehouseDataTest : public cobasetest::OwnWarehouseTest {
 protected:
  static void SetUpTestSuite() {
    // Message texts come from the language module.
    testsupport::RegisterServer("TqenUS");
    // This static function hides the base class's function of the same name, and gtest calls just
    // the one it finds here. Without this explicit call the base fixture's suite set-up would not
    // run.
    OwnWarehouseTest::SetUpTestSuite();
  }

  // The object lives as long as the returned wrapper, so the scope of the wrapper decides when the
  // object's dataset leaves the warehouse.
  static Released<Object> NewObject() { return Released<Object>(Object::New()); }

  // SupplyAlgRunData of the small data (Y and C as asked); the handle.
  static LONG Supply(Object* o, bool withY = true, bool withC = true) {
    // A block left out is passed as the address of a null array pointer, not as a null address.
    // The Y count passed below has to follow withY, since a count of 1 with no Y array is refused.
    SAFEARRAY* x = Floats(SmallX());
    SAFEARRAY* y = withY ? Floats(kSmallY) : nullptr;
    SAFEARRAY* c = withC ? Floats(kSmallC) : nullptr;
    LONG handle = -1;
    const HRESULT hr = o->SupplyAlgRunData(&x, &y, &c, 5, 3, withY ? 1 : 0, &handle);
    // EXPECT is needed here because the ASSERT macros return without a value and cannot be used in
    // a function returning LONG. It also lets the clean-up below run after a failure.
    EXPECT_EQ(hr, S_OK) << TakeErrorInfo();
    // The call leaves the arrays with the caller, so they are destroyed here whether it succeeded
    // or not.
    for (SAFEARRAY* sa : {x, y, c})
      if (sa) SafeArrayDestroy(sa);
    return handle;
  }

  // AddTransformOptions with the methods (as 4-byte integers) and record.
  static HRESULT AddRecipe(Object* o, const std::vector<LONG>& methods, TransformOpts* opts) {
    // Unlike in Supply, an empty list goes in as a null address. That still counts as a recipe for
    // the call order, which CallOrderIsEnforced uses.
    SAFEARRAY* list = methods.empty() ? nullptr : MakeArray(VT_I4, methods);
    const HRESULT hr = o->AddTransformOptions(list ? &list : nullptr, opts);
    if (list) SafeArrayDestroy(list);
    return hr;
  }
};

// ---- The run dataset ----------------------------------------------------------------------------

TEST_F(CoWarehouseDataTest, SupplyBuildsTheDatasetAndHandsOutItsOptionsNode) {
  // The warehouse may already hold roots, so the test compares with this count instead of
  // expecting a fixed number.
  const size_t rootsBefore = Roots(forest_).size();
  {
    // The inner block ends the object's life before the last check, which expects the root count
    // to be back at its starting value.
    auto o = NewObject();
    const LONG handle = Supply(o.get());
    ASSERT_NE(handle, 0);
    const auto options = static_cast<EXTERN_DATA_WAREHOUSE_ID>(handle);
    EXPECT_EQ(LabelOf(forest_, options), edttALGRUN_OPTIONS);
    // The handle is the ID of the options node itself. Two steps up the tree lead to the dataset:
    // options, then subset, then dataset.
    EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0;
    forest_->Parent(options, &subset);
    forest_->Parent(subset, &dataset);
    EXPECT_EQ(subset, o->GetSubsetNode());
    EXPECT_EQ(LabelOf(forest_, subset), edttSUBSET);
    EXPECT_EQ(LabelOf(forest_, dataset), edttDATASET);
    char name[64] = {};
    forest_->GetName(subset, sizeof name, name);
    EXPECT_STREQ(name, "FullData");
    // The labels are gathered but just their number is checked, so the order of the children under
    // the dataset is left open.
    std::vector<EXTERN_DATA_TYPE_TAG> labels;
    for (EXTERN_DATA_WAREHOUSE_ID child : Children(forest_, dataset)) labels.push_back(LabelOf(forest_, child));
    EXPECT_EQ(labels.size(), 4u);  // X, C, Y and the subset
    EXPECT_EQ(Roots(forest_).size(), rootsBefore + 1);
    // Every variable included, every block in place.
    WarehouseDataHolder* holder = GetSubsetData(subset);
    ASSERT_NE(holder, nullptr);
    EXPECT_NE(holder->GetBlock(1), nullptr);
    EXPECT_NE(holder->GetBlock(2), nullptr);
    EXPECT_NE(holder->GetBlock(3), nullptr);
  }
  // The object takes its dataset with it.
  EXPECT_EQ(Roots(forest_).size(), rootsBefore);
}

TEST_F(CoWarehouseDataTest, SupplyWithoutYStoresNoYBlock) {
  auto o = NewObject();
  // With a Y count of 0 a missing Y array is accepted. The same missing array with a count of 1
  // fails with "Bad Y data!" in SupplyRefusesBadArrays.
  const LONG handle = Supply(o.get(), /*withY=*/false, /*withC=*/false);
  ASSERT_NE(handle, 0);
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  forest_->Parent(o->GetSubsetNode(), &dataset);
  for (EXTERN_DATA_WAREHOUSE_ID child : Children(forest_, dataset)) {
    EXPECT_NE(LabelOf(forest_, child), edttYVAR_DATA);
    EXPECT_NE(LabelOf(forest_, child), edttCVAR_DATA);
  }
  WarehouseDataHolder* holder = GetSubsetData(o->GetSubsetNode());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetBlock(3), nullptr);
  EXPECT_EQ(holder->GetBlock(2), nullptr);
  // A null matrix is the normal answer for a run without Y. The check after it makes sure that no
  // error is recorded along the way, so a caller has to test for null rather than look for an
  // error.
  EXPECT_EQ(RunFrame::GenAlgRunY(o->GetSubsetNode()), nullptr);
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

TEST_F(CoWarehouseDataTest, RunFrameReadsBackTheSubsetAndTheRecipe) {
  auto o = NewObject();
  const LONG handle = Supply(o.get());
  ASSERT_NE(handle, 0);
  // Multiply by 2: the run's X is twice the X given.
  TransformOpts opts{};
  // The value takes effect together with the choice set on the next line, which selects
  // multiplying by a given value. The other fields stay zero.
  opts.fMultiplyByVal = 2.0f;
  opts.eMultiplyByChoice = mbByValue;
  ASSERT_EQ(AddRecipe(o.get(), {tmMultiplyBy}, &opts), S_OK) << TakeErrorInfo();
  ASSERT_NE(o->GetTransformOptions(), nullptr);

  // The node holds the warehouse-data options with the recipe; a run's own
  // options take it over.
  const auto node = static_cast<EXTERN_DATA_WAREHOUSE_ID>(handle);
  TagRef* stored = nullptr;
  forest_->GetData(node, &stored);
  ASSERT_NE(stored, nullptr);
  // The cast below is valid just for this type of node data, so the test stops here if the tag is
  // another one.
  ASSERT_EQ(stored->GetType(), static_cast<ULONG>(TAGREF_TYPE_DW_DATA_OPTIONS));
  // The pointers are compared, not the contents: the node's options and the object refer to one
  // and the same recipe.
  EXPECT_EQ(static_cast<AlgOptions*>(stored)->GetTransformOptions(), o->GetTransformOptions());
  // Storing a new set makes the node drop the old one, which deletes it, so stored must not be
  // used after the next line. The recipe lives on, because the new set takes it over.
  auto* pls = new PLSOptions;
  ASSERT_TRUE(RunFrame::StoreAlgRunOptions(node, pls));
  EXPECT_EQ(pls->GetTransformOptions(), o->GetTransformOptions());

  RunFrame frame;
  AlgOptions* found = nullptr;
  // The read starts at the subset, not at the options node, and asks for options of the PLS type.
  // It hands back the very set stored above, not a copy of it.
  Matrix* x = frame.GenAlgRunX(o->GetSubsetNode(), TAGREF_TYPE_PLS_OPTIONS, &found);
  ASSERT_NE(x, nullptr) << testsupport::DescribeErrors();
  EXPECT_EQ(found, pls);
  ASSERT_EQ(x->GetCols(), 3u);
  ASSERT_EQ(x->GetRows(), 5u);
  const std::vector<float> given = SmallX();
  // Matrix indices start at 1 and vector indices at 0. For c = 2 and r = 3 the source is given[7]
  // = 23, so the run must see 46.
  for (ULONG c = 1; c <= 3; ++c)
    for (ULONG r = 1; r <= 5; ++r) EXPECT_FLOAT_EQ(x->Get(c, r), 2.0f * given[(c - 1) * 5 + (r - 1)]) << c << "," << r;
  x->Shake();
  Matrix* y = RunFrame::GenAlgRunY(o->GetSubsetNode());
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(y->GetCols(), 1u);
  ASSERT_EQ(y->GetRows(), 5u);
  // The recipe applies to X alone: the first Y value must come back as 1.5, not doubled to 3. As
  // nothing is computed, the comparison can be exact.
  for (ULONG r = 1; r <= 5; ++r) EXPECT_EQ(y->Get(1, r), kSmallY[r - 1]);
  y->Shake();
  // The caller gets a list of its own and must free it with i_free. The list carries no length, so
  // the count comes from GetCount.
  ULONG* methods = found->GetTransformOptions()->GenMethodList();
  ASSERT_NE(methods, nullptr);
  EXPECT_EQ(found->GetTransformOptions()->GetCount(), 1u);
  EXPECT_EQ(methods[0], static_cast<ULONG>(tmMultiplyBy));
  i_free(methods);
}

// Each run stores its own options on the node, replacing the set there: the
// host's recipe and leave-out vector go on from whichever set that is (the
// data object's or an earlier run's), while the anchors an earlier run
// computed stay with that run.
TEST_F(CoWarehouseDataTest, EveryRunsOptionsCarryTheHostsRecipeFromWhicheverSetTheNodeHolds) {
  auto o = NewObject();
  const LONG handle = Supply(o.get());
  ASSERT_NE(handle, 0);
  TransformOpts opts{};
  ASSERT_EQ(AddRecipe(o.get(), {tmSNV}, &opts), S_OK) << TakeErrorInfo();
  const auto node = static_cast<EXTERN_DATA_WAREHOUSE_ID>(handle);
  TagRef* stored = nullptr;
  forest_->GetData(node, &stored);
  ASSERT_NE(stored, nullptr);
  // The two vectors differ in what should happen to them: the one in slot 1 has to travel from set
  // to set, the one in slot 2 has to stay behind.
  auto* leaveOut = new NVectorFloat(1, 5u);
  auto* anchors = new NVectorFloat(1, 2u);
  ASSERT_NE(leaveOut, nullptr);
  ASSERT_NE(anchors, nullptr);
  // This goes into the data object's own set before a run has stored anything, so the first run's
  // options have to pick it up from there for the later ones to find it.
  ASSERT_TRUE(static_cast<AlgOptions*>(stored)->SetDataSlot1(leaveOut));

  auto* first = new PLSOptions;
  ASSERT_TRUE(RunFrame::StoreAlgRunOptions(node, first));
  // Slot 2 is filled after the set is stored, as a run would do it, so the next set meets a
  // predecessor whose second slot is in use.
  ASSERT_TRUE(first->SetDataSlot2(anchors));  // what the first run computed
  // Each later set is read before the next one replaces it (the node's
  // letting go of a set deletes it).
  for (AlgOptions* later : {static_cast<AlgOptions*>(new PCROptions), static_cast<AlgOptions*>(new PLSOptions)}) {
    // The sets on the node follow the order PLS, PCR, PLS, so the hand-over is tried between
    // different option classes in both directions.
    ASSERT_TRUE(RunFrame::StoreAlgRunOptions(node, later));
    EXPECT_EQ(later->GetTransformOptions(), o->GetTransformOptions());
    // The same vector must arrive, not an equal copy, and it must outlive the set that held it
    // before.
    EXPECT_EQ(later->GetDataSlot1(), leaveOut);
    EXPECT_EQ(later->GetDataSlot2(), nullptr);
    // The old pointer refers to a set that the node has just deleted, so it is cleared before the
    // node is read again.
    stored = nullptr;
    forest_->GetData(node, &stored);
    EXPECT_EQ(stored, later);
  }
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

// ---- Call order and bad input -------------------------------------------------------------------

TEST_F(CoWarehouseDataTest, CallOrderIsEnforced) {
  // The steps add up: 2 means that both the data and a recipe are in place before the call under
  // test.
  struct Case {
    const char* name;
    int steps;  // 0 nothing before, 1 SupplyAlgRunData before, 2 and AddTransformOptions
    int call;   // 0 AddTransformOptions, 1 AddCommonHelpers, 2 AddMaskHelpers, 3 AddAlignHelpers, 4 Supply
    const char* text;
  };
  // The second row has neither data nor recipe and expects the text about the data, which fixes
  // the order of the two checks: missing data is reported before a missing recipe.
  const Case cases[] = {
      {"recipe before data", 0, 0, "Call SupplyAlgRunData first"},
      {"helpers before data", 0, 1, "Call SupplyAlgRunData first"},
      {"common helpers before recipe", 1, 1, "Call AddTransformOptions first"},
      {"mask helpers before recipe", 1, 2, "Call AddTransformOptions first"},
      {"align helpers before recipe", 1, 3, "Call AddTransformOptions first"},
      {"recipe twice", 2, 0, "Call AddTransformOptions after SupplyAlgRunData"},
      {"data twice", 1, 4, "This method must be called first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each row keeps the steps of one case from counting towards the next.
    auto o = NewObject();
    if (c.steps >= 1) {
      ASSERT_NE(Supply(o.get()), 0);
    }
    if (c.steps >= 2) {
      // An empty recipe without a record is enough to move the object on, so a second call after
      // it is refused as a repeat.
      ASSERT_EQ(AddRecipe(o.get(), {}, nullptr), S_OK) << TakeErrorInfo();
    }
    // The state is noted after the preparing steps and before the refused call. In the rows
    // without preparation this is simply the empty state.
    TransformOptions* recipeBefore = o->GetTransformOptions();
    const EXTERN_DATA_WAREHOUSE_ID subsetBefore = o->GetSubsetNode();
    HRESULT hr = S_OK;
    switch (c.call) {
      case 0: hr = AddRecipe(o.get(), {}, nullptr); break;
      // The null arguments do not matter here, as the expected message is about the call order. In
      // HelpersFillTheRecipe, null helpers are accepted once a recipe exists.
      case 1: hr = o->AddCommonHelpers(nullptr, nullptr, nullptr); break;
      case 2: hr = o->AddMaskHelpers(nullptr, nullptr, nullptr); break;
      case 3: hr = o->AddAlignHelpers(nullptr, nullptr, nullptr, 2); break;
      default: {
        // The array is a good one, so the earlier call is the sole reason for the refusal. The
        // handle starts at -1 to show that a failed call sets it to 0.
        SAFEARRAY* x = Floats(SmallX());
        LONG handle = -1;
        hr = o->SupplyAlgRunData(&x, nullptr, nullptr, 5, 3, 0, &handle);
        EXPECT_EQ(handle, 0);
        SafeArrayDestroy(x);
      }
    }
    EXPECT_EQ(hr, E_FAIL);
    const std::string info = TakeErrorInfo();
    EXPECT_NE(info.find(c.text), std::string::npos) << info;
    // The recipe and helper methods share one order check and report under its name, while
    // SupplyAlgRunData reports under its own.
    EXPECT_EQ(testsupport::FindError(ERR_CODE_GENERAL).source, c.call == 4 ? "CCoWarehouseData::SupplyAlgRunData"
                                                                           : "CCoWarehouseData::CanContinue");
    // Nothing the object had changes.
    EXPECT_EQ(o->GetTransformOptions(), recipeBefore);
    EXPECT_EQ(o->GetSubsetNode(), subsetBefore);
  }
}

TEST_F(CoWarehouseDataTest, SupplyRefusesBadArrays) {
  // An empty vector stands for an array that is not there, and text is a part of the message to
  // look for, not the whole of it.
  struct Case {
    const char* name;
    std::vector<float> x, y, c;
    LONG samples, xs, ys;
    const char* text;
  };
  // The two rows with three Y values differ in the Y count. With one Y the values make 3 rows,
  // which clash with the 5 of X. With two, 10 values are needed, so the array's size is reported
  // instead. Positions in the messages count from 1: the NaN at index 2 is value 3.
  const Case cases[] = {
      {"12 values for 3 by 5", std::vector<float>(12, 1.0f), {}, {}, 5, 3, 0,
       "SafeArray has 12 entries; matrix has 15 (5 by 3)"},
      {"no X", {}, {}, {}, 5, 3, 0, "Bad X data!"},
      {"Y missing for one Y", SmallX(), {}, {}, 5, 3, 1, "Bad Y data!"},
      {"Y of another row count", SmallX(), {1, 2, 3}, {}, 5, 3, 1, "The Y block has 3 rows, but X has 5."},
      {"C of another row count", SmallX(), {}, {1, 2}, 5, 3, 0, "The class vector has 2 rows, but X has 5."},
      {"Y that is no whole number of rows", SmallX(), {1, 2, 3}, {}, 5, 3, 2,
       "SafeArray has 3 entries; matrix has 10 (5 by 2)"},
      {"X with a NaN", {1, 2, std::numeric_limits<float>::quiet_NaN(), 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {},
       {}, 5, 3, 0, "The array holds a value that is not a finite number (NaN or infinity): value 3 of 15."},
      {"Y with an infinity", SmallX(), {1, 2, 3, 4, -std::numeric_limits<float>::infinity()}, {}, 5, 3, 1,
       "The array holds a value that is not a finite number (NaN or infinity): value 5 of 5."},
      {"no samples", SmallX(), {}, {}, 0, 3, 0, "NumSamples must be > 0"},
      {"no variables", SmallX(), {}, {}, 5, 0, 0, "NumXs must be > 0"},
  };
  const size_t rootsBefore = Roots(forest_).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = NewObject();
    // A missing X becomes a null array pointer whose address is still passed, so the "no X" row
    // tests an empty pointer rather than a null argument.
    SAFEARRAY* x = c.x.empty() ? nullptr : Floats(c.x);
    SAFEARRAY* y = c.y.empty() ? nullptr : Floats(c.y);
    SAFEARRAY* cv = c.c.empty() ? nullptr : Floats(c.c);
    LONG handle = -1;
    EXPECT_EQ(o->SupplyAlgRunData(&x, &y, &cv, c.samples, c.xs, c.ys, &handle), E_FAIL);
    EXPECT_EQ(handle, 0);
    const std::string info = TakeErrorInfo();
    EXPECT_NE(info.find(c.text), std::string::npos) << info;
    // In several rows X is good and just Y or C is refused. Even then no subset and no new root
    // may be left behind, so a failed call leaves nothing half built.
    EXPECT_EQ(o->GetSubsetNode(), 0u);
    EXPECT_EQ(Roots(forest_).size(), rootsBefore);
    for (SAFEARRAY* sa : {x, y, cv})
      if (sa) SafeArrayDestroy(sa);
  }
}

// ---- Helpers --------------------------------------------------------------------------------------

TEST_F(CoWarehouseDataTest, HelpersFillTheRecipe) {
  auto o = NewObject();
  ASSERT_NE(Supply(o.get()), 0);
  ASSERT_EQ(AddRecipe(o.get(), {tmMSC}, nullptr), S_OK) << TakeErrorInfo();
  TransformOptions* recipe = o->GetTransformOptions();

  // The vectors have three entries, one for each variable of the supplied X.
  SAFEARRAY* ideal = Floats({1, 2, 3});
  SAFEARRAY* divide = Floats({4, 5, 6});
  // A null helper is skipped without an error and its place in the recipe stays empty, as the
  // check of the third item below shows.
  EXPECT_EQ(o->AddCommonHelpers(&ideal, &divide, nullptr), S_OK) << TakeErrorInfo();
  auto* item = static_cast<NVectorFloat*>(recipe->GetHelperItem(thiMSCIdeal));
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->GetHighMark(0), 3u);
  // The vector counts from 0, so index 2 is the third value given.
  EXPECT_EQ(item->Get(2u), 3.0f);
  ASSERT_NE(recipe->GetHelperItem(thiDivideByThis), nullptr);
  EXPECT_EQ(recipe->GetHelperItem(thiBLCSubtractThis), nullptr);

  // The mask goes in as bytes but is kept in the recipe as an NMark, so it must not be cast to a
  // float vector like the other helpers.
  SAFEARRAY* mask = MakeArray<unsigned char>(VT_UI1, {1, 0, 1});
  EXPECT_EQ(o->AddMaskHelpers(&mask, nullptr, nullptr), S_OK) << TakeErrorInfo();
  TagRef* marks = recipe->GetHelperItem(thiMSCMask);
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(marks->GetType(), static_cast<ULONG>(TAGREF_TYPE_NMARK));

  // Two anchors: a profile of 3, the target anchors, 2 anchors by 5 samples.
  SAFEARRAY* profile = Floats({1, 2, 1});
  SAFEARRAY* target = Floats({1, 3});
  // The call is told just the number of anchors, 2. The other dimension is the 5 samples of the
  // data supplied before, which makes 10 values.
  std::vector<float> anchorValues(10, 2.0f);
  SAFEARRAY* anchors = Floats(anchorValues);
  EXPECT_EQ(o->AddAlignHelpers(&profile, &target, &anchors, 2), S_OK) << TakeErrorInfo();
  auto* matrix = static_cast<NVectorFloat*>(recipe->GetHelperItem(thiAlignAnchors));
  ASSERT_NE(matrix, nullptr);
  ASSERT_EQ(matrix->GetNumDims(), 2u);
  EXPECT_EQ(matrix->GetHighMark(0), 2u);
  EXPECT_EQ(matrix->GetHighMark(1), 5u);
  ASSERT_NE(recipe->GetHelperItem(thiAlignToAnchorsOriginal), nullptr);

  // A bad anchor count is reported.
  EXPECT_EQ(o->AddAlignHelpers(&profile, &target, &anchors, 0), E_FAIL);
  const std::string info = TakeErrorInfo();
  EXPECT_NE(info.find("The number of anchors must be > 0"), std::string::npos) << info;
  for (SAFEARRAY* sa : {ideal, divide, mask, profile, target, anchors}) SafeArrayDestroy(sa);
}

TEST_F(CoWarehouseDataTest, RemovingItsRunDatasetLetsTheRecipeGoWithIt) {
  // The object's own run dataset removed through Remove: the data and the
  // recipe start afresh, and the helpers go into the recipe of the new
  // options node, not into the one that went with the dataset.
  auto o = NewObject();
  const auto first = static_cast<EXTERN_DATA_WAREHOUSE_ID>(Supply(o.get()));
  ASSERT_EQ(AddRecipe(o.get(), {tmMSC}, nullptr), S_OK) << TakeErrorInfo();
  EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0;
  // Remove takes the ID of the dataset, while Supply returns that of the options node, hence the
  // climb over the subset.
  forest_->Parent(first, &subset);
  forest_->Parent(subset, &dataset);
  // A second argument of 0 names no result, so the whole dataset goes, and with it the options
  // node that held the recipe.
  ASSERT_EQ(o->Remove(static_cast<LONG>(dataset), 0), S_OK) << TakeErrorInfo();
  EXPECT_EQ(o->GetTransformOptions(), nullptr);

  // A second supply on one object is refused while its dataset exists. That it works here shows
  // that the removal has reset the object's state.
  const auto second = static_cast<EXTERN_DATA_WAREHOUSE_ID>(Supply(o.get()));
  ASSERT_NE(second, 0u);
  ASSERT_EQ(AddRecipe(o.get(), {tmMSC}, nullptr), S_OK) << TakeErrorInfo();
  SAFEARRAY* ideal = Floats({1, 2, 3});
  EXPECT_EQ(o->AddCommonHelpers(&ideal, nullptr, nullptr), S_OK) << TakeErrorInfo();
  SafeArrayDestroy(ideal);
  // The recipe is read through the new node and not just through the object. A helper added to a
  // recipe left over from the first dataset would be missing here.
  TagRef* stored = nullptr;
  forest_->GetData(second, &stored);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->GetType(), static_cast<ULONG>(TAGREF_TYPE_DW_DATA_OPTIONS));
  TransformOptions* recipe = static_cast<WarehouseDataOptions*>(stored)->GetTransformOptions();
  ASSERT_NE(recipe, nullptr);
  EXPECT_EQ(recipe, o->GetTransformOptions());
  EXPECT_NE(recipe->GetHelperItem(thiMSCIdeal), nullptr);
}

// ---- IForRanvik -----------------------------------------------------------------------------------

TEST_F(CoWarehouseDataTest, RanvikDatasetsAndResults) {
  auto o = NewObject();
  const size_t rootsBefore = Roots(forest_).size();
  SAFEARRAY* m = Floats({1, 2, 3, 4, 5, 6});
  LONG dataset = 0;
  ASSERT_EQ(o->AddAsDataset(&m, 3, 2, &dataset), S_OK) << TakeErrorInfo();
  SafeArrayDestroy(m);
  ASSERT_NE(dataset, 0);
  const auto ds = static_cast<EXTERN_DATA_WAREHOUSE_ID>(dataset);
  EXPECT_EQ(LabelOf(forest_, ds), edttDATASET);
  const auto children = Children(forest_, ds);
  // A dataset added this way has the X block alone, without the subset and options node that
  // SupplyAlgRunData creates.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(LabelOf(forest_, children[0]), edttXVAR_DATA);
  EXPECT_EQ(Roots(forest_).size(), rootsBefore + 1);

  // No result yet: the reads say so.
  LONG cols = -1, rows = -1;
  SAFEARRAY* data = nullptr;
  // The X node is passed where a result is expected. It belongs to the dataset but is not a
  // result, so the pair is refused and data stays null.
  EXPECT_EQ(o->GetAlignedData(dataset, static_cast<LONG>(children[0]), &cols, &rows, &data), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Invalid combination of inputs"), std::string::npos);
  EXPECT_EQ(data, nullptr);

  // A result as an alignment leaves it, under the sample's X node: aligned
  // data and qualifiers.
  testsupport::ClearErrors();
  // The result is built by hand in the warehouse, so the reads are tested without running an
  // alignment. The label marks the first node as a result, and the name marks the second as its
  // qualifiers.
  EXTERN_DATA_WAREHOUSE_ID result = 0, qualifiers = 0;
  ASSERT_TRUE(SUCCEEDED(forest_->AddChild(children[0], 3, &result)));
  forest_->Label(result, edttRESULT);
  // The function is called with indices from 1, which gives 11 and 12 for the first column and 21
  // and 22 for the second. The read below must return them in that order.
  forest_->SetData(result, cobasetest::MakeFloats(2, 2, [](ULONG c, ULONG r) { return 10 * c + r; }));
  ASSERT_TRUE(SUCCEEDED(forest_->AddChild(result, 3, &qualifiers)));
  forest_->Name(qualifiers, "Qualifiers");
  auto* figures = new NVectorFloat(1, 3u);
  figures->Set(0.9f, 0u);
  figures->Set(-2.0f, 1u);
  figures->Set(0.75f, 2u);
  forest_->SetData(qualifiers, figures);

  ASSERT_EQ(o->GetAlignedData(dataset, static_cast<LONG>(result), &cols, &rows, &data), S_OK) << TakeErrorInfo();
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(TakeFloats(data), (std::vector<float>{11, 12, 21, 22}));
  const float expected[] = {0.9f, -2.0f, 0.75f};
  // The number of the qualifier is also its position in the vector: k = 1 must return -2. The enum
  // values and the order of the stored figures therefore have to stay in step.
  for (LONG k = 0; k < 3; ++k) {
    float value = 0;
    EXPECT_EQ(o->GetAlignQualifier(dataset, static_cast<LONG>(result), static_cast<AlignmentQualifier>(k), &value),
              S_OK);
    EXPECT_EQ(value, expected[k]);
  }
  // Result and dataset the wrong way round.
  float untouched = 42.0f;
  // Both IDs exist, but their roles are swapped. The call fails and leaves the caller's value as
  // it was, unlike the handle of SupplyAlgRunData, which is set to 0 on failure.
  EXPECT_EQ(o->GetAlignQualifier(static_cast<LONG>(result), dataset, aqSimilarity, &untouched), E_FAIL);
  EXPECT_EQ(untouched, 42.0f);

  // The result goes, then the dataset.
  EXPECT_EQ(o->Remove(dataset, static_cast<LONG>(result)), S_OK) << TakeErrorInfo();
  EXPECT_TRUE(Children(forest_, children[0]).empty());
  EXPECT_EQ(o->Remove(dataset, 0), S_OK) << TakeErrorInfo();
  EXPECT_EQ(Roots(forest_).size(), rootsBefore);
}

TEST_F(CoWarehouseDataTest, QualifiersMissingLeaveTheValue) {
  auto o = NewObject();
  SAFEARRAY* m = Floats({1, 2});
  LONG dataset = 0;
  ASSERT_EQ(o->AddAsDataset(&m, 2, 1, &dataset), S_OK);
  SafeArrayDestroy(m);
  const auto ds = static_cast<EXTERN_DATA_WAREHOUSE_ID>(dataset);
  EXTERN_DATA_WAREHOUSE_ID result = 0;
  // This result hangs directly under the dataset and has neither data nor qualifiers, so both
  // reads below meet a valid result with nothing in it.
  forest_->AddChild(ds, 3, &result);
  forest_->Label(result, edttRESULT);
  float value = 7.0f;
  // Missing qualifiers still give S_OK, so the return code does not tell whether a figure was
  // found. A caller has to set the value beforehand to be able to notice.
  EXPECT_EQ(o->GetAlignQualifier(dataset, static_cast<LONG>(result), aqBestShift, &value), S_OK);
  EXPECT_EQ(value, 7.0f);
  // A result without a float array is bad data.
  LONG cols = 0, rows = 0;
  SAFEARRAY* data = nullptr;
  // The node passes as a result of this dataset, so the message is about its data and not about
  // the combination of inputs.
  EXPECT_EQ(o->GetAlignedData(dataset, static_cast<LONG>(result), &cols, &rows, &data), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Bad data."), std::string::npos);
  EXPECT_EQ(o->Remove(dataset, 0), S_OK);
}

TEST_F(CoWarehouseDataTest, RemoveOfANodeThatIsNoDatasetRemovesNothing) {
  auto o = NewObject();
  SAFEARRAY* m = Floats({1, 2, 3});
  LONG dataset = 0;
  ASSERT_EQ(o->AddAsDataset(&m, 3, 1, &dataset), S_OK);
  SafeArrayDestroy(m);
  // The at() call throws if the dataset has no child, where plain indexing would be undefined.
  const auto x = Children(forest_, static_cast<EXTERN_DATA_WAREHOUSE_ID>(dataset)).at(0);
  // The ID is a real node, and its label has to be checked before anything is deleted. Otherwise
  // the dataset would lose its X block.
  EXPECT_EQ(o->Remove(static_cast<LONG>(x), 0), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("DatasetID does not correspond to a dataset."), std::string::npos);
  EXPECT_EQ(LabelOf(forest_, x), edttXVAR_DATA);  // still there
  EXPECT_EQ(Children(forest_, static_cast<EXTERN_DATA_WAREHOUSE_ID>(dataset)).size(), 1u);
  EXPECT_EQ(o->Remove(dataset, 0), S_OK);
}

TEST_F(CoWarehouseDataTest, AddAsDatasetRefusesBadData) {
  auto o = NewObject();
  const size_t rootsBefore = Roots(forest_).size();
  LONG dataset = -1;
  // Here the argument itself is null, while the "no X" row of SupplyRefusesBadArrays passes the
  // address of a null pointer. Both end in the same message.
  EXPECT_EQ(o->AddAsDataset(nullptr, 3, 2, &dataset), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Bad X data!"), std::string::npos);
  SAFEARRAY* m = Floats({1, 2, 3});
  // The arguments 3 and 2 appear in the message the other way round, as 2 by 3. Their product, 6,
  // is compared with the 3 entries of the array.
  EXPECT_EQ(o->AddAsDataset(&m, 3, 2, &dataset), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("SafeArray has 3 entries; matrix has 6 (2 by 3)"), std::string::npos);
  SafeArrayDestroy(m);
  EXPECT_EQ(dataset, 0);
  EXPECT_EQ(Roots(forest_).size(), rootsBefore);
}

// Every method with an out-pointer refuses a null one (20050 naming it)
// and adds nothing to the warehouse.
TEST_F(CoWarehouseDataTest, NullOutPointersAreRefusedWithErrorInformation) {
  auto o = NewObject();
  const size_t rootsBefore = Roots(forest_).size();
  // Six values fit both 3 by 2 and 2 by 3, so the same array is valid for both calls that take it,
  // and the null out-pointer remains the reason for the refusal.
  SAFEARRAY* x = Floats({1, 2, 3, 4, 5, 6});
  SAFEARRAY* none = nullptr;
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  float value = 0;
  // Each entry gives a label, the call, and the error source and pointer name to expect. The calls
  // capture by reference, so the array must stay alive until this function returns.
  servicetest::ExpectNullOutPointersRefused({
      {"SupplyAlgRunData", [&] { return o->SupplyAlgRunData(&x, &none, &none, 3, 2, 0, nullptr); },
       "CCoWarehouseData::SupplyAlgRunData", "pHandle"},
      {"AddAsDataset", [&] { return o->AddAsDataset(&x, 2, 3, nullptr); }, "CCoWarehouseData::AddAsDataset",
       "pDatasetID"},
      {"GetAlignedData columns", [&] { return o->GetAlignedData(1, 2, nullptr, &rows, &sa); },
       "CCoWarehouseData::GetAlignedData", "NumCols"},
      {"GetAlignedData rows", [&] { return o->GetAlignedData(1, 2, &cols, nullptr, &sa); },
       "CCoWarehouseData::GetAlignedData", "NumRows"},
      {"GetAlignedData data", [&] { return o->GetAlignedData(1, 2, &cols, &rows, nullptr); },
       "CCoWarehouseData::GetAlignedData", "ppsaData"},
      {"GetAlignQualifier", [&] { return o->GetAlignQualifier(1, 2, aqSimilarity, nullptr); },
       "CCoWarehouseData::GetAlignQualifier", "pfValue"},
  });
  SafeArrayDestroy(x);
  // The out-pointers that were not null must be untouched as well, so a refused call hands over no
  // array that the caller would have to destroy.
  EXPECT_EQ(sa, nullptr);
  EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(Roots(forest_).size(), rootsBefore);
}

TEST_F(CoWarehouseDataTest, ErrorInfoIsSupportedForBothInterfaces) {
  auto o = NewObject();
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(o->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IForAlgRun), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IForRanvik), S_OK);
  // S_FALSE is the answer for an interface that does not report through error information. It is a
  // success code, so a caller has to compare with S_OK instead of using SUCCEEDED.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  // QueryInterface has added a reference. Without this release the object would outlive its
  // wrapper.
  support->Release();
  IForRanvik* ranvik = nullptr;
  ASSERT_EQ(o->QueryInterface(IID_IForRanvik, reinterpret_cast<void**>(&ranvik)), S_OK);
  ranvik->Release();
}

}  // namespace
