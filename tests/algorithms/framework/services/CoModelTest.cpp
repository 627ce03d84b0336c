// The model object (CCoModel, IUModel and the dual IDModel) on a real
// CoForest of the Storvik server: model files written through the
// warehouse's model-file save (a PLS and a PCA model built with the model
// classes) load with the algorithm and handle of their first model; an older
// binary model file loads through the second attempt; GetInfo answers every
// item (the version of a model of this suite is "5.00"); the cut-offs equal
// scipy's (fixtures/make_comodel_reference.py) and the refusals give E_FAIL
// and 1e38; a missing file, a file that is no model and a second load leave
// no node behind, and the file name is kept whole however long.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "models/ModelFBReg.h"
#include "models/ModelPCA.h"
#include "models/TransformOptions.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/framework/services/ModelFileFixture.h"
#include "tests/algorithms/framework/services/NullOutPointers.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::TakeErrorInfo;
using testsupport::ClearErrors;
using testsupport::DescribeErrors;
using testsupport::ErrorScopeTest;
using testsupport::FindError;
using testsupport::TakeBstr;

using ModelObject = platwin::ComObject<CCoModel>;

// The reference values of fixtures/comodel_reference.txt.
std::map<std::string, double> Reference() {
  std::map<std::string, double> values;
  std::ifstream in(std::string(ALG_FIXTURES) + "/comodel_reference.txt");
  std::string name;
  double value = 0;
  while (in >> name >> value) values[name] = value;
  return values;
}

// A one-dimensional string array of the texts.
NStringChar* Names(const std::vector<std::string>& texts) {
  auto* names = new NStringChar(1u, static_cast<ULONG>(texts.size()));
  for (ULONG i = 0; i < texts.size(); ++i) names->Set(texts[i].c_str(), i);
  return names;
}

// A model record keeps its children in a file by key, and the key it writes
// for a child is computed by the module that made the record: a model made
// by this test program and saved by the warehouse server would lose its
// children (the server's keying is not seen here). So the models with
// children of these tests are models that the warehouse read from older
// model files, dressed here with the fields, texts and childless records of
// the tests (fixtures/make_comodel_reference.py uses the same numbers); a
// model without children is also built here from nothing.

// The PLS model of the tests: 401 X variables (the 7th excluded), 50
// samples, mean-centred, cross-validated leaving one out, Ys "octane" (5
// factors) and "density" (7), a one-method recipe (SNV).
void DressPls(ModelFBReg* m) {
  ASSERT_EQ(m->GetNumYs(), 2u);
  m->SetName("Octane PLS");
  m->SetModelVersion(500);
  m->SetTotalXCount(401);
  m->SetIncludedXCount(400);
  m->SetSampleCount(50);
  m->SetFactorCount(10);
  m->SetScalingChoice(ModelBase::kScaleMeanCenter);
  m->SetValidationChoice(ModelBase::kValidateCross);
  m->SetLeaveOut(1);
  m->SetCreationDate("12/12/2026  10:00:00.000");
  m->SetSourceFile("gasoline.csv");
  m->SetExclusionSet("first 50");
  m->SetUserID("chemist");
  m->SetIDSource("host");
  m->SetWindowsLogin("lab");
  m->SetClassVarName("batch");
  auto* mark = new NMark(1u, 1u, 401u);
  mark->SetAll(0);
  const ULONG seventh = 6;
  mark->SetAt(1, &seventh, 1);
  ASSERT_TRUE(m->SetXExclusionMark(mark));
  std::vector<std::string> xnames;
  for (int i = 0; i < 401; ++i) xnames.push_back(std::to_string(900 + 2 * i) + " nm");
  ASSERT_TRUE(m->SetXNames(Names(xnames)));
  auto* recipe = new TransformOptions;
  const ULONG snv[] = {tmSNV};
  recipe->SetMethodList(1, snv);
  ASSERT_TRUE(m->SetTransformOptions(recipe));
  m->SetProbability(0.95f);
  m->SetOSC(0, 0.0f);
  m->SetBestFactorCount(1, 5);
  m->SetBestFactorCount(2, 7);
  ASSERT_TRUE(m->SetYNames(Names({"octane", "density"})));
  m->GetComponent(0)->SetYLimits(80.5f, 89.5f);
  m->GetComponent(1)->SetYLimits(0.7f, 0.8f);
}

// The PCA model of the tests: 40 variables, 30 samples, autoscaled, 3 of 5
// factors, residual sums and Q thresholds per factor count.
void DressPca(ModelPCA* m) {
  m->SetName("Spectra PCA");
  m->SetModelVersion(500);
  m->SetTotalXCount(40);
  m->SetIncludedXCount(40);
  ASSERT_TRUE(m->SetXExclusionMark(nullptr));
  m->SetSampleCount(30);
  m->SetFactorCount(5);
  m->SetScalingChoice(ModelBase::kScaleAuto);
  m->SetOptimalFactors(3);
  m->SetProbability(0.9f);
  ASSERT_TRUE(m->SetTransformOptions(new TransformOptions));
  Vector* r = new Vector(5);
  r->AddRef();
  const float sums[] = {100, 60, 30, 20, 10};
  for (ULONG k = 1; k <= 5; ++k) r->Set(k, sums[k - 1]);
  EXPECT_TRUE(m->ComputeResidualStdDevs(r));
  r->Release();
  auto* thetas = new NVectorFloat(2, 5u, 3u);
  const float t[5][3] = {{40, 90, 250}, {22, 41, 95}, {12.5f, 20.25f, 40}, {6, 9, 15}, {2, 1.5f, 1.2f}};
  for (ULONG k = 0; k < 5; ++k)
    for (ULONG j = 0; j < 3; ++j) thetas->Set(t[k][j], k, j);
  ASSERT_TRUE(m->SetQcrit(thetas));
}

// A PCA model built here from nothing: header fields and parts only.
ModelPCA* OwnPcaModel() {
  auto* m = new ModelPCA("Own PCA");
  m->SetModelVersion(500);
  m->SetTotalXCount(40);
  m->SetIncludedXCount(40);
  m->SetSampleCount(30);
  m->SetFactorCount(5);
  m->SetScalingChoice(ModelBase::kScaleAuto);
  m->SetOptimalFactors(3);
  m->SetProbability(0.9f);
  m->SetCreationDate("12/12/2026  11:00:00.000");
  return m;
}

class CoModelTest : public servicetest::ModelFileTest {
 protected:
  // Saves the models as a model file through the warehouse (a MODELSET with
  // one MODEL node per model, index i for model i) and removes the set.
  std::string SaveModelFile(const std::string& name, const std::vector<ModelBase*>& models) {
    const std::string path = folder_ + "/" + name;
    EXTERN_DATA_WAREHOUSE_ID set = 0;
    EXPECT_EQ(dw_->AddChild(0, edwfSTOP_NOTIFY, &set), S_OK);
    EXPECT_EQ(dw_->Label(set, edttMODELSET), S_OK);
    for (size_t i = 0; i < models.size(); ++i) {
      models[i]->SetLinked(true);  // a model is written only as part of its set
      EXTERN_DATA_WAREHOUSE_ID node = 0;
      EXPECT_EQ(dw_->AddChild(set, edwfSTOP_NOTIFY, &node), S_OK);
      EXPECT_EQ(dw_->Label(node, edttMODEL), S_OK);
      EXPECT_EQ(dw_->Index(node, static_cast<LONG>(i)), S_OK);
      EXPECT_EQ(dw_->SetData(node, models[i]), S_OK);
    }
    EXTERN_DATA_STORAGE_ID storage = 0;
    EXPECT_EQ(dw_->Create(set, path.c_str(), efttBINMOD, &storage), S_OK) << DescribeErrors();
    EXPECT_EQ(dw_->Save(storage, 0), S_OK) << DescribeErrors();
    EXPECT_EQ(dw_->Close(storage), S_OK) << DescribeErrors();
    EXPECT_EQ(dw_->Remove(set), S_OK);
    return path;
  }

  // Model `index` of an older model file of tests/data/warehouse/models, read
  // by the warehouse (its set stays until the test ends).
  TagRef* LegacyModel(const char* file, LONG index) {
    const std::string path = LegacyPath(file);
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    EXPECT_EQ(dw_->AddChild(0, edwfTRANSIENT | edwfSTOP_NOTIFY, &root), S_OK);
    legacy_.push_back(root);
    auto type = efttBINMOD;
    EXTERN_DATA_STORAGE_ID storage = 0;
    EXPECT_EQ(dw_->Open(root, path.c_str(), 0, &type, &storage), S_OK) << DescribeErrors();
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    TagRef* model = nullptr;
    EXPECT_EQ(dw_->FindIndexChild(edttMODEL, index, root, &node), S_OK);
    EXPECT_EQ(dw_->GetData(node, &model), S_OK);
    EXPECT_EQ(dw_->Close(storage), S_OK);
    return model;
  }
  ModelFBReg* PlsModel() {
    TagRef* m = LegacyModel("legacy_pls.mod", 20);
    EXPECT_EQ(m != nullptr ? m->GetType() : 0u, static_cast<ULONG>(TAGREF_TYPE_MODEL_FBREG));
    auto* pls = static_cast<ModelFBReg*>(m);
    DressPls(pls);
    return pls;
  }
  ModelPCA* PcaModel() {
    TagRef* m = LegacyModel("legacy_pca.mod", 20);
    EXPECT_EQ(m != nullptr ? m->GetType() : 0u, static_cast<ULONG>(TAGREF_TYPE_MODEL_PCA));
    auto* pca = static_cast<ModelPCA*>(m);
    DressPca(pca);
    return pca;
  }

  ModelObject* NewModelObject() {
    ModelObject* m = ModelObject::New();
    EXPECT_NE(m, nullptr);
    return m;
  }

  HRESULT Load(IUModel* m, const std::string& path, ALGO_ID* alg, LONG* handle) {
    BSTR name = SysAllocString(reinterpret_cast<const OLECHAR*>(testsupport::Wide(path).c_str()));
    const HRESULT hr = m->LoadFromFile(name, alg, handle);
    SysFreeString(name);
    return hr;
  }

  std::string Info(IUModel* m, ModelItem item, LONG index = 0) {
    BSTR text = nullptr;
    const HRESULT hr = m->GetInfo(item, index, &text);
    EXPECT_EQ(hr, S_OK) << item << " " << index << " " << TakeErrorInfo();
    return TakeBstr(text);
  }

  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID root : legacy_) dw_->Remove(root);
    ErrorScopeTest::TearDown();
  }

  std::vector<EXTERN_DATA_WAREHOUSE_ID> legacy_;
};

// ---- LoadFromFile -------------------------------------------------------------------------

TEST_F(CoModelTest, LoadFromFileAttachesTheFirstModelOfAFileSavedThroughTheWarehouse) {
  const std::string path = SaveModelFile("octane.mod", {PlsModel(), PcaModel()});
  const size_t roots = cobasetest::Roots(dw_).size();
  ModelObject* object = NewModelObject();
  IUModel* model = object;
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(model, path, &alg, &handle), S_OK) << TakeErrorInfo() << DescribeErrors();
  EXPECT_EQ(alg, IDPLS);
  ASSERT_NE(handle, 0);
  EXPECT_FALSE(object->IsLegacyFile());
  EXPECT_EQ(object->GetFileName(), path);
  // The handle is the MODEL node of the first model, in a model set.
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  dw_->GetLabel(static_cast<EXTERN_DATA_WAREHOUSE_ID>(handle), &label);
  EXPECT_EQ(label, edttMODEL);
  EXTERN_DATA_WAREHOUSE_ID set = 0;
  dw_->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(handle), &set);
  EXPECT_EQ(set, object->GetModelSetNode());
  EXPECT_EQ(cobasetest::LabelOf(dw_, set), edttMODELSET);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots + 1);
  EXPECT_EQ(Info(model, miModelNameBSTR), "Octane PLS");
  // Released: the model set goes.
  object->Release();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
}

// A model built here with the model classes alone, saved as a model file
// through the warehouse, loads and answers like any other.
TEST_F(CoModelTest, AModelBuiltHereLoadsFromItsModelFile) {
  const std::string path = SaveModelFile("own.mod", {OwnPcaModel()});
  ModelObject* object = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(object, path, &alg, &handle), S_OK) << TakeErrorInfo() << DescribeErrors();
  EXPECT_EQ(alg, IDPCA);
  EXPECT_EQ(Info(object, miVersionFLOAT), "5.00");
  EXPECT_EQ(Info(object, miModelNameBSTR), "Own PCA");
  EXPECT_EQ(Info(object, miCreationDateBSTR), "12/12/2026  11:00:00.000");
  EXPECT_EQ(Info(object, miXVarsTotalLONG), "40");
  EXPECT_EQ(Info(object, miBestSettingLONG), "3");
  EXPECT_EQ(Info(object, miClassVarNameBSTR), "n/a");
  const std::map<std::string, double> ref = Reference();
  float limit = 0;
  ASSERT_EQ(object->ComputeCutoff(mcMahalanobisDistance, 0, 0.95f, &limit), S_OK) << TakeErrorInfo();
  EXPECT_NEAR(limit, ref.at("pca_mdist_p95"), 1e-4 * ref.at("pca_mdist_p95"));
  ASSERT_EQ(object->ComputeCutoff(mcFRatio, 0, 0.9f, &limit), S_OK) << TakeErrorInfo();
  EXPECT_NEAR(limit, ref.at("pca_fratio_p90"), 1e-4 * ref.at("pca_fratio_p90"));
  object->Release();
}

TEST_F(CoModelTest, ASecondLoadKeepsTheFirstSetUntilTheObjectGoes) {
  const std::string pls = SaveModelFile("pls.mod", {PlsModel()});
  const std::string pca = SaveModelFile("pca.mod", {PcaModel()});
  const size_t roots = cobasetest::Roots(dw_).size();
  ModelObject* object = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG first = 0, second = 0;
  ASSERT_EQ(Load(object, pls, &alg, &first), S_OK) << TakeErrorInfo();
  ASSERT_EQ(Load(object, pca, &alg, &second), S_OK) << TakeErrorInfo();
  EXPECT_EQ(alg, IDPCA);
  EXPECT_EQ(Info(object, miAlgNameBSTR), "PCA");
  // The first handle stays valid while the object lives.
  EXPECT_EQ(object->GetModelSetNodes().size(), 2u);
  EXPECT_EQ(cobasetest::LabelOf(dw_, static_cast<EXTERN_DATA_WAREHOUSE_ID>(first)), edttMODEL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots + 2);
  object->Release();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
}

TEST_F(CoModelTest, AnOlderBinaryModelFileLoadsThroughTheSecondAttempt) {
  const std::string path = LegacyPath("legacy_pls.mod");
  ASSERT_TRUE(testsupport::FileExists(path)) << path;
  ModelObject* object = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(object, path, &alg, &handle), S_OK) << TakeErrorInfo();
  EXPECT_EQ(alg, IDPLS);
  EXPECT_NE(handle, 0);
  EXPECT_TRUE(object->IsLegacyFile());
  EXPECT_FALSE(testsupport::HasAnyError()) << DescribeErrors();
  object->Release();
}

// Failures: E_FAIL with the error information, algorithm 0, handle 0, the
// object reset and no node left.
TEST_F(CoModelTest, AFailedLoadLeavesNoNodeAndResetsTheObject) {
  testsupport::WriteFile(folder_ + "/notes.mod", "these are no model data\n");
  // A name refused before the model set is made keeps an attached model;
  // a failure after it resets the object.
  struct Case {
    std::string name;
    bool nullName;
    ULONG code;
    std::string text;
    bool resets;
  } cases[] = {
      {folder_ + "/absent.mod", false, ALGERR_MODEL_FILE_NOT_FOUND,
       "The model file '" + folder_ + "/absent.mod' was not found.", false},
      {"", true, ALGERR_MISSING_OBJECT, "Model file name is missing.", false},
      {folder_ + "/notes.mod", false, 0, "", true},
  };
  const std::string good = SaveModelFile("good.mod", {PcaModel()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t roots = cobasetest::Roots(dw_).size();
    ModelObject* object = NewModelObject();
    ALGO_ID alg = IDKNN;
    LONG handle = 99;
    HRESULT hr = E_FAIL;
    if (c.nullName) {
      hr = object->LoadFromFile(nullptr, &alg, &handle);
    } else {
      hr = Load(object, c.name, &alg, &handle);
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(alg, NO_ALGO);
    EXPECT_EQ(handle, 0);
    const std::string info = TakeErrorInfo();
    if (c.code != 0) {
      EXPECT_EQ(FindError(c.code).code, c.code) << DescribeErrors();
      EXPECT_NE(info.find(c.text), std::string::npos) << info;
    } else {
      EXPECT_FALSE(info.empty());
    }
    EXPECT_EQ(object->GetFileName(), std::string("None"));
    EXPECT_EQ(object->GetModel(), nullptr);
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
    // A failed load after a good one.
    ASSERT_EQ(Load(object, good, &alg, &handle), S_OK) << TakeErrorInfo();
    hr = c.nullName ? object->LoadFromFile(nullptr, &alg, &handle) : Load(object, c.name, &alg, &handle);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(object->GetModel() == nullptr, c.resets);
    EXPECT_EQ(object->GetFileName() == good, !c.resets);
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots + 1);
    object->Release();
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  }
}

// A file that neither model reader takes (a data file, a picture, a text)
// is said to be no model file, by name.
TEST_F(CoModelTest, ADataFileOrAPictureIsNoModelFile) {
  // The signature and header chunk of a one-pixel picture.
  static const char kPicture[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0";
  const struct {
    const char* file;
    std::string bytes;
  } cases[] = {
      {"table.txt", "1 2 3\n4 5 6\n"},
      {"picture.png", std::string(kPicture, sizeof kPicture - 1)},
      {"notes.mod", "these are no model data\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder_ + "/" + c.file;
    testsupport::WriteFile(path, c.bytes);
    ModelObject* object = NewModelObject();
    ALGO_ID alg = IDKNN;
    LONG handle = 99;
    EXPECT_EQ(Load(object, path, &alg, &handle), E_FAIL);
    EXPECT_EQ(TakeErrorInfo(), "Cannot load '" + path + "': it is not a model file.");
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(alg, NO_ALGO);
    testsupport::ClearErrors();
    object->Release();
  }
}

TEST_F(CoModelTest, TheFileNameIsKeptWholeHoweverLong) {
  std::string folder = folder_;
  for (int i = 0; i < 4; ++i) {
    folder += "/" + std::string(80, static_cast<char>('a' + i));
    ASSERT_EQ(plat_mkdir(folder.c_str()), 0) << folder;
  }
  const std::string path = folder + "/" + std::string(60, 'm') + ".mod";
  ASSERT_GT(path.size(), 300u);
  const std::string saved = SaveModelFile("short.mod", {PlsModel()});
  testsupport::WriteFile(path, testsupport::ReadFile(saved));
  ModelObject* object = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(object, path, &alg, &handle), S_OK) << TakeErrorInfo();
  EXPECT_EQ(object->GetFileName(), path);
  object->Release();
}

// ---- GetInfo ------------------------------------------------------------------------------

TEST_F(CoModelTest, GetInfoAnswersEveryItemOfALoadedModel) {
  ModelFBReg* original = PlsModel();
  ASSERT_NE(original, nullptr);
  char* description = original->GenTransformDescription(1);
  const std::string snv = description != nullptr ? description : "";
  if (description != nullptr) i_free(description);
  const std::string path = SaveModelFile("info.mod", {original});
  ModelObject* object = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(object, path, &alg, &handle), S_OK) << TakeErrorInfo();
  std::string map(401, '1');
  map[6] = '0';
  struct Case {
    ModelItem item;
    LONG index;
    std::string text;
  } cases[] = {
      {miAlgNameBSTR, 0, "PLS"},
      {miCreationDateBSTR, 0, "12/12/2026  10:00:00.000"},
      {miDataSourceFileBSTR, 0, "gasoline.csv"},
      {miExclusionSetBSTR, 0, "first 50"},
      {miAuthorizationIdBSTR, 0, "chemist"},
      {miAuthorizationSourceBSTR, 0, "host"},
      {miCreationLoginBSTR, 0, "lab"},
      {miPreprocessingBSTR, 0, "Mean-center"},
      {miModelNameBSTR, 0, "Octane PLS"},
      {miValidationTypeBSTR, 0, "Cross(1)"},
      {miVersionFLOAT, 0, "5.00"},
      {miXVarsTotalLONG, 0, "401"},
      {miXVarsIncludedLONG, 0, "400"},
      {miNumberOfTransformMethodsLONG, 0, "1"},
      {miNumberOfSubResultsLONG, 0, "2"},
      {miBestSettingLONG, 1, "5"},
      {miBestSettingLONG, 2, "7"},
      {miTransformMethodDescBSTR, 1, snv},
      {miTransformMethodDescBSTR, 2, "n/a"},
      {miSubResultNameBSTR, 2, "density"},
      {miBestSettingMaxLONG, 0, "10"},
      {miClassVarNameBSTR, 0, "batch"},
      {miFirstXVarNameBSTR, 0, "900 nm"},
      {miLastXVarNameBSTR, 0, "1700 nm"},
      {miSampleCountBSTR, 0, "50"},
      {miNumberOfOSCFactorsLONG, 0, "0"},
      {miProbabilityFLOAT, 0, "0.950000"},
      {miConstraintsDescBSTR, 0, "n/a"},
      {miIncludedXVarMapBSTR, 0, map},
      {miXVarNameBSTR, 7, "912 nm"},
      {miXVarNameBSTR, 402, "n/a"},
      {miXVarNameBSTR, 0, "n/a"},
      {miAlignAnchorCountLONG, 0, "0"},
  };
  EXPECT_FALSE(snv.empty());
  for (const Case& c : cases) EXPECT_EQ(Info(object, c.item, c.index), c.text) << c.item << " " << c.index;

  // Refusals: an item outside 1..29, an index the model refuses, no place
  // for the text.
  struct Refusal {
    ModelItem item;
    LONG index;
    std::string text;
  } refusals[] = {
      {static_cast<ModelItem>(30), 0, "Unhandled ModelItem case in GenBSTRInfo."},
      {static_cast<ModelItem>(0), 0, "Unhandled ModelItem case in GenBSTRInfo."},
      {miBestSettingLONG, 3, "Supplied index (3) is out of range."},
      {miSubResultNameBSTR, 0, ""},
  };
  for (const Refusal& r : refusals) {
    BSTR text = nullptr;
    EXPECT_EQ(object->GetInfo(r.item, r.index, &text), E_FAIL) << r.item;
    EXPECT_EQ(text, nullptr);
    const std::string info = TakeErrorInfo();
    EXPECT_NE(info.find(r.text), std::string::npos) << info;
  }
  EXPECT_EQ(object->GetInfo(miAlgNameBSTR, 0, nullptr), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Supplied BSTR is missing."), std::string::npos);
  object->Release();

  // Without a model every item fails.
  ModelObject* empty = NewModelObject();
  BSTR text = nullptr;
  EXPECT_EQ(empty->GetInfo(miAlgNameBSTR, 0, &text), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("The model is missing."), std::string::npos);
  empty->Release();
}

TEST_F(CoModelTest, GetInfoOfAPcaModelCountsNoSubResults) {
  const std::string path = SaveModelFile("pca_info.mod", {PcaModel()});
  ModelObject* object = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(object, path, &alg, &handle), S_OK) << TakeErrorInfo();
  EXPECT_EQ(Info(object, miNumberOfSubResultsLONG), "0");
  EXPECT_EQ(Info(object, miBestSettingLONG, 1), "3");
  EXPECT_EQ(Info(object, miBestSettingMaxLONG), "5");
  EXPECT_EQ(Info(object, miSubResultNameBSTR, 1), "n/a");
  EXPECT_EQ(Info(object, miProbabilityFLOAT), "0.900000");
  EXPECT_EQ(Info(object, miPreprocessingBSTR), "Autoscale");
  EXPECT_EQ(Info(object, miNumberOfTransformMethodsLONG), "0");
  object->Release();
}

// ---- ComputeCutoff ------------------------------------------------------------------------

TEST_F(CoModelTest, CutoffsEqualTheScipyReference) {
  const std::map<std::string, double> ref = Reference();
  ASSERT_FALSE(ref.empty()) << "fixtures/comodel_reference.txt missing";
  struct Case {
    bool pca;
    ModelCutoff item;
    LONG index;
    float p;
    const char* name;
  } cases[] = {
      {false, mcMahalanobisDistance, 1, 0.95f, "pls_mdist_y1_p95"},
      {false, mcMahalanobisDistance, 1, 0.99f, "pls_mdist_y1_p99"},
      {false, mcMahalanobisDistance, 2, 0.95f, "pls_mdist_y2_p95"},
      {false, mcMahalanobisDistance, 2, 0.99f, "pls_mdist_y2_p99"},
      {false, mcFRatio, 1, 0.95f, "pls_fratio_y1_p95"},
      {false, mcFRatio, 1, 0.99f, "pls_fratio_y1_p99"},
      {false, mcFRatio, 2, 0.95f, "pls_fratio_y2_p95"},
      {false, mcFRatio, 2, 0.99f, "pls_fratio_y2_p99"},
      {false, mcLeverage, 1, 0.5f, "pls_leverage_y1"},
      {false, mcLeverage, 2, 0.5f, "pls_leverage_y2"},
      {true, mcMahalanobisDistance, 0, 0.95f, "pca_mdist_p95"},
      {true, mcMahalanobisDistance, 0, 0.9f, "pca_mdist_p90"},
      {true, mcFRatio, 0, 0.95f, "pca_fratio_p95"},
      {true, mcFRatio, 0, 0.9f, "pca_fratio_p90"},
      {true, mcSampleResidual, 0, 0.95f, "pca_smpresid_p95"},
      {true, mcSampleResidual, 0, 0.9f, "pca_smpresid_p90"},
      {true, mcSPE, 0, 0.95f, "pca_q_p95"},
      {true, mcSPE, 0, 0.9f, "pca_q_p90"},
  };
  const std::string path = SaveModelFile("cutoffs.mod", {PlsModel(), PcaModel()});
  ModelObject* pls = NewModelObject();
  ModelObject* pca = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(pls, path, &alg, &handle), S_OK) << TakeErrorInfo();
  const std::string pcaPath = SaveModelFile("cutoffs_pca.mod", {PcaModel()});
  ASSERT_EQ(Load(pca, pcaPath, &alg, &handle), S_OK) << TakeErrorInfo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ref.count(c.name), 1u);
    const double expected = ref.at(c.name);
    float limit = 0;
    ASSERT_EQ((c.pca ? pca : pls)->ComputeCutoff(c.item, c.index, c.p, &limit), S_OK) << TakeErrorInfo();
    EXPECT_NEAR(limit, expected, 1e-4 * std::fabs(expected));
  }
  // Y limits of a PLS model come from its components.
  float limit = 0;
  EXPECT_EQ(pls->ComputeCutoff(mcYMax, 1, 0.95f, &limit), S_OK);
  EXPECT_EQ(limit, 89.5f);
  EXPECT_EQ(pls->ComputeCutoff(mcYMin, 2, 0.95f, &limit), S_OK);
  EXPECT_EQ(limit, 0.7f);
  pls->Release();
  pca->Release();
}

TEST_F(CoModelTest, CutoffRefusalsGiveEFailAnd1e38) {
  const std::string path = SaveModelFile("refusals.mod", {PlsModel()});
  ModelObject* object = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(object, path, &alg, &handle), S_OK) << TakeErrorInfo();
  struct Case {
    ModelCutoff item;
    LONG index;
    float p;
    ULONG code;
    std::string source;
    std::string text;
  } cases[] = {
      {mcSPE, 1, 0.95f, ALGERR_BAD_ENUM_VALUE, "CCoModel CutoffSPE_akaQ", "Unexpected enumeration value."},
      {static_cast<ModelCutoff>(10), 1, 0.95f, ALGERR_BAD_ENUM_VALUE, "CCoModel ComputeCutoff item", ""},
      {static_cast<ModelCutoff>(0), 1, 0.95f, ALGERR_BAD_ENUM_VALUE, "CCoModel ComputeCutoff item", ""},
      {mcSampleResidual, 1, 0.95f, ALGERR_BAD_ENUM_VALUE, "CCoModel CutoffSmpResid item", ""},
      {mcClassFit, 1, 0.95f, ALGERR_BAD_ENUM_VALUE, "CCoModel CutoffClassFit", ""},
      {mcClassDistance, 1, 0.95f, ALGERR_BAD_ENUM_VALUE, "CCoModel CutoffClassDistance", ""},
      {mcMahalanobisDistance, 1, 1.0f, ERR_CODE_GENERAL, "ModelFBReg::GetCutoffMDist",
       "Supplied probability (1.000000) is out of range."},
      {mcFRatio, 1, 0.00005f, ERR_CODE_GENERAL, "ModelFBReg::GetCutoffFRatio", "Supplied probability"},
      {mcLeverage, 3, 0.95f, ERR_CODE_GENERAL, "ModelFBReg::GetCutoffLeverage",
       "Supplied index (3) is out of range."},
      {mcMahalanobisDistance, 0, 0.95f, ERR_CODE_GENERAL, "ModelFBReg::GetCutoffMDist",
       "Supplied index (0) is out of range."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " " + std::to_string(c.item));
    float limit = 0;
    EXPECT_EQ(object->ComputeCutoff(c.item, c.index, c.p, &limit), E_FAIL);
    EXPECT_EQ(limit, 1e38f);
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << DescribeErrors();
    EXPECT_EQ(e.source, c.source);
    EXPECT_NE(TakeErrorInfo().find(c.text), std::string::npos);
  }
  object->Release();
  // Without a model: E_FAIL and 1e38.
  ModelObject* empty = NewModelObject();
  float limit = 0;
  EXPECT_EQ(empty->ComputeCutoff(mcMahalanobisDistance, 1, 0.95f, &limit), E_FAIL);
  EXPECT_EQ(limit, 1e38f);
  empty->Release();
}

// Every method refuses a null out-pointer with error 20050 naming it, as
// error information, and leaves the object as it was.
TEST_F(CoModelTest, NullOutPointersAreRefusedWithErrorInformation) {
  const std::string path = SaveModelFile("nulls.mod", {PlsModel()});
  ModelObject* object = NewModelObject();
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(Load(object, path, &alg, &handle), S_OK) << TakeErrorInfo();
  const size_t roots = cobasetest::Roots(dw_).size();
  testsupport::Bstr name(testsupport::Wide(path));
  float limit = 0;
  BSTR text = nullptr;
  servicetest::ExpectNullOutPointersRefused({
      {"LoadFromFile without algorithm", [&] { return object->LoadFromFile(name.get(), nullptr, &handle); },
       "CCoModel::LoadFromFile", "peAlgID"},
      {"LoadFromFile without handle", [&] { return object->LoadFromFile(name.get(), &alg, nullptr); },
       "CCoModel::LoadFromFile", "pModelID"},
      {"GetInfo", [&] { return object->GetInfo(miAlgNameBSTR, 0, nullptr); }, "CCoModel::GetModelInfo",
       "Supplied BSTR"},
      {"ComputeCutoff", [&] { return object->ComputeCutoff(mcMahalanobisDistance, 1, 0.95f, nullptr); },
       "CCoModel::ComputeCutoff", "Supplied float"},
  });
  // The model loaded before stays, and no load left a node behind.
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  EXPECT_EQ(object->GetFileName(), path);
  ASSERT_EQ(object->GetInfo(miAlgNameBSTR, 0, &text), S_OK) << TakeErrorInfo();
  EXPECT_EQ(TakeBstr(text), "PLS");
  ASSERT_EQ(object->ComputeCutoff(mcMahalanobisDistance, 1, 0.95f, &limit), S_OK) << TakeErrorInfo();
  object->Release();
}

// ---- IDispatch ----------------------------------------------------------------------------

TEST_F(CoModelTest, TheDualInterfaceReachesTheSameMethods) {
  const std::string path = SaveModelFile("dual.mod", {PlsModel()});
  ModelObject* object = NewModelObject();
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  // LoadFromFile writes the algorithm back by reference; the handle is the
  // result.
  LONG alg = -1;
  testsupport::Variant handle;
  ASSERT_EQ(testsupport::InvokeMember(dispatch, DISPID_IDMODEL_LOADFROMFILE, DISPATCH_METHOD,
                                      {testsupport::VarBstr(path.c_str()), testsupport::VarRef(&alg)}, &handle),
            S_OK);
  EXPECT_EQ(alg, static_cast<LONG>(IDPLS));
  EXPECT_EQ(handle.vt, VT_I4);
  EXPECT_NE(handle.lVal, 0);
  testsupport::Variant version;
  ASSERT_EQ(testsupport::InvokeMember(dispatch, DISPID_IDMODEL_GETINFO, DISPATCH_METHOD,
                                      {testsupport::VarI4(miVersionFLOAT), testsupport::VarI4(0)}, &version),
            S_OK);
  ASSERT_EQ(version.vt, VT_BSTR);
  EXPECT_EQ(testsupport::Utf8(version.bstrVal), "5.00");
  testsupport::Variant leverage;
  ASSERT_EQ(testsupport::InvokeMember(dispatch, DISPID_IDMODEL_COMPUTECUTOFF, DISPATCH_METHOD,
                                      {testsupport::VarI4(mcLeverage), testsupport::VarI4(1), testsupport::VarR8(0.95)},
                                      &leverage),
            S_OK);
  ASSERT_EQ(leverage.vt, VT_R4);
  EXPECT_FLOAT_EQ(leverage.fltVal, 0.2f);
  // A refusal arrives as an exception with the error text.
  testsupport::ExcepInfo excep;
  testsupport::Variant none;
  EXPECT_EQ(testsupport::InvokeMember(dispatch, DISPID_IDMODEL_COMPUTECUTOFF, DISPATCH_METHOD,
                                      {testsupport::VarI4(mcSPE), testsupport::VarI4(1), testsupport::VarR8(0.95)},
                                      &none, &excep),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  // A missing file through IDispatch: the algorithm written back is 0.
  alg = -1;
  testsupport::ExcepInfo missing;
  EXPECT_EQ(testsupport::InvokeMember(dispatch, DISPID_IDMODEL_LOADFROMFILE, DISPATCH_METHOD,
                                      {testsupport::VarBstr((folder_ + "/none.mod").c_str()), testsupport::VarRef(&alg)},
                                      &none, &missing),
            DISP_E_EXCEPTION);
  EXPECT_EQ(alg, 0);
  EXPECT_NE(testsupport::Utf8(missing.bstrDescription).find("was not found"), std::string::npos);

  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDModel), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUModel), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IShareData), S_FALSE);
  support->Release();
  dispatch->Release();
  object->Release();
}

}  // namespace
