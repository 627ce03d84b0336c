// The recipe, byte buffer, cluster data, model base and every model kind
// through the native project file: each round-trips field by field with its
// children and sub-records; files built by a script from the stored layouts
// carry older versions and load with the defaults; short blocks are
// refused; and a model abandoned half-read after a refused child goes
// without touching its stored keys.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/ClusterDataTag.h"
#include "foundation/RecordMakers.h"
#include "models/TransformOptions.h"
#include "tests/models/ModelKindsSupport.h"
#include "tests/models/ModelsTestSupport.h"
#include "tests/models/TestModel.h"
#include "tests/warehouse/support/FileTest.h"

using namespace whtest;
using namespace modeltest;
// Holds records that no forest node owns, such as the description list generated in the version 4
// recipe test.
template <class T>
using Owned = testsupport::TagRefPtr<T>;

namespace {

constexpr ULONG kNative = 1;
constexpr ULONG kErrRecordPart = 10321;   // a part that does not read, named with its entry
constexpr ULONG kErrRecordChild = 10322;  // a child missing or of another kind, named with its entry

// Copies a float array out element by element. A null array gives an empty vector, so a helper
// that did not load shows as a failed comparison and not as a crash; the caller has to know that a
// non-null record is a float array, since the cast does not check it.
std::vector<float> ValuesOf(TagRef* array) {
  std::vector<float> out;
  auto* v = static_cast<NVectorFloat*>(array);
  if (v == nullptr) return out;
  for (ULONG i = 0; i < v->GetHighMark(0); ++i) out.push_back(v->Get(i));
  return out;
}

// Makes the test model known to the loader for the length of one test. The maker is set through a
// free function and would outlive the fixture, so the one found at the start is kept in previous_
// and put back at the end.
class ModelRecordsFileTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    previous_ = SetRecordMaker(kTestModelType, &MakeTestModel);
  }
  void TearDown() override {
    SetRecordMaker(kTestModelType, previous_);
    FileTest::TearDown();
  }

  // Saves a root with one child node "record" carrying `payload` (the node
  // takes its tag).
  void SaveOne(const std::string& file, TagRef* payload) {
    // The asserts here end only this helper, not the test that called it; a test notices through
    // the load that follows.
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* storage = NewStorage(&root);
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(root, 0);
    ASSERT_TRUE(forest_->LabelData(node, edttRESULT));
    ASSERT_TRUE(forest_->Name(node, "record"));
    ASSERT_TRUE(forest_->SetData(node, payload));
    ASSERT_TRUE(storage->Create(PathOf(file).c_str(), kNative));
    ASSERT_TRUE(storage->Save(0)) << DescribeErrors();
    // Drop ends the storage but leaves root, node and payload in the forest, so the caller can
    // still compare the saved object with the loaded one.
    Drop(storage);
  }

  // Loads a file on a new root; the payload of its one child node (null
  // when it could not be made).
  TagRef* LoadOne(const std::string& file, EXTERN_DATA_WAREHOUSE_ID* rootOut = nullptr) {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* storage = NewStorage(&root);
    if (rootOut != nullptr) *rootOut = root;
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. A payload that
    // is refused does not fail the open: the type still comes back as native and only GetData
    // gives null.
    EXPECT_EQ(storage->Open(PathOf(file).c_str(), kNative, 0), kNative) << DescribeErrors();
    // The saved root had one child, so the last child is that one. The returned record is held by
    // the node and need not outlive it unless someone else holds a tag.
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->LastChild(root);
    return node != 0 ? forest_->GetData(node) : nullptr;
  }

  // A script-built fixture copied into the test's folder, then loaded.
  TagRef* LoadFixture(const std::string& name, EXTERN_DATA_WAREHOUSE_ID* rootOut = nullptr) {
    // Working on a copy keeps the stored fixture as it is, and later saves stay in the test's
    // folder.
    WriteFile(PathOf(name), ReadFile(std::string(NATIVE_FIXTURES) + "/" + name));
    return LoadOne(name, rootOut);
  }

  RecordMaker previous_ = nullptr;
};

// ---- round trips ----

TEST_F(ModelRecordsFileTest, ARecipeRoundTripsWithItsHelperArrays) {
  TransformOptions* from = FullRecipe().release();
  // These seven methods are also the ones whose descriptions are compared after the load; the
  // count passed below has to match the list.
  const ULONG list[] = {tmDeriv1st, tmMultiplyBy, tmSubtract, tmDivideBy, tmBaselineCorrect, tmAlign, tmWhittaker};
  ASSERT_TRUE(from->SetMethodList(7, list));
  ASSERT_TRUE(from->SetHelperItem(thiMSCIdeal, Floats({1, 2, 3})));
  // The mask gets the value 1 at index 2 of 4, so after the load Get(2) is 1 while Get(1) is still
  // 0 and the high mark is 4.
  auto* mask = new NMark(1, 1, 4);
  mask->Set(1, 2);
  ASSERT_TRUE(from->SetHelperItem(thiBLCMask, mask));
  ASSERT_TRUE(from->SetHelperItem(thiMultiplyByThis, Floats({0.5f})));
  ASSERT_TRUE(from->SetHelperItem(thiAlignToAnchorsOriginal, Floats({4, 5})));
  ASSERT_TRUE(from->SetHelperItem(thiAlignToAnchorsRefined, Floats({6, 7, 8})));
  SaveOne("recipe.qrl2", from);  // the node keeps `from` alive

  auto* to = static_cast<TransformOptions*>(LoadOne("recipe.qrl2"));
  ASSERT_NE(to, nullptr) << DescribeErrors();
  ASSERT_EQ(to->GetType(), 15u);
  EXPECT_EQ(to->GetVersion(), 8u);
  ExpectSameSettings(*from, *to);
  for (ULONG code : list)
    EXPECT_EQ(TakeText(to->GetMethodDescription(code)), TakeText(from->GetMethodDescription(code)));
  // It transforms as saved.
  TransformOpts saved, loaded;
  from->GetTransformOpts(&saved);
  to->GetTransformOpts(&loaded);
  // Comparing the option blocks byte by byte also covers settings that have no check of their own
  // here.
  EXPECT_EQ(std::memcmp(&saved, &loaded, sizeof saved), 0);
  // The children.
  EXPECT_EQ(ValuesOf(to->GetHelperItem(thiMSCIdeal)), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(ValuesOf(to->GetHelperItem(thiMultiplyByThis)), (std::vector<float>{0.5f}));
  EXPECT_EQ(ValuesOf(to->GetHelperItem(thiAlignToAnchorsOriginal)), (std::vector<float>{4, 5}));
  EXPECT_EQ(ValuesOf(to->GetHelperItem(thiAlignToAnchorsRefined)), (std::vector<float>{6, 7, 8}));
  // Three matches the refined anchors 6, 7 and 8; the original anchors are only two, so the two
  // arrays cannot have been swapped unnoticed.
  EXPECT_EQ(to->GetAnchorCount(), 3u);
  auto* loadedMask = static_cast<NMark*>(to->GetHelperItem(thiBLCMask));
  ASSERT_NE(loadedMask, nullptr);
  EXPECT_EQ(loadedMask->GetHighMark(0), 4u);
  EXPECT_EQ(loadedMask->Get(2), 1u);
  EXPECT_EQ(loadedMask->Get(1), 0u);
  // Helpers that were never set have to come back as null and not as empty arrays.
  for (ULONG item : {thiMSCMask, thiDivideByMask, thiBLCSubtractThis, thiTOCIdeal, thiDivideByThis, thiAlignToProfile,
                     thiAlignAnchors}) {
    EXPECT_EQ(to->GetHelperItem(item), nullptr) << "item " << item;
  }
}

TEST_F(ModelRecordsFileTest, AByteBufferRoundTrips) {
  auto* from = new ByteBuffer;
  // Three appends, counted again after the load as an append count of 3.
  ASSERT_TRUE(from->AppendText("PCA (v. 5.00)\r\n"));
  ASSERT_TRUE(from->AppendFormat("  Total: %u\r\n", 12u));
  ASSERT_TRUE(from->AppendZero());
  const ULONG capacity = from->GetCapacity();
  ULONG n = 0;
  // The bytes are copied with an explicit length, because a string built from the pointer alone
  // would stop at the first zero byte.
  const std::string bytes(reinterpret_cast<const char*>(from->GetData(0, &n)), from->GetLength());
  SaveOne("buffer.qrl2", from);
  auto* to = static_cast<ByteBuffer*>(LoadOne("buffer.qrl2"));
  ASSERT_NE(to, nullptr) << DescribeErrors();
  ASSERT_EQ(to->GetType(), 40u);
  EXPECT_EQ(to->GetCapacity(), capacity);
  EXPECT_EQ(to->GetLength(), bytes.size());
  EXPECT_EQ(to->GetAppendCount(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(to->GetData(0, &n)), n), bytes);
}

TEST_F(ModelRecordsFileTest, AClusterRecordRoundTripsWithItsArrays) {
  auto* from = new ClusterDataTag(3);
  from->SetMaxDist(4.5f);
  // Each array gets its own pattern: 1, 2, 3 for the high indices, -1, -2, -3 for the low ones, 2,
  // 4, 6 for the sample counts and 0, 1.5, 3 for the distances. Two arrays read back in each
  // other's place would therefore show.
  for (ULONG i = 0; i < 3; ++i) {
    from->SetIdxHi(i, static_cast<LONG>(i + 1));
    from->SetIdxLo(i, -static_cast<LONG>(i + 1));
    from->SetNumSamps(i, static_cast<LONG>(2 * i + 2));
    from->SetDist(i, 1.5f * static_cast<float>(i));
  }
  SaveOne("cluster.qrl2", from);
  auto* to = static_cast<ClusterDataTag*>(LoadOne("cluster.qrl2"));
  ASSERT_NE(to, nullptr) << DescribeErrors();
  ASSERT_EQ(to->GetType(), 1022u);
  EXPECT_EQ(to->GetMaxDist(), 4.5f);
  ASSERT_EQ(to->GetNumMerges(), 3u);
  for (ULONG i = 0; i < 3; ++i) {
    EXPECT_EQ(to->GetIdxHi(i), static_cast<LONG>(i + 1));
    EXPECT_EQ(to->GetIdxLo(i), -static_cast<LONG>(i + 1));
    EXPECT_EQ(to->GetNumSamps(i), static_cast<LONG>(2 * i + 2));
    EXPECT_EQ(to->GetDist(i), 1.5f * static_cast<float>(i));
  }
  // With three merges the valid indices are 0 to 2; index 3 is one past them and gives -1.
  EXPECT_EQ(to->GetIdxHi(3), -1);
}

TEST_F(ModelRecordsFileTest, AModelRoundTripsFieldByFieldWithItsChildren) {
  TestModel* from = FilledModel().release();
  // One name set and one null: the null has to come back as null and not as an empty text.
  from->SetFirstXName("first");
  from->SetLastXName(nullptr);
  // Index 3 counts from 0, so this takes out the fourth of five X variables and the included map
  // reads 11101.
  from->GetXExclusionMark()->Set(1, 3);
  ASSERT_TRUE(from->SetTransformHelper(thiMSCIdeal, Floats({9, 8})));
  SaveOne("model.qrl2", from);  // the node keeps `from` alive

  auto* to = static_cast<TestModel*>(LoadOne("model.qrl2"));
  ASSERT_NE(to, nullptr) << DescribeErrors();
  ASSERT_EQ(to->GetType(), kTestModelType);
  EXPECT_EQ(to->GetVersion(), 8u);
  EXPECT_FALSE(to->IsLinked());  // the linked flag is not stored
  ExpectSameFields(*from, *to);
  EXPECT_EQ(to->GetStoredLastXName(), nullptr);
  // The children: X names, exclusion mark, recipe with its helper.
  for (ULONG i = 1; i <= 5; ++i) EXPECT_STREQ(to->GetXName(i), from->GetXName(i));
  EXPECT_STREQ(to->GetIncludedXMap(), "11101");
  ASSERT_NE(to->GetTransformOptions(), nullptr);
  ExpectSameSettings(*from->GetTransformOptions(), *to->GetTransformOptions());
  EXPECT_EQ(ValuesOf(to->GetTransformHelper(thiMSCIdeal)), (std::vector<float>{9, 8}));
  EXPECT_STREQ(to->GetValidationText(), "Cross(2)");
}

// ---- files of older versions, built by a script from the stored layouts ----

TEST_F(ModelRecordsFileTest, ARecipeOfVersionFourLoadsWithTheDefaults) {
  auto* t = static_cast<TransformOptions*>(LoadFixture("recipe_v4.qrl2"));
  ASSERT_NE(t, nullptr) << DescribeErrors();
  // The version is that of the record in memory, 8, whatever version the file had.
  EXPECT_EQ(t->GetVersion(), 8u);
  ASSERT_EQ(t->GetCount(), 2u);
  // Methods count from 1, while the lines of the description list further down count from 0.
  EXPECT_EQ(t->GetMethod(1), 3u);
  EXPECT_EQ(t->GetMethod(2), 9u);
  EXPECT_EQ(t->GetMultiplyValue(), 3.5f);
  EXPECT_EQ(t->GetMultiplyChoice(), 0);
  EXPECT_EQ(t->GetHelperItem(thiMultiplyByThis), nullptr);
  EXPECT_EQ(t->GetHelperItem(thiAlignToAnchorsOriginal), nullptr);
  EXPECT_EQ(ValuesOf(t->GetHelperItem(thiMSCIdeal)), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(t->GetMultiplyRow(), 1u);
  // These two are defaults rather than values from the file; the same pair shows in the Whittaker
  // description of the test with the older version 8 block.
  EXPECT_EQ(t->GetWhittakerLambda(), 100000.0f);
  EXPECT_EQ(t->GetWhittakerP(), 0.01f);
  Owned<NStringChar> lines(t->GenDescriptionList());
  ASSERT_NE(lines, nullptr);
  EXPECT_STREQ(*lines->Ref(0), "   Smooth(7)");
  EXPECT_STREQ(*lines->Ref(1), "   Divide By [Sample range]");
}

TEST_F(ModelRecordsFileTest, ARecipeOfVersionFiveLoadsItsMultiplySample) {
  auto* t = static_cast<TransformOptions*>(LoadFixture("recipe_v5.qrl2"));
  ASSERT_NE(t, nullptr) << DescribeErrors();
  EXPECT_EQ(t->GetMultiplyChoice(), 1);
  EXPECT_EQ(ValuesOf(t->GetHelperItem(thiMultiplyByThis)), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(t->GetHelperItem(thiAlignToAnchorsOriginal), nullptr);
  EXPECT_EQ(TakeText(t->GetMethodDescription(tmMultiplyBy)), WithZero("Multiply [By Sample](1)"));
  EXPECT_EQ(TakeText(t->GetMethodDescription(tmBaselineCorrect)), WithZero("Baseline Correct [Subtract sample](4)"));
  EXPECT_TRUE(t->NeedsMultiplyByThis());
  EXPECT_TRUE(t->NeedsBLCSubtractThis());
}

TEST_F(ModelRecordsFileTest, ARecipeOfVersionEightWithTheOlderBlockKeepsTheDefaults) {
  auto* t = static_cast<TransformOptions*>(LoadFixture("recipe_v8_116.qrl2"));
  ASSERT_NE(t, nullptr) << DescribeErrors();
  EXPECT_EQ(t->GetDivideByChoice(), -1);  // the stored byte, sign-extended
  EXPECT_EQ(t->GetMultiplyValue(), 2.5f);
  EXPECT_EQ(t->GetMultiplyRow(), 1u);
  EXPECT_EQ(TakeText(t->GetMethodDescription(tmWhittaker)), WithZero("Whittaker Lambda(1.000000e+05) P(0.010000)"));
}

TEST_F(ModelRecordsFileTest, AModelOfBaseVersionOneLoadsWithTheDefaults) {
  auto* m = static_cast<TestModel*>(LoadFixture("model_v1.qrl2"));
  ASSERT_NE(m, nullptr) << DescribeErrors();
  EXPECT_EQ(m->GetVersion(), 8u);
  EXPECT_STREQ(m->GetName(), "Old model");
  EXPECT_EQ(m->GetModelVersion(), 300u);
  // Three of four X variables are included; the map 1011 below shows the second as the one left
  // out.
  EXPECT_EQ(m->GetIncludedXCount(), 3u);
  EXPECT_EQ(m->GetFactorCount(), 2u);
  EXPECT_EQ(m->GetTotalXCount(), 4u);
  EXPECT_EQ(m->GetSampleCount(), 17u);
  EXPECT_EQ(m->GetLeaveOut(), 2u);
  EXPECT_EQ(m->GetKind(), 2u);
  EXPECT_EQ(m->GetScalingChoice(), 1u);
  EXPECT_EQ(m->GetValidationChoice(), 1u);
  EXPECT_STREQ(m->GetSourceFile(), "C:\\data\\old.dat");
  EXPECT_STREQ(m->GetCreationDate(), "01/02/2003");
  EXPECT_EQ(m->GetExclusionSet(), nullptr);
  EXPECT_STREQ(m->GetClassVarName(), "Grade");
  EXPECT_STREQ(m->GetUserID(), "u7");
  EXPECT_EQ(m->GetXNames(), nullptr);  // no X names before version 2
  EXPECT_STREQ(m->GetFirstXName(), "x1");
  EXPECT_STREQ(m->GetLastXName(), "x4");
  EXPECT_STREQ(m->GetIncludedXMap(), "1011");
  ASSERT_NE(m->GetTransformOptions(), nullptr);
  EXPECT_EQ(TakeText(m->GenTransformDescription(1)), WithZero("Smooth(5)"));
  EXPECT_STREQ(m->GetPreprocessingText(), "Autoscale");
  EXPECT_STREQ(m->GetValidationText(), "Cross(2)");
  // Saved again it is a model of today's layout.
  m->SetLinked(true);
  // The loaded model stays on its first node while SaveOne puts it on a second one, so both nodes
  // hold it.
  SaveOne("again.qrl2", m);
  auto* again = static_cast<TestModel*>(LoadOne("again.qrl2"));
  ASSERT_NE(again, nullptr) << DescribeErrors();
  // The count is of child places, filled or not: X names, exclusion mark and recipe, though the
  // version 1 file brought no X names.
  EXPECT_EQ(again->GetChildCount(), 3u);
  EXPECT_STREQ(again->GetIncludedXMap(), "1011");
  EXPECT_STREQ(again->GetLastXName(), "x4");
}

TEST_F(ModelRecordsFileTest, ShortBlocksInAFileAreRefused) {
  // HasError looks through all pending errors, so each round clears them; otherwise an error left
  // by one file would satisfy the check for the next.
  for (const char* file : {"recipe_short_part2.qrl2", "recipe_short_part0.qrl2", "model_short_part1.qrl2"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(LoadFixture(file), nullptr);
    EXPECT_TRUE(HasError(kErrRecordPart, "Storvik NativeIO::ReCreateTagRef [block read]")) << DescribeErrors();
    ClearErrors();
  }
}

TEST_F(ModelRecordsFileTest, AModelAbandonedAfterARefusedChildKeepsItsKeysUntouched) {
  // The X names are attached first (children go last to first), the recipe
  // key names the same string array and is refused, and the exclusion mark
  // is still a stored key when the reader destroys the model.
  const unsigned long before = modeltest::RecordHeapBlocks();
  // The count was taken before the load made its root, so it can match again only after the
  // storage is dropped and the root removed; the storage LoadOne made is the last in storages_.
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXPECT_EQ(LoadFixture("model_refused_child.qrl2", &root), nullptr);
  EXPECT_TRUE(HasError(kErrRecordChild, "Storvik NativeIO::ReCreateTagRef [set sub tag ref]")) << DescribeErrors();
  // Once the storage and its nodes are gone, nothing of the load is left.
  Drop(storages_.back());
  ASSERT_TRUE(forest_->Remove(root));
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
}

// ---- the model kinds ----

TEST_F(ModelRecordsFileTest, EveryModelKindRoundTripsFieldByFieldWithItsSubRecords) {
  // One row per kind: make builds a filled model, same compares the original with a loaded one, in
  // that order. The comparison casts both sides to the kind of its row, so make has to return that
  // kind.
  struct Case {
    const char* what;
    std::function<ModelBase*()> make;
    std::function<void(ModelBase*, ModelBase*)> same;
  };
  // PLS-DA and PCR share one class and differ only in the argument given to the filler, so both
  // run the same comparison.
  const Case cases[] = {
      {"PLS-DA", [] { return kindtest::FilledFBReg(); },
       [](ModelBase* a, ModelBase* b) {
         kindtest::ExpectSameFBReg(static_cast<ModelFBReg*>(a), static_cast<ModelFBReg*>(b));
       }},
      {"PCR", [] { return kindtest::FilledFBReg(IDPCR); },
       [](ModelBase* a, ModelBase* b) {
         kindtest::ExpectSameFBReg(static_cast<ModelFBReg*>(a), static_cast<ModelFBReg*>(b));
       }},
      {"PCA", [] { return kindtest::FilledPCA(); },
       [](ModelBase* a, ModelBase* b) { kindtest::ExpectSamePCA(static_cast<ModelPCA*>(a), static_cast<ModelPCA*>(b)); }},
      {"SIMCA", [] { return kindtest::FilledSIMCA(); },
       [](ModelBase* a, ModelBase* b) {
         kindtest::ExpectSameSIMCA(static_cast<ModelSIMCA*>(a), static_cast<ModelSIMCA*>(b));
         // Checked on the loaded side alone: each of the three class models has to hold all ones
         // in this flag after a load.
         for (ULONG c = 0; c < 3; ++c) EXPECT_EQ(static_cast<ModelSIMCA*>(b)->GetClassModel(c)->GetFlag2(), 0xFFFFFFFFu);
       }},
      {"KNN", [] { return kindtest::FilledKNN(); },
       [](ModelBase* a, ModelBase* b) { kindtest::ExpectSameKNN(static_cast<ModelKNN*>(a), static_cast<ModelKNN*>(b)); }},
      {"CLS", [] { return kindtest::FilledCLS(); },
       [](ModelBase* a, ModelBase* b) { kindtest::ExpectSameCLS(static_cast<ModelCLS*>(a), static_cast<ModelCLS*>(b)); }},
      {"ALS", [] { return kindtest::FilledALS(); },
       [](ModelBase* a, ModelBase* b) { kindtest::ExpectSameALS(static_cast<ModelALS*>(a), static_cast<ModelALS*>(b)); }},
      {"SMCR", [] { return kindtest::FilledSMCR(); },
       [](ModelBase* a, ModelBase* b) {
         kindtest::ExpectSameSMCR(static_cast<ModelSMCR*>(a), static_cast<ModelSMCR*>(b));
       }},
      {"LWR", [] { return kindtest::FilledLWR(); },
       [](ModelBase* a, ModelBase* b) { kindtest::ExpectSameLWR(static_cast<ModelLWR*>(a), static_cast<ModelLWR*>(b)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelBase* from = c.make();
    // A file of its own per kind, because the storages of earlier rounds are still open.
    const std::string file = std::string(c.what) + ".qrl2";
    SaveOne(file, from);  // the node keeps `from` alive
    auto* to = static_cast<ModelBase*>(LoadOne(file));
    ASSERT_NE(to, nullptr) << DescribeErrors();
    EXPECT_EQ(to->GetType(), from->GetType());
    EXPECT_EQ(to->GetVersion(), 8u);
    EXPECT_EQ(to->GetChildCount(), from->GetChildCount());
    EXPECT_FALSE(to->IsLinked());
    c.same(from, to);
    // The base children came back too.
    EXPECT_EQ(kindtest::Texts(to->GetXNames()), kindtest::Texts(from->GetXNames()));
    ASSERT_NE(to->GetTransformOptions(), nullptr);
    ExpectSameSettings(*from->GetTransformOptions(), *to->GetTransformOptions());
    EXPECT_EQ(to->GetXExclusionMark()->GetHighMark(0), 5u);
    EXPECT_EQ(kindtest::Described(to), kindtest::Described(from));
    ClearErrors();  // the SIMCA description posts its threshold
    // The project that was read back saves again, model and all, and
    // comes back the same.
    ASSERT_TRUE(storages_.back()->Save(0)) << DescribeErrors();
    // storages_.back() is the storage LoadOne left open, so the save went from the loaded model
    // into the same file. This load is compared with the first original, so a loss on either trip
    // would show.
    auto* again = static_cast<ModelBase*>(LoadOne(file));
    ASSERT_NE(again, nullptr) << DescribeErrors();
    c.same(from, again);
    EXPECT_EQ(kindtest::Described(again), kindtest::Described(from));
    ClearErrors();
  }
}

TEST_F(ModelRecordsFileTest, PCAModelsOfVersionsOneAndTwoLoadWithTheDefaults) {
  auto* v1 = static_cast<ModelPCA*>(LoadFixture("pca_v1.qrl2"));
  ASSERT_NE(v1, nullptr) << DescribeErrors();
  EXPECT_EQ(v1->GetType(), 20u);
  EXPECT_EQ(v1->GetVersion(), 8u);
  EXPECT_STREQ(v1->GetName(), "Old PCA");
  EXPECT_EQ(v1->GetModelVersion(), 250u);
  EXPECT_EQ(v1->GetSampleCount(), 12u);
  EXPECT_EQ(v1->GetScalingChoice(), 2u);
  EXPECT_EQ(v1->GetOptimalFactors(), 3u);
  EXPECT_EQ(v1->GetProbability(), 0.0f);  // no probability before version 2
  EXPECT_FALSE(v1->HasQThresholds());
  EXPECT_EQ(v1->GetXNames(), nullptr);
  // Without thresholds the cutoff is 0 for the asked probability.
  EXPECT_EQ(v1->GetCutoffQ(0.95f), 0.0f);
  EXPECT_EQ(kindtest::Elements(v1->GetArray(ModelPCA::kChildLoadings)), (std::vector<float>{0.5f, -0.25f, 0.125f}));
  EXPECT_EQ(kindtest::Elements(v1->GetArray(ModelPCA::kChildEigenvalues)), (std::vector<float>{4, 2, 1}));
  EXPECT_EQ(v1->GetArray(ModelPCA::kChildScores), nullptr);
  EXPECT_STREQ(v1->GetLastXName(), "v3");
  // Three places for the children of the model base and eight for those of the PCA model; empty
  // places such as the scores count too.
  EXPECT_EQ(v1->GetChildCount(), 3u + 8);

  auto* v2 = static_cast<ModelPCA*>(LoadFixture("pca_v2.qrl2"));
  ASSERT_NE(v2, nullptr) << DescribeErrors();
  EXPECT_EQ(v2->GetOptimalFactors(), 2u);
  EXPECT_EQ(v2->GetProbability(), 0.9f);
  EXPECT_FALSE(v2->HasQThresholds());
  EXPECT_STREQ(v2->GetXName(2), "w2");
  EXPECT_EQ(kindtest::Elements(v2->GetArray(ModelPCA::kChildEigenvalues)), (std::vector<float>{4, 2, 1}));
  EXPECT_EQ(v2->GetArray(ModelPCA::kChildLoadings), nullptr);

  // Saved again, a model of today's layout.
  v1->SetLinked(true);
  // The old file had no thresholds, so setting a 3 by 3 grid here is what lets the check after the
  // second load tell stored thresholds from missing ones.
  ASSERT_TRUE(v1->SetQcrit(kindtest::Grid(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})));
  SaveOne("pca_again.qrl2", v1);
  auto* again = static_cast<ModelPCA*>(LoadOne("pca_again.qrl2"));
  ASSERT_NE(again, nullptr) << DescribeErrors();
  EXPECT_EQ(again->GetPartSize(3), 40u);
  EXPECT_TRUE(again->HasQThresholds());
  EXPECT_EQ(again->GetOptimalFactors(), 3u);
  EXPECT_EQ(kindtest::Elements(again->GetArray(ModelPCA::kChildLoadings)), (std::vector<float>{0.5f, -0.25f, 0.125f}));
}

TEST_F(ModelRecordsFileTest, ShortBlocksOfTheModelKindsAreRefused) {
  for (const char* file : {"pca_short_part3.qrl2", "simca_short_keys.qrl2", "fbreg_zero_version.qrl2"}) {
    SCOPED_TRACE(file);
    // Counted anew for each file, so blocks left by a refused load are seen with the file that
    // caused them.
    const unsigned long before = modeltest::RecordHeapBlocks();
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    EXPECT_EQ(LoadFixture(file, &root), nullptr);
    EXPECT_TRUE(HasError(kErrRecordPart, "Storvik NativeIO::ReCreateTagRef [block read]")) << DescribeErrors();
    ClearErrors();
    // The storage goes first, then the root with its node; only then can the count fall back to
    // where it started.
    Drop(storages_.back());
    ASSERT_TRUE(forest_->Remove(root));
    EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
  }
}

TEST_F(ModelRecordsFileTest, ARegressionModelAbandonedAfterARefusedComponentLeaksNothing) {
  // Component 2 (with its eigenvalues) is attached first; the key of
  // component 1 names a float array and is refused, while the Y names and
  // the exclusion mark are still stored keys.
  const unsigned long before = modeltest::RecordHeapBlocks();
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXPECT_EQ(LoadFixture("fbreg_refused_child.qrl2", &root), nullptr);
  EXPECT_TRUE(HasError(kErrRecordChild, "Storvik NativeIO::ReCreateTagRef [set sub tag ref]")) << DescribeErrors();
  // Dropping the storage and removing the root takes away what the test itself still holds, so
  // anything still counted would be left from the refused model or from the component attached
  // before the refusal.
  Drop(storages_.back());
  ASSERT_TRUE(forest_->Remove(root));
  EXPECT_EQ(modeltest::RecordHeapBlocks(), before);
}

}  // namespace

