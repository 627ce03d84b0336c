// The alg-linked model object (CCoAlgLinkedModel, IAlgLinkedModel) on a
// CoForest of the Storvik server, with a stand-in run object that answers
// IDoPLS: Create moves the run's model into a model set of its own, names
// its X variables and follows the run's best factor counts (also when the
// run changes them later); the refusals of Create leave the run's MODEL
// child and its model where they were and the run's reference count as it
// was; SaveToFile and GetInfo need a model. (The road through a real PLS
// run, the saved file and a fresh process is the host's:
// tests/host/HostMainRoadTest.cpp.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "foundation/ErrorScope.h"
#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/IDoPLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "models/ModelKNN.h"
#include "models/ModelPCA.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using testsupport::DescribeErrors;
using testsupport::TakeBstr;

using LinkedObject = platwin::ComObject<CCoAlgLinkedModel>;

constexpr ULONG kXCount = 5;
constexpr ULONG kYCount = 2;

// A run object as far as the linked model reaches it: it answers IDoPLS,
// hands out the best factor counts it is given (or fails), and counts its
// references.
class StandInRun : public IDoPLS {
 public:
  std::vector<float> best{3.0f, 4.0f};
  bool fail = false;
  bool answersIDoPLS = true;  // false: a run of another interface
  bool integers = false;      // true: the best counts come as integers
  ULONG refs = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || (answersIDoPLS && IsEqualGUID(riid, IID_IDoPLS))) {
      *ppv = static_cast<IDoPLS*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack

  HRESULT STDMETHODCALLTYPE GetBestIForAllY(SAFEARRAY** out) override {
    *out = nullptr;
    if (fail) return E_FAIL;
    if (integers) {
      *out = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(best.size()));
      return S_OK;
    }
    *out = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(best.size()));
    void* data = nullptr;
    SafeArrayAccessData(*out, &data);
    std::copy(best.begin(), best.end(), static_cast<float*>(data));
    SafeArrayUnaccessData(*out);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY**, TransformOpts*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem, SAFEARRAY**, LONG, LONG) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY**, LONG, LONG, SAFEARRAY**, LONG, ROptPLSstruct*, SAFEARRAY**,
                                SAFEARRAY**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTotalVar(float*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector, BOOL, SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSResult, LONG, LONG, LONG*, LONG*, SAFEARRAY**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RunDW(LONG, ROptPLSstruct*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CancelRun() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProgress(float*) override { return E_NOTIMPL; }
};

// A PLS model of two Ys over five X variables, without X names.
ModelFBReg* NewPlsModel() {
  auto* model = new ModelFBReg("PLS 12/12/2026  10:00:00.000", IDPLS);
  model->CreateComponents(kYCount);
  model->SetTotalXCount(kXCount);
  model->SetIncludedXCount(kXCount);
  model->SetFactorCount(6);
  model->SetBestFactorCount(1, 1);
  model->SetBestFactorCount(2, 1);
  return model;
}

// Whether a pending record has the code and the first string parameter.
bool Pending(ULONG code, const std::string& param) {
  for (const testsupport::ErrorSeen& e : testsupport::PendingErrors())
    if (e.code == code && e.param == param) return true;
  return false;
}

class CoAlgLinkedModelTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    rootsBefore_ = cobasetest::Roots(dw_).size();
  }
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID node : nodes_) dw_->Remove(node);
    testsupport::ClearErrors();
    GlobalWarehouseTest::TearDown();
  }

  // An ALGRUN_OPTIONS node (under a root of its own) with, unless `record`
  // is null and `withChild` false, a MODEL child holding `record`.
  EXTERN_DATA_WAREHOUSE_ID RunNode(TagRef* record, bool withChild = true) {
    EXTERN_DATA_WAREHOUSE_ID root = 0, options = 0, model = 0;
    EXPECT_EQ(dw_->AddChild(0, 3, &root), S_OK);
    nodes_.push_back(root);
    EXPECT_EQ(dw_->AddChild(root, 3, &options), S_OK);
    EXPECT_EQ(dw_->Label(options, edttALGRUN_OPTIONS), S_OK);
    if (withChild) {
      EXPECT_EQ(dw_->AddChild(options, 3, &model), S_OK);
      EXPECT_EQ(dw_->Label(model, edttMODEL), S_OK);
      if (record != nullptr) {
        EXPECT_EQ(dw_->SetData(model, record), S_OK);
      }
    }
    return options;
  }
  // The run's holder of a new PLS model, with the stand-in's interface.
  ModelHolder* NewHolder(IUnknown* run) {
    auto* holder = new ModelHolder(TAGREF_TYPE_HOLDER_PLS);
    EXPECT_TRUE(holder->SetModel(NewPlsModel()));
    holder->SetInterface(run);
    return holder;
  }
  // The record on the MODEL child of `node` (null when there is none).
  TagRef* ModelChildRecord(EXTERN_DATA_WAREHOUSE_ID node) {
    EXTERN_DATA_WAREHOUSE_ID child = 0;
    dw_->FindChild(edttMODEL, node, &child);
    TagRef* record = nullptr;
    if (child != 0) dw_->GetData(child, &record);
    return record;
  }
  // A new object linked to the model of a new run node of `run` (its
  // options node and the handle out).
  testsupport::Released<LinkedObject> CreateLinked(StandInRun* run, EXTERN_DATA_WAREHOUSE_ID* options,
                                                    LONG* handle) {
    *options = RunNode(NewHolder(run));
    testsupport::Released<LinkedObject> linked(LinkedObject::New());
    ALGO_ID algorithm = NO_ALGO;
    *handle = 0;
    EXPECT_EQ(linked->Create(static_cast<LONG>(*options), &algorithm, handle), S_OK) << DescribeErrors();
    return linked;
  }
  std::string Info(CCoAlgLinkedModel* m, ModelItem item, LONG index) {
    BSTR text = nullptr;
    const HRESULT hr = m->GetInfo(item, index, &text);
    EXPECT_EQ(hr, S_OK) << DescribeErrors();
    return TakeBstr(text);
  }

  size_t rootsBefore_ = 0;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> nodes_;
};

TEST_F(CoAlgLinkedModelTest, CreateMovesTheRunsModelAndFollowsTheRun) {
  StandInRun run;
  ModelHolder* holder = NewHolder(&run);
  const EXTERN_DATA_WAREHOUSE_ID options = RunNode(holder);
  EXPECT_EQ(run.refs, 2u);  // the test's and the holder's
  {
    testsupport::Released<LinkedObject> linked(LinkedObject::New());
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    EXPECT_EQ(algorithm, IDPLS);
    EXPECT_EQ(run.refs, 3u);  // one counted reference of the linked model
    EXPECT_EQ(linked->GetRun(), static_cast<IUnknown*>(static_cast<IDoPLS*>(&run)));

    // The new node: MODEL, index 0, under a MODELSET root, holding the
    // holder; the run's node no longer has a MODEL child.
    const auto node = static_cast<EXTERN_DATA_WAREHOUSE_ID>(handle);
    EXPECT_EQ(cobasetest::LabelOf(dw_, node), edttMODEL);
    LONG index = -1;
    dw_->GetIndex(node, &index);
    EXPECT_EQ(index, 0);
    EXTERN_DATA_WAREHOUSE_ID set = 0;
    dw_->Parent(node, &set);
    EXPECT_EQ(set, linked->GetModelSetNode());
    EXPECT_EQ(cobasetest::LabelOf(dw_, set), edttMODELSET);
    TagRef* moved = nullptr;
    dw_->GetData(node, &moved);
    EXPECT_EQ(moved, holder);
    EXPECT_EQ(ModelChildRecord(options), nullptr);

    // The model: linked, X names made, the run's best counts.
    auto* model = static_cast<ModelFBReg*>(linked->GetModel());
    ASSERT_EQ(model, holder->GetModel());
    EXPECT_TRUE(model->IsLinked());
    EXPECT_STREQ(model->GetXName(1), "xvar1");
    EXPECT_STREQ(model->GetXName(kXCount), "xvar5");
    EXPECT_EQ(model->GetOptimalFactors(1), 3u);
    EXPECT_EQ(model->GetOptimalFactors(2), 4u);

    // A change of the run's best counts shows in GetInfo (Update first).
    run.best = {6.7f, 2.0f};
    EXPECT_EQ(Info(linked.get(), miBestSettingLONG, 1), "6");
    EXPECT_EQ(Info(linked.get(), miBestSettingLONG, 2), "2");
    EXPECT_EQ(Info(linked.get(), miFirstXVarNameBSTR, 0), "xvar1");
    EXPECT_EQ(Info(linked.get(), miAlgNameBSTR, 0), "PLS");
    // A null out-pointer is refused.
    EXPECT_EQ(linked->GetInfo(miAlgNameBSTR, 0, nullptr), E_FAIL);
    EXPECT_TRUE(Pending(ALGERR_MISSING_OBJECT, "Supplied BSTR")) << DescribeErrors();
    // A failing run fails GetInfo.
    run.fail = true;
    BSTR text = nullptr;
    EXPECT_EQ(linked->GetInfo(miAlgNameBSTR, 0, &text), E_FAIL);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(Pending(ERR_CODE_GENERAL, "Update failed")) << DescribeErrors();
  }
  // The object gave back its own reference, and its model set (with the
  // holder and the holder's reference) went with it.
  EXPECT_EQ(run.refs, 1u);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), rootsBefore_ + 1);  // the run's root only
}

// A Create that fails on an object holding a linked model already leaves
// that model as it was: its node (the host's handle) stays in the
// warehouse, the object still describes it and follows its run.
TEST_F(CoAlgLinkedModelTest, AFailedCreateKeepsTheLinkedModelMadeBefore) {
  StandInRun run;
  EXTERN_DATA_WAREHOUSE_ID options = 0;
  LONG handle = 0;
  auto linked = CreateLinked(&run, &options, &handle);
  ASSERT_NE(handle, 0);
  const auto node = static_cast<EXTERN_DATA_WAREHOUSE_ID>(handle);
  const EXTERN_DATA_WAREHOUSE_ID set = linked->GetModelSetNode();
  ModelBase* model = linked->GetModel();
  const ULONG refs = run.refs;

  StandInRun other;
  other.fail = true;
  const EXTERN_DATA_WAREHOUSE_ID otherOptions = RunNode(NewHolder(&other));
  const ULONG otherRefs = other.refs;
  // Refused before anything is made (the run's MODEL child went with the
  // first Create), and after a model set was made (a failing run).
  for (EXTERN_DATA_WAREHOUSE_ID again : {options, otherOptions}) {
    ALGO_ID a = IDPCA;
    LONG h = 7;
    EXPECT_EQ(linked->Create(static_cast<LONG>(again), &a, &h), E_FAIL);
    EXPECT_EQ(a, NO_ALGO);
    EXPECT_EQ(h, 0);
    testsupport::ClearErrors();
    EXPECT_EQ(cobasetest::LabelOf(dw_, node), edttMODEL);
    EXPECT_EQ(linked->GetModelSetNode(), set);
    EXPECT_EQ(linked->GetModelSetNodes(), std::vector<EXTERN_DATA_WAREHOUSE_ID>{set});
    EXPECT_EQ(linked->GetModel(), model);
    EXPECT_EQ(linked->GetRun(), static_cast<IUnknown*>(static_cast<IDoPLS*>(&run)));
    EXPECT_EQ(run.refs, refs);
    run.best = {5.0f, 2.0f};
    EXPECT_EQ(Info(linked.get(), miBestSettingLONG, 1), "5");
    run.best = {3.0f, 4.0f};
  }
  EXPECT_EQ(other.refs, otherRefs);
  EXPECT_NE(ModelChildRecord(otherOptions), nullptr);
  // The runs' nodes go while the stand-in runs still live.
  for (EXTERN_DATA_WAREHOUSE_ID root : nodes_) dw_->Remove(root);
  nodes_.clear();
}

// Every refusal of Create: E_FAIL, algorithm 0 and handle 0, the run's MODEL
// child with its record as it was, no model set left, the run's references
// as they were.
TEST_F(CoAlgLinkedModelTest, AFailedCreateLeavesTheRunsModelWhereItWas) {
  struct Case {
    const char* name;
    ULONG code;
    const char* param;
  };
  const Case cases[] = {
      {"no MODEL child", ERR_CODE_GENERAL, "No alg-linked model node found."},
      {"MODEL child without a record", ALGERR_MISSING_OBJECT, "The TagRef data"},
      {"a model that is no holder", ERR_CODE_GENERAL, "Improper VMXTR_TYPE_ALGLINKEDMODEL value"},
      {"a holder without a run", ALGERR_MISSING_OBJECT, "The alg run interface"},
      {"a failing run", ERR_CODE_GENERAL, "Update failed"},
      {"a run with another number of Ys", ERR_CODE_GENERAL, "Model and AlgRun disagree about NumYs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInRun run;
    const std::string name = c.name;
    TagRef* record = nullptr;
    if (name == "a model that is no holder") record = NewPlsModel();
    if (name == "a holder without a run") record = NewHolder(nullptr);
    if (name == "a failing run" || name == "a run with another number of Ys") record = NewHolder(&run);
    if (name == "a failing run") run.fail = true;
    if (name == "a run with another number of Ys") run.best = {2.0f, 2.0f, 2.0f};
    const EXTERN_DATA_WAREHOUSE_ID options = RunNode(record, name != "no MODEL child");
    const ULONG refsBefore = run.refs;
    const size_t roots = cobasetest::Roots(dw_).size();

    testsupport::Released<LinkedObject> linked(LinkedObject::New());
    ALGO_ID algorithm = IDPCA;
    LONG handle = 7;
    EXPECT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), E_FAIL);
    EXPECT_EQ(algorithm, NO_ALGO);
    EXPECT_EQ(handle, 0);
    EXPECT_TRUE(Pending(c.code, c.param)) << DescribeErrors();
    EXPECT_EQ(linked->GetModel(), nullptr);
    EXPECT_EQ(linked->GetRun(), nullptr);
    EXPECT_EQ(linked->GetModelSetNode(), 0u);
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
    EXPECT_EQ(ModelChildRecord(options), record);
    EXPECT_EQ(run.refs, refsBefore);
    if (record != nullptr && record->GetType() == TAGREF_TYPE_HOLDER_PLS) {
      auto* model = static_cast<ModelHolder*>(record)->GetModelBase();
      EXPECT_FALSE(model->IsLinked());
    }
    testsupport::ClearErrors();
    // The run's node goes while the stand-in still lives.
    for (EXTERN_DATA_WAREHOUSE_ID node : nodes_) dw_->Remove(node);
    nodes_.clear();
    EXPECT_EQ(run.refs, 1u);
  }
}

// Update reads the run through the run road of the model's kind (the
// kinds table): a run
// that does not answer the kind's run interface, or answers with no float
// array, fails the Create and leaves the run's model where it was.
TEST_F(CoAlgLinkedModelTest, UpdateReadsTheRunThroughTheRoadOfTheModelsKind) {
  struct Case {
    const char* name;
    ULONG holderType;
    std::function<ModelBase*()> model;
    std::function<void(StandInRun&)> run;
    ULONG code;
    const char* param;
  };
  const Case cases[] = {
      {"a KNN model whose run answers only IDoPLS", TAGREF_TYPE_HOLDER_KNN, [] { return new ModelKNN("m"); },
       [](StandInRun&) {}, ALGERR_MISSING_OBJECT, "The alg run interface"},
      {"a PCA model whose run answers only IDoPLS", TAGREF_TYPE_HOLDER_PCA, [] { return new ModelPCA("m"); },
       [](StandInRun&) {}, ALGERR_MISSING_OBJECT, "The alg run interface"},
      {"a PCR model whose run answers only IDoPLS", TAGREF_TYPE_HOLDER_PCR, [] { return new ModelFBReg("m", IDPCR); },
       [](StandInRun&) {}, ALGERR_MISSING_OBJECT, "The alg run interface"},
      {"a run of another interface", TAGREF_TYPE_HOLDER_PLS, [] { return NewPlsModel(); },
       [](StandInRun& r) { r.answersIDoPLS = false; }, ALGERR_MISSING_OBJECT, "The alg run interface"},
      {"integer counts", TAGREF_TYPE_HOLDER_PLS, [] { return NewPlsModel(); },
       [](StandInRun& r) { r.integers = true; }, ERR_CODE_GENERAL,
       "The alg run's best settings are not a float array."},
      {"a failing getter", TAGREF_TYPE_HOLDER_PLS, [] { return NewPlsModel(); }, [](StandInRun& r) { r.fail = true; },
       ALGERR_STEP_FAILED, "GetBestIForAllY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInRun run;
    c.run(run);
    auto* holder = new ModelHolder(c.holderType);
    ASSERT_TRUE(holder->SetModel(c.model()));
    holder->SetInterface(&run);
    const EXTERN_DATA_WAREHOUSE_ID options = RunNode(holder);
    testsupport::Released<LinkedObject> linked(LinkedObject::New());
    ALGO_ID algorithm = IDPCA;
    LONG handle = 7;
    EXPECT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), E_FAIL);
    EXPECT_EQ(algorithm, NO_ALGO);
    EXPECT_EQ(handle, 0);
    EXPECT_TRUE(Pending(c.code, c.param)) << DescribeErrors();
    EXPECT_TRUE(Pending(ERR_CODE_GENERAL, "Update failed")) << DescribeErrors();
    EXPECT_EQ(ModelChildRecord(options), holder);
    EXPECT_EQ(linked->GetRun(), nullptr);
    testsupport::ClearErrors();
    for (EXTERN_DATA_WAREHOUSE_ID node : nodes_) dw_->Remove(node);
    nodes_.clear();
    EXPECT_EQ(run.refs, 1u);
  }
}

// Create refuses a null out-pointer with error 20050 naming it, as error
// information, before it touches the run's model.
TEST_F(CoAlgLinkedModelTest, CreateRefusesNullOutPointers) {
  StandInRun run;
  ModelHolder* holder = NewHolder(&run);
  const EXTERN_DATA_WAREHOUSE_ID options = RunNode(holder);
  const size_t roots = cobasetest::Roots(dw_).size();
  struct Case {
    const char* param;
    bool algorithm, handle;
  };
  for (const Case& c : {Case{"peAlgID", false, true}, Case{"pModelID", true, false}}) {
    SCOPED_TRACE(c.param);
    testsupport::Released<LinkedObject> linked(LinkedObject::New());
    ALGO_ID algorithm = IDPCA;
    LONG handle = 7;
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(linked->Create(static_cast<LONG>(options), c.algorithm ? &algorithm : nullptr,
                             c.handle ? &handle : nullptr),
              E_FAIL);
    EXPECT_EQ(algorithm, c.algorithm ? NO_ALGO : IDPCA);
    EXPECT_EQ(handle, c.handle ? 0 : 7);
    EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).source, "CCoAlgLinkedModel::Create");
    EXPECT_TRUE(Pending(ALGERR_MISSING_OBJECT, c.param)) << DescribeErrors();
    EXPECT_NE(algtest::TakeErrorInfo().find(std::string(c.param) + " is missing."), std::string::npos);
    EXPECT_EQ(linked->GetRun(), nullptr);
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
    EXPECT_EQ(ModelChildRecord(options), holder);
  }
  testsupport::ClearErrors();
  for (EXTERN_DATA_WAREHOUSE_ID node : nodes_) dw_->Remove(node);
  nodes_.clear();
}

TEST_F(CoAlgLinkedModelTest, SaveAndDescribeNeedAModel) {
  testsupport::Released<LinkedObject> linked(LinkedObject::New());
  testsupport::Bstr file(testsupport::Wide(testsupport::FreshTestFolder("") + "/never.mod"));
  EXPECT_EQ(linked->SaveToFile(file.get()), E_FAIL);
  EXPECT_TRUE(Pending(ALGERR_MISSING_OBJECT, "The model")) << DescribeErrors();
  BSTR text = nullptr;
  EXPECT_EQ(linked->GetInfo(miAlgNameBSTR, 0, &text), E_FAIL);
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(Pending(ALGERR_MISSING_OBJECT, "The model")) << DescribeErrors();
  EXPECT_FALSE(testsupport::FileExists(testsupport::FreshTestFolder("") + "/never.mod"));
}

TEST_F(CoAlgLinkedModelTest, SaveToFileWritesTheModelSetAndRefusesBadNames) {
  StandInRun run;
  EXTERN_DATA_WAREHOUSE_ID options = 0;
  LONG handle = 0;
  auto linked = CreateLinked(&run, &options, &handle);
  ASSERT_NE(handle, 0);
  const std::string folder = testsupport::FreshTestFolder("");
  // A name, an empty name, a folder that does not exist.
  EXPECT_EQ(linked->SaveToFile(nullptr), E_FAIL);
  EXPECT_TRUE(Pending(ALGERR_MISSING_OBJECT, "Model file name")) << DescribeErrors();
  testsupport::Bstr nowhere(testsupport::Wide(folder + "/nowhere/linked.mod"));
  EXPECT_EQ(linked->SaveToFile(nowhere.get()), E_FAIL);
  // Update runs before the save: the run's counts go into the file.
  run.best = {5.0f, 1.0f};
  testsupport::Bstr file(testsupport::Wide(folder + "/linked.mod"));
  ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
  EXPECT_TRUE(testsupport::FileExists(folder + "/linked.mod"));
  EXPECT_EQ(static_cast<ModelFBReg*>(linked->GetModel())->GetOptimalFactors(1), 5u);
  // The model set stays, the storage is closed: a second save to another
  // name works too.
  testsupport::Bstr again(testsupport::Wide(folder + "/again.mod"));
  EXPECT_EQ(linked->SaveToFile(again.get()), S_OK) << DescribeErrors();
  // A failing run fails the save before any file is made.
  run.fail = true;
  testsupport::Bstr failing(testsupport::Wide(folder + "/failing.mod"));
  EXPECT_EQ(linked->SaveToFile(failing.get()), E_FAIL);
  EXPECT_TRUE(Pending(ERR_CODE_GENERAL, "Update failed")) << DescribeErrors();
  EXPECT_FALSE(testsupport::FileExists(folder + "/failing.mod"));
}

TEST(CoAlgLinkedModelUpdate, BestSettingsCoverTheYsTheArrayCovers) {
  struct Case {
    std::vector<float> best;
    bool ok;
    ULONG y1, y2;
  };
  const Case cases[] = {
      {{4.9f, 2.0f}, true, 4, 2},      // truncated
      {{3.0f}, false, 3, 1},           // the second Y keeps its count
      {{6.0f, 7.0f, 8.0f}, false, 6, 7},  // the extra element is not used
      {{-2.0f, 0.0f}, true, 0, 0},     // nothing below 0
      {{}, false, 1, 1},
  };
  for (const Case& c : cases) {
    ErrorScope scope;
    ModelFBReg* model = NewPlsModel();
    const ULONG tag = model->Tag();
    EXPECT_EQ(CCoAlgLinkedModel::UpdateBestSettingsForYs(c.best, model), c.ok) << c.best.size();
    EXPECT_EQ(model->GetOptimalFactors(1), c.y1);
    EXPECT_EQ(model->GetOptimalFactors(2), c.y2);
    EXPECT_EQ(Pending(ERR_CODE_GENERAL, "Model and AlgRun disagree about NumYs"), !c.ok);
    testsupport::ClearErrors();
    model->Untag(tag);
  }
  ErrorScope scope;
  EXPECT_TRUE(CCoAlgLinkedModel::TypeIsOK(TAGREF_TYPE_HOLDER_PLSDA));
  EXPECT_TRUE(CCoAlgLinkedModel::TypeIsOK(TAGREF_TYPE_HOLDER_SIMCA));
  for (ULONG type : {ULONG{TAGREF_TYPE_MODEL_FBREG}, ULONG{43}, ULONG{53}}) {
    EXPECT_FALSE(CCoAlgLinkedModel::TypeIsOK(type)) << type;
    EXPECT_TRUE(Pending(ERR_CODE_GENERAL, "Improper VMXTR_TYPE_ALGLINKEDMODEL value"));
    testsupport::ClearErrors();
  }
}

}  // namespace
