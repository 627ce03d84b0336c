// Every run on one handle applies what the host stored on it, as an outside
// host meets it (this program links only the platform layer and includes
// only interfaces/): CoWarehouseData holds the data with a recipe (SNV; MSC
// with its ideal spectrum; alignment to anchors), and every run class that
// takes an options record runs on that one handle in turn, each with a record.
// The first run replaces the data object's options on the node with its own;
// each later run must still apply the recipe, so its X and results are those of
// the same run alone on a fresh handle, and its X is the recipe's X. The
// transform service after any of them transforms as on a fresh handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IDoALS.h"
#include "interfaces/IDoCLS.h"
#include "interfaces/IDoHCA.h"
#include "interfaces/IDoKNN.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IDoSIMCA.h"
#include "interfaces/IDoSMCR.h"
#include "interfaces/IDoTransform.h"
#include "interfaces/IPLSDA.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
using namespace testsupport;

namespace {

constexpr LONG kVars = 16;
constexpr LONG kSamples = 24;

// Two positive bands mixed in amounts that differ by class (three classes
// of eight samples), with a per-sample offset and slope (what SNV and MSC
// remove) and a small ripple, column after column.
struct Mixtures {
  std::vector<float> x, y, classes, ideal;
};

const Mixtures& Data() {
  static const Mixtures d = [] {
    Mixtures m;
    auto band = [](double centre, LONG v) { return std::exp(-0.5 * std::pow((v - centre) / 2.5, 2)); };
    std::vector<double> a(kSamples), b(kSamples);
    for (LONG s = 0; s < kSamples; ++s) {
      const LONG cls = s % 3;
      a[s] = 1.0 + 0.6 * cls + 0.05 * (s % 5);
      b[s] = 2.0 - 0.5 * cls + 0.07 * (s % 4);
      m.classes.push_back(static_cast<float>(cls + 1));
    }
    m.x.resize(static_cast<size_t>(kVars * kSamples));
    for (LONG v = 0; v < kVars; ++v)
      for (LONG s = 0; s < kSamples; ++s)
        m.x[static_cast<size_t>(v * kSamples + s)] =
            static_cast<float>(a[s] * band(4.0, v) + b[s] * band(11.0, v) + 0.1 * (s % 7) + 0.01 * s * v +
                               0.003 * std::sin(1.7 * v + 0.3 * s));
    for (LONG s = 0; s < kSamples; ++s) m.y.push_back(static_cast<float>(a[s]));
    for (LONG s = 0; s < kSamples; ++s) m.y.push_back(static_cast<float>(b[s]));
    for (LONG v = 0; v < kVars; ++v) m.ideal.push_back(static_cast<float>(1.3 * band(4.0, v) + 1.5 * band(11.0, v)));
    return m;
  }();
  return d;
}

// Standard normal variate of each sample (row), the deviation with n - 1:
// what the SNV recipe must give, computed here in double.
std::vector<float> SnvOf(const std::vector<float>& x) {
  std::vector<float> out(x.size());
  for (LONG s = 0; s < kSamples; ++s) {
    double mean = 0.0, ss = 0.0;
    for (LONG v = 0; v < kVars; ++v) mean += x[static_cast<size_t>(v * kSamples + s)];
    mean /= kVars;
    for (LONG v = 0; v < kVars; ++v) ss += std::pow(x[static_cast<size_t>(v * kSamples + s)] - mean, 2);
    const double sd = std::sqrt(ss / (kVars - 1));
    for (LONG v = 0; v < kVars; ++v)
      out[static_cast<size_t>(v * kSamples + s)] =
          static_cast<float>((x[static_cast<size_t>(v * kSamples + s)] - mean) / sd);
  }
  return out;
}

// A recipe a host stores on the data object.
struct Recipe {
  const char* name;
  TransformMethods method;
  bool mscIdeal;    // the MSC ideal spectrum given as a helper item
  bool alignHelps;  // the profile and anchors to align to, and each sample's
                    // anchors
};

// The data object with its recipe; the handle is its options node.
DataHandle MakeHandle(const Recipe& recipe) {
  const Mixtures& d = Data();
  DataHandle h = SupplyRunData(d.x, d.y, &d.classes, kSamples, kVars, 2);
  if (h.node == 0) return h;
  SAFEARRAY* methods = SafeArrayCreateVector(VT_I4, 0, 1);
  LONG index = 0;
  LONG code = recipe.method;
  SafeArrayPutElement(methods, &index, &code);
  TransformOpts options{};
  const HRESULT hr = h.data->AddTransformOptions(&methods, &options);
  SafeArrayDestroy(methods);
  if (hr != S_OK) return DataHandle{};
  if (recipe.mscIdeal) {
    SafeArrayPtr ideal = FloatArray(d.ideal);
    SAFEARRAY* is = ideal.get();
    SAFEARRAY* none = nullptr;
    if (h.data->AddCommonHelpers(&is, &none, &none) != S_OK) return DataHandle{};
  }
  if (recipe.alignHelps) {
    // The bands' centres are the anchors; every other sample has them one
    // variable later.
    std::vector<float> sampleAnchors(static_cast<size_t>(2 * kSamples));
    for (LONG s = 0; s < kSamples; ++s) {
      sampleAnchors[static_cast<size_t>(s)] = static_cast<float>(5 + s % 2);
      sampleAnchors[static_cast<size_t>(kSamples + s)] = static_cast<float>(12 + s % 2);
    }
    SafeArrayPtr profile = FloatArray(d.ideal), target = FloatArray({5.0f, 12.0f}), anchors = FloatArray(sampleAnchors);
    SAFEARRAY* ps = profile.get();
    SAFEARRAY* ts = target.get();
    SAFEARRAY* as = anchors.get();
    if (h.data->AddAlignHelpers(&ps, &ts, &as, 2) != S_OK) return DataHandle{};
  }
  return h;
}

// What one run gave: its answer, the X it used (empty for a class that
// hands none out) and the tables compared.
struct RunResult {
  HRESULT hr = E_FAIL;
  std::string error;
  ResultTable x;
  std::vector<ResultTable> tables;
};

// One run class: it runs on a handle with a record and reads its tables.
struct RunClass {
  const char* name;
  std::function<RunResult(LONG handle)> run;
};

// The run's answer and error text, and what read(object, &result) reads
// of a run that succeeded.
template <class Interface, class Read>
RunResult Reading(const HandleRun<Interface>& run, Read&& read) {
  RunResult r;
  r.hr = run.hr;
  r.error = ErrorInfoText();
  if (r.hr == S_OK) read(run.object.get(), &r);
  return r;
}

std::vector<RunClass> RunClasses() {
  return {
      {"CoPLS",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, RegressionRecord<ROptPLSstruct>(MCENTER, 4, CROSS, 1)),
                        [](IDoPLS* o, RunResult* r) {
                          r->x = ResultMatrix(o, plsAlgRunX, 1, 0);
                          for (PLSResult which : {plsPerY_ESSY, plsPerY_YFit, plsPerY_RegressionVector})
                            for (LONG y : {1, 2}) r->tables.push_back(ResultMatrix(o, which, y, 3));
                        });
       }},
      {"CoPCR",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, RegressionRecord<ROptPCRstruct>(AUTOSCALE, 4, STEP, 4)),
                        [](IDoPCR* o, RunResult* r) {
                          r->x = ResultMatrix(o, pcrAlgRunX, 1, 0);
                          for (PCRResult which : {pcrPerY_Eigenvalues, pcrPerY_ESSY, pcrPerY_YFit})
                            r->tables.push_back(ResultMatrix(o, which, 2, 3));
                        });
       }},
      {"CoPCA (RunEZ)",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, PcaRecord(MCENTER, 4)), [](IDoPCAEZ* o, RunResult* r) {
           r->x = ResultMatrix(o, pcaAlgRunX, 0);
           for (PCAResult which : {pcaEigenvalues, pcaScores}) r->tables.push_back(ResultMatrix(o, which, 4));
         });
       }},
      {"CoCLS",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, ClsRecord(CROSS, 1)), [](IDoCLS* o, RunResult* r) {
           r->x = ResultMatrix(o, clsAlgRunX, 1, 0);
           for (CLSResult which : {clsKhat, clsErrors, clsModelResiduals})
             r->tables.push_back(ResultMatrix(o, which, 1, 0));
         });
       }},
      {"CoPLSDA",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, RegressionRecord<ROptPLSDAstruct>(MCENTER, 4, CROSS, 1)),
                        [](IPLSDA* o, RunResult* r) {
                          r->x = ResultMatrix(o, plsdaAlgRunX, 1, 0);
                          for (LONG cls : {1, 2, 3})
                            for (PLSDAResult which : {plsdaPerC_ESSY, plsdaPerC_YFit})
                              r->tables.push_back(ResultMatrix(o, which, cls, 3));
                        });
       }},
      {"CoKNN",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, KnnRecord(AUTOSCALE, 5)), [](IDoKNN* o, RunResult* r) {
           r->x = ResultMatrix(o, knnAlgRunX, 0);
           for (KNNResult which : {knnMisses, knnVotesWithClassValues, knnPreprocessedX})
             r->tables.push_back(ResultMatrix(o, which, 3));
         });
       }},
      {"CoSIMCA",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, SimcaRecord(MCENTER, 2)), [](IDoSIMCA* o, RunResult* r) {
           r->x = ResultMatrix(o, simcaAlgRunX, 1, nullptr);
           for (SIMCAResult which : {simcaClassDistances, simcaClassDistanceCutoffs, simcaPerClassEigenvalues})
             r->tables.push_back(ResultMatrix(o, which, 1, nullptr));
         });
       }},
      {"CoHCA",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, HcaRecord()), [](IDoHCA* o, RunResult* r) {
           // The dendrogram: the largest distance, then each merge's
           // record as four numbers.
           ResultTable t;
           float largest = 0.0f;
           LONG merges = 0;
           SAFEARRAY* sa = nullptr;
           t.hr = o->GetClusterDataSA(&largest, &merges, &sa);
           t.values.push_back(largest);
           if (sa != nullptr) {
             void* records = nullptr;
             SafeArrayAccessData(sa, &records);
             for (LONG i = 0; i < merges; ++i) {
               const CLUSTER_INFO& m = static_cast<const CLUSTER_INFO*>(records)[i];
               t.values.insert(t.values.end(), {static_cast<float>(m.idxHi), static_cast<float>(m.idxLo),
                                                static_cast<float>(m.nSamps), m.mrDist});
             }
             SafeArrayUnaccessData(sa);
             SafeArrayDestroy(sa);
           }
           t.rows = merges;
           r->tables.push_back(t);
         });
       }},
      {"CoSMCR",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, SmcrRecord()), [](IDoSMCR* o, RunResult* r) {
           for (SMCRResult which : {smcrEigenvalues, smcrScores, smcrLoadings})
             r->tables.push_back(ResultMatrix(o, which, 1, 0));
         });
       }},
      {"CoALS",
       [](LONG handle) {
         return Reading(RunOnHandle(handle, AlsRecord()), [](IDoALS* o, RunResult* r) {
           for (ALSResult which : {alsEigenvalues, alsScores, alsXReconstructed})
             r->tables.push_back(ResultMatrix(o, which, 0));
         });
       }},
  };
}

// Two runs' tables are the same, value for value.
void ExpectSameTables(const RunResult& got, const RunResult& alone) {
  auto same = [](const ResultTable& a, const ResultTable& b, const std::string& what) {
    EXPECT_EQ(a.hr, b.hr) << what;
    EXPECT_EQ(a.cols, b.cols) << what;
    EXPECT_EQ(a.rows, b.rows) << what;
    ASSERT_EQ(a.values.size(), b.values.size()) << what;
    for (size_t i = 0; i < a.values.size(); ++i) {
      if (std::isnan(a.values[i]) && std::isnan(b.values[i])) continue;
      ASSERT_EQ(a.values[i], b.values[i]) << what << ", value " << i + 1;
    }
  };
  same(got.x, alone.x, "the alg-run X");
  ASSERT_EQ(got.tables.size(), alone.tables.size());
  for (size_t t = 0; t < got.tables.size(); ++t) {
    EXPECT_EQ(got.tables[t].hr, S_OK) << "table " << t + 1;
    same(got.tables[t], alone.tables[t], "table " + std::to_string(t + 1));
  }
}

class HostRecipeOnEveryRun : public RegisteredServersTest, public ::testing::WithParamInterface<Recipe> {};

TEST_P(HostRecipeOnEveryRun, EveryRunClassOnOneHandleAppliesTheRecipeAsAloneOnAFreshHandle) {
  const Recipe& recipe = GetParam();
  const DataHandle shared = MakeHandle(recipe);
  ASSERT_NE(shared.node, 0) << ErrorInfoText();
  const std::vector<float> snv = SnvOf(Data().x);
  for (const RunClass& runClass : RunClasses()) {
    SCOPED_TRACE(runClass.name);
    const RunResult inTurn = runClass.run(shared.node);
    ASSERT_EQ(inTurn.hr, S_OK) << inTurn.error;
    const DataHandle fresh = MakeHandle(recipe);
    ASSERT_NE(fresh.node, 0) << ErrorInfoText();
    const RunResult alone = runClass.run(fresh.node);
    ASSERT_EQ(alone.hr, S_OK) << alone.error;
    ExpectSameTables(inTurn, alone);
    if (inTurn.x.values.empty()) continue;
    // The X the run used is the recipe's, not the raw X.
    ASSERT_EQ(inTurn.x.cols, kVars);
    ASSERT_EQ(inTurn.x.rows, kSamples);
    const std::vector<float>& raw = Data().x;
    double fromRaw = 0.0;
    for (size_t i = 0; i < raw.size(); ++i) fromRaw = std::max(fromRaw, std::fabs(double{inTurn.x.values[i]} - raw[i]));
    EXPECT_GT(fromRaw, 0.1) << "the run used the raw X";
    if (recipe.method == tmSNV) {
      for (size_t i = 0; i < snv.size(); ++i) ASSERT_NEAR(inTurn.x.values[i], snv[i], 2e-5) << "value " << i + 1;
    }
  }
}

// A run without a record on the node an earlier run of its class left keeps
// the recipe too.
TEST_P(HostRecipeOnEveryRun, ARunWithoutARecordAfterOneWithARecordKeepsTheRecipe) {
  const DataHandle h = MakeHandle(GetParam());
  ASSERT_NE(h.node, 0) << ErrorInfoText();
  const RunClass pls = RunClasses().front();
  const RunResult first = pls.run(h.node);
  ASSERT_EQ(first.hr, S_OK) << first.error;
  auto again = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->RunDW(h.node, nullptr), S_OK) << ErrorInfoText();
  const ResultTable x = ResultMatrix(again.get(), plsAlgRunX, 1, 0);
  EXPECT_EQ(x.values, first.x.values);
}

// The transform service's X of a handle: its answer, error text and table.
RunResult TransformOn(LONG handle) {
  const auto run = [&](IDoTransform* o) { return o->RunDW(handle); };
  return Reading(CreateAndRun<IDoTransform>(CLSID_CoTransform, IID_IDoTransform, run),
                 [](IDoTransform* o, RunResult* r) { r->x = ResultMatrix(o, trnsfmXData); });
}

// The transform service after a run of any class on the handle transforms
// by the host's recipe as on a handle no run has served, to the bit.
TEST_P(HostRecipeOnEveryRun, TheTransformAfterEveryRunClassGivesTheXOfAFreshHandle) {
  const Recipe& recipe = GetParam();
  const DataHandle fresh = MakeHandle(recipe);
  ASSERT_NE(fresh.node, 0) << ErrorInfoText();
  const RunResult alone = TransformOn(fresh.node);
  ASSERT_EQ(alone.hr, S_OK) << alone.error;
  ASSERT_EQ(alone.x.cols, kVars);
  ASSERT_EQ(alone.x.rows, kSamples);
  for (const RunClass& runClass : RunClasses()) {
    SCOPED_TRACE(runClass.name);
    const DataHandle used = MakeHandle(recipe);
    ASSERT_NE(used.node, 0) << ErrorInfoText();
    const RunResult run = runClass.run(used.node);
    ASSERT_EQ(run.hr, S_OK) << run.error;
    const RunResult after = TransformOn(used.node);
    ASSERT_EQ(after.hr, S_OK) << after.error;
    ExpectSameTables(after, alone);
  }
}

// A run without a record takes the options its own class left on the node;
// another class's options are no record for it, and it is refused.
TEST_P(HostRecipeOnEveryRun, ARunWithoutARecordOnAnotherClasssOptionsIsRefused) {
  const DataHandle h = MakeHandle(GetParam());
  ASSERT_NE(h.node, 0) << ErrorInfoText();
  const RunResult pls = RunClasses().front().run(h.node);
  ASSERT_EQ(pls.hr, S_OK) << pls.error;
  auto pcr = CreateObject<IDoPCR>(CLSID_CoPCR, IID_IDoPCR);
  ASSERT_NE(pcr, nullptr);
  EXPECT_EQ(pcr->RunDW(h.node, nullptr), E_FAIL);
  EXPECT_NE(ErrorInfoText().find("Did not find the alg run options."), std::string::npos) << ErrorInfoText();
}

INSTANTIATE_TEST_SUITE_P(Recipes, HostRecipeOnEveryRun,
                         ::testing::Values(Recipe{"SNV", tmSNV, false, false},
                                           Recipe{"MSCWithItsIdeal", tmMSC, true, false},
                                           Recipe{"AlignToAnchors", tmAlign, false, true}),
                         [](const ::testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

}  // namespace
