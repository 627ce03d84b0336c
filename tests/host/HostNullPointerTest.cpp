// Null out-pointers as an outside host passes them (this program links only
// the platform layer and includes only interfaces/): after a real PLS run,
// a prediction, a loaded file and a linked model, every method of the
// suite's built classes that hands something back through a pointer is
// called with that pointer null. Each call fails with COM error
// information describing the refusal (CoGeneral's GetStorvik, documented
// to answer E_FAIL alone, is the one exception); none crashes. Methods the classes do
// not implement answer E_NOTIMPL whatever they are given.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/ICommonItemDlgs.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/ISMCRPredict.h"
#include "interfaces/IDoSMCR.h"
#include "interfaces/IALSPredict.h"
#include "interfaces/IDoALS.h"
#include "interfaces/IDoHCA.h"
#include "interfaces/IPCAPredict.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IPLSDAPredict.h"
#include "interfaces/IPLSDA.h"
#include "interfaces/ICLSPredict.h"
#include "interfaces/IDoCLS.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IDoTransform.h"
#include "interfaces/IFileData.h"
#include "interfaces/IGeneral.h"
#include "interfaces/IModel.h"
#include "interfaces/IPCRPredict.h"
#include "interfaces/IShareData.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/IRank.h"
#include "interfaces/IRanvik.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

// Short names for the size of the shared sample data. The arrays from SmallX() and SmallY() are
// handed over with these counts, so the counts and the arrays have to change together.
constexpr LONG kVars = kSmallVars;
constexpr LONG kSamples = kSmallSamples;

// Fixture whose SetUp carries out a PLS run, a PCR run, a prediction from each, a saved and
// reloaded model, and a saved and reloaded data file. The objects then hold real results, so a
// getter called on them has something to hand back and the null pointer is what stands in its way.
// GoogleTest builds a new fixture for each TEST_F, so this chain is repeated for every test and no
// state passes from one to the next.
class HostNullPointers : public RegisteredServersTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns from that function alone. The macro makes this
    // SetUp return as well, so nothing below runs on servers that failed to register.
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
    folder_ = FreshTestFolder("");
    x_ = FloatArray(SmallX());
    y_ = FloatArray(SmallY());
    // The interfaces take the address of a SAFEARRAY pointer, so plain copies of the pointers are
    // made here. x_ and y_ remain the owners, and the copies must not be destroyed separately.
    SAFEARRAY* xs = x_.get();
    SAFEARRAY* ys = y_.get();

    // The run: warehouse data, an empty recipe, PLS with 2 factors.
    data_ = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
    // A failed ASSERT leaves SetUp at once and GoogleTest then skips the test body, though
    // TearDown still runs. Each step below may therefore rely on the one before it having
    // succeeded.
    ASSERT_NE(data_, nullptr);
    // A null array behind a valid address: the third array is absent, but the pointer to it is not
    // null. That keeps this call apart from the null pointers the tests pass on purpose.
    SAFEARRAY* none = nullptr;
    // The handle filled in here is what links the objects: pls_ and linked_ receive handle_, not
    // data_ itself. Samples come before variables in this signature.
    ASSERT_EQ(data_->SupplyAlgRunData(&xs, &ys, &none, kSamples, kVars, 1, &handle_), S_OK) << ErrorInfoText();
    // The empty recipe is an existing array with zero elements, not a null pointer. The same array
    // and the same zeroed options serve the PCR data further down.
    SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
    SAFEARRAY* ms = methods.get();
    TransformOpts options{};
    ASSERT_EQ(data_->AddTransformOptions(&ms, &options), S_OK) << ErrorInfoText();
    pls_ = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
    ASSERT_NE(pls_, nullptr);
    // The braces zero every option, so whatever is not set below reaches the run as zero and not
    // as stack garbage.
    ROptPLSstruct run{};
    run.eScalingChoice = MCENTER;
    run.lNumFactorsToExtract = 2;
    run.fModelingProb = 0.95f;
    run.eValidationChoice = NOVAL;
    // By now the warehouse has both its data and its recipe. The run leaves its results in pls_,
    // where the tests ask for them.
    ASSERT_EQ(pls_->RunDW(handle_, &run), S_OK) << ErrorInfoText();

    // The model of the run and a prediction of the calibration samples.
    linked_ = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
    ASSERT_NE(linked_, nullptr);
    ALGO_ID algorithm = NO_ALGO;
    // Builds the model from the finished run behind handle_, so it has to follow RunDW. The
    // returned model_ initialises the predictor, and linked_ itself is saved to disk later.
    ASSERT_EQ(linked_->Create(handle_, &algorithm, &model_), S_OK) << ErrorInfoText();
    predictor_ = CreateObject<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict);
    ASSERT_NE(predictor_, nullptr);
    ASSERT_EQ(predictor_->EZInitialize(model_), S_OK) << ErrorInfoText();
    // Variables come before samples here, the reverse of SupplyAlgRunData. Both counts are LONG,
    // so the compiler accepts them swapped; check the order against each interface when adding a
    // call.
    ASSERT_EQ(predictor_->EZPredict(&xs, kVars, kSamples, 0.0f), S_OK) << ErrorInfoText();
    // Asks the existing predictor for its second interface where CreateObject would make a new
    // object with no prediction in it. The call adds a reference, which TearDown gives back.
    ASSERT_EQ(predictor_->QueryInterface(IID_IDPLSPredict, reinterpret_cast<void**>(&dual_)), S_OK);

    // The same samples through PCR: a run on data of its own, its model
    // linked and predicting them.
    pcrData_ = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
    ASSERT_NE(pcrData_, nullptr);
    LONG pcrHandle = 0;
    ASSERT_EQ(pcrData_->SupplyAlgRunData(&xs, &ys, &none, kSamples, kVars, 1, &pcrHandle), S_OK) << ErrorInfoText();
    ASSERT_EQ(pcrData_->AddTransformOptions(&ms, &options), S_OK) << ErrorInfoText();
    pcr_ = CreateObject<IDoPCR>(CLSID_CoPCR, IID_IDoPCR);
    ASSERT_NE(pcr_, nullptr);
    // The same settings as the PLS run, with 2 factors, so the two algorithms are set up alike on
    // the same samples.
    ROptPCRstruct pcrRun{};
    pcrRun.eScalingChoice = MCENTER;
    pcrRun.lNumFactorsToExtract = 2;
    pcrRun.fModelingProb = 0.95f;
    pcrRun.eValidationChoice = NOVAL;
    ASSERT_EQ(pcr_->RunDW(pcrHandle, &pcrRun), S_OK) << ErrorInfoText();
    pcrLinked_ = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
    ASSERT_NE(pcrLinked_, nullptr);
    LONG pcrModel = 0;
    ASSERT_EQ(pcrLinked_->Create(pcrHandle, &algorithm, &pcrModel), S_OK) << ErrorInfoText();
    // The variable still holds what the PLS Create left in it, so this shows that the second
    // Create reports the algorithm of its own run. It is an EXPECT, so a wrong value is reported
    // and the set-up goes on.
    EXPECT_EQ(algorithm, IDPCR);
    pcrPredictor_ = CreateObject<IUPCRPredict>(CLSID_CoPCRPredict, IID_IUPCRPredict);
    ASSERT_NE(pcrPredictor_, nullptr);
    // pcrModel comes from the PCR model just linked. Passing model_ here would hand the PCR
    // predictor the PLS model.
    ASSERT_EQ(pcrPredictor_->EZInitialize(pcrModel), S_OK) << ErrorInfoText();
    ASSERT_EQ(pcrPredictor_->EZPredict(&xs, kVars, kSamples, 0.0f), S_OK) << ErrorInfoText();

    // A saved model file for CoModel, a data file for CoFileData.
    modelFile_ = folder_ + "/small.mod";
    Bstr modelName(Wide(modelFile_));
    // Writes the PLS model that Create linked above. model_loader_ reads the file back below, and
    // the LoadFromFile calls in the tests name it again, which is why its path is a member.
    ASSERT_EQ(linked_->SaveToFile(modelName.get()), S_OK) << ErrorInfoText();
    auto out = CreateObject<IUFileDataOut>(CLSID_CoFileData, IID_IUFileDataOut);
    ASSERT_NE(out, nullptr);
    // Variables first, then samples, as in EZPredict.
    ASSERT_EQ(out->SetData(fiXVAR_DATA, kVars, kSamples, &xs), S_OK) << ErrorInfoText();
    dataFile_ = folder_ + "/small.dat";
    Bstr dataName(Wide(dataFile_));
    ASSERT_EQ(out->Save(dataName.get(), ftASCII), S_OK) << ErrorInfoText();
    file_ = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
    ASSERT_NE(file_, nullptr);
    // file_ is a different object from the one that saved, so the data it holds came from the
    // file. The load has to follow Save, and the type must match the one written.
    ASSERT_EQ(file_->Load(dataName.get(), ftASCII), S_OK) << ErrorInfoText();
    model_loader_ = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
    ASSERT_NE(model_loader_, nullptr);
    ALGO_ID loaded = NO_ALGO;
    LONG loadedModel = 0;
    // A complete load with both out-pointers given. It shows that the file is readable, so a later
    // refusal of the same file is not down to the file, and it gives GetInfo a loaded model to
    // describe.
    ASSERT_EQ(model_loader_->LoadFromFile(modelName.get(), &loaded, &loadedModel), S_OK) << ErrorInfoText();
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and dual_ is then still null. It runs before
    // the members are destroyed, so predictor_ still holds its own reference at this point.
    if (dual_ != nullptr) dual_->Release();
  }

  std::string folder_, modelFile_, dataFile_;
  // Owners of the sample arrays. The tests borrow the raw pointer through x_.get(), so these must
  // live as long as the fixture.
  SafeArrayPtr x_, y_;
  // The objects are members and not locals of SetUp so that their runs, predictions and loaded
  // files are still there when the test body starts.
  Released<IForAlgRun> data_;
  Released<IDoPLS> pls_;
  Released<IAlgLinkedModel> linked_;
  Released<IUPLSPredict> predictor_;
  // A raw interface pointer to the same object as predictor_, holding a reference of its own. It
  // must start as null because TearDown tests it.
  IDPLSPredict* dual_ = nullptr;
  Released<IForAlgRun> pcrData_;
  Released<IDoPCR> pcr_;
  Released<IAlgLinkedModel> pcrLinked_;
  Released<IUPCRPredict> pcrPredictor_;
  Released<IUFileData> file_;
  Released<IUModel> model_loader_;
  LONG handle_ = 0;
  LONG model_ = 0;
};

// Goes through the out-pointers one at a time. The name in brackets says which argument is null,
// and the other out-pointers of that call point to real variables, so that one missing pointer is
// what the method has to refuse.
TEST_F(HostNullPointers, EveryOutPointerOfTheBuiltClassesIsRefusedWithErrorInformation) {
  // Shared scratch targets for the out-pointers that are not under test. The calls capture them by
  // reference, so they have to outlive the list; their values are not checked.
  LONG cols = 0, rows = 0, id = 0;
  SAFEARRAY* sa = nullptr;
  BSTR text = nullptr;
  ALGO_ID algorithm = NO_ALGO;
  BOOL flag = FALSE;
  VARIANT result;
  // VariantClear reads the type field after every call, so the variant needs a defined empty state
  // before the first one.
  VariantInit(&result);
  Bstr modelName(Wide(modelFile_));
  SAFEARRAY* xs = x_.get();
  auto general = CreateObject<IUGeneral>(CLSID_CoGeneral, IID_IUGeneral);
  ASSERT_NE(general, nullptr);
  // This and the next object are new CoFileData instances with nothing loaded or set, unlike
  // file_.
  auto file1 = CreateObject<IUFileData1>(CLSID_CoFileData, IID_IUFileData1);
  ASSERT_NE(file1, nullptr);
  auto fileOut = CreateObject<IUFileDataOut>(CLSID_CoFileData, IID_IUFileDataOut);
  ASSERT_NE(fileOut, nullptr);
  auto ranvik = CreateObject<IForRanvik>(CLSID_CoWarehouseData, IID_IForRanvik);
  ASSERT_NE(ranvik, nullptr);
  // A warehouse without data of its own, so the call with the null handle pointer does not supply
  // data_ a second time.
  auto freshData = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(freshData, nullptr);
  auto dualModel = CreateObject<IDModel>(CLSID_CoModel, IID_IDModel);
  ASSERT_NE(dualModel, nullptr);
  // Create has not been called on this object yet. The null-pointer Create calls therefore leave
  // linked_ and its model alone.
  auto freshLinked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ASSERT_NE(freshLinked, nullptr);
  auto rankSamples = CreateObject<IURankSamples>(CLSID_CoRankSamples, IID_IURankSamples);
  ASSERT_NE(rankSamples, nullptr);
  auto rankVariables = CreateObject<IURankVariables>(CLSID_CoRankVariables, IID_IURankVariables);
  ASSERT_NE(rankVariables, nullptr);
  // The transform service after a run on data of its own.
  auto transformData = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(transformData, nullptr);
  LONG transformHandle = 0;
  SAFEARRAY* noArray = nullptr;
  // A run on X alone: the same null array stands for both other arrays, and the count is 0 where
  // the PLS and PCR data passed 1 along with a Y array.
  ASSERT_EQ(transformData->SupplyAlgRunData(&xs, &noArray, &noArray, kSamples, kVars, 0, &transformHandle), S_OK)
      << ErrorInfoText();
  SafeArrayPtr noMethods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* transformMethods = noMethods.get();
  TransformOpts transformOptions{};
  ASSERT_EQ(transformData->AddTransformOptions(&transformMethods, &transformOptions), S_OK) << ErrorInfoText();
  auto transform = CreateObject<IDoTransform>(CLSID_CoTransform, IID_IDoTransform);
  ASSERT_NE(transform, nullptr);
  // The run gives GetResultMatrix a transformed X table to return, so its null-pointer calls meet
  // an object that has results.
  ASSERT_EQ(transform->RunDW(transformHandle), S_OK) << ErrorInfoText();
  auto ranvik1 = CreateObject<IURanvik1>(CLSID_CoRanvik, IID_IURanvik1);
  ASSERT_NE(ranvik1, nullptr);
  auto ranvik2 = CreateObject<IURanvik2>(CLSID_CoRanvik, IID_IURanvik2);
  ASSERT_NE(ranvik2, nullptr);
  // These three structures are filled by position. If a field moves in the interface headers, the
  // values here can land in the wrong fields and still compile.
  ROptRanvikstruct alignOptions{4, 1, 0, 0, 0, ALIGN_COPH_COR, 0};
  udtSampleSelectOptions sampleOptions{KENNARD_STONE, 3, NUMBER_LIMIT, 0, 0};
  udtVariableSelectOptions variableOptions{STD_DEV_RANK, 2, NUMBER_LIMIT, 0.0f, 0.0f};

  // Nothing is called while the list is built; each entry pairs a name for the failure message
  // with a call to make later. The loop below keeps the list's order, and that matters for
  // model_loader_: its GetInfo entry comes before the LoadFromFile entries, so it sees the model
  // SetUp loaded. A new out-pointer gets an entry of its own with its other arguments valid.
  const std::vector<NamedCall> calls = {
      // CoPLS after its run.
      {"IDoPLS::GetBestIForAllY", [&] { return pls_->GetBestIForAllY(nullptr); }},
      {"IDoPLS::GetScalingVector", [&] { return pls_->GetScalingVector(svOffset, FALSE, nullptr); }},
      {"IDoPLS::GetResultMatrix (table)", [&] { return pls_->GetResultMatrix(plsPerY_Loadings, 1, 0, &cols, &rows, nullptr); }},
      {"IDoPLS::GetResultMatrix (columns)", [&] { return pls_->GetResultMatrix(plsPerY_Loadings, 1, 0, nullptr, &rows, &sa); }},
      {"IDoPLS::GetResultMatrix (rows)", [&] { return pls_->GetResultMatrix(plsPerY_Loadings, 1, 0, &cols, nullptr, &sa); }},
      // CoPLSPredict after its prediction, both interfaces.
      {"IUPLSPredict::GetResultMatrix (table)", [&] { return predictor_->GetResultMatrix(plspredPerYPredictedY, 1, 0, &cols, &rows, nullptr); }},
      {"IUPLSPredict::GetResultMatrix (columns)", [&] { return predictor_->GetResultMatrix(plspredPerYPredictedY, 1, 0, nullptr, &rows, &sa); }},
      {"IUPLSPredict::GetResultMatrix (rows)", [&] { return predictor_->GetResultMatrix(plspredPerYPredictedY, 1, 0, &cols, nullptr, &sa); }},
      {"IUPLSPredict::GetResultMatrixDC (result)", [&] { return predictor_->GetResultMatrixDC(plspredPerYPredictedY, 1, 0, &cols, &rows, nullptr); }},
      {"IUPLSPredict::GetResultMatrixDC (columns)", [&] { return predictor_->GetResultMatrixDC(plspredPerYPredictedY, 1, 0, nullptr, &rows, &result); }},
      {"IDPLSPredict::GetResultMatrixDC (result)", [&] { return dual_->GetResultMatrixDC(plspredPerYPredictedY, 1, 0, &cols, &rows, nullptr); }},
      // CoPCR and CoPCRPredict after theirs.
      {"IDoPCR::GetBestIForAllY", [&] { return pcr_->GetBestIForAllY(nullptr); }},
      {"IDoPCR::GetScalingVector", [&] { return pcr_->GetScalingVector(svFactor, FALSE, nullptr); }},
      {"IDoPCR::GetResultMatrix (table)", [&] { return pcr_->GetResultMatrix(pcrPerY_Loadings, 1, 0, &cols, &rows, nullptr); }},
      {"IDoPCR::GetResultMatrix (rows)", [&] { return pcr_->GetResultMatrix(pcrPerY_Loadings, 1, 0, &cols, nullptr, &sa); }},
      {"IUPCRPredict::GetResultMatrix (table)", [&] { return pcrPredictor_->GetResultMatrix(pcrpredPerYPredictedY, 1, 0, &cols, &rows, nullptr); }},
      {"IUPCRPredict::GetResultMatrixDC (result)", [&] { return pcrPredictor_->GetResultMatrixDC(pcrpredPerYPredictedY, 1, 0, &cols, &rows, nullptr); }},
      {"IAlgLinkedModel::GetInfo (PCR)", [&] { return pcrLinked_->GetInfo(miAlgNameBSTR, 0, nullptr); }},
      // CoModel, both interfaces.
      {"IUModel::GetInfo", [&] { return model_loader_->GetInfo(miAlgNameBSTR, 0, nullptr); }},
      {"IUModel::LoadFromFile (algorithm)", [&] { return model_loader_->LoadFromFile(modelName.get(), nullptr, &id); }},
      {"IUModel::LoadFromFile (model)", [&] { return model_loader_->LoadFromFile(modelName.get(), &algorithm, nullptr); }},
      {"IDModel::LoadFromFile (model)", [&] { return dualModel->LoadFromFile(modelName.get(), &algorithm, nullptr); }},
      // CoAlgLinkedModel.
      {"IAlgLinkedModel::GetInfo", [&] { return linked_->GetInfo(miAlgNameBSTR, 0, nullptr); }},
      {"IAlgLinkedModel::Create (algorithm)", [&] { return freshLinked->Create(handle_, nullptr, &id); }},
      {"IAlgLinkedModel::Create (model)", [&] { return freshLinked->Create(handle_, &algorithm, nullptr); }},
      // CoFileData after a load.
      {"IUFileData::GetData (table)", [&] { return file_->GetData(fiXVAR_DATA, &cols, &rows, nullptr); }},
      {"IUFileData::GetData (columns)", [&] { return file_->GetData(fiXVAR_DATA, nullptr, &rows, &sa); }},
      {"IUFileData::GetNames", [&] { return file_->GetNames(fiSAMP_NAMES, nullptr); }},
      {"IUFileData::CanReadType", [&] { return file_->CanReadType(ftASCII, nullptr); }},
      {"IUFileData1::GetMetaData", [&] { return file1->GetMetaData(mdTimeStamp, nullptr); }},
      {"IUFileDataOut::CanWriteType", [&] { return fileOut->CanWriteType(ftASCII, nullptr); }},
      // CoWarehouseData.
      {"IForAlgRun::SupplyAlgRunData (handle)", [&] { return freshData->SupplyAlgRunData(&xs, nullptr, nullptr, kSamples, kVars, 0, nullptr); }},
      {"IForRanvik::AddAsDataset", [&] { return ranvik->AddAsDataset(&xs, kVars, kSamples, nullptr); }},
      {"IForRanvik::GetAlignedData", [&] { return ranvik->GetAlignedData(1, 1, &cols, &rows, nullptr); }},
      {"IForRanvik::GetAlignQualifier", [&] { return ranvik->GetAlignQualifier(1, 1, aqSimilarity, nullptr); }},
      // The transform service.
      {"IDoTransform::GetResultMatrix (table)", [&] { return transform->GetResultMatrix(trnsfmXData, &cols, &rows, nullptr); }},
      {"IDoTransform::GetResultMatrix (columns)", [&] { return transform->GetResultMatrix(trnsfmXData, nullptr, &rows, &sa); }},
      // The alignment object.
      {"IURanvik1::RunDW (result)", [&] { return ranvik1->RunDW(1, 1, &alignOptions, nullptr); }},
      {"IURanvik1::RunDW (options)", [&] { return ranvik1->RunDW(1, 1, nullptr, &id); }},
      {"IURanvik2::WarehouseTarget", [&] { return ranvik2->WarehouseTarget(&xs, kVars, kSamples, nullptr); }},
      {"IURanvik2::Run", [&] { return ranvik2->Run(1, &xs, kVars, kSamples, ALIGN_COPH_COR, nullptr); }},
      {"IURanvik2::GetAlignedData", [&] { return ranvik2->GetAlignedData(&cols, &rows, nullptr); }},
      // The ranking objects.
      {"IURankSamples::RunDW (result)", [&] { return rankSamples->RunDW(1, &sampleOptions, nullptr); }},
      {"IURankSamples::Run (options)", [&] { return rankSamples->Run(&xs, kVars, kSamples, nullptr, &result); }},
      {"IURankSamples::Run (result)", [&] { return rankSamples->Run(&xs, kVars, kSamples, &sampleOptions, nullptr); }},
      {"IURankVariables::RunDW (result)", [&] { return rankVariables->RunDW(1, &variableOptions, nullptr); }},
      {"IURankVariables::Run (result)", [&] { return rankVariables->Run(&xs, kVars, kSamples, nullptr, &variableOptions, nullptr); }},
  };
  for (const NamedCall& c : calls) {
    ExpectRefusedWithErrorInformation(c.name, c.call);
    // A refused call should leave sa null. If one did hand out an array, it is freed and reset
    // here, so it neither leaks nor reaches the next call as a stale pointer.
    if (sa != nullptr) {
      SafeArrayDestroy(sa);
      sa = nullptr;
    }
    if (text != nullptr) {
      SysFreeString(text);
      text = nullptr;
    }
    // Frees whatever a call put in the variant and sets it back to empty. On a variant that is
    // still empty this changes nothing.
    VariantClear(&result);
  }
  (void)flag;

  // The one documented exception: CoGeneral's GetStorvik answers a null
  // out-pointer with E_FAIL and no error information.
  (void)TakeComErrorInfo();
  // Checked directly and kept out of the list, because the helper used there asks for error
  // information as well as a failure.
  EXPECT_EQ(general->GetStorvik(nullptr), E_FAIL);
}

// The classes built since, created by a host before any run: a result
// asked for with a null out-pointer is refused with error information.
TEST_F(HostNullPointers, TheOtherBuiltClassesRefuseNullOutPointersBeforeAnyRun) {
  // Real targets for the other out-pointers, so the result pointer is the one null argument in
  // each call.
  LONG cols = 0, rows = 0;
  FLOAT maxDist = 0;
  auto cls = CreateObject<IDoCLS>(CLSID_CoCLS, IID_IDoCLS);
  auto clsPredict = CreateObject<IUCLSPredict>(CLSID_CoCLSPredict, IID_IUCLSPredict);
  auto plsda = CreateObject<IPLSDA>(CLSID_CoPLSDA, IID_IPLSDA);
  auto plsdaPredict = CreateObject<IUPLSDAPredict>(CLSID_CoPLSDAPredict, IID_IUPLSDAPredict);
  auto pca = CreateObject<IDoPCA>(CLSID_CoPCA, IID_IDoPCA);
  auto pcaPredict = CreateObject<IUPCAPredict>(CLSID_CoPCAPredict, IID_IUPCAPredict);
  auto hca = CreateObject<IDoHCA>(CLSID_CoHCA, IID_IDoHCA);
  auto als = CreateObject<IDoALS>(CLSID_CoALS, IID_IDoALS);
  auto alsPredict = CreateObject<IUALSPredict>(CLSID_CoALSPredict, IID_IUALSPredict);
  auto smcr = CreateObject<IDoSMCR>(CLSID_CoSMCR, IID_IDoSMCR);
  auto smcrPredict = CreateObject<IUSMCRPredict>(CLSID_CoSMCRPredict, IID_IUSMCRPredict);
  // The element type is spelled out because the pointers have different interface types; naming
  // IUnknown* lets each one convert to its base. All of them are checked before the list is built,
  // since its calls use them without a test of their own.
  for (IUnknown* object : std::initializer_list<IUnknown*>{cls.get(), clsPredict.get(), plsda.get(), plsdaPredict.get(),
                                                           pca.get(), pcaPredict.get(), hca.get(), als.get(),
                                                           alsPredict.get(), smcr.get(), smcrPredict.get()})
    ASSERT_NE(object, nullptr) << ErrorInfoText();
  // These objects have neither run nor been initialised, so a method may refuse for want of
  // results or for the null pointer. Either way the host must get a failure with error
  // information.
  const std::vector<NamedCall> calls = {
      {"IDoCLS::GetResultMatrix", [&] { return cls->GetResultMatrix(clsPures, 1, 1, &cols, &rows, nullptr); }},
      {"IUCLSPredict::GetResultMatrix", [&] { return clsPredict->GetResultMatrix(clspredYPredictions, 1, 1, &cols, &rows, nullptr); }},
      {"IPLSDA::GetResultMatrix", [&] { return plsda->GetResultMatrix(plsdaPerC_Eigenvalues, 1, 0, &cols, &rows, nullptr); }},
      {"IUPLSDAPredict::GetResultMatrix", [&] { return plsdaPredict->GetResultMatrix(plsdapredPerCPredictedY, 1, 0, &cols, &rows, nullptr); }},
      {"IDoPCA::GetResultMatrix", [&] { return pca->GetResultMatrix(pcaEigenvalues, 0, &cols, &rows, nullptr); }},
      {"IDoPCA::GetBestI", [&] { return pca->GetBestI(nullptr); }},
      {"IUPCAPredict::GetResultMatrix", [&] { return pcaPredict->GetResultMatrix(pcapredScores, 0, &cols, &rows, nullptr); }},
      {"IDoHCA::GetClusterDataSA", [&] { return hca->GetClusterDataSA(&maxDist, &rows, nullptr); }},
      {"IDoALS::GetResultMatrix", [&] { return als->GetResultMatrix(alsEigenvalues, 1, &cols, &rows, nullptr); }},
      {"IUALSPredict::GetResultMatrix", [&] { return alsPredict->GetResultMatrix(alspredSourceAmounts, 1, &cols, &rows, nullptr); }},
      {"IDoSMCR::GetResultMatrix", [&] { return smcr->GetResultMatrix(smcrEigenvalues, 1, 1, &cols, &rows, nullptr); }},
      {"IUSMCRPredict::GetResultMatrix", [&] { return smcrPredict->GetResultMatrix(smcrpredScoresNormalized, 1, &cols, &rows, nullptr); }},
  };
  // No clean-up is needed between calls: the pointer for the array or value is null in every one,
  // so there is nothing to free.
  for (const NamedCall& c : calls) {
    ExpectRefusedWithErrorInformation(c.name, c.call);
  }
}

TEST_F(HostNullPointers, SlotsTheClassesDoNotImplementAnswerNotImplemented) {
  // The exact code is compared and no error information is asked for. pls_ has finished its run,
  // so the answer cannot come from a missing one. EXPECT lets the remaining slots be checked after
  // one fails.
  EXPECT_EQ(pls_->GetTotalVar(nullptr), E_NOTIMPL);
  EXPECT_EQ(pls_->GetAlignToAnchors(nullptr), E_NOTIMPL);
  EXPECT_EQ(pls_->GetProgress(nullptr), E_NOTIMPL);
  EXPECT_EQ(pls_->CancelRun(), E_NOTIMPL);
  // The same four slots on the PCR object, also after a completed run.
  EXPECT_EQ(pcr_->GetTotalVar(nullptr), E_NOTIMPL);
  EXPECT_EQ(pcr_->GetAlignToAnchors(nullptr), E_NOTIMPL);
  EXPECT_EQ(pcr_->GetProgress(nullptr), E_NOTIMPL);
  EXPECT_EQ(pcr_->CancelRun(), E_NOTIMPL);
}

// The file dialog server as a host meets it: registered per user, a
// request without a warehouse, or naming no request node of one, is
// refused with error information before any dialog opens.
TEST(HostDialvane, RequestsWithoutAWarehouseOrNodeAreRefusedWithErrorInformation) {
  // A plain TEST without the fixture, so it registers the libraries it needs itself. The && runs
  // the registrations from left to right and stops at the first failure, so Dialvane is reached
  // after the other two have succeeded.
  ASSERT_TRUE(RunRegistrationTool(LibraryPath("Storvik")) && RunRegistrationTool(LibraryPath("TqenUS")) &&
              RunRegistrationTool(LibraryPath("Dialvane"), false, {"/i:user"}));
  auto dialogs = CreateObject<ICommonItemDlgs>(CLSID_CoCID_1, IID_ICommonItemDlgs);
  ASSERT_NE(dialogs, nullptr);
  // A live COM object that is no warehouse request node. It takes a request past a plain null
  // check, to the point where the server has to find out what it was given.
  auto forest = CreateObject<IUnknown>(CLSID_CoForest, IID_IUnknown);
  ASSERT_NE(forest, nullptr);
  using Method = HRESULT (STDMETHODCALLTYPE ICommonItemDlgs::*)(IUnknown*, LONG);
  // The three methods share one signature, so a table of member pointers can drive them. The
  // calling convention is part of the pointer type, and a method with other parameters would not
  // fit the table.
  const std::vector<std::pair<const char*, Method>> methods = {
      {"GetOneFQLoadFileName", &ICommonItemDlgs::GetOneFQLoadFileName},
      {"GetFQSaveFileName", &ICommonItemDlgs::GetFQSaveFileName},
      {"GetManyFQLoadFileName", &ICommonItemDlgs::GetManyFQLoadFileName},
  };
  for (const auto& entry : methods) {
    const Method method = entry.second;
    // Each method is tried with no warehouse and then with the forest object, 3 x 2 = 6 refusals
    // in all. The cast gives both list elements the type IUnknown*; a bare nullptr beside
    // forest.get() would leave the list without a common type. A request that was accepted could
    // open a dialog and leave the test waiting for a user.
    for (IUnknown* warehouse : {static_cast<IUnknown*>(nullptr), forest.get()})
      ExpectRefusedWithErrorInformation(entry.first, [&] { return (dialogs.get()->*method)(warehouse, 0); });
  }
}

}  // namespace
