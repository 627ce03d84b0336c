// Values that are not numbers, as an outside host may hand them over (this
// program links only the platform layer and includes only interfaces/):
// every array road of the suite's classes that takes data refuses a NaN and
// an infinity with error information that says so, and leaves no node
// behind in the warehouse. A Y block or class vector whose row count
// differs from X's is refused naming both counts, on the array roads as on
// the warehouse road.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IALSPredict.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoALS.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IDoSMCR.h"
#include "interfaces/IGeneral.h"
#include "interfaces/IPLSDA.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/IRank.h"
#include "interfaces/IRanvik.h"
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

constexpr LONG kVars = 12;
constexpr LONG kSamples = 10;
constexpr const char* kNotFinite = "is not a finite number (NaN or infinity)";

// Two overlapping bands mixed in amounts that change from sample to
// sample (variables by samples, column after column): a model of two
// sources exists for it, and a PLS model of the first amount.
std::vector<float> MixtureX() {
  std::vector<float> x(static_cast<size_t>(kVars * kSamples));
  for (LONG v = 0; v < kVars; ++v) {
    const double b1 = std::exp(-std::pow((v - 3.0) / 2.0, 2)), b2 = std::exp(-std::pow((v - 8.0) / 2.0, 2));
    for (LONG s = 0; s < kSamples; ++s) {
      const double c1 = 0.2 + 0.1 * s, c2 = 1.1 - 0.08 * s + 0.05 * (s % 3);
      x[static_cast<size_t>(v * kSamples + s)] = static_cast<float>(c1 * b1 + c2 * b2);
    }
  }
  return x;
}
std::vector<float> MixtureY() {
  std::vector<float> y(kSamples);
  for (LONG s = 0; s < kSamples; ++s) y[static_cast<size_t>(s)] = static_cast<float>(0.2 + 0.1 * s);
  return y;
}
std::vector<float> Classes() {
  std::vector<float> c(kSamples);
  for (LONG s = 0; s < kSamples; ++s) c[static_cast<size_t>(s)] = static_cast<float>(1 + s % 2);
  return c;
}

// The values with one of them (the third) replaced.
std::vector<float> With(std::vector<float> values, float poison) {
  values[2] = poison;
  return values;
}

// A PLS run of the arrays (X of the mixture's shape, one Y, the class
// variable or none) on a new object, as a host runs one without the
// warehouse.
HRESULT RunPLS(SAFEARRAY** x, SAFEARRAY** y, SAFEARRAY** classes) {
  auto run = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
  SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* ms = methods.get();
  TransformOpts options{};
  if (run == nullptr || FAILED(run->Initialize(&ms, &options))) return E_UNEXPECTED;
  ROptPLSstruct r{};
  r.eScalingChoice = MCENTER;
  r.lNumFactorsToExtract = 2;
  r.fModelingProb = 0.95f;
  r.eValidationChoice = NOVAL;
  SAFEARRAY* none = nullptr;
  return run->Run(x, kVars, kSamples, y, 1, &r, &none, classes != nullptr ? classes : &none);
}

// A host's own view of the suite's warehouse: how many datasets and model
// sets lie at its root.
class WarehouseView {
 public:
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
  WarehouseView(const WarehouseView&) = delete;
  WarehouseView& operator=(const WarehouseView&) = delete;
  bool ok() const { return sd_ != nullptr; }
  LONG RootNodes() const {
    LONG n = -1;
    if (sd_ != nullptr) sd_->ChildCount(0, &n);
    return n;
  }

 private:
  IShareData3* sd_ = nullptr;
};

// One array road: its name and the call with `poison` in one value of the
// array it names.
struct ArrayRoad {
  const char* name;
  std::function<HRESULT(float poison)> call;
};

class HostNonFiniteValues : public RegisteredServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
    (void)FreshTestFolder("");
    ASSERT_TRUE(warehouse_.ok());
    // The models the predictors are bound to: PLS of the first amount, ALS
    // and SMCR of two sources, each from a run of its own on good data.
    plsModel_ = ModelOf([&](LONG handle) {
      pls_ = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
      ROptPLSstruct run{};
      run.eScalingChoice = MCENTER;
      run.lNumFactorsToExtract = 2;
      run.fModelingProb = 0.95f;
      run.eValidationChoice = NOVAL;
      return pls_ == nullptr ? E_FAIL : pls_->RunDW(handle, &run);
    });
    alsModel_ = ModelOf([&](LONG handle) {
      als_ = CreateObject<IDoALS>(CLSID_CoALS, IID_IDoALS);
      ROptALSstruct run{NOSCALE, 2, VARIANT_TRUE, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, ccNONE, iesROWS, 50, 0.1f, 2};
      return als_ == nullptr ? E_FAIL : als_->RunDW(handle, &run);
    });
    smcrModel_ = ModelOf([&](LONG handle) {
      smcr_ = CreateObject<IDoSMCR>(CLSID_CoSMCR, IID_IDoSMCR);
      ROptSMCRstruct run{NOSCALE, 2};
      return smcr_ == nullptr ? E_FAIL : smcr_->RunDW(handle, &run);
    });
    ASSERT_NE(plsModel_, 0);
    ASSERT_NE(alsModel_, 0);
    ASSERT_NE(smcrModel_, 0);
    // An alignment target of the mixture itself.
    auto ranvik = CreateObject<IURanvik2>(CLSID_CoRanvik, IID_IURanvik2);
    ASSERT_NE(ranvik, nullptr);
    SafeArrayPtr x = FloatArray(MixtureX());
    SAFEARRAY* xs = x.get();
    ASSERT_EQ(ranvik->WarehouseTarget(&xs, kVars, kSamples, &target_), S_OK) << ErrorInfoText();
  }

  // The model node of a run on the mixture (0 when anything fails); the
  // run's data and model stay in the warehouse for the predictors while
  // the objects that made them live.
  LONG ModelOf(const std::function<HRESULT(LONG)>& run) {
    data_.push_back(CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun));
    IForAlgRun* data = data_.back().get();
    if (data == nullptr) return 0;
    SafeArrayPtr x = FloatArray(MixtureX()), y = FloatArray(MixtureY());
    SAFEARRAY* xs = x.get();
    SAFEARRAY* ys = y.get();
    SAFEARRAY* none = nullptr;
    LONG handle = 0;
    EXPECT_EQ(data->SupplyAlgRunData(&xs, &ys, &none, kSamples, kVars, 1, &handle), S_OK) << ErrorInfoText();
    SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
    SAFEARRAY* ms = methods.get();
    TransformOpts options{};
    EXPECT_EQ(data->AddTransformOptions(&ms, &options), S_OK) << ErrorInfoText();
    const HRESULT hr = run(handle);
    EXPECT_EQ(hr, S_OK) << ErrorInfoText();
    if (FAILED(hr)) return 0;
    linked_.push_back(CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel));
    IAlgLinkedModel* linked = linked_.back().get();
    ALGO_ID algorithm = NO_ALGO;
    LONG model = 0;
    EXPECT_EQ(linked == nullptr ? E_FAIL : linked->Create(handle, &algorithm, &model), S_OK) << ErrorInfoText();
    return model;
  }

  WarehouseView warehouse_;
  std::vector<Released<IForAlgRun>> data_;
  std::vector<Released<IAlgLinkedModel>> linked_;
  Released<IDoPLS> pls_;
  Released<IDoALS> als_;
  Released<IDoSMCR> smcr_;
  LONG plsModel_ = 0, alsModel_ = 0, smcrModel_ = 0, target_ = 0;
};

// The array roads that take data, each with the poisoned array named.
std::vector<ArrayRoad> ArrayRoads(LONG plsModel, LONG alsModel, LONG smcrModel, LONG target) {
  // The arrays of a call: good ones, one of them poisoned by the road.
  struct Arrays {
    SafeArrayPtr x, y, c;
    SAFEARRAY *xs, *ys, *cs;
    Arrays(std::vector<float> xv, std::vector<float> yv, std::vector<float> cv)
        : x(FloatArray(xv)), y(FloatArray(yv)), c(FloatArray(cv)), xs(x.get()), ys(y.get()), cs(c.get()) {}
  };
  auto supply = [](Arrays a) {
    auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
    LONG handle = 0;
    return data->SupplyAlgRunData(&a.xs, &a.ys, &a.cs, kSamples, kVars, 1, &handle);
  };
  auto pls = [](Arrays a, SAFEARRAY** classes) { return RunPLS(&a.xs, &a.ys, classes); };
  const std::vector<float> x = MixtureX(), y = MixtureY(), c = Classes();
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
         ROptPCAstruct r{};
         r.eScalingChoice = MCENTER;
         r.lNumFactorsToExtract = 2;
         r.fModelingProb = 0.95f;
         r.eValidationChoice = NOVAL;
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
         if (FAILED(ranvik->Initialize(3, 1, 0, 0, 0))) return E_UNEXPECTED;
         Arrays a(With(x, p), y, c);
         float quality = 0;
         return ranvik->Run(target, &a.xs, kVars, kSamples, ALIGN_COPH_COR, &quality);
       }},
      {"IURankSamples::Run X",
       [=](float p) {
         auto rank = CreateObject<IURankSamples>(CLSID_CoRankSamples, IID_IURankSamples);
         udtSampleSelectOptions o{KENNARD_STONE, 3, NUMBER_LIMIT, 0, 0};
         Arrays a(With(x, p), y, c);
         VARIANT result;
         VariantInit(&result);
         const HRESULT hr = rank->Run(&a.xs, kVars, kSamples, &o, &result);
         VariantClear(&result);
         return hr;
       }},
      {"IURankVariables::Run ClassVec",
       [=](float p) {
         auto rank = CreateObject<IURankVariables>(CLSID_CoRankVariables, IID_IURankVariables);
         udtVariableSelectOptions o{FISHER_WEIGHT, 3, NUMBER_LIMIT, 0, 0};
         Arrays a(x, y, With(c, p));
         VARIANT result;
         VariantInit(&result);
         const HRESULT hr = rank->Run(&a.xs, kVars, kSamples, &a.cs, &o, &result);
         VariantClear(&result);
         return hr;
       }},
  };
}

TEST_F(HostNonFiniteValues, EveryArrayRoadRefusesANaNAndAnInfinityWithErrorInformationAndLeavesNoNodeBehind) {
  const float poisons[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  for (const ArrayRoad& road : ArrayRoads(plsModel_, alsModel_, smcrModel_, target_)) {
    // (The next test shows that each road takes its arrays with a finite
    // value in the poison's place.)
    for (float poison : poisons) {
      const LONG before = warehouse_.RootNodes();
      (void)TakeComErrorInfo();
      const HRESULT hr = road.call(poison);
      const std::string text = ErrorInfoText();
      EXPECT_TRUE(FAILED(hr)) << road.name << " with " << poison << " answered " << std::hex << hr;
      EXPECT_NE(hr, E_UNEXPECTED) << road.name << ": the road could not be set up";
      EXPECT_NE(text.find(kNotFinite), std::string::npos) << road.name << " with " << poison << ": " << text;
      EXPECT_EQ(text.rfind("1:", 0), std::string::npos) << road.name << ": one record, not a stack: " << text;
      EXPECT_EQ(warehouse_.RootNodes(), before) << road.name << " with " << poison << " left a node behind";
    }
  }
}

TEST_F(HostNonFiniteValues, EveryArrayRoadTakesTheSameArraysWithFiniteValues) {
  for (const ArrayRoad& road : ArrayRoads(plsModel_, alsModel_, smcrModel_, target_)) {
    (void)TakeComErrorInfo();
    EXPECT_EQ(road.call(2.0f), S_OK) << road.name << ": " << ErrorInfoText();
  }
}

// A Y block or class vector of 9 rows for an X of 10: the same error as on
// the warehouse road, naming both counts, once.
TEST_F(HostNonFiniteValues, AYBlockOrClassVectorOfAnotherRowCountThanXIsRefusedNamingBothCounts) {
  std::vector<float> shortY = MixtureY(), shortC = Classes();
  shortY.pop_back();
  shortC.pop_back();
  SafeArrayPtr x = FloatArray(MixtureX()), y = FloatArray(MixtureY()), y9 = FloatArray(shortY), c9 = FloatArray(shortC);
  SAFEARRAY* xs = x.get();
  SAFEARRAY* ys = y.get();
  SAFEARRAY* y9s = y9.get();
  SAFEARRAY* c9s = c9.get();
  SAFEARRAY* none = nullptr;

  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"SupplyAlgRunData Y",
       [&] {
         auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
         LONG handle = 0;
         return data->SupplyAlgRunData(&xs, &y9s, &none, kSamples, kVars, 1, &handle);
       },
       "The Y block has 9 rows, but X has 10."},
      {"SupplyAlgRunData C",
       [&] {
         auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
         LONG handle = 0;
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
    EXPECT_EQ(c.call(), E_FAIL) << c.name;
    EXPECT_EQ(ErrorInfoText(), c.text) << c.name;
    EXPECT_EQ(warehouse_.RootNodes(), before) << c.name << " left a node behind";
  }
}

}  // namespace
