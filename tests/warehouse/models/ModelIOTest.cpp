// Model files (type 4) saved native: a model of every kind and a holder of
// every code 44 to 52 go into a model file here and come back through the
// Storvik server's IShareData::Open as MODELSET/MODEL nodes equal field by
// field, the file reported as type 1; the native attempt's outcomes decide
// whether the older format is tried.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interfaces/IShareData.h"
#include "models/ModelHolder.h"
#include "platwin/platwin.h"
#include "tests/warehouse/models/ModelDump.h"
#include "tests/warehouse/models/ModelFiles.h"
#include "tests/warehouse/support/FileTest.h"
#include "warehouse/formats/ModelIO.h"

using namespace whtest;
using namespace modelfiles;

namespace {

class ModelIOTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    ASSERT_EQ(RegisterServer("Storvik"), S_OK) << LibraryPath("Storvik");
    ASSERT_EQ(CoCreateInstance(CLSID_CoForest, nullptr, CLSCTX_INPROC_SERVER, IID_IShareData,
                               reinterpret_cast<void**>(&sd_)),
              S_OK);
  }
  void TearDown() override {
    if (sd_ != nullptr) sd_->Release();
    FileTest::TearDown();
  }

  // The models of a legacy fixture, loaded here (the nodes keep them).
  std::vector<ModelBase*> LegacyModels(const std::string& name) {
    std::vector<ModelBase*> out;
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* storage = nullptr;
    EXPECT_EQ(OpenBytes(ReadFile(LegacyFile(name)), name, kModelFile, 0, &storage, &root), kModelFile);
    for (LONG i = 0; i < forest_->ChildCount(root); ++i) {
      const EXTERN_DATA_WAREHOUSE_ID node = forest_->FindIndexChild(edttMODEL, i, root);
      out.push_back(static_cast<ModelBase*>(forest_->GetData(node)));
    }
    return out;
  }

  // A new model-set root with one model node per record, index i for
  // record i.
  EXTERN_DATA_WAREHOUSE_ID ModelSet(const std::vector<TagRef*>& records) {
    const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
    EXPECT_TRUE(forest_->LabelData(root, edttMODELSET));
    for (size_t i = 0; i < records.size(); ++i) {
      const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(root, 0);
      EXPECT_TRUE(forest_->LabelData(node, edttMODEL));
      EXPECT_TRUE(forest_->IndexData(node, static_cast<LONG>(i)));
      EXPECT_TRUE(forest_->SetData(node, records[i]));
    }
    return root;
  }

  // Opens a file through the server on a new root; the type reported.
  ULONG OpenShared(const std::string& path, ULONG type, EXTERN_DATA_WAREHOUSE_ID* root) {
    EXPECT_EQ(sd_->AddChild(0, 0, root), S_OK);
    auto t = static_cast<EXTERN_FILE_TYPE_TAG>(type);
    EXTERN_DATA_STORAGE_ID sid = 0;
    sd_->Open(*root, path.c_str(), 0, &t, &sid);
    return static_cast<ULONG>(t);
  }

  TagRef* SharedModel(EXTERN_DATA_WAREHOUSE_ID root, LONG i) {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    TagRef* data = nullptr;
    if (sd_->FindIndexChild(edttMODEL, i, root, &node) != S_OK || sd_->GetData(node, &data) != S_OK) return nullptr;
    return data;
  }

  IShareData* sd_ = nullptr;
};

// The fields a native file keeps: the recipe's baseline fit order is not
// stored (it is derived again when the baseline kind is set).
modeldump::Dump Stored(modeldump::Dump d) {
  d.erase("t.blc_order");
  return d;
}

// A hand-made LWR model (no older file holds one).
ModelLWR* LWR() {
  auto* m = new ModelLWR("local");
  m->SetModelVersion(500);
  m->SetTotalXCount(3);
  m->SetIncludedXCount(3);
  m->SetSampleCount(6);
  m->SetBestNumFactors(2);
  m->SetBestNumNeighbors(5);
  m->SetRegressionAlg(IDPCR);
  m->SetFurtherValue(0.5f);
  m->SetYName("octane");
  auto* x = new NVectorFloat(2, 3, 6);
  auto* y = new NVectorFloat(2, 1, 6);
  for (ULONG r = 0; r < 6; ++r) {
    y->Set(80.0f + r, 0, r);
    for (ULONG c = 0; c < 3; ++c) x->Set(0.1f * r + c, c, r);
  }
  m->SetAlgRunX(x);
  m->SetAlgRunY(y);
  m->SetTransformOptions(new TransformOptions);
  return m;
}

// Models of every kind and holders of every code, saved as a model file
// here, come back through IShareData::Open as equal models under type 1.
TEST_F(ModelIOTest, ModelsAndHoldersRoundTripThroughTheServer) {
  std::vector<TagRef*> records;
  std::vector<modeldump::Dump> expected;
  // From each kind's file: its last model (every field filled) as itself,
  // the one before it in a holder.
  for (const char* file : {"legacy_pca.mod", "legacy_knn.mod", "legacy_simca.mod", "legacy_pls.mod", "legacy_pcr.mod",
                           "legacy_plsda.mod", "legacy_cls.mod", "legacy_mcr.mod", "legacy_als.mod"}) {
    SCOPED_TRACE(file);
    const std::vector<ModelBase*> models = LegacyModels(file);
    ASSERT_GE(models.size(), 21u);
    ModelBase* own = models[20];
    ModelBase* held = models[19];
    own->SetLinked(true);
    held->SetLinked(true);
    records.push_back(own);
    expected.push_back(modeldump::Of(own));
    auto* holder = new ModelHolder(ModelHolder::CodeFor(held));
    ASSERT_TRUE(holder->SetModel(held)) << holder->GetType();
    records.push_back(holder);
    expected.push_back(modeldump::Of(held));
  }
  ModelLWR* lwr = LWR();
  lwr->SetLinked(true);
  records.push_back(lwr);
  expected.push_back(modeldump::Of(lwr));

  // Every holder code once.
  std::vector<ULONG> codes;
  for (TagRef* r : records) {
    if (r->GetType() >= 44 && r->GetType() <= 52) codes.push_back(r->GetType());
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<ULONG>{44, 45, 46, 47, 48, 49, 50, 51, 52}));

  const EXTERN_DATA_WAREHOUSE_ID root = ModelSet(records);
  Storage* out = StorageOn(root);
  const std::string path = PathOf("models.mod");
  ASSERT_TRUE(out->Create(path.c_str(), kModelFile));
  ASSERT_TRUE(out->Save(0)) << DescribeErrors();
  EXPECT_EQ(out->GetFileType(), kNative);  // model files are written native

  EXTERN_DATA_WAREHOUSE_ID back = 0;
  ClearErrors();
  ASSERT_EQ(OpenShared(path, kModelFile, &back), kNative) << DescribeErrors();
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  ASSERT_EQ(sd_->GetLabel(back, &label), S_OK);
  EXPECT_EQ(label, edttMODELSET);
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    TagRef* loaded = SharedModel(back, static_cast<LONG>(i));
    ASSERT_NE(loaded, nullptr) << DescribeErrors();
    EXPECT_EQ(Stored(modeldump::Of(loaded)), Stored(expected[i]));
  }
  EXPECT_FALSE(HasAnyError()) << DescribeErrors();
}

// A native project file opened under type 4 reports type 1, here and
// through the server.
TEST_F(ModelIOTest, NativeFileUnderTypeFourReportsTypeOne) {
  ModelLWR* lwr = LWR();
  lwr->SetLinked(true);
  const EXTERN_DATA_WAREHOUSE_ID root = ModelSet({lwr});
  const std::string bytes = SaveAs(root, "native.qrl2", kNative);
  ASSERT_FALSE(bytes.empty()) << DescribeErrors();
  Storage* storage = nullptr;
  EXTERN_DATA_WAREHOUSE_ID again = 0;
  ASSERT_EQ(OpenBytes(bytes, "native.mod", kModelFile, 0, &storage, &again), kNative) << DescribeErrors();
  EXPECT_EQ(storage->GetFileType(), kNative);
  auto* io = static_cast<ModelIO*>(storage->GetIO());
  EXPECT_TRUE(io->TriesNative());
  EXPECT_EQ(modeldump::Of(forest_->GetData(forest_->FindIndexChild(edttMODEL, 0, again))), modeldump::Of(lwr));
  // Saving it again (a model read from a file is linked again first) writes
  // a native file that loads.
  static_cast<ModelBase*>(forest_->GetData(forest_->FindIndexChild(edttMODEL, 0, again)))->SetLinked(true);
  EXPECT_TRUE(storage->Save(0)) << DescribeErrors();
  // Detected by its extension (which loads native files lazily): the
  // payload is fetched through the model file's inner native reader.
  EXTERN_DATA_WAREHOUSE_ID shared = 0;
  EXPECT_EQ(OpenShared(PathOf("native.mod"), 0, &shared), kNative) << DescribeErrors();
  EXPECT_EQ(modeldump::Of(SharedModel(shared, 0)), modeldump::Of(lwr));
}

// A native attempt failing on bad header offsets (10297, naming the file and
// the byte) fails the load: the older format is not tried.
TEST_F(ModelIOTest, CorruptNativeHeaderIsNotRetriedAsLegacy) {
  ModelLWR* lwr = LWR();
  lwr->SetLinked(true);
  std::string bytes = SaveAs(ModelSet({lwr}), "native.qrl2", kNative);
  ASSERT_GE(bytes.size(), 40u);
  bytes.replace(24, 8, std::string(8, '\0'));  // B = 0 < A
  Storage* storage = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ClearErrors();
  EXPECT_EQ(OpenBytes(bytes, "corrupt.mod", kModelFile, 0, &storage, &root), 0u);
  const ErrorSeen damaged = FindError(kErrHeaderDamaged);
  EXPECT_EQ(damaged.code, kErrHeaderDamaged) << DescribeErrors();
  EXPECT_NE(std::find_if(damaged.strings.begin(), damaged.strings.end(),
                         [](const std::string& s) { return s.find("corrupt.mod") != std::string::npos; }),
            damaged.strings.end());
  for (const ErrorSeen& e : PendingErrors()) EXPECT_EQ(e.source.find("OldModelIO"), std::string::npos) << e.source;
  EXPECT_EQ(FindError(kErrLoad).code, 0u) << DescribeErrors();
  EXPECT_EQ(forest_->ChildCount(root), 0);
}

// An older model file loads under type 4 and reports type 4; the native
// attempt's 10244 is cleared.
TEST_F(ModelIOTest, LegacyFileReportsTypeFour) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ClearErrors();
  ASSERT_EQ(OpenShared(LegacyFile("prefix_pca.mod"), kModelFile, &root), kModelFile) << DescribeErrors();
  EXPECT_FALSE(HasAnyError()) << DescribeErrors();
  TagRef* model = SharedModel(root, 0);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetType(), static_cast<ULONG>(TAGREF_TYPE_MODEL_PCA));
  // Detected by the extension "mod" as well.
  EXTERN_DATA_WAREHOUSE_ID detected = 0;
  EXPECT_EQ(OpenShared(LegacyFile("prefix_knn.mod"), 0, &detected), kModelFile) << DescribeErrors();
}

// A holder without a model has no parts: the save fails instead of
// writing an empty record.
TEST_F(ModelIOTest, HolderWithoutAModelIsNotSaved) {
  const EXTERN_DATA_WAREHOUSE_ID root = ModelSet({new ModelHolder(51)});
  Storage* out = StorageOn(root);
  ASSERT_TRUE(out->Create(PathOf("empty_holder.mod").c_str(), kModelFile));
  EXPECT_FALSE(out->Save(0));
  EXPECT_TRUE(HasAnyError());
}

}  // namespace
