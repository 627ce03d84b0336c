// OctaneModel: the main road of the algorithm suite as a host walks it, in
// one program that links only the platform layer and includes only
// interfaces/ (docs/host-guide.md explains each step). It registers the
// servers, loads the calibration samples of an ASCII table through
// CoFileData, hands them to CoWarehouseData, builds a PLS model of octane
// with CoPLS::RunDW (mean-centred, 10 factors, leave-one-out), reads the
// cross-validated error per factor, saves the model through
// CoAlgLinkedModel, loads the file again through CoModel and predicts new
// samples with CoPLSPredict. It then checks the figures against the ones R
// pls computed from the same files (make_reference.R, reference.txt) and
// exits 1 when any differs.
//
//   OctaneModel <folder of the servers> <folder of this example> <work folder>
//
// The servers are registered in the class registry that PLATWIN_REGISTRY
// names (else the user's, ~/.config/platwin/registry.txt).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/HostSteps.h"
#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IFileData.h"
#include "interfaces/IModel.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

namespace {

using namespace hoststeps;

// ---- The road ------------------------------------------------------------------------------------

constexpr LONG kFactors = 10;

// Step 1 is the registration of the servers (RegisterServers), step 2 the
// load of a data file's tables through CoFileData (LoadTable), both in
// examples/support/HostSteps.h.

// What the run gave.
struct RunFigures {
  std::vector<double> press, rmsep;
  LONG best = 0;
};

// Steps 3 to 5: CoWarehouseData puts X and Y into the suite's warehouse and
// answers the handle of the run's options node; CoPLS::RunDW runs on it;
// the statistics table gives PRESS per factor (column 2, one row per
// factor), RMSEP = sqrt(PRESS / samples), and GetBestIForAllY the factor
// count the run chose. CoAlgLinkedModel then takes the run's model and
// saves it as a model file.
bool BuildModel(Table* x, Table* y, const std::string& modelFile, RunFigures* figures) {
  IForAlgRun* data = Create<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun, "CoWarehouseData");
  IDoPLS* pls = Create<IDoPLS>(CLSID_CoPLS, IID_IDoPLS, "CoPLS");
  IAlgLinkedModel* linked = Create<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel, "CoAlgLinkedModel");
  bool ok = data != nullptr && pls != nullptr && linked != nullptr;
  HRESULT hr = S_OK;

  // [in] arrays are passed by address (SAFEARRAY**) and stay the caller's.
  SAFEARRAY* none = nullptr;  // no class vector
  LONG handle = 0;
  if (ok && FAILED(hr = data->SupplyAlgRunData(&x->values, &y->values, &none, x->rows, x->cols, y->cols, &handle)))
    ok = Failed("SupplyAlgRunData", hr);
  SAFEARRAY* methods = SafeArrayCreateVector(VT_I4, 0, 0);  // no preprocessing
  TransformOpts transform{};
  if (ok && FAILED(hr = data->AddTransformOptions(&methods, &transform))) ok = Failed("AddTransformOptions", hr);
  SafeArrayDestroy(methods);

  ROptPLSstruct options{};
  options.eScalingChoice = MCENTER;
  options.lNumFactorsToExtract = kFactors;
  options.fModelingProb = 0.95f;
  options.eValidationChoice = CROSS;  // leave one out:
  options.lLeaveOutNum = 1;           // one sample per segment
  if (ok && FAILED(hr = pls->RunDW(handle, &options))) ok = Failed("CoPLS::RunDW", hr);

  // The statistics of the first (only) Y: 6 columns, one row per factor.
  LONG cols = 0, rows = 0;
  SAFEARRAY* stats = nullptr;
  if (ok && FAILED(hr = pls->GetResultMatrix(plsPerY_ESSY, 1, 0, &cols, &rows, &stats))) ok = Failed("ESSY", hr);
  const std::vector<float> table = TakeFloats(stats);
  for (LONG a = 0; ok && a < rows; ++a) {
    const double press = table[static_cast<size_t>(rows + a)];  // column 2
    figures->press.push_back(press);
    figures->rmsep.push_back(std::sqrt(press / x->rows));
  }
  SAFEARRAY* best = nullptr;
  if (ok && FAILED(hr = pls->GetBestIForAllY(&best))) ok = Failed("GetBestIForAllY", hr);
  const std::vector<float> bests = TakeFloats(best);
  if (ok && !bests.empty()) figures->best = static_cast<LONG>(bests[0]);

  ok = ok && SaveRunModel(linked, handle, modelFile);
  Release(linked);
  Release(pls);
  Release(data);
  return ok;
}

// Steps 6 and 7: CoModel loads the model file and answers a handle to the
// model; CoPLSPredict is initialised with it and predicts the new samples
// with the model's own factor count (0 asks for it).
bool Predict(const std::string& modelFile, Table* x, LONG* factors, std::vector<double>* predicted) {
  IUModel* loader = Create<IUModel>(CLSID_CoModel, IID_IUModel, "CoModel");
  IUPLSPredict* predictor = Create<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict, "CoPLSPredict");
  bool ok = loader != nullptr && predictor != nullptr;
  HRESULT hr = S_OK;
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;

  // A failing call, on purpose: a model file that is not there. The method
  // answers E_FAIL and leaves its reason as the thread's error information,
  // which GetErrorInfo hands over (and so clears). Every method of the
  // suite clears the error stack on entry, so the next call starts clean.
  if (ok) {
    BSTR missing = ToBstr(modelFile + ".missing");
    hr = loader->LoadFromFile(missing, &algorithm, &model);
    SysFreeString(missing);
    std::printf("loading a file that is not there: 0x%08X, \"%s\"\n", static_cast<unsigned>(hr),
                TakeErrorInfo().c_str());
  }

  BSTR name = ToBstr(modelFile);
  if (ok && FAILED(hr = loader->LoadFromFile(name, &algorithm, &model))) ok = Failed("CoModel::LoadFromFile", hr);
  SysFreeString(name);
  BSTR text = nullptr;
  if (ok && FAILED(hr = loader->GetInfo(miBestSettingLONG, 1, &text))) ok = Failed("GetInfo", hr);
  if (ok) *factors = std::stol(TakeBstr(text));
  if (ok && FAILED(hr = predictor->EZInitialize(model))) ok = Failed("EZInitialize", hr);
  if (ok && FAILED(hr = predictor->EZPredict(&x->values, x->cols, x->rows, 0.0f))) ok = Failed("EZPredict", hr);
  LONG cols = 0, rows = 0;
  SAFEARRAY* y = nullptr;
  if (ok && FAILED(hr = predictor->GetResultMatrix(plspredPerYPredictedY, 1, 0, &cols, &rows, &y)))
    ok = Failed("predicted Y", hr);
  for (float v : TakeFloats(y)) predicted->push_back(v);
  Release(predictor);
  Release(loader);
  return ok;
}

int Run(const std::string& bin, const std::string& here, const std::string& work) {
  const auto reference = ReadFigures(here + "/reference.txt", {"pred"});
  if (reference.count("rmsep") == 0 || reference.count("best") == 0) {
    std::fprintf(stderr, "OctaneModel: no reference figures in %s\n", here.c_str());
    return 1;
  }
  if (!RegisterServers(bin)) return 1;

  Table x, y;
  if (!LoadTable(here + "/octane50.txt", &x, &y)) return 1;
  std::printf("octane50.txt: %d samples, %d X variables, %d Y\n", x.rows, x.cols, y.cols);
  RunFigures run;
  const std::string modelFile = work + "/octane.mod";
  const bool built = BuildModel(&x, &y, modelFile, &run);
  SafeArrayDestroy(x.values);
  SafeArrayDestroy(y.values);
  if (!built) return 1;

  std::printf("factors  PRESS      RMSEP     R RMSEP\n");
  for (size_t a = 0; a < run.rmsep.size(); ++a)
    std::printf("%7zu  %-9.5g  %-8.5g  %.5g\n", a + 1, run.press[a], run.rmsep[a], reference.at("rmsep")[a]);
  std::printf("the run keeps %d factors (the F test on PRESS; R: %g)\n", run.best, reference.at("best")[0]);

  Table fresh;
  LONG factors = 0;
  std::vector<double> predicted;
  if (!LoadTable(here + "/octane10.txt", &fresh, nullptr)) return 1;
  const bool predictedOk = Predict(modelFile, &fresh, &factors, &predicted);
  SafeArrayDestroy(fresh.values);
  if (!predictedOk) return 1;
  const std::string key = "pred " + std::to_string(factors);
  if (reference.count(key) == 0) {
    std::fprintf(stderr, "OctaneModel: R has no predictions with %d factors\n", factors);
    return 1;
  }
  std::printf("%s, %d factors: sample, predicted octane, R\n", modelFile.c_str(), factors);
  for (size_t i = 0; i < predicted.size() && i < reference.at(key).size(); ++i)
    std::printf("  %2zu  %.4f  %.4f\n", i + 1, predicted[i], reference.at(key)[i]);

  // Single-precision sums against R's double precision: RMSEP to 1e-3,
  // predictions to 1e-4 of their value.
  const bool same = Agree("RMSEP", run.rmsep, reference.at("rmsep"), "R", 1e-3) && run.best == reference.at("best")[0] &&
                    Agree("predictions", predicted, reference.at(key), "R", 1e-4);
  std::printf(same ? "as R pls\n" : "NOT as R pls\n");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return hoststeps::ExampleMain(argc, argv, "OctaneModel", Run); }
