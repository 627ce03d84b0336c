// Tests of BaseIO and BufferedIO: committing and finding payload nodes,
// post-load naming, units, file positions and failure reports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/storage/StorageTestSupport.h"
#include "warehouse/BufferedIO.h"

using namespace whtest;

namespace {

// Drives BaseIO and BufferedIO and checks the outcome from outside. A bare BaseIO works on a
// storage without a file, and what it writes shows up in forest_ below root_, which the tests read
// directly. The position and whole-file tests instead use storages of their own that hold real
// files, mostly through the format object from GetIO. Failures are judged by return value and by
// the list of pending errors, which carries over from step to step, so ClearErrors must run before
// a step whose errors are to be told apart.
class BaseIOTest : public WarehouseTest {
 protected:
  // The base fixture goes first, because the storage made here works on the forest_ and root_ that
  // the tests inspect.
  void SetUp() override {
    WarehouseTest::SetUp();
    storage_ = NewStorage();
    io_ = new BaseIO(storage_);
  }
  // Runs in the reverse order of SetUp: io_ was built on storage_, so it goes before the storage
  // is released. The storage is reference counted, hence Release and not delete.
  void TearDown() override {
    delete io_;
    storage_->Release();
    WarehouseTest::TearDown();
  }

  // Texts of a one-dimensional string array.
  static std::vector<std::string> Texts(TagRef* data) {
    std::vector<std::string> out;
    // Missing data and data of another type both give an empty list, so a wrong node shows up as a
    // failed comparison and not as a bad cast.
    if (data == nullptr || data->GetType() != TAGREF_TYPE_NSTRING_CHAR) return out;
    auto* names = static_cast<NStringChar*>(data);
    for (ULONG i = 0; i < names->GetHighMark(0); ++i) {
      char** text = names->Ref(i);
      // A slot that was never set counts as an empty text, which keeps the positions of the later
      // names right.
      out.emplace_back(text != nullptr && *text != nullptr ? *text : "");
    }
    return out;
  }
  // The first dimension is the variables and the second the samples: Block(3, 4) is to get three
  // variable names and four sample names. The caller hands the new array to Put, which drops it.
  static NVectorFloat* Block(ULONG variables, ULONG samples) { return new NVectorFloat(2, variables, samples); }
  // Commits a record and drops the maker's hold on it.
  bool Put(LONG parentLabel, LONG label, TagRef* data, EXTERN_DATA_WAREHOUSE_ID* node = nullptr) {
    const bool ok = io_->Commit(parentLabel, label, data, false, nullptr, node);
    // After a successful commit the node holds the data, so it survives this call and a test may
    // still compare its own pointer with GetData. After a failed commit nothing holds it, and it
    // goes away here.
    data->DeleteIfUntagged();
    return ok;
  }
  // Looks among the children of root_ only and gives 0 when there is none, so it is no use in
  // tests where the root itself carries the data set label.
  EXTERN_DATA_WAREHOUSE_ID DataSet() { return forest_->FindChild(edttDATASET, root_); }

  Storage* storage_ = nullptr;
  BaseIO* io_ = nullptr;
};

}  // namespace

TEST_F(BaseIOTest, CommitAddsTheMissingParentBelowTheRoot) {
  auto* names = new NStringChar(1, 2);
  names->Set("a", 0);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  // No data set exists yet. The commit has to make one below the root and hang the names beneath
  // it, which the child count of 1 and the parent check confirm.
  ASSERT_TRUE(Put(edttDATASET, edttSAMP_NAMES, names, &node));
  const EXTERN_DATA_WAREHOUSE_ID dataSet = DataSet();
  ASSERT_NE(dataSet, 0u);
  EXPECT_EQ(forest_->ChildCount(root_), 1);
  EXPECT_EQ(forest_->Parent(node), dataSet);
  EXPECT_EQ(forest_->GetLabel(node), edttSAMP_NAMES);
  EXPECT_EQ(forest_->GetData(node), names);
  // Making the parent must not label the root itself; only EnsureRootLabel does that in these
  // tests.
  EXPECT_EQ(forest_->GetLabel(root_), 0);

  // The same parent label again finds the data set; reuse replaces data.
  auto* other = new NStringChar(1, 1);
  // The fourth argument asks for reuse: the existing node takes the new array, so its id stays
  // valid and the data set still has one child. With false, a repeated label adds another node, as
  // the two edttSUBSET commits in the index test show.
  ASSERT_TRUE(io_->Commit(edttDATASET, edttSAMP_NAMES, other, true, nullptr));
  other->DeleteIfUntagged();
  EXPECT_EQ(forest_->ChildCount(dataSet), 1);
  EXPECT_EQ(forest_->GetData(node), other);

  // Parent label 0 is the root; a name names the new node.
  EXTERN_DATA_WAREHOUSE_ID named = 0;
  ASSERT_TRUE(io_->Commit(0, edttNAME_DEFINED, nullptr, false, "Title", &named));
  EXPECT_EQ(forest_->Parent(named), root_);
  EXPECT_EQ(forest_->FindNamedChild("Title", root_), named);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(BaseIOTest, CommitWhenTheRootCarriesTheParentLabel) {
  // Returns the label the root has after the call, not the one asked for. That is why the second
  // call, with edttMODEL, still yields edttDATASET.
  ASSERT_EQ(io_->EnsureRootLabel(edttDATASET), edttDATASET);
  EXPECT_EQ(io_->EnsureRootLabel(edttMODEL), edttDATASET);  // a label stays
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  // The root already answers to the parent label, so the node goes directly below it and no data
  // set child is made in between.
  ASSERT_TRUE(io_->Commit(edttDATASET, edttXVAR_DATA, nullptr, false, nullptr, &node));
  EXPECT_EQ(forest_->Parent(node), root_);
}

TEST_F(BaseIOTest, CommitIndexContinuesAfterTheLargestIndex) {
  EXTERN_DATA_WAREHOUSE_ID a = 0, b = 0;
  ASSERT_TRUE(io_->Commit(0, edttSUBSET, nullptr, false, nullptr, &a));
  ASSERT_TRUE(io_->Commit(0, edttSUBSET, nullptr, false, nullptr, &b));
  // Only one of the two siblings gets an index, to show that a node without one does not disturb
  // the search for the largest.
  ASSERT_TRUE(forest_->IndexData(a, 3));  // b has no index
  EXTERN_DATA_WAREHOUSE_ID c = 0;
  // The start index is a lower bound. The largest index in use is 3, so the new node gets 3 + 1 =
  // 4 and the start index 1 has no effect.
  ASSERT_TRUE(io_->CommitIndex(0, edttSUBSET, nullptr, 1, &c));
  EXPECT_EQ(forest_->GetIndex(c), 4);
  EXTERN_DATA_WAREHOUSE_ID d = 0;
  // Here the start index wins: the next free index would be 5, but 10 is larger. The gap from 5 to
  // 9 stays open.
  ASSERT_TRUE(io_->CommitIndex(0, edttSUBSET, nullptr, 10, &d));
  EXPECT_EQ(forest_->GetIndex(d), 10);
  // Another label starts afresh from the start index.
  EXTERN_DATA_WAREHOUSE_ID e = 0;
  ASSERT_TRUE(io_->CommitIndex(0, edttMODEL, nullptr, 1, &e));
  EXPECT_EQ(forest_->GetIndex(e), 1);
  // Lookups by index and by label.
  auto* v = new NVectorInt(1, 1);
  EXTERN_DATA_WAREHOUSE_ID f = 0;
  // With start index 0 the count goes on after the largest index, 10, and not into the gap, so the
  // node gets 11.
  ASSERT_TRUE(io_->CommitIndex(0, edttSUBSET, v, 0, &f));
  v->DeleteIfUntagged();
  EXPECT_EQ(forest_->GetIndex(f), 11);
  EXPECT_EQ(io_->GetIndex(0, edttSUBSET, 11), v);
  EXPECT_EQ(io_->GetIndex(0, edttSUBSET, 12), nullptr);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(BaseIOTest, CommitNameAndGetByName) {
  auto* v = new NVectorInt(1, 1);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_TRUE(io_->CommitName(edttDATASET, edttNAMED_VECTOR, v, "Peaks", &node));
  v->DeleteIfUntagged();
  EXPECT_EQ(io_->Get(edttDATASET, edttNAMED_VECTOR, "Peaks"), v);
  EXPECT_EQ(io_->Get(edttDATASET, edttNAMED_MATRIX, "Peaks"), nullptr);  // wrong label
  // Without a name the label alone decides, so the named vector is found all the same.
  EXPECT_EQ(io_->Get(edttDATASET, edttNAMED_VECTOR, nullptr), v);
  EXPECT_EQ(io_->Get(edttMODEL, edttNAMED_VECTOR, nullptr), nullptr);  // never creates the parent
  // Searches the whole tree, since a lookup that created its parent as Commit does would leave a
  // model node behind.
  EXPECT_EQ(forest_->FindDescendant(edttMODEL, root_), 0u);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(BaseIOTest, NextNamedItemWalksTheNamedItemsOfTheRoot) {
  const char* names[] = {"first", "second", "third"};
  for (const char* name : names) ASSERT_TRUE(io_->CommitName(0, edttNAME_DEFINED, nullptr, name));
  // This item has a name but another label, so the walk has to pass over it.
  ASSERT_TRUE(io_->Commit(0, edttMODEL, nullptr, false, "skip"));
  std::vector<std::string> seen;
  char buffer[32];
  // Starts as a non-null junk value that is not dereferenced here, so the check in the loop proves
  // that NextNamedItem writes null for an item without data.
  TagRef* data = reinterpret_cast<TagRef*>(1);
  // Node 0 starts the walk, each node found is passed back in to get the next, and 0 ends it. The
  // items come out with the one committed last in front.
  for (EXTERN_DATA_WAREHOUSE_ID n = io_->NextNamedItem(0, &data, sizeof buffer, buffer); n != 0;
       n = io_->NextNamedItem(n, &data, sizeof buffer, buffer)) {
    seen.emplace_back(buffer);
    EXPECT_EQ(data, nullptr);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"third", "second", "first"}));
}

TEST_F(BaseIOTest, PostLoadNamesWhatIsUnnamed) {
  ASSERT_TRUE(Put(edttDATASET, edttXVAR_DATA, Block(3, 4)));
  ASSERT_TRUE(Put(edttDATASET, edttCVAR_DATA, Block(1, 4)));
  ASSERT_TRUE(Put(edttDATASET, edttYVAR_DATA, Block(2, 4)));
  // The sample names come from the second dimension of X and hang below the data set. Variable
  // names come from the first dimension of each block and hang below that block, with the prefix
  // var, cvar or yvar.
  ASSERT_TRUE(io_->QuorlanePostLoad(0));
  const EXTERN_DATA_WAREHOUSE_ID ds = DataSet();
  auto namesOf = [&](EXTERN_DATA_WAREHOUSE_ID parent, LONG label) {
    return Texts(forest_->GetData(forest_->FindChild(label, parent)));
  };
  EXPECT_EQ(namesOf(ds, edttSAMP_NAMES), (std::vector<std::string>{"smp1", "smp2", "smp3", "smp4"}));
  EXPECT_EQ(namesOf(forest_->FindChild(edttXVAR_DATA, ds), edttVAR_NAMES),
            (std::vector<std::string>{"var1", "var2", "var3"}));
  EXPECT_EQ(namesOf(forest_->FindChild(edttCVAR_DATA, ds), edttVAR_NAMES), (std::vector<std::string>{"cvar1"}));
  EXPECT_EQ(namesOf(forest_->FindChild(edttYVAR_DATA, ds), edttVAR_NAMES),
            (std::vector<std::string>{"yvar1", "yvar2"}));

  // A second run leaves the names as they are.
  const LONG before = forest_->DescendantCount(root_);
  ASSERT_TRUE(io_->QuorlanePostLoad(0));
  EXPECT_EQ(forest_->DescendantCount(root_), before);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(BaseIOTest, PostLoadKeepsGivenNames) {
  EXTERN_DATA_WAREHOUSE_ID x = 0;
  ASSERT_TRUE(Put(edttDATASET, edttXVAR_DATA, Block(2, 2), &x));
  auto* given = new NStringChar(1, 2);
  given->Set("wave 1", 0);
  given->Set("wave 2", 1);
  // The parent label is found although X lies two levels below the root, under the data set. The
  // names therefore end up below x, where the step looks for them.
  ASSERT_TRUE(Put(edttXVAR_DATA, edttVAR_NAMES, given));
  ASSERT_TRUE(io_->QuorlanePostLoad(0));
  EXPECT_EQ(Texts(forest_->GetData(forest_->FindChild(edttVAR_NAMES, x))),
            (std::vector<std::string>{"wave 1", "wave 2"}));
  // One child means that no generated names were added beside the given ones.
  EXPECT_EQ(forest_->ChildCount(x), 1);
}

TEST_F(BaseIOTest, PostLoadRefusesCOrYOfAnotherSampleCount) {
  // X has 4 samples; the block of the other count stops the step before its
  // names. C is checked before Y, so a wrong C leaves Y unnamed as well.
  for (const LONG wrong : {edttCVAR_DATA, edttYVAR_DATA}) {
    SCOPED_TRACE(wrong);
    // Empties the tree so that the second round does not find the blocks and names of the first.
    forest_->Clear(root_);
    EXTERN_DATA_WAREHOUSE_ID x = 0, c = 0, y = 0;
    ASSERT_TRUE(Put(edttDATASET, edttXVAR_DATA, Block(3, 4), &x));
    // In the first round C has 5 samples and Y the right 4; in the second C has 4 and Y has 3.
    ASSERT_TRUE(Put(edttDATASET, edttCVAR_DATA, Block(1, wrong == edttCVAR_DATA ? 5 : 4), &c));
    ASSERT_TRUE(Put(edttDATASET, edttYVAR_DATA, Block(2, wrong == edttYVAR_DATA ? 3 : 4), &y));
    EXPECT_FALSE(io_->QuorlanePostLoad(0));
    // Names made before the mismatch was met stay in the tree: the failing step does not undo the
    // sample names or those of X.
    EXPECT_NE(forest_->FindChild(edttSAMP_NAMES, DataSet()), 0u);
    EXPECT_NE(forest_->FindChild(edttVAR_NAMES, x), 0u);
    EXPECT_EQ(forest_->FindChild(edttVAR_NAMES, c) != 0, wrong == edttYVAR_DATA);
    EXPECT_EQ(forest_->FindChild(edttVAR_NAMES, y), 0u);
  }
}

TEST_F(BaseIOTest, PostLoadUsesTheRootWhenItIsTheDataSet) {
  ASSERT_EQ(io_->EnsureRootLabel(edttDATASET), edttDATASET);
  EXTERN_DATA_WAREHOUSE_ID x = 0;
  ASSERT_TRUE(Put(edttDATASET, edttXVAR_DATA, Block(1, 2), &x));
  EXPECT_EQ(forest_->Parent(x), root_);
  ASSERT_TRUE(io_->QuorlanePostLoad(0));
  EXPECT_EQ(Texts(forest_->GetData(forest_->FindChild(edttSAMP_NAMES, root_))),
            (std::vector<std::string>{"smp1", "smp2"}));
  EXPECT_EQ(Texts(forest_->GetData(forest_->FindChild(edttVAR_NAMES, x))), std::vector<std::string>{"var1"});
  EXPECT_EQ(forest_->FindDescendant(edttDATASET, forest_->LastChild(root_)), 0u);  // no second data set
}

TEST_F(BaseIOTest, PostLoadWithoutSamplesIsFalse) {
  EXPECT_FALSE(io_->QuorlanePostLoad(0));  // no data set
  // One dimension of length 3 gives no sample count, so the step fails although a data set and X
  // data exist.
  ASSERT_TRUE(Put(edttDATASET, edttXVAR_DATA, new NVectorFloat(1, 3)));  // not two-dimensional
  EXPECT_FALSE(io_->QuorlanePostLoad(0));
}

TEST_F(BaseIOTest, SetUnitsMakesThenUpdatesTheUnitsArray) {
  // Starts from an empty tree, so the call has to build the whole path: the data set, the metadata
  // node below it and the record named "Units" below that.
  ASSERT_TRUE(io_->SetUnits(7, 9));
  const EXTERN_DATA_WAREHOUSE_ID meta = forest_->FindChild(edttMETA_DATA, DataSet());
  ASSERT_NE(meta, 0u);
  const EXTERN_DATA_WAREHOUSE_ID units = forest_->FindNamedChild("Units", meta);
  ASSERT_NE(units, 0u);
  EXPECT_EQ(forest_->GetLabel(units), edttNAME_DEFINED);
  auto* array = static_cast<NVectorUShort*>(forest_->GetData(units));
  // Checks the type before any element is read, because the cast above is not checked.
  ASSERT_EQ(array->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_USHORT));
  EXPECT_EQ(array->GetNumDims(), 1u);
  EXPECT_EQ(array->GetHighMark(0), 2u);
  EXPECT_EQ(array->Get(0), 7);
  EXPECT_EQ(array->Get(1), 9);

  ASSERT_TRUE(io_->SetUnits(1, 2));
  // The same pointer shows that the values were written into the existing array, so whoever holds
  // that array sees the new units.
  EXPECT_EQ(forest_->GetData(units), array);  // updated in place
  EXPECT_EQ(array->Get(0), 1);
  EXPECT_EQ(array->Get(1), 2);
  EXPECT_EQ(forest_->ChildCount(meta), 1);
  EXPECT_EQ(forest_->ChildCount(DataSet()), 1);
}

TEST_F(BaseIOTest, SetUnitsReplacesAUnitsRecordOfAnotherShape) {
  ASSERT_TRUE(io_->Commit(edttDATASET, edttMETA_DATA, nullptr, false, nullptr));
  // The right element type but only one slot, too short for two units. The array has to be
  // replaced, not written in place.
  auto* shortArray = new NVectorUShort(1, 1);
  EXTERN_DATA_WAREHOUSE_ID units = 0;
  ASSERT_TRUE(io_->CommitName(edttMETA_DATA, edttNAME_DEFINED, shortArray, "Units", &units));
  shortArray->DeleteIfUntagged();
  ASSERT_TRUE(io_->SetUnits(5, 6));
  auto* array = static_cast<NVectorUShort*>(forest_->GetData(units));
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_USHORT));
  ASSERT_EQ(array->GetHighMark(0), 2u);
  EXPECT_EQ(array->Get(0), 5);
  EXPECT_EQ(array->Get(1), 6);
  // The node kept its id and got a new array; a second "Units" record beside it would make this 2.
  EXPECT_EQ(forest_->ChildCount(forest_->Parent(units)), 1);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(BaseIOTest, EveryTreeOperationReportsAMissingForest) {
  // The cast picks the constructor that takes a forest. The real root id is passed along, so that
  // only the forest is missing.
  auto* lost = new Storage(static_cast<Forest*>(nullptr), root_, types_);
  // This storage is made with new and not by NewStorage, so the test takes its own reference and
  // gives it back at the end.
  lost->AddRef();
  BaseIO io(lost);
  char buffer[8];
  // Pairs each operation with the exact source text of its report. Get and GetIndex add "{no
  // root}"; the others give just their name.
  const struct {
    std::function<bool()> call;  // true when the operation failed as it should
    const char* source;
  } cases[] = {
      {[&] { return !io.Commit(edttDATASET, edttXVAR_DATA, nullptr, false, nullptr); }, "Storvik BaseIO::Commit"},
      {[&] { return !io.CommitIndex(0, edttSUBSET, nullptr, 1); }, "Storvik BaseIO::CommitIndex"},
      {[&] { return !io.CommitName(0, edttNAME_DEFINED, nullptr, "a"); }, "Storvik BaseIO::CommitName"},
      {[&] { return io.Get(edttDATASET, edttXVAR_DATA, nullptr) == nullptr; }, "Storvik BaseIO::Get {no root}"},
      {[&] { return io.GetIndex(0, edttSUBSET, 1) == nullptr; }, "Storvik BaseIO::GetIndex {no root}"},
      {[&] { return io.NextNamedItem(0, nullptr, sizeof buffer, buffer) == 0; }, "Storvik BaseIO::NextNamedItem"},
      {[&] { return !io.SetUnits(1, 2); }, "Storvik BaseIO::SetUnits"},
      {[&] { return !io.QuorlanePostLoad(0); }, "Storvik BaseIO::QuorlanePostLoad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ClearErrors();
    EXPECT_TRUE(c.call());
    // The storage has no file name: the load failure shows as "no file open".
    const std::vector<ErrorSeen> errors = PendingErrors();
    // Exactly one error per call: an operation built from several steps must report once, under
    // its own name. The check also guards the access to errors[0].
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 10233u);
    EXPECT_EQ(errors[0].severity, 2u);
    EXPECT_EQ(errors[0].source, c.source);
  }
  ClearErrors();
  // This one signals failure by returning label 0, and the root in the real forest stays
  // unlabelled.
  EXPECT_EQ(io.EnsureRootLabel(edttDATASET), 0);
  EXPECT_EQ(forest_->GetLabel(root_), 0);
  lost->Release();
}

TEST_F(BaseIOTest, ParseNamePrefix) {
  struct Case {
    const char* text;
    ULONG kind;
    const char* after;
  };
  const Case cases[] = {{"*name", 1, "name"}, {"$name", 2, "name"}, {"name", 3, "name"},
                        {"", 3, ""},          {"$", 2, ""},         {"a*b", 3, "a*b"}};
  for (const Case& c : cases) {
    // ParseNamePrefix removes the prefix in place, so it needs a writable copy and not the
    // literal.
    char buffer[16];
    std::strcpy(buffer, c.text);
    // A leading * gives 1, a leading $ gives 2 and anything else 3. Only the first character
    // counts: "a*b" gives 3 and stays whole.
    EXPECT_EQ(BaseIO::ParseNamePrefix(buffer), c.kind) << c.text;
    EXPECT_STREQ(buffer, c.after) << c.text;
  }
  // Null has a result of its own, 0, distinct from the 3 of an empty text.
  EXPECT_EQ(BaseIO::ParseNamePrefix(nullptr), 0u);
}

TEST_F(BaseIOTest, BaseOperationsThatMustBeOverridden) {
  const struct {
    bool (*call)(BaseIO*);
    const char* source;
  } cases[] = {
      {[](BaseIO* io) { return io->Load(0); }, "Storvik BaseIO::Load"},
      {[](BaseIO* io) { return io->Save(0); }, "Storvik BaseIO::Save"},
      {[](BaseIO* io) { return io->Fetch(1, 1); }, "Storvik BaseIO::Fetch"},
  };
  for (const auto& c : cases) {
    ClearErrors();
    EXPECT_FALSE(c.call(io_));
    EXPECT_TRUE(HasError(10203, c.source)) << c.source;
  }
  ClearErrors();
  // Unlike the three calls above, the base version of this step succeeds without an error, so a
  // format with nothing to prepare need not override it.
  EXPECT_TRUE(io_->QuorlanePreSave(0));
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(BaseIOTest, PositionAndFailureReportsWithoutAFile) {
  EXPECT_EQ(io_->GetOffset(), -1);
  EXPECT_TRUE(HasError(10233, "Storvik BaseIO::GetOffset"));
  ClearErrors();
  // No file is open here either, yet the error is 10175 and not 10233: the offset is checked
  // before the file. Offset 0 passes that check and then fails for want of a file.
  EXPECT_FALSE(io_->Rewind(-1));
  EXPECT_TRUE(HasError(10175, "Storvik BaseIO::Rewind"));
  ClearErrors();
  EXPECT_FALSE(io_->Rewind(0));
  EXPECT_TRUE(HasError(10233, "Storvik BaseIO::Rewind"));
  ClearErrors();
  EXPECT_FALSE(io_->EndFileHere());
  EXPECT_TRUE(HasError(10233, "Storvik BaseIO::EndFileHere"));
  ClearErrors();
  EXPECT_EQ(io_->GetFileSize(), -1);
  io_->ReportLoadFailure("X::Load");
  EXPECT_TRUE(HasError(10233, "X::Load"));
  io_->ReportSaveFailure("X::Save");
  EXPECT_TRUE(HasError(10233, "X::Save"));
}

TEST_F(BaseIOTest, PositionAndFailureReportsWithAFile) {
  UseFake(2);
  const std::string name = PathOf("pos.nqa");
  WriteFile(name, "0123456789");
  Storage* s = NewStorage();
  // Open returns the file type on success, here the 2 that was asked for, and 0 on failure.
  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  BaseIO* io = s->GetIO();
  EXPECT_EQ(io->GetFileSize(), 10);
  // Rewind goes to any given offset, not just the start. Each byte of the file is the digit of its
  // own offset, so reading '4' proves the position.
  ASSERT_TRUE(io->Rewind(4));
  EXPECT_EQ(io->GetOffset(), 4);
  EXPECT_EQ(std::fgetc(io->GetStream()), '4');
  // Writing a shorter content in place and ending the file there.
  ASSERT_TRUE(io->Rewind(0));
  std::fputs("abc", io->GetStream());
  // Without this cut the old tail would remain and the file would read "abc3456789". The new
  // content must also have reached the disk, as ReadFile reads it by name while the stream is
  // still open.
  ASSERT_TRUE(io->EndFileHere());
  EXPECT_EQ(ReadFile(name), "abc");
  EXPECT_EQ(io->GetFileSize(), 3);
  io->ReportLoadFailure("X::Load");
  // With a file open the codes are 10240 for loading and 10241 for saving, each with the file name
  // as its one string, in place of the 10233 reported without a file.
  ErrorSeen e = FindError(10240);
  ASSERT_EQ(e.strings.size(), 1u);
  EXPECT_EQ(e.strings[0], name);
  io->ReportSaveFailure("X::Save");
  e = FindError(10241);
  ASSERT_EQ(e.strings.size(), 1u);
  EXPECT_EQ(e.source, "X::Save");
  s->Release();
}

TEST_F(BaseIOTest, FileSizeIsThatOfTheFileOfExactlyThatName) {
  UseFake(2);
  // Siblings that a wildcard or a case-blind search would take for the file
  // (and would find first: they sort before it, or alike).
  const struct {
    const char* name;
    const char* sibling;
  } cases[] = {
      {"z?.nqa", "z!.nqa"},
      {"z*.nqa", "z!!.nqa"},
      {"data.nqa", "DATA.nqa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = PathOf(c.name);
    // The sibling has 3 bytes and the wanted file 10, so the size tells which of the two was
    // found.
    WriteFile(PathOf(c.sibling), "abc");
    WriteFile(name, "0123456789");
    Storage* s = NewStorage();
    ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
    EXPECT_EQ(s->GetIO()->GetFileSize(), 10);
    s->Release();
  }
  // A folder has no size, and a name that no file has any longer none.
  std::filesystem::create_directories(PathOf("folder.nqa"));
  Storage* folder = NewStorage();
  // Whether a folder can be opened like a file depends on the platform, so the size is checked
  // only where it can.
  if (folder->Open(PathOf("folder.nqa").c_str(), 2, 0) == 2u) {
    EXPECT_EQ(folder->GetIO()->GetFileSize(), 0);
  }
  folder->Release();
  ClearErrors();
  Storage* s = NewStorage();
  ASSERT_TRUE(s->Create(PathOf("gone.nqa").c_str(), 2));
  ASSERT_TRUE(s->Save(0));
  BaseIO* io = s->GetIO();
  EXPECT_GE(io->GetFileSize(), 0);
  std::filesystem::remove(PathOf("gone.nqa"));
  // The storage still has its stream, yet the size is gone: it is looked up by name.
  EXPECT_EQ(io->GetFileSize(), -1);
  s->Release();
}

namespace {
// A minimal format whose Load just reads the whole file into the buffer, so Open alone exercises
// FetchFile. It also makes the protected cursor readable for the test.
class WholeFile : public BufferedIO {
 public:
  using BufferedIO::BufferedIO;
  bool Load(ULONG) override { return FetchFile(); }
  const BYTE* Cursor() const { return m_pCursor; }
};
BaseIO* MakeWholeFile(Storage* storage) { return new WholeFile(storage); }
}  // namespace

TEST_F(BaseIOTest, BufferedFetchFile) {
  // Must come before Open, which gets its format object from the maker set for type 2. The cast to
  // WholeFile below relies on it.
  Storage::SetFormatMaker(2, &MakeWholeFile);
  const std::string name = PathOf("whole.nqa");
  // The length is given because the text contains a NUL; without it the string would end after
  // "a".
  const std::string contents("a\0b\nc", 5);
  WriteFile(name, contents);
  Storage* s = NewStorage();
  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  auto* io = static_cast<WholeFile*>(s->GetIO());
  ASSERT_NE(io->GetBuffer(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(io->GetBuffer()), io->GetEnd() - io->GetBuffer()), contents);
  EXPECT_EQ(io->GetFileSizeLow(), 5u);
  EXPECT_EQ(io->GetFileSizeHigh(), 0u);
  EXPECT_EQ(io->Cursor(), io->GetBuffer());
  EXPECT_TRUE(io->InBuffer(io->GetBuffer()));
  // The end pointer, one past the last byte, still counts as inside. A true result therefore does
  // not mean that a byte can be read there.
  EXPECT_TRUE(io->InBuffer(io->GetEnd()));
  EXPECT_FALSE(io->InBuffer(io->GetEnd() + 1));
  // A second fetch replaces the buffer.
  ASSERT_TRUE(io->FetchFile());
  // The first fetch left the stream at its end, so the second has to start over. Appending would
  // give 10 bytes here.
  EXPECT_EQ(io->GetEnd() - io->GetBuffer(), 5);
  s->Release();

  const std::string empty = PathOf("empty.nqa");
  WriteFile(empty, "");
  Storage* t = NewStorage();
  // An empty file makes the load fail, and Open with it. It has its own code, 10250, apart from
  // the general load failure 10240.
  EXPECT_EQ(t->Open(empty.c_str(), 2, 0), 0u);
  const ErrorSeen e = FindError(10250);
  EXPECT_EQ(e.source, "Storvik BufferedIO::FetchFile");
  ASSERT_EQ(e.strings.size(), 1u);
  EXPECT_EQ(e.strings[0], empty);
  t->Release();

  // The name shows a file with bytes, but the stream reads none: the file
  // was replaced after it was opened.
  const std::string replaced = PathOf("replaced.nqa");
  Storage* r = NewStorage();
  ASSERT_TRUE(r->Create(replaced.c_str(), 2));
  WriteFile(PathOf("other.nqa"), "new bytes");
  // The open stream stays with the empty file made by Create, while the name now leads to one of 9
  // bytes.
  std::filesystem::rename(PathOf("other.nqa"), replaced);
  {
    // The inner block ends the life of this object before the storage it works on is released.
    BufferedIO io(r);
    ClearErrors();
    EXPECT_FALSE(io.FetchFile());
    const ErrorSeen e = FindError(10240);
    EXPECT_EQ(e.source, "Storvik BufferedIO::FetchFile");
    EXPECT_EQ(e.strings, std::vector<std::string>{replaced});
    EXPECT_EQ(io.GetBuffer(), nullptr);
    EXPECT_EQ(io.GetEnd(), nullptr);
  }
  r->Release();

  BufferedIO detached(storage_);
  ClearErrors();
  EXPECT_FALSE(detached.FetchFile());
  EXPECT_TRUE(HasError(10233, "Storvik BufferedIO::FetchFile"));
  // Nothing was fetched, so there is no buffer. Null must not count as inside, though a plain
  // comparison with two null ends would accept it.
  EXPECT_FALSE(detached.InBuffer(nullptr));
}
