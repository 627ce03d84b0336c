// Values that are not numbers, as an outside host may hand them over (this
// program links only the platform layer and includes only interfaces/):
// every array road of the suite's classes that takes data refuses a NaN and
// an infinity with error information that says so, and leaves no node
// behind in the warehouse. A Y block or class vector whose row count
// differs from X's is refused naming both counts, on the array roads as on
// the warehouse road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IALSPredict.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/ICLSPredict.h"
#include "interfaces/IDoALS.h"
#include "interfaces/IDoCLS.h"
#include "interfaces/IDoKNN.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IDoSIMCA.h"
#include "interfaces/IDoSMCR.h"
#include "interfaces/IFileData.h"
#include "interfaces/IGeneral.h"
#include "interfaces/IKNNPredict.h"
#include "interfaces/IPCAPredict.h"
#include "interfaces/IPCRPredict.h"
#include "interfaces/IPLSDA.h"
#include "interfaces/IPLSDAPredict.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/IRank.h"
#include "interfaces/IRanvik.h"
#include "interfaces/ISIMCAPredict.h"
#include "interfaces/ISMCRPredict.h"
#include "interfaces/IShareData.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

// The sizes are woven into literals further down: KNN's {1, 5, 2, 5} and SIMCA's five scores rely
// on ten samples falling into two classes of five, and the row-count test spells out 9 and 10 in
// its messages. Change a size here and those tables and texts have to follow.
constexpr LONG kVars = 12;
constexpr LONG kSamples = 10;
// Matched as a substring of the error text, so a server may put the array's name or a position
// around it, but the wording itself has to agree with the server's to the letter.
constexpr const char* kNotFinite = "is not a finite number (NaN or infinity)";

// Two overlapping bands mixed in amounts that change from sample to
// sample (variables by samples, column after column): a model of two
// sources exists for it, and a PLS model of the first amount.
std::vector<float> MixtureX() {
  // Each variable's samples lie together: the value of variable v in sample s is at v * kSamples +
  // s, so variable 3 of sample 2 is element 32. There the first band is at its peak (b1 = 1) and
  // the second is nearly gone (exp(-6.25), about 0.002), which gives 0.4 * 1 + 1.04 * 0.002, about
  // 0.402.
  std::vector<float> x(static_cast<size_t>(kVars * kSamples));
  for (LONG v = 0; v < kVars; ++v) {
    const double b1 = std::exp(-std::pow((v - 3.0) / 2.0, 2)), b2 = std::exp(-std::pow((v - 8.0) / 2.0, 2));
    for (LONG s = 0; s < kSamples; ++s) {
      // The s % 3 term keeps the two amounts from being a straight line of each other. Without it
      // c2 would equal 1.26 - 0.8 * c1, and after mean-centring the data would hold one
      // independent direction, too few for the two factors that TwoFactors asks for. Both amounts
      // stay positive over the ten samples; the lowest c2 is 0.38, at s = 9.
      const double c1 = 0.2 + 0.1 * s, c2 = 1.1 - 0.08 * s + 0.05 * (s % 3);
      x[static_cast<size_t>(v * kSamples + s)] = static_cast<float>(c1 * b1 + c2 * b2);
    }
  }
  return x;
}
// Repeats the formula of c1 in MixtureX, from 0.2 in the first sample to 1.1 in the last. The two
// must change together, or Y is no longer an amount that the X block contains.
std::vector<float> MixtureY() {
  std::vector<float> y(kSamples);
  for (LONG s = 0; s < kSamples; ++s) y[static_cast<size_t>(s)] = static_cast<float>(0.2 + 0.1 * s);
  return y;
}
// Samples alternate between class 1 and class 2, five of each. Any run of two or more neighbouring
// samples therefore holds both classes, which RepeatClasses makes use of.
std::vector<float> Classes() {
  std::vector<float> c(kSamples);
  for (LONG s = 0; s < kSamples; ++s) c[static_cast<size_t>(s)] = static_cast<float>(1 + s % 2);
  return c;
}

// The repeats of an adjustment: the first kRepeats samples of X (all its
// variables), of the first amount and of the classes.
constexpr LONG kRepeats = 4;
// Picks samples 0 to 3 out of each variable's block of ten and packs them into blocks of four, so
// the layout stays the same with fewer rows: variable 1 of sample 0 moves from element 10 to
// element 4. The result has 48 values and must be passed with kRepeats as its row count, not
// kSamples.
std::vector<float> Repeats(const std::vector<float>& x) {
  std::vector<float> r;
  for (LONG v = 0; v < kVars; ++v)
    for (LONG s = 0; s < kRepeats; ++s) r.push_back(x[static_cast<size_t>(v * kSamples + s)]);
  return r;
}
// Needs at least kRepeats values in y, since the end of the range is computed without a check.
std::vector<float> RepeatY(const std::vector<float>& y) { return {y.begin(), y.begin() + kRepeats}; }
// The first four classes are 1, 2, 1, 2, so an adjustment of a KNN or SIMCA predictor sees both
// classes among its repeats.
std::vector<float> RepeatClasses() {
  std::vector<float> c = Classes();
  return {c.begin(), c.begin() + kRepeats};
}

// A predictor of the class bound to `model` without an adjustment (null
// when it cannot be).
template <class I>
Released<I> Bound(const CLSID& clsid, const IID& iid, LONG model) {
  // A failed creation and a failed binding both come back as null. The callers turn that into
  // E_UNEXPECTED, the code by which the tests tell a road that could not be set up from one that
  // refused its data.
  auto predictor = CreateObject<I>(clsid, iid);
  if (predictor == nullptr || FAILED(predictor->EZInitialize(model))) return Released<I>();
  return predictor;
}

// The values with one of them (the third, or the last of fewer) replaced.
std::vector<float> With(std::vector<float> values, float poison) {
  // Works on its own copy, so the caller's good values stay usable for the next call. Four values
  // have element 2 replaced, two have element 1, a single one has element 0. The vector must not
  // be empty: size() - 1 would wrap around and the index would become 2.
  values[std::min<size_t>(2, values.size() - 1)] = poison;
  return values;
}

// The MSC ideal handed to an array run of the class (initialized without
// transforms), with `poison` in one value.
template <class I>
HRESULT helperOf(const CLSID& clsid, const IID& iid, float poison) {
  // The run is initialized first with an empty list of methods, as the helper belongs to a run
  // that already has its transform options. The ideal is one row of kVars ones with the third
  // replaced. A failure before SetTransformHelper answers E_UNEXPECTED, so it can't pass for a
  // refusal of the value.
  auto run = CreateObject<I>(clsid, iid);
  // An array of zero elements, not a null pointer: the call receives a real list that happens to
  // name no method.
  SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* ms = methods.get();
  TransformOpts options{};
  if (run == nullptr || FAILED(run->Initialize(&ms, &options))) return E_UNEXPECTED;
  SafeArrayPtr ideal = FloatArray(With(std::vector<float>(kVars, 1.0f), poison));
  SAFEARRAY* is = ideal.get();
  return run->SetTransformHelper(thiMSCIdeal, &is, kVars, 1);
}

// The options of a run of two mean-centred factors without validation.
template <class Options>
Options TwoFactors() {
  // Value-initialization zeroes the fields that are not set below, whatever else the struct has.
  // The template fits any options struct with these four field names; here the PCA, PLS, PCR and
  // PLS-DA runs use it.
  Options r{};
  r.eScalingChoice = MCENTER;
  r.lNumFactorsToExtract = 2;
  r.fModelingProb = 0.95f;
  r.eValidationChoice = NOVAL;
  return r;
}

// A PLS run of the arrays (X of the mixture's shape, one Y, the class
// variable or none) on a new object, as a host runs one without the
// warehouse.
HRESULT RunPLS(SAFEARRAY** x, SAFEARRAY** y, SAFEARRAY** classes) {
  // Shared by the array roads and the row-count test. The caller keeps ownership of the arrays and
  // they must live until the call returns. Passing null for `classes` means that there is no class
  // variable. E_UNEXPECTED stands for a run that could not be created or initialized, and anything
  // else is the answer of Run itself.
  auto run = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
  SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* ms = methods.get();
  TransformOpts options{};
  if (run == nullptr || FAILED(run->Initialize(&ms, &options))) return E_UNEXPECTED;
  ROptPLSstruct r = TwoFactors<ROptPLSstruct>();
  // An absent array is passed as the address of a null SAFEARRAY pointer, not as a null address,
  // because the parameters are of type SAFEARRAY**. The same variable serves for both optional
  // arguments.
  SAFEARRAY* none = nullptr;
  return run->Run(x, kVars, kSamples, y, 1, &r, &none, classes != nullptr ? classes : &none);
}

// A host's own view of the suite's warehouse: how many datasets and model
// sets lie at its root.
class WarehouseView {
 public:
  // Asks the general object for the warehouse and keeps the IShareData3 interface of it.
  // GetStorvik hands out a reference of its own, which is released once QueryInterface has taken a
  // second one for sd_. If a step fails, sd_ stays null and ok() reports it; the fixture checks
  // that before it trains a model.
  WarehouseView() {
    auto general = CreateObject<IUGeneral>(CLSID_CoGeneral, IID_IUGeneral);
    IUnknown* storvik = nullptr;
    if (general != nullptr && SUCCEEDED(general->GetStorvik(&storvik)) && storvik != nullptr) {
      storvik->QueryInterface(IID_IShareData3, reinterpret_cast<void**>(&sd_));
      storvik->Release();
    }
  }
  ~WarehouseView() {
    if (sd_ != nullptr) sd_->Release();
  }
  // sd_ is one counted reference held in a raw pointer. A copied view would release it a second
  // time in its destructor, so copying is ruled out.
  WarehouseView(const WarehouseView&) = delete;
  WarehouseView& operator=(const WarehouseView&) = delete;
  bool ok() const { return sd_ != nullptr; }
  // Parent 0 is the root of the warehouse. The tests compare the number before and after a call,
  // so the datasets and models that the fixture itself keeps there don't matter. Without a view
  // the answer is -1.
  LONG RootNodes() const {
    LONG n = -1;
    if (sd_ != nullptr) sd_->ChildCount(0, &n);
    return n;
  }

 private:
  IShareData3* sd_ = nullptr;
};

// The model nodes the predictors are bound to, and the alignment target.
struct Models {
  // Node handles, where 0 means that no node was made. SetUp rejects a 0 among the models before a
  // test can use it. The struct is plain numbers, so the roads can carry copies of it; it does not
  // keep the nodes alive, the fixture's objects do.
  LONG pls = 0, als = 0, smcr = 0, pca = 0, pcr = 0, cls = 0, knn = 0, simca = 0, target = 0;
  LONG plsda = 0;
  // The options nodes of the runs, for their restores.
  LONG pcaRun = 0, plsRun = 0, pcrRun = 0, knnRun = 0, clsRun = 0, smcrRun = 0, alsRun = 0, simcaRun = 0, plsdaRun = 0;
};

// One array road: its name and the call with `poison` in one value of the
// array it names.
struct ArrayRoad {
  // Goes into the failure messages, which makes it the way to find the failing road in a loop over
  // more than a hundred of them.
  const char* name;
  // May be called repeatedly with different values: each call builds its arrays and COM objects
  // anew. It returns the HRESULT of the method under test, or E_UNEXPECTED when a step before it
  // failed.
  std::function<HRESULT(float poison)> call;
};

// Trains nine models on good data and keeps their makers alive, so that the roads can bind
// predictors to them and restore onto their options nodes. googletest constructs a new fixture for
// each test, so the training is repeated for each and no test sees the nodes of another's fixture
// through models_.
class HostNonFiniteValues : public RegisteredServersTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base class's SetUp returns from that function alone. The macro makes
    // this one stop too, instead of going on to create objects.
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
    (void)FreshTestFolder("");
    ASSERT_TRUE(warehouse_.ok());
    // The models the predictors are bound to: PLS of the first amount, ALS
    // and SMCR of two sources, each from a run of its own on good data.
    plsModel_ = ModelOf([&](LONG handle) {
      // Stored in a member and not in a local of the lambda, since the model has to stay in the
      // warehouse after ModelOf returns and does so while the object that made it lives. The same
      // holds for the eight runs below. If creation fails, E_FAIL lets ModelOf record it and
      // return 0.
      pls_ = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
      ROptPLSstruct run = TwoFactors<ROptPLSstruct>();
      return pls_ == nullptr ? E_FAIL : pls_->RunDW(handle, &run);
    }, false, &models_.plsRun);
    alsModel_ = ModelOf([&](LONG handle) {
      als_ = CreateObject<IDoALS>(CLSID_CoALS, IID_IDoALS);
      // The fields are filled by position, so the values follow the order in which the struct
      // declares them. Inserting a field there would shift the later ones without a compile error
      // where the types allow it. The SMCR, CLS and KNN options below are filled the same way.
      ROptALSstruct run{NOSCALE, 2, VARIANT_TRUE, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, ccNONE, iesROWS, 50, 0.1f, 2};
      return als_ == nullptr ? E_FAIL : als_->RunDW(handle, &run);
    }, false, &models_.alsRun);
    smcrModel_ = ModelOf([&](LONG handle) {
      smcr_ = CreateObject<IDoSMCR>(CLSID_CoSMCR, IID_IDoSMCR);
      ROptSMCRstruct run{NOSCALE, 2};
      return smcr_ == nullptr ? E_FAIL : smcr_->RunDW(handle, &run);
    }, false, &models_.smcrRun);
    // PCA and PCR of the mixture, CLS of the first amount, and KNN and
    // SIMCA of the two classes, for the other predictors.
    models_.pca = ModelOf([&](LONG handle) {
      pca_ = CreateObject<IDoPCAEZ>(CLSID_CoPCA, IID_IDoPCAEZ);
      ROptPCAstruct run = TwoFactors<ROptPCAstruct>();
      return pca_ == nullptr ? E_FAIL : pca_->RunEZ(handle, &run);
    }, false, &models_.pcaRun);
    models_.pcr = ModelOf([&](LONG handle) {
      pcr_ = CreateObject<IDoPCR>(CLSID_CoPCR, IID_IDoPCR);
      ROptPCRstruct run = TwoFactors<ROptPCRstruct>();
      return pcr_ == nullptr ? E_FAIL : pcr_->RunDW(handle, &run);
    }, false, &models_.pcrRun);
    models_.cls = ModelOf([&](LONG handle) {
      cls_ = CreateObject<IDoCLS>(CLSID_CoCLS, IID_IDoCLS);
      ROptCLSstruct run{NOSCALE, 0.95f, NOVAL, 0};
      return cls_ == nullptr ? E_FAIL : cls_->RunDW(handle, &run);
    }, false, &models_.clsRun);
    models_.knn = ModelOf(
        [&](LONG handle) {
          knn_ = CreateObject<IDoKNN>(CLSID_CoKNN, IID_IDoKNN);
          // The 3 is also the size behind restoreKNN, whose vote table has 3 * kSamples values and
          // is restored onto this run's options node. Changing K here means resizing that table.
          ROptKNNstruct run{AUTOSCALE, 3};
          return knn_ == nullptr ? E_FAIL : knn_->RunDW(handle, 1, &run);
        },
        true, &models_.knnRun);
    models_.simca = ModelOf(
        [&](LONG handle) {
          simca_ = CreateObject<IDoSIMCA>(CLSID_CoSIMCA, IID_IDoSIMCA);
          // The run takes one factor, where the other factor models take two. restoreSIMCA matches
          // it with one singular value and five scores for a class of five samples.
          ROptSIMCAstruct run{};
          run.eScalingChoice = MCENTER;
          run.lNumFactorsToExtract = 1;
          run.fModelingProb = 0.95f;
          return simca_ == nullptr ? E_FAIL : simca_->RunDW(handle, 1, &run);
        },
        true, &models_.simcaRun);
    models_.plsda = ModelOf(
        [&](LONG handle) {
          plsda_ = CreateObject<IPLSDA>(CLSID_CoPLSDA, IID_IPLSDA);
          ROptPLSDAstruct run = TwoFactors<ROptPLSDAstruct>();
          return plsda_ == nullptr ? E_FAIL : plsda_->RunDW(handle, 1, &run);
        },
        true, &models_.plsdaRun);
    // ModelOf reports its failures with EXPECT, which doesn't end the test, and returns 0. These
    // assertions stop the fixture at that point, before a predictor is bound to node 0 and fails
    // for a reason that has nothing to do with the value under test.
    ASSERT_NE(models_.plsda, 0);
    models_.pls = plsModel_;
    models_.als = alsModel_;
    models_.smcr = smcrModel_;
    ASSERT_NE(plsModel_, 0);
    ASSERT_NE(alsModel_, 0);
    ASSERT_NE(smcrModel_, 0);
    ASSERT_NE(models_.pca, 0);
    ASSERT_NE(models_.pcr, 0);
    ASSERT_NE(models_.cls, 0);
    ASSERT_NE(models_.knn, 0);
    ASSERT_NE(models_.simca, 0);
    // An alignment target of the mixture itself.
    auto ranvik = CreateObject<IURanvik2>(CLSID_CoRanvik, IID_IURanvik2);
    // The object is released when SetUp returns, whereas the target is used afterwards by the
    // "IURanvik2::Run sample" road. That road depends on the dataset outliving the object which
    // stored it.
    ASSERT_NE(ranvik, nullptr);
    SafeArrayPtr x = FloatArray(MixtureX());
    SAFEARRAY* xs = x.get();
    ASSERT_EQ(ranvik->WarehouseTarget(&xs, kVars, kSamples, &target_), S_OK) << ErrorInfoText();
    models_.target = target_;
  }

  // The model node of a run on the mixture and its first amount, or on the
  // mixture and its classes (0 when anything fails); the run's data and
  // model stay in the warehouse for the predictors while the objects that
  // made them live.
  LONG ModelOf(const std::function<HRESULT(LONG)>& run, bool classes = false, LONG* runHandle = nullptr) {
    // Supplies the data, attaches the transform options, runs the algorithm on the handle and then
    // asks a linked model for the node of the result; each step needs the handle from the first.
    // The raw pointer stays good when data_ grows later, because the vector moves its owners and
    // not the COM object they point to.
    data_.push_back(CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun));
    IForAlgRun* data = data_.back().get();
    if (data == nullptr) return 0;
    SafeArrayPtr x = FloatArray(MixtureX()), y = FloatArray(MixtureY()), c = FloatArray(Classes());
    SAFEARRAY* xs = x.get();
    SAFEARRAY* ys = y.get();
    SAFEARRAY* cs = c.get();
    SAFEARRAY* none = nullptr;
    LONG handle = 0;
    // Class models get the class vector and zero Ys, the others one Y and no class vector. Mind
    // the order of the counts: SupplyAlgRunData takes samples before variables, while the Run and
    // Predict calls take variables first.
    const HRESULT supplied = classes ? data->SupplyAlgRunData(&xs, &none, &cs, kSamples, kVars, 0, &handle)
                                     : data->SupplyAlgRunData(&xs, &ys, &none, kSamples, kVars, 1, &handle);
    EXPECT_EQ(supplied, S_OK) << ErrorInfoText();
    // Written before the run, since this is the handle of the supplied data and its options, not
    // of the model. The restore roads use it later as their run handle.
    if (runHandle != nullptr) *runHandle = handle;
    SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
    SAFEARRAY* ms = methods.get();
    TransformOpts options{};
    // The options are added even though no transform is wanted, and they have to be on the handle
    // before the run is started with it.
    EXPECT_EQ(data->AddTransformOptions(&ms, &options), S_OK) << ErrorInfoText();
    const HRESULT hr = run(handle);
    EXPECT_EQ(hr, S_OK) << ErrorInfoText();
    // Goes on for a success code other than S_OK, which the line above has already recorded as a
    // failure of the test. A real failure ends here, as there is no model to link to.
    if (FAILED(hr)) return 0;
    // Kept in linked_ for the same reason as the data object: the node that Create returns must
    // still be there when the predictors bind to it. If Create fails without writing it, `model`
    // stays 0 and the caller's assertion catches that.
    linked_.push_back(CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel));
    IAlgLinkedModel* linked = linked_.back().get();
    ALGO_ID algorithm = NO_ALGO;
    LONG model = 0;
    EXPECT_EQ(linked == nullptr ? E_FAIL : linked->Create(handle, &algorithm, &model), S_OK) << ErrorInfoText();
    return model;
  }

  // Declared first and so destroyed last: C++ destroys members in reverse order, which releases
  // the algorithm objects, then the linked models, then the data objects, and the view of the
  // warehouse at the end. It is also constructed before SetUp runs, so the servers have to be
  // available by then.
  WarehouseView warehouse_;
  std::vector<Released<IForAlgRun>> data_;
  std::vector<Released<IAlgLinkedModel>> linked_;
  Released<IDoPLS> pls_;
  Released<IDoALS> als_;
  Released<IDoSMCR> smcr_;
  Released<IDoPCAEZ> pca_;
  Released<IDoPCR> pcr_;
  Released<IDoCLS> cls_;
  Released<IDoKNN> knn_;
  Released<IDoSIMCA> simca_;
  Released<IPLSDA> plsda_;
  LONG plsModel_ = 0, alsModel_ = 0, smcrModel_ = 0, target_ = 0;
  Models models_;
};

// The array roads that take data, each with the poisoned array named: every
// method of the suite's classes that takes numbers in an array. Not here:
// the arrays of names and the class-variable maps of rows, and the maps of
// reference Ys onto the model's, where NaN means "no column"; the array
// runs and transform helpers of HCA, Transform, KNN, SIMCA, CLS, ALS and
// SMCR (Initialize, SetTransformHelper and Run answer E_NOTIMPL without
// reading an array: their runs go through the warehouse); the predictors'
// alignment anchors, which only a model whose recipe aligns reads (through
// the same conversion; CoBasePredictTest refuses them on an aligning
// model), and none of these models aligns; the validated
// tables of the restores, which only a validated run takes.
std::vector<ArrayRoad> ArrayRoads(const Models& m) {
  // The roads outlive this function, so their closures capture by value: the handles, the good
  // vectors and the helper closures are copied into them. Capturing `m` with [=] copies the whole
  // struct, although it is a reference here. Capturing by reference would leave the returned roads
  // with dangling locals.
  const LONG plsModel = m.pls, alsModel = m.als, smcrModel = m.smcr, target = m.target;
  // The arrays of a call: good ones, one of them poisoned by the road.
  struct Arrays {
    // The owners must stay declared before the raw pointers. Members are initialized in
    // declaration order, and xs, ys and cs are read from x, y and c.
    SafeArrayPtr x, y, c;
    // Exist because the interfaces take the address of a SAFEARRAY pointer, which an owner's get()
    // can't supply. They own nothing and are valid while the struct lives.
    SAFEARRAY *xs, *ys, *cs;
    Arrays(std::vector<float> xv, std::vector<float> yv, std::vector<float> cv)
        : x(FloatArray(xv)), y(FloatArray(yv)), c(FloatArray(cv)), xs(x.get()), ys(y.get()), cs(c.get()) {}
  };
  const std::vector<float> x = MixtureX(), y = MixtureY(), c = Classes();
  // Passes good and poisoned arrays alike, and the road decides which one is bad. The struct is
  // taken by value, so its arrays last until the call has returned.
  auto supply = [](Arrays a) {
    auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
    LONG handle = 0;
    return data->SupplyAlgRunData(&a.xs, &a.ys, &a.cs, kSamples, kVars, 1, &handle);
  };
  auto pls = [](Arrays a, SAFEARRAY** classes) { return RunPLS(&a.xs, &a.ys, classes); };
  auto pcr = [](Arrays a) {
    auto run = CreateObject<IDoPCR>(CLSID_CoPCR, IID_IDoPCR);
    SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
    SAFEARRAY* ms = methods.get();
    TransformOpts options{};
    if (FAILED(run->Initialize(&ms, &options))) return E_UNEXPECTED;
    ROptPCRstruct r = TwoFactors<ROptPCRstruct>();
    SAFEARRAY* none = nullptr;
    return run->Run(&a.xs, kVars, kSamples, &a.ys, 1, &r, &none, &none);
  };
  // Copies the one handle it needs. Both arrays of the prediction go through here, X and the
  // reference class variable, so the two roads differ only in which one they poison.
  auto plsda = [model = m.plsda](Arrays a) {
    auto predictor = CreateObject<IUPLSDAPredict>(CLSID_CoPLSDAPredict, IID_IUPLSDAPredict);
    if (FAILED(predictor->Initialize(model))) return E_UNEXPECTED;
    SAFEARRAY* none = nullptr;
    return predictor->Predict(&a.xs, kVars, kSamples, 0.95f, &a.cs, &none, 0);
  };
  // A PCA restore of two factors on the PCA run's options, the table
  // numbered `which` (eigenvalues, loadings, scores, residuals, centre,
  // scale, Q thresholds) poisoned.
  auto restorePCA = [pcaRun = m.pcaRun](float p, int which, bool withThresholds) {
    // Sizes for two factors on the mixture: 24 loadings, 20 scores, two residuals and twelve
    // values each for centre and scale. The eigenvalue table has three numbers per factor, the
    // third being the running total of the second: 60, then 60 + 12 = 72.
    std::vector<float> t[7] = {{5, 60, 60, 1, 12, 72},        std::vector<float>(2 * kVars, 0.25f),
                               std::vector<float>(2 * kSamples, 0.5f), {0.5f, 0.1f},
                               std::vector<float>(kVars, 1.0f), std::vector<float>(kVars, 1.0f),
                               std::vector<float>(6, 0.3f)};
    t[which] = With(t[which], p);
    SafeArrayPtr arrays[7] = {FloatArray(t[0]), FloatArray(t[1]), FloatArray(t[2]), FloatArray(t[3]),
                              FloatArray(t[4]), FloatArray(t[5]), FloatArray(t[6])};
    SAFEARRAY* ts[7];
    for (int k = 0; k < 7; ++k) ts[k] = arrays[k].get();
    // The older interface takes six tables and IDoPCARestore1 takes the Q thresholds as a seventh.
    // Table 6 must therefore be combined with `withThresholds`; otherwise the poisoned array would
    // be built and never passed, and the restore would have nothing to refuse.
    if (withThresholds) {
      auto restore = CreateObject<IDoPCARestore1>(CLSID_CoPCA, IID_IDoPCARestore1);
      return restore->RestoreAlg(pcaRun, &ts[0], &ts[1], &ts[2], &ts[3], &ts[4], &ts[5], &ts[6], 2);
    }
    auto restore = CreateObject<IDoPCARestore>(CLSID_CoPCA, IID_IDoPCARestore);
    return restore->RestoreAlg(pcaRun, &ts[0], &ts[1], &ts[2], &ts[3], &ts[4], &ts[5], 2);
  };
  // A PLS or PCR restore of the scaling on the run's options, the vector
  // numbered `which` (X offset, X factor, Y offset, Y factor) poisoned.
  auto restoreScaling = [](auto* restore, LONG run, float p, int which) {
    // The X vectors have one value per variable and the Y vectors one value, as the model has a
    // single Y. For `which` 2 and 3 the replaced value is therefore the only one in the array.
    std::vector<float> v[4] = {std::vector<float>(kVars, 0.5f), std::vector<float>(kVars, 1.0f), {0.6f}, {1.0f}};
    v[which] = With(v[which], p);
    SafeArrayPtr arrays[4] = {FloatArray(v[0]), FloatArray(v[1]), FloatArray(v[2]), FloatArray(v[3])};
    SAFEARRAY* vs[4];
    for (int k = 0; k < 4; ++k) vs[k] = arrays[k].get();
    // Generic in the interface, because the PLS and PCR restores take the same arguments. It
    // borrows the pointer; the calling lambda holds the object until the answer is back.
    return restore == nullptr ? E_UNEXPECTED : restore->RestoreAlg(run, &vs[0], &vs[1], &vs[2], &vs[3]);
  };
  auto restorePLS = [=, run = m.plsRun](float p, int which) {
    auto restore = CreateObject<IDoPLSRestore>(CLSID_CoPLS, IID_IDoPLSRestore);
    return restoreScaling(restore.get(), run, p, which);
  };
  auto restorePCR = [=, run = m.pcrRun](float p, int which) {
    auto restore = CreateObject<IDoPCRRestore>(CLSID_CoPCR, IID_IDoPCRRestore);
    return restoreScaling(restore.get(), run, p, which);
  };
  // A restore of the tables, the one numbered `which` poisoned.
  using Restore = std::function<HRESULT(SAFEARRAY** tables)>;
  // Takes the tables by value and replaces one value in its own copy. The callback receives the
  // address of a contiguous row of SAFEARRAY pointers, so &t[k] is the argument for table k and
  // the order of the list is the numbering that the roads use.
  auto restoreOf = [](std::vector<std::vector<float>> tables, int which, float p, const Restore& restore) {
    tables[static_cast<size_t>(which)] = With(tables[static_cast<size_t>(which)], p);
    std::vector<SafeArrayPtr> arrays;
    std::vector<SAFEARRAY*> raw;
    for (const auto& t : tables) {
      // The owner may move when the vector grows, but the SAFEARRAY it points to does not, so the
      // pointers collected in `raw` remain valid. `raw` itself is handed over after the loop, when
      // it no longer reallocates.
      arrays.push_back(FloatArray(t));
      raw.push_back(arrays.back().get());
    }
    return restore(raw.data());
  };
  const std::vector<float> scale(kVars, 1.0f), centre(kVars, 0.5f);
  // KNN of the two classes, K up to 3: class indices, class values and
  // counts, votes, centre, scale.
  auto restoreKNN = [=, run = m.knnRun](float p, int which) {
    // The second table pairs each class with its count: class 1 with 5 samples, class 2 with 5.
    // With the finite 2.0 the replaced element, the third, already is 2, so the table stays as it
    // was.
    return restoreOf({c, {1, 5, 2, 5}, std::vector<float>(3 * kSamples, 1.0f), centre, scale}, which, p,
                     [run](SAFEARRAY** t) {
                       auto r = CreateObject<IDoKNNRestore>(CLSID_CoKNN, IID_IDoKNNRestore);
                       return r->RestoreAlg(run, &t[0], &t[1], &t[2], &t[3], &t[4], 2, 1);
                     });
  };
  // CLS of one Y: K-hat (variables by Ys) and the baselines' statistics
  // (Ys + 1 by 5).
  auto restoreCLS = [=, run = m.clsRun](float p, int which) {
    // Twelve values for the one Y, then (1 + 1) * 5 = 10 statistics. A second Y would turn these
    // into 24 and 15.
    return restoreOf({std::vector<float>(kVars, 0.3f), std::vector<float>(2 * 5, 0.1f)}, which, p,
                     [run](SAFEARRAY** t) {
                       auto r = CreateObject<IDoCLSRestore>(CLSID_CoCLS, IID_IDoCLSRestore);
                       return r->RestoreAlg(run, &t[0], &t[1], 1);
                     });
  };
  // SMCR of two sources: scaling, eigenvalues, loadings, scores, their
  // normalised forms and the bounds.
  auto restoreSMCR = [=, run = m.smcrRun](float p, int which) {
    // Two sources give 24 loadings and 20 scores, and the normalised tables repeat those sizes. In
    // the eigenvalue table the third number of a triple is again the running total of the second:
    // 60, then 60 + 20 = 80.
    return restoreOf({centre, scale, {3, 60, 60, 1, 20, 80}, std::vector<float>(kVars * 2, 0.3f),
                      std::vector<float>(kSamples * 2, 0.4f), std::vector<float>(kVars * 2, 0.3f),
                      std::vector<float>(kSamples * 2, 0.4f), std::vector<float>(8, 0.5f)},
                     which, p, [run](SAFEARRAY** t) {
                       auto r = CreateObject<IDoSMCRRestore>(CLSID_CoSMCR, IID_IDoSMCRRestore);
                       return r->RestoreAlg(run, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], 1);
                     });
  };
  // ALS of two sources: scaling, pure indices, profiles, amounts.
  auto restoreALS = [=, run = m.alsRun](float p, int which) {
    // The index table has two entries, so the second is the one replaced. In the finite test {3,
    // 9} becomes {3, 2}; the two stay different and below both the 10 samples and the 12
    // variables.
    return restoreOf({centre, scale, {3, 9}, std::vector<float>(kVars * 2, 0.3f), std::vector<float>(kSamples * 2, 0.4f)},
                     which, p, [run](SAFEARRAY** t) {
                       auto r = CreateObject<IDoALSRestore>(CLSID_CoALS, IID_IDoALSRestore);
                       return r->RestoreAlg(run, &t[0], &t[1], &t[2], &t[3], &t[4], 2);
                     });
  };
  // SIMCA of the two classes: the global PCA's scaling and loadings, then
  // (`which` 3 on) the first class's one-factor decomposition of its five
  // samples.
  auto restoreSIMCA = [=, run = m.simcaRun](float p, int which) {
    // Tables 0 to 2 belong to the global restore and 3 to 7 to the class. The 36 loadings are
    // three factors of twelve variables; the class has five scores, one singular value and twelve
    // loadings.
    return restoreOf({centre, scale, std::vector<float>(3 * kVars, 0.2f), {0.5f, 0.4f, 0.3f, 0.2f, 0.1f}, {2.0f},
                      std::vector<float>(kVars, 0.3f), centre, scale},
                     which, p, [run, which](SAFEARRAY** t) {
                       auto r = CreateObject<IDoSIMCARestore>(CLSID_CoSIMCA, IID_IDoSIMCARestore);
                       const HRESULT hr = r->RestoreAlg(run, 1, &t[0], &t[1], &t[2]);
                       // For the global tables the answer of the first call is the result of the
                       // road. For the others that call is mere preparation with good tables and
                       // has to succeed, so its failure is reported as E_UNEXPECTED instead of
                       // being taken for the refusal the test looks for.
                       if (which < 3) return hr;
                       if (FAILED(hr)) return E_UNEXPECTED;
                       // The first class is number 0 in this call, unlike the per-Y and per-class
                       // restores of PLS, PCR and PLS-DA, which are given 1 for their first.
                       return r->RestoreAlgPerClass(0, &t[3], &t[4], &t[5], &t[6], &t[7], 1, 5, 1, 1.0f);
                     });
  };
  // PLS or PCR of one Y: the scaling, then (`which` 4 on) the Y's two
  // factors.
  auto restorePerY = [=](auto restore, LONG run, float p, int which) {
    // Four scaling tables, then six for the Y: 20 scores, a two-by-two table with 2 and 1 on its
    // diagonal, 24 loadings, two Y values, six errors and two eigenvalues. The third element of
    // the two-by-two table is off the diagonal, so the finite test puts its 2.0 there and still
    // expects the restore to succeed.
    return restoreOf({centre, scale, {0.6f}, {1.0f}, std::vector<float>(2 * kSamples, 0.3f), {2, 0, 0, 1},
                      std::vector<float>(2 * kVars, 0.2f), {0.5f, 0.1f}, std::vector<float>(3 * 2, 0.4f), {4, 1}},
                     which, p, [&restore, run, which](SAFEARRAY** t) {
                       // Both calls go to the same object, the scaling first and the factors of
                       // the Y after it. Capturing `restore` by reference is fine here, because
                       // restoreOf calls the lambda before it returns and the parameter lives that
                       // long.
                       const HRESULT hr = restore->RestoreAlg(run, &t[0], &t[1], &t[2], &t[3]);
                       if (which < 4) return hr;
                       if (FAILED(hr)) return E_UNEXPECTED;
                       SAFEARRAY* none = nullptr;
                       return restore->RestoreAlgPerY(1, &t[4], &t[5], &t[6], &t[7], &t[8], &t[9], &none, &none, 2);
                     });
  };
  auto restorePLSPerY = [=, run = m.plsRun](float p, int which) {
    // Passes the owner itself into restorePerY, which holds it through both calls of the restore.
    return restorePerY(CreateObject<IDoPLSRestore>(CLSID_CoPLS, IID_IDoPLSRestore), run, p, which);
  };
  auto restorePCRPerY = [=, run = m.pcrRun](float p, int which) {
    return restorePerY(CreateObject<IDoPCRRestore>(CLSID_CoPCR, IID_IDoPCRRestore), run, p, which);
  };
  // PLS-DA of the two classes: the scaling (a response per class), then
  // (`which` 4 on) the first class's two factors.
  auto restorePLSDA = [=, run = m.plsdaRun](float p, int which) {
    // Differs from the per-Y tables in the Y scaling: two offsets and two factors, one for each
    // class, where one Y has one of each. The tables from 4 on have the sizes used for PLS and
    // PCR.
    return restoreOf({centre, scale, {0.5f, 0.5f}, {1.0f, 1.0f}, std::vector<float>(2 * kSamples, 0.3f), {2, 0, 0, 1},
                      std::vector<float>(2 * kVars, 0.2f), {0.5f, 0.1f}, std::vector<float>(3 * 2, 0.4f), {4, 1}},
                     which, p, [run, which](SAFEARRAY** t) {
                       auto r = CreateObject<IPLSDARestore>(CLSID_CoPLSDA, IID_IPLSDARestore);
                       const HRESULT hr = r->RestoreAlg(run, 1, &t[0], &t[1], &t[2], &t[3]);
                       // Same rule as for SIMCA: below 4 the scaling call is under test, from 4 on
                       // it is preparation and must succeed.
                       if (which < 4) return hr;
                       if (FAILED(hr)) return E_UNEXPECTED;
                       SAFEARRAY* none = nullptr;
                       return r->RestoreAlgPerC(1, &t[4], &t[5], &t[6], &t[7], &t[8], &t[9], &none, &none, 2);
                     });
  };
  // A road of a regression predictor of the class (CLS or PCR) bound to
  // `model`: EZPredict of X, Predict with a reference Y, or Initialize with
  // the adjustment's X or Y repeats (`which` 0 to 3), `p` in that array.
  auto regression = [=](auto type, const CLSID& clsid, const IID& iid, LONG model, int which, float p) {
    using Predictor = typename decltype(type)::type;
    // With repeats, Initialize is itself the call under test, so the predictor must not be bound
    // beforehand. The other two cases bind it first through Bound and then test the prediction.
    if (which >= 2) {
      auto predictor = CreateObject<Predictor>(clsid, iid);
      // Poisons one of the two arrays and leaves the other good, so that a refusal can be traced
      // to the array in the road's name. The class vector is filled in for the constructor and is
      // not passed on.
      Arrays a(which == 2 ? With(Repeats(x), p) : Repeats(x), which == 3 ? With(RepeatY(y), p) : RepeatY(y), c);
      return predictor->Initialize(model, adjADDITIVE, 0, 0.0f, kRepeats, &a.xs, &a.ys);
    }
    auto predictor = Bound<Predictor>(clsid, iid, model);
    if (predictor == nullptr) return E_UNEXPECTED;
    if (which == 0) {
      Arrays a(With(x, p), y, c);
      return predictor->EZPredict(&a.xs, kVars, kSamples, 0.95f);
    }
    Arrays a(x, With(y, p), c);
    // Maps the one reference Y to the model's first. It stays good in this road: a NaN in the map
    // has a meaning of its own, so the reference Y carries the bad value.
    SafeArrayPtr map = FloatArray({1.0f});
    SAFEARRAY* ms = map.get();
    SAFEARRAY* none = nullptr;
    return predictor->Predict(&a.xs, kVars, kSamples, 0.95f, &none, 0, 1, &a.ys, &ms);
  };
  // The helpers of a supplied run with its transform options: the common
  // ones (MSC ideal, divisor, baseline: `which` 0 to 2) or the alignment's
  // (profile, one anchor, its place in each sample: 3 to 5), the one
  // numbered `which` poisoned.
  auto helpers = [x](float p, int which) {
    // Helpers are added to a run that already has data and transform options, so both are supplied
    // first, from good values and without a Y or classes. A failure there is answered with
    // E_UNEXPECTED.
    auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
    Arrays a(x, {}, {});
    SAFEARRAY* none = nullptr;
    LONG handle = 0;
    if (FAILED(data->SupplyAlgRunData(&a.xs, &none, &none, kSamples, kVars, 0, &handle))) return E_UNEXPECTED;
    SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
    SAFEARRAY* ms = methods.get();
    TransformOpts options{};
    if (FAILED(data->AddTransformOptions(&ms, &options))) return E_UNEXPECTED;
    // Lengths follow what a helper describes: one value per variable for the ideal, divisor,
    // baseline and profile, one value for the single anchor, and one per sample for its place in
    // the ten samples.
    std::vector<float> h[6] = {std::vector<float>(kVars, 1.0f), std::vector<float>(kVars, 1.0f),
                               std::vector<float>(kVars, 0.5f), std::vector<float>(kVars, 1.0f),
                               {3.0f},                          std::vector<float>(kSamples, 3.0f)};
    h[which] = With(h[which], p);
    SafeArrayPtr arrays[6] = {FloatArray(h[0]), FloatArray(h[1]), FloatArray(h[2]),
                              FloatArray(h[3]), FloatArray(h[4]), FloatArray(h[5])};
    SAFEARRAY* hs[6];
    for (int k = 0; k < 6; ++k) hs[k] = arrays[k].get();
    // All six arrays are built, but one call is made: 0 to 2 go to the common helpers, 3 to 5 to
    // the alignment helpers. The final 1 is the number of anchors and matches the single value in
    // h[4].
    return which < 3 ? data->AddCommonHelpers(&hs[0], &hs[1], &hs[2]) : data->AddAlignHelpers(&hs[3], &hs[4], &hs[5], 1);
  };
  // Both tests below walk this list, so a new entry is checked with NaN, with the infinities and
  // with 2.0. Its array must accept 2.0 in the third place (or the last of fewer), and the number
  // given to a restore must agree with the position of the named table in that helper's list.
  return {
      {"IForAlgRun::SupplyAlgRunData X", [=](float p) { return supply(Arrays(With(x, p), y, c)); }},
      {"IForAlgRun::SupplyAlgRunData Y", [=](float p) { return supply(Arrays(x, With(y, p), c)); }},
      {"IForAlgRun::SupplyAlgRunData C", [=](float p) { return supply(Arrays(x, y, With(c, p))); }},
      {"IForRanvik::AddAsDataset",
       [=](float p) {
         auto data = CreateObject<IForRanvik>(CLSID_CoWarehouseData, IID_IForRanvik);
         Arrays a(With(x, p), y, c);
         LONG dataset = 0;
         return data->AddAsDataset(&a.xs, kVars, kSamples, &dataset);
       }},
      {"IDoPLS::Run X", [=](float p) { return pls(Arrays(With(x, p), y, c), nullptr); }},
      {"IDoPLS::Run Y", [=](float p) { return pls(Arrays(x, With(y, p), c), nullptr); }},
      {"IDoPLS::Run ClassVariable",
       [=](float p) {
         // Holds the poisoned class vector apart from the good X and Y and must stay alive until
         // the run returns, because `pls` receives no more than the address of its pointer.
         Arrays a(x, y, With(c, p));
         return pls(Arrays(x, y, c), &a.cs);
       }},
      {"IDoPCA::Run X",
       [=](float p) {
         auto run = CreateObject<IDoPCA>(CLSID_CoPCA, IID_IDoPCA);
         SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
         SAFEARRAY* ms = methods.get();
         TransformOpts options{};
         if (FAILED(run->Initialize(&ms, &options))) return E_UNEXPECTED;
         ROptPCAstruct r = TwoFactors<ROptPCAstruct>();
         Arrays a(With(x, p), y, c);
         SAFEARRAY* none = nullptr;
         return run->Run(&a.xs, kVars, kSamples, &r, &none);
       }},
      {"IUPLSPredict::EZPredict X",
       [=](float p) {
         auto predictor = CreateObject<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict);
         if (FAILED(predictor->EZInitialize(plsModel))) return E_UNEXPECTED;
         Arrays a(With(x, p), y, c);
         return predictor->EZPredict(&a.xs, kVars, kSamples, 0.95f);
       }},
      {"IUPLSPredict::Predict Yref",
       [=](float p) {
         auto predictor = CreateObject<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict);
         if (FAILED(predictor->EZInitialize(plsModel))) return E_UNEXPECTED;
         Arrays a(x, With(y, p), c);
         // The reference Y is an extra to the prediction; this map ties its single column to the
         // model's single Y. X is good here, so a refusal has to come from the reference.
         SafeArrayPtr map = FloatArray({1.0f});
         SAFEARRAY* ms = map.get();
         SAFEARRAY* none = nullptr;
         return predictor->Predict(&a.xs, kVars, kSamples, 0.95f, &none, 0, 1, &a.ys, &ms);
       }},
      {"IUALSPredict::EZPredict X",
       [=](float p) {
         auto predictor = CreateObject<IUALSPredict>(CLSID_CoALSPredict, IID_IUALSPredict);
         if (FAILED(predictor->Initialize(alsModel))) return E_UNEXPECTED;
         Arrays a(With(x, p), y, c);
         return predictor->EZPredict(&a.xs, kVars, kSamples);
       }},
      {"IUSMCRPredict::EZPredict X",
       [=](float p) {
         auto predictor = CreateObject<IUSMCRPredict>(CLSID_CoSMCRPredict, IID_IUSMCRPredict);
         if (FAILED(predictor->Initialize(smcrModel))) return E_UNEXPECTED;
         Arrays a(With(x, p), y, c);
         return predictor->EZPredict(&a.xs, kVars, kSamples);
       }},
      {"IURanvik2::WarehouseTarget",
       [=](float p) {
         auto ranvik = CreateObject<IURanvik2>(CLSID_CoRanvik, IID_IURanvik2);
         Arrays a(With(x, p), y, c);
         LONG target = 0;
         return ranvik->WarehouseTarget(&a.xs, kVars, kSamples, &target);
       }},
      {"IURanvik2::Run sample",
       [=](float p) {
         auto ranvik = CreateObject<IURanvik2>(CLSID_CoRanvik, IID_IURanvik2);
         // The aligner needs its settings before Run, and a failure to accept them counts as
         // setup. The target comes from the fixture and is good, so the sample block is the one
         // bad input.
         if (FAILED(ranvik->Initialize(3, 1, 0, 0, 0))) return E_UNEXPECTED;
         Arrays a(With(x, p), y, c);
         float quality = 0;
         return ranvik->Run(target, &a.xs, kVars, kSamples, ALIGN_COPH_COR, &quality);
       }},
      {"IURankSamples::Run X",
       [=](float p) {
         auto rank = CreateObject<IURankSamples>(CLSID_CoRankSamples, IID_IURankSamples);
         // Filled by position like the run options, so the order follows the struct's declaration.
         udtSampleSelectOptions o{KENNARD_STONE, 3, NUMBER_LIMIT, 0, 0};
         Arrays a(With(x, p), y, c);
         VARIANT result;
         // The result must be a valid empty variant before the call, since VariantClear runs on it
         // afterwards whatever the outcome. A refused call leaves nothing to free; a successful
         // one, as in the finite test, may have put an array there.
         VariantInit(&result);
         const HRESULT hr = rank->Run(&a.xs, kVars, kSamples, &o, &result);
         VariantClear(&result);
         return hr;
       }},
      {"IURankVariables::Run ClassVec",
       [=](float p) {
         auto rank = CreateObject<IURankVariables>(CLSID_CoRankVariables, IID_IURankVariables);
         udtVariableSelectOptions o{FISHER_WEIGHT, 3, NUMBER_LIMIT, 0, 0};
         // In the finite test the replaced class is that of the third sample, which goes from 1 to
         // 2. The classes then have four and six samples, so both are still there for the weight
         // to compare.
         Arrays a(x, y, With(c, p));
         VARIANT result;
         VariantInit(&result);
         const HRESULT hr = rank->Run(&a.xs, kVars, kSamples, &a.cs, &o, &result);
         VariantClear(&result);
         return hr;
       }},
      {"IUPCAPredict::EZPredict X",
       [=](float p) {
         auto predictor = Bound<IUPCAPredict>(CLSID_CoPCAPredict, IID_IUPCAPredict, m.pca);
         Arrays a(With(x, p), y, c);
         return predictor == nullptr ? E_UNEXPECTED : predictor->EZPredict(&a.xs, kVars, kSamples, 0.95f, 0);
       }},
      {"IUPCAPredict::Predict X",
       [=](float p) {
         auto predictor = Bound<IUPCAPredict>(CLSID_CoPCAPredict, IID_IUPCAPredict, m.pca);
         Arrays a(With(x, p), y, c);
         SAFEARRAY* none = nullptr;
         return predictor == nullptr ? E_UNEXPECTED : predictor->Predict(&a.xs, kVars, kSamples, 0.95f, 0, &none, 0);
       }},
      {"IUPCAPredict::Initialize Xrepeats",
       [=](float p) {
         auto predictor = CreateObject<IUPCAPredict>(CLSID_CoPCAPredict, IID_IUPCAPredict);
         Arrays a(With(Repeats(x), p), y, c);
         // Binds the model and takes the repeats in one call, which is why the predictor comes
         // from CreateObject here and from Bound in the two roads above.
         return predictor->Initialize(m.pca, adjADDITIVE, 0, 0.0f, kRepeats, &a.xs, VARIANT_FALSE);
       }},
      {"IUKNNPredict::EZPredict X",
       [=](float p) {
         auto predictor = Bound<IUKNNPredict>(CLSID_CoKNNPredict, IID_IUKNNPredict, m.knn);
         Arrays a(With(x, p), y, c);
         return predictor == nullptr ? E_UNEXPECTED : predictor->EZPredict(&a.xs, kVars, kSamples, 0.95f);
       }},
      {"IUKNNPredict::Predict X",
       [=](float p) {
         auto predictor = Bound<IUKNNPredict>(CLSID_CoKNNPredict, IID_IUKNNPredict, m.knn);
         Arrays a(With(x, p), y, c);
         SAFEARRAY* none = nullptr;
         return predictor == nullptr ? E_UNEXPECTED : predictor->Predict(&a.xs, kVars, kSamples, 0.95f, &none, 0);
       }},
      {"IUKNNPredict::Initialize Xrepeats",
       [=](float p) {
         auto predictor = CreateObject<IUKNNPredict>(CLSID_CoKNNPredict, IID_IUKNNPredict);
         // Three arrays that must agree on four rows: X, and the class vector beside it. Passing
         // the full vector of ten classes would add a row-count error to the one under test.
         Arrays a(With(Repeats(x), p), y, RepeatClasses());
         return predictor->Initialize(m.knn, adjADDITIVE, 0, 0.0f, kRepeats, &a.xs, &a.cs, VARIANT_FALSE);
       }},
      {"IUSIMCAPredict::EZPredict X",
       [=](float p) {
         auto predictor = Bound<IUSIMCAPredict>(CLSID_CoSIMCAPredict, IID_IUSIMCAPredict, m.simca);
         Arrays a(With(x, p), y, c);
         return predictor == nullptr ? E_UNEXPECTED : predictor->EZPredict(&a.xs, kVars, kSamples, 0.95f, 0.0f);
       }},
      {"IUSIMCAPredict::Predict X",
       [=](float p) {
         auto predictor = Bound<IUSIMCAPredict>(CLSID_CoSIMCAPredict, IID_IUSIMCAPredict, m.simca);
         Arrays a(With(x, p), y, c);
         SAFEARRAY* none = nullptr;
         return predictor == nullptr ? E_UNEXPECTED
                                     : predictor->Predict(&a.xs, kVars, kSamples, 0.95f, 0.0f, &none, 0);
       }},
      {"IUSIMCAPredict::Initialize Xrepeats",
       [=](float p) {
         auto predictor = CreateObject<IUSIMCAPredict>(CLSID_CoSIMCAPredict, IID_IUSIMCAPredict);
         Arrays a(With(Repeats(x), p), y, RepeatClasses());
         return predictor->Initialize(m.simca, adjADDITIVE, 0, 0.0f, kRepeats, &a.xs, &a.cs, VARIANT_FALSE);
       }},
      {"IUCLSPredict::EZPredict X",
       [=](float p) { return regression(std::type_identity<IUCLSPredict>(), CLSID_CoCLSPredict, IID_IUCLSPredict, m.cls, 0, p); }},
      {"IUCLSPredict::Predict Yref",
       [=](float p) { return regression(std::type_identity<IUCLSPredict>(), CLSID_CoCLSPredict, IID_IUCLSPredict, m.cls, 1, p); }},
      {"IUCLSPredict::Initialize Xrepeats",
       [=](float p) { return regression(std::type_identity<IUCLSPredict>(), CLSID_CoCLSPredict, IID_IUCLSPredict, m.cls, 2, p); }},
      {"IUCLSPredict::Initialize Yrepeats",
       [=](float p) { return regression(std::type_identity<IUCLSPredict>(), CLSID_CoCLSPredict, IID_IUCLSPredict, m.cls, 3, p); }},
      {"IUPCRPredict::EZPredict X",
       [=](float p) { return regression(std::type_identity<IUPCRPredict>(), CLSID_CoPCRPredict, IID_IUPCRPredict, m.pcr, 0, p); }},
      {"IUPCRPredict::Predict Yref",
       [=](float p) { return regression(std::type_identity<IUPCRPredict>(), CLSID_CoPCRPredict, IID_IUPCRPredict, m.pcr, 1, p); }},
      {"IUPCRPredict::Initialize Xrepeats",
       [=](float p) { return regression(std::type_identity<IUPCRPredict>(), CLSID_CoPCRPredict, IID_IUPCRPredict, m.pcr, 2, p); }},
      {"IUPCRPredict::Initialize Yrepeats",
       [=](float p) { return regression(std::type_identity<IUPCRPredict>(), CLSID_CoPCRPredict, IID_IUPCRPredict, m.pcr, 3, p); }},
      {"IUPLSPredict::Initialize Yrepeats",
       [=](float p) {
         auto predictor = CreateObject<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict);
         Arrays a(Repeats(x), With(RepeatY(y), p), c);
         // The four repeats of X are good and have their four Ys with them, one of which is bad,
         // so the adjustment can fail on the Y values alone.
         return predictor->Initialize(plsModel, adjADDITIVE, 0, 0.0f, kRepeats, &a.xs, &a.ys);
       }},
      {"IDoPCR::Run X", [=](float p) { return pcr(Arrays(With(x, p), y, c)); }},
      {"IDoPCR::Run Y", [=](float p) { return pcr(Arrays(x, With(y, p), c)); }},
      {"IDoPCA::SetTransformHelper MSCIdeal", [=](float p) { return helperOf<IDoPCA>(CLSID_CoPCA, IID_IDoPCA, p); }},
      {"IDoPLS::SetTransformHelper MSCIdeal", [=](float p) { return helperOf<IDoPLS>(CLSID_CoPLS, IID_IDoPLS, p); }},
      {"IDoPCR::SetTransformHelper MSCIdeal", [=](float p) { return helperOf<IDoPCR>(CLSID_CoPCR, IID_IDoPCR, p); }},
      {"IURankVariables::Run X",
       [=](float p) {
         auto rank = CreateObject<IURankVariables>(CLSID_CoRankVariables, IID_IURankVariables);
         udtVariableSelectOptions o{FISHER_WEIGHT, 3, NUMBER_LIMIT, 0, 0};
         // The class vector is good this time, the counterpart of the ClassVec road above.
         Arrays a(With(x, p), y, c);
         VARIANT result;
         VariantInit(&result);
         const HRESULT hr = rank->Run(&a.xs, kVars, kSamples, &a.cs, &o, &result);
         VariantClear(&result);
         return hr;
       }},
      {"IForAlgRun::AddCommonHelpers MSCIdeal", [=](float p) { return helpers(p, 0); }},
      {"IForAlgRun::AddCommonHelpers DivideByThis", [=](float p) { return helpers(p, 1); }},
      {"IForAlgRun::AddCommonHelpers BLCSubtractThis", [=](float p) { return helpers(p, 2); }},
      {"IForAlgRun::AddAlignHelpers AlignToProfile", [=](float p) { return helpers(p, 3); }},
      {"IForAlgRun::AddAlignHelpers AlignToAnchors", [=](float p) { return helpers(p, 4); }},
      {"IForAlgRun::AddAlignHelpers Anchors", [=](float p) { return helpers(p, 5); }},
      {"IUALSPredict::Predict X",
       [=](float p) {
         auto predictor = CreateObject<IUALSPredict>(CLSID_CoALSPredict, IID_IUALSPredict);
         if (FAILED(predictor->Initialize(alsModel))) return E_UNEXPECTED;
         Arrays a(With(x, p), y, c);
         SAFEARRAY* none = nullptr;
         return predictor->Predict(&a.xs, kVars, kSamples, &none, 0);
       }},
      {"IUSMCRPredict::Predict X",
       [=](float p) {
         auto predictor = CreateObject<IUSMCRPredict>(CLSID_CoSMCRPredict, IID_IUSMCRPredict);
         if (FAILED(predictor->Initialize(smcrModel))) return E_UNEXPECTED;
         Arrays a(With(x, p), y, c);
         SAFEARRAY* none = nullptr;
         return predictor->Predict(&a.xs, kVars, kSamples, &none, 0);
       }},
      {"IUPLSDAPredict::Predict X", [=](float p) { return plsda(Arrays(With(x, p), y, c)); }},
      {"IUPLSDAPredict::Predict CvarRef", [=](float p) { return plsda(Arrays(x, y, With(c, p))); }},
      {"IDoPCARestore::RestoreAlg Eigenvalues", [=](float p) { return restorePCA(p, 0, false); }},
      {"IDoPCARestore::RestoreAlg Loadings", [=](float p) { return restorePCA(p, 1, false); }},
      {"IDoPCARestore::RestoreAlg Scores", [=](float p) { return restorePCA(p, 2, false); }},
      {"IDoPCARestore::RestoreAlg Error", [=](float p) { return restorePCA(p, 3, false); }},
      {"IDoPCARestore::RestoreAlg Offset", [=](float p) { return restorePCA(p, 4, false); }},
      {"IDoPCARestore::RestoreAlg Factor", [=](float p) { return restorePCA(p, 5, false); }},
      {"IDoPCARestore1::RestoreAlg Qcrit", [=](float p) { return restorePCA(p, 6, true); }},
      {"IDoPLSRestore::RestoreAlg XOffset", [=](float p) { return restorePLS(p, 0); }},
      {"IDoPLSRestore::RestoreAlg XFactor", [=](float p) { return restorePLS(p, 1); }},
      {"IDoPLSRestore::RestoreAlg YOffsets", [=](float p) { return restorePLS(p, 2); }},
      {"IDoPLSRestore::RestoreAlg YFactors", [=](float p) { return restorePLS(p, 3); }},
      {"IDoPCRRestore::RestoreAlg XOffset", [=](float p) { return restorePCR(p, 0); }},
      {"IDoPCRRestore::RestoreAlg XFactor", [=](float p) { return restorePCR(p, 1); }},
      {"IDoPCRRestore::RestoreAlg YOffsets", [=](float p) { return restorePCR(p, 2); }},
      {"IDoPCRRestore::RestoreAlg YFactors", [=](float p) { return restorePCR(p, 3); }},
      {"IDoKNNRestore::RestoreAlg ClassIndices", [=](float p) { return restoreKNN(p, 0); }},
      {"IDoKNNRestore::RestoreAlg ClassInfo", [=](float p) { return restoreKNN(p, 1); }},
      {"IDoKNNRestore::RestoreAlg Votes", [=](float p) { return restoreKNN(p, 2); }},
      {"IDoKNNRestore::RestoreAlg Offset", [=](float p) { return restoreKNN(p, 3); }},
      {"IDoKNNRestore::RestoreAlg Factor", [=](float p) { return restoreKNN(p, 4); }},
      {"IDoCLSRestore::RestoreAlg Khat", [=](float p) { return restoreCLS(p, 0); }},
      {"IDoCLSRestore::RestoreAlg ModelResidual", [=](float p) { return restoreCLS(p, 1); }},
      {"IDoSMCRRestore::RestoreAlg XOffsetVec", [=](float p) { return restoreSMCR(p, 0); }},
      {"IDoSMCRRestore::RestoreAlg XFactorVec", [=](float p) { return restoreSMCR(p, 1); }},
      {"IDoSMCRRestore::RestoreAlg Eigenvalues", [=](float p) { return restoreSMCR(p, 2); }},
      {"IDoSMCRRestore::RestoreAlg Loadings", [=](float p) { return restoreSMCR(p, 3); }},
      {"IDoSMCRRestore::RestoreAlg Scores", [=](float p) { return restoreSMCR(p, 4); }},
      {"IDoSMCRRestore::RestoreAlg NormalizedLoadings", [=](float p) { return restoreSMCR(p, 5); }},
      {"IDoSMCRRestore::RestoreAlg NormalizedScores", [=](float p) { return restoreSMCR(p, 6); }},
      {"IDoSMCRRestore::RestoreAlg NormalizedScoreBounds", [=](float p) { return restoreSMCR(p, 7); }},
      {"IDoALSRestore::RestoreAlg OffsetVec", [=](float p) { return restoreALS(p, 0); }},
      {"IDoALSRestore::RestoreAlg FactorVec", [=](float p) { return restoreALS(p, 1); }},
      {"IDoALSRestore::RestoreAlg PureIndices", [=](float p) { return restoreALS(p, 2); }},
      {"IDoALSRestore::RestoreAlg Profiles", [=](float p) { return restoreALS(p, 3); }},
      {"IDoALSRestore::RestoreAlg Amounts", [=](float p) { return restoreALS(p, 4); }},
      {"IDoSIMCARestore::RestoreAlg GPCAOffsetVec", [=](float p) { return restoreSIMCA(p, 0); }},
      {"IDoSIMCARestore::RestoreAlg GPCAFactorVec", [=](float p) { return restoreSIMCA(p, 1); }},
      {"IDoSIMCARestore::RestoreAlg GPCALoadings", [=](float p) { return restoreSIMCA(p, 2); }},
      {"IDoSIMCARestore::RestoreAlgPerClass U", [=](float p) { return restoreSIMCA(p, 3); }},
      {"IDoSIMCARestore::RestoreAlgPerClass S", [=](float p) { return restoreSIMCA(p, 4); }},
      {"IDoSIMCARestore::RestoreAlgPerClass V", [=](float p) { return restoreSIMCA(p, 5); }},
      {"IDoSIMCARestore::RestoreAlgPerClass Offset", [=](float p) { return restoreSIMCA(p, 6); }},
      {"IDoSIMCARestore::RestoreAlgPerClass Factor", [=](float p) { return restoreSIMCA(p, 7); }},
      {"IDoPLSRestore::RestoreAlgPerY U", [=](float p) { return restorePLSPerY(p, 4); }},
      {"IDoPLSRestore::RestoreAlgPerY S", [=](float p) { return restorePLSPerY(p, 5); }},
      {"IDoPLSRestore::RestoreAlgPerY V", [=](float p) { return restorePLSPerY(p, 6); }},
      {"IDoPLSRestore::RestoreAlgPerY UY", [=](float p) { return restorePLSPerY(p, 7); }},
      {"IDoPLSRestore::RestoreAlgPerY Error", [=](float p) { return restorePLSPerY(p, 8); }},
      {"IDoPLSRestore::RestoreAlgPerY Eigenvalues", [=](float p) { return restorePLSPerY(p, 9); }},
      {"IDoPCRRestore::RestoreAlgPerY U", [=](float p) { return restorePCRPerY(p, 4); }},
      {"IDoPCRRestore::RestoreAlgPerY S", [=](float p) { return restorePCRPerY(p, 5); }},
      {"IDoPCRRestore::RestoreAlgPerY V", [=](float p) { return restorePCRPerY(p, 6); }},
      {"IDoPCRRestore::RestoreAlgPerY UY", [=](float p) { return restorePCRPerY(p, 7); }},
      {"IDoPCRRestore::RestoreAlgPerY Error", [=](float p) { return restorePCRPerY(p, 8); }},
      {"IDoPCRRestore::RestoreAlgPerY Eigenvalues", [=](float p) { return restorePCRPerY(p, 9); }},
      {"IPLSDARestore::RestoreAlg XOffset", [=](float p) { return restorePLSDA(p, 0); }},
      {"IPLSDARestore::RestoreAlg XFactor", [=](float p) { return restorePLSDA(p, 1); }},
      {"IPLSDARestore::RestoreAlg YOffsets", [=](float p) { return restorePLSDA(p, 2); }},
      {"IPLSDARestore::RestoreAlg YFactors", [=](float p) { return restorePLSDA(p, 3); }},
      {"IPLSDARestore::RestoreAlgPerC U", [=](float p) { return restorePLSDA(p, 4); }},
      {"IPLSDARestore::RestoreAlgPerC S", [=](float p) { return restorePLSDA(p, 5); }},
      {"IPLSDARestore::RestoreAlgPerC V", [=](float p) { return restorePLSDA(p, 6); }},
      {"IPLSDARestore::RestoreAlgPerC UY", [=](float p) { return restorePLSDA(p, 7); }},
      {"IPLSDARestore::RestoreAlgPerC Error", [=](float p) { return restorePLSDA(p, 8); }},
      {"IPLSDARestore::RestoreAlgPerC Eigenvalues", [=](float p) { return restorePLSDA(p, 9); }},
      {"IUFileDataOut::SetData X",
       [=](float p) {
         auto out = CreateObject<IUFileDataOut>(CLSID_CoFileData, IID_IUFileDataOut);
         Arrays a(With(x, p), y, c);
         return out->SetData(fiXVAR_DATA, kVars, kSamples, &a.xs);
       }},
  };
}

TEST_F(HostNonFiniteValues, EveryArrayRoadRefusesANaNAndAnInfinityWithErrorInformationAndLeavesNoNodeBehind) {
  // Three values, because a check can catch one and miss another: comparing a value with itself
  // finds a NaN but neither infinity, and an upper limit alone lets minus infinity through.
  const float poisons[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  for (const ArrayRoad& road : ArrayRoads(models_)) {
    // (The next test shows that each road takes its arrays with a finite
    // value in the poison's place.)
    for (float poison : poisons) {
      // Counted anew for each value, so a node left behind by one call is charged to that call and
      // not to the ones after it. The pending error record is then discarded, which ties the text
      // read below to this call.
      const LONG before = warehouse_.RootNodes();
      (void)TakeComErrorInfo();
      const HRESULT hr = road.call(poison);
      // Fetched straight after the call, before RootNodes goes to the servers again, because COM
      // keeps one current error record per thread and a later call may replace it.
      const std::string text = ErrorInfoText();
      EXPECT_TRUE(FAILED(hr)) << road.name << " with " << poison << " answered " << std::hex << hr;
      // E_UNEXPECTED is a failure code too, so the check above would accept a road that never
      // reached its method. This one tells the two apart.
      EXPECT_NE(hr, E_UNEXPECTED) << road.name << ": the road could not be set up";
      EXPECT_NE(text.find(kNotFinite), std::string::npos) << road.name << " with " << poison << ": " << text;
      // rfind with position 0 tests the beginning of the text and nothing else; a numbered stack
      // of records would start with "1:".
      EXPECT_EQ(text.rfind("1:", 0), std::string::npos) << road.name << ": one record, not a stack: " << text;
      EXPECT_EQ(warehouse_.RootNodes(), before) << road.name << " with " << poison << " left a node behind";
    }
  }
}

TEST_F(HostNonFiniteValues, EveryArrayRoadTakesTheSameArraysWithFiniteValues) {
  for (const ArrayRoad& road : ArrayRoads(models_)) {
    (void)TakeComErrorInfo();
    // The control for the test above: without it, a road that fails for a wrong size or a missing
    // model could look like a proper refusal. 2.0 suits all the tables, being also a valid class
    // and a valid index. S_OK is required exactly, so a setup failure shows up here as well.
    EXPECT_EQ(road.call(2.0f), S_OK) << road.name << ": " << ErrorInfoText();
  }
}

// A Y block or class vector of 9 rows for an X of 10: the same error as on
// the warehouse road, naming both counts, once.
TEST_F(HostNonFiniteValues, AYBlockOrClassVectorOfAnotherRowCountThanXIsRefusedNamingBothCounts) {
  // One value is dropped from copies of the good vectors, leaving nine finite values, so that the
  // length is the one thing wrong with them.
  std::vector<float> shortY = MixtureY(), shortC = Classes();
  shortY.pop_back();
  shortC.pop_back();
  SafeArrayPtr x = FloatArray(MixtureX()), y = FloatArray(MixtureY()), y9 = FloatArray(shortY), c9 = FloatArray(shortC);
  SAFEARRAY* xs = x.get();
  SAFEARRAY* ys = y.get();
  SAFEARRAY* y9s = y9.get();
  SAFEARRAY* c9s = c9.get();
  SAFEARRAY* none = nullptr;

  // Holds the complete error text, which differs between a Y block and a class vector.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    const char* text;
  };
  // These closures capture by reference, unlike those of ArrayRoads, because they are called in
  // this function while the arrays still exist.
  const std::vector<Case> cases = {
      {"SupplyAlgRunData Y",
       [&] {
         auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
         LONG handle = 0;
         // The call still declares kSamples, that is 10, so the mismatch can be noticed only from
         // the size of the array itself.
         return data->SupplyAlgRunData(&xs, &y9s, &none, kSamples, kVars, 1, &handle);
       },
       "The Y block has 9 rows, but X has 10."},
      {"SupplyAlgRunData C",
       [&] {
         auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
         LONG handle = 0;
         // The Y block is good here, which leaves the class vector as the one array with the wrong
         // length.
         return data->SupplyAlgRunData(&xs, &ys, &c9s, kSamples, kVars, 1, &handle);
       },
       "The class vector has 9 rows, but X has 10."},
      {"IDoPLS::Run Y", [&] { return RunPLS(&xs, &y9s, nullptr); }, "The Y block has 9 rows, but X has 10."},
      {"IDoPLS::Run ClassVariable", [&] { return RunPLS(&xs, &ys, &c9s); },
       "The class vector has 9 rows, but X has 10."},
  };
  for (const Case& c : cases) {
    const LONG before = warehouse_.RootNodes();
    (void)TakeComErrorInfo();
    // Asks for E_FAIL exactly. RunPLS answers E_UNEXPECTED when its run can't be set up, so that
    // case fails the test too.
    EXPECT_EQ(c.call(), E_FAIL) << c.name;
    // Compares the whole text and not a part of it, so a repeated message or a number in front of
    // it would be noticed.
    EXPECT_EQ(ErrorInfoText(), c.text) << c.name;
    EXPECT_EQ(warehouse_.RootNodes(), before) << c.name << " left a node behind";
  }
}

}  // namespace
