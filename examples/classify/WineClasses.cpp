// WineClasses: a classification host, in one program that links only the
// platform layer and includes only interfaces/ (docs/host-guide.md explains
// each step). It registers the servers, loads the training wines of an
// ASCII table through CoFileData (X and the cultivar as the class block),
// runs a PCA of the autoscaled X through CoPCA's IDoPCAEZ::RunEZ and reads
// each component's share of the variance and the scores, then trains a KNN
// classifier (CoKNN::RunDW with the class column) with an integer class
// vector, reads its leave-one-out misses per K and the K it chose, saves the
// model through CoAlgLinkedModel, loads the file again through CoModel and
// classifies the held-out wines with CoKNNPredict. It checks the figures
// against the ones numpy and scikit-learn computed from the same files
// (make_reference.py, reference.txt) and exits 1 when any differs.
//
//   WineClasses <folder of the servers> <folder of this example> <work folder>
//
// The servers are registered in the class registry that PLATWIN_REGISTRY
// names (else the user's, ~/.config/platwin/registry.txt).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../support/HostSteps.h"
#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoKNN.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IKNNPredict.h"
#include "interfaces/IModel.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"

namespace {

using namespace hoststeps;

constexpr LONG kComponents = 5;
constexpr LONG kMaxNeighbours = 10;

// Gives X (and a class vector, or none) to a new CoWarehouseData with an
// empty preprocessing recipe; *handle is the run's options node. The object
// is returned (the data stay in the warehouse while it lives).
IForAlgRun* SupplyRunData(SAFEARRAY* x, LONG cols, LONG rows, SAFEARRAY* classes, LONG* handle) {
  IForAlgRun* data = Create<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun, "CoWarehouseData");
  if (data == nullptr) return nullptr;
  SAFEARRAY* none = nullptr;  // no Y block
  HRESULT hr = data->SupplyAlgRunData(&x, &none, &classes, rows, cols, 0, handle);
  bool ok = SUCCEEDED(hr) || Failed("SupplyAlgRunData", hr);
  SAFEARRAY* methods = SafeArrayCreateVector(VT_I4, 0, 0);  // no preprocessing
  TransformOpts transform{};
  if (ok && FAILED(hr = data->AddTransformOptions(&methods, &transform))) ok = Failed("AddTransformOptions", hr);
  SafeArrayDestroy(methods);
  if (!ok) Release(data);
  return data;
}

// A float array's values as whole numbers in a new VT_I4 array: a host's
// class numbers may cross as any numeric element type.
SAFEARRAY* IntegerClasses(SAFEARRAY* classes, LONG count) {
  SAFEARRAY* out = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(count));
  float* from = nullptr;
  LONG* to = nullptr;
  if (out == nullptr || FAILED(SafeArrayAccessData(classes, reinterpret_cast<void**>(&from)))) return out;
  if (SUCCEEDED(SafeArrayAccessData(out, reinterpret_cast<void**>(&to)))) {
    for (LONG i = 0; i < count; ++i) to[i] = static_cast<LONG>(std::lround(from[i]));
    SafeArrayUnaccessData(out);
  }
  SafeArrayUnaccessData(classes);
  return out;
}

// What the PCA gave: the percent of variance per component, and the
// scores of the first two components (one value per sample).
struct PcaFigures {
  std::vector<double> percent, score1, score2;
};

// PCA runs on the warehouse through IDoPCAEZ::RunEZ (IDoPCA::RunDW answers
// E_NOTIMPL; IDoPCA::Run takes arrays). Autoscaled, 5 components, no
// validation, no rotation.
bool RunPca(const Table& x, PcaFigures* figures) {
  LONG handle = 0;
  IForAlgRun* data = SupplyRunData(x.values, x.cols, x.rows, nullptr, &handle);
  IDoPCAEZ* pca = Create<IDoPCAEZ>(CLSID_CoPCA, IID_IDoPCAEZ, "CoPCA");
  bool ok = data != nullptr && pca != nullptr;
  HRESULT hr = S_OK;
  ROptPCAstruct options{};
  options.eScalingChoice = AUTOSCALE;
  options.lNumFactorsToExtract = kComponents;
  options.fModelingProb = 0.95f;
  options.eValidationChoice = NOVAL;
  options.eRotationChoice = NOROT;
  if (ok && FAILED(hr = pca->RunEZ(handle, &options))) ok = Failed("CoPCA::RunEZ", hr);

  // pcaEigenvalues: 3 columns (eigenvalue, percent, cumulative percent),
  // one row per component; pcaScores: one column per component, one row
  // per sample.
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  if (ok && FAILED(hr = pca->GetResultMatrix(pcaEigenvalues, kComponents, &cols, &rows, &sa)))
    ok = Failed("pcaEigenvalues", hr);
  const std::vector<float> eigen = TakeFloats(sa);
  for (LONG a = 0; ok && a < rows; ++a) figures->percent.push_back(eigen[static_cast<size_t>(rows + a)]);
  sa = nullptr;
  if (ok && FAILED(hr = pca->GetResultMatrix(pcaScores, kComponents, &cols, &rows, &sa))) ok = Failed("pcaScores", hr);
  const std::vector<float> scores = TakeFloats(sa);
  for (LONG s = 0; ok && cols >= 2 && s < rows; ++s) {
    figures->score1.push_back(scores[static_cast<size_t>(s)]);
    figures->score2.push_back(scores[static_cast<size_t>(rows + s)]);
  }
  Release(pca);
  Release(data);
  return ok;
}

// What the KNN run gave.
struct KnnFigures {
  std::vector<double> misses;
  LONG bestK = 0;
};

// KNN runs on the warehouse with the class column: RunDW(handle, 1, ...)
// reads the first column of the class block as each sample's class.
// Autoscaled, K = 1..10. CoAlgLinkedModel then takes the run's model (its
// X and chosen K) and saves it.
bool TrainKnn(const Table& x, const Table& c, const std::string& modelFile, KnnFigures* figures) {
  SAFEARRAY* classes = IntegerClasses(c.values, c.rows);
  LONG handle = 0;
  IForAlgRun* data = SupplyRunData(x.values, x.cols, x.rows, classes, &handle);
  SafeArrayDestroy(classes);  // an [in] array stays ours; the server copied it
  IDoKNN* knn = Create<IDoKNN>(CLSID_CoKNN, IID_IDoKNN, "CoKNN");
  IAlgLinkedModel* linked = Create<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel, "CoAlgLinkedModel");
  bool ok = data != nullptr && knn != nullptr && linked != nullptr;
  HRESULT hr = S_OK;
  ROptKNNstruct options{};
  options.eScalingChoice = AUTOSCALE;
  options.lMaxNeighbors = kMaxNeighbours;
  if (ok && FAILED(hr = knn->RunDW(handle, 1, &options))) ok = Failed("CoKNN::RunDW", hr);

  // knnMisses: one column, one row per K.
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  if (ok && FAILED(hr = knn->GetResultMatrix(knnMisses, 0, &cols, &rows, &sa))) ok = Failed("knnMisses", hr);
  for (float v : TakeFloats(sa)) figures->misses.push_back(v);
  if (ok && FAILED(hr = knn->GetBestK(&figures->bestK))) ok = Failed("GetBestK", hr);

  ok = ok && SaveRunModel(linked, handle, modelFile);
  Release(linked);
  Release(knn);
  Release(data);
  return ok;
}

// CoModel loads the model file and answers its handle; CoKNNPredict is
// bound to it (EZInitialize) and classifies the new samples with the
// model's K (0 asks for it).
bool Classify(const std::string& modelFile, Table* x, std::vector<double>* predicted) {
  IUModel* loader = Create<IUModel>(CLSID_CoModel, IID_IUModel, "CoModel");
  IUKNNPredict* predictor = Create<IUKNNPredict>(CLSID_CoKNNPredict, IID_IUKNNPredict, "CoKNNPredict");
  bool ok = loader != nullptr && predictor != nullptr;
  HRESULT hr = S_OK;
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  BSTR name = ToBstr(modelFile);
  if (ok && FAILED(hr = loader->LoadFromFile(name, &algorithm, &model))) ok = Failed("CoModel::LoadFromFile", hr);
  SysFreeString(name);
  if (ok && algorithm != IDKNN) ok = Failed("CoModel::LoadFromFile (not a KNN model)", E_FAIL);
  // The array road carries no variable names: the model answers what it
  // holds for its first X variable's name.
  BSTR text = nullptr;
  if (ok && FAILED(hr = loader->GetInfo(miXVarNameBSTR, 1, &text))) ok = Failed("GetInfo (miXVarNameBSTR)", hr);
  if (ok) std::printf("the model's name of X variable 1: \"%s\"\n", TakeBstr(text).c_str());
  if (ok && FAILED(hr = predictor->EZInitialize(model))) ok = Failed("EZInitialize", hr);
  if (ok && FAILED(hr = predictor->EZPredict(&x->values, x->cols, x->rows, 0.95f))) ok = Failed("EZPredict", hr);
  LONG cols = 0, rows = 0;
  SAFEARRAY* classes = nullptr;
  if (ok && FAILED(hr = predictor->GetResultMatrix(knnpredClassPredicted, 0, &cols, &rows, &classes)))
    ok = Failed("knnpredClassPredicted", hr);
  for (float v : TakeFloats(classes)) predicted->push_back(v);
  Release(predictor);
  Release(loader);
  return ok;
}

// The values with the sign that makes them agree best with the reference's
// (a component's sign is arbitrary).
std::vector<double> SignedAs(std::vector<double> ours, const std::vector<double>& reference) {
  double dot = 0;
  for (size_t i = 0; i < ours.size() && i < reference.size(); ++i) dot += ours[i] * reference[i];
  if (dot < 0)
    for (double& v : ours) v = -v;
  return ours;
}

std::string Joined(const std::vector<double>& values) {
  std::string out;
  for (double v : values) out += (out.empty() ? "" : " ") + std::to_string(static_cast<long>(std::lround(v)));
  return out;
}

int Run(const std::string& bin, const std::string& here, const std::string& work) {
  const auto reference = ReadFigures(here + "/reference.txt");
  for (const char* key : {"percent", "score1", "score2", "misses", "bestk", "predicted"}) {
    if (reference.count(key) == 0) {
      std::fprintf(stderr, "WineClasses: no \"%s\" in %s/reference.txt\n", key, here.c_str());
      return 1;
    }
  }
  if (!RegisterServers(bin)) return 1;

  Table x, c;
  if (!LoadTable(here + "/wine_train.txt", &x, nullptr, &c)) return 1;
  std::printf("wine_train.txt: %d samples, %d X variables, %d class column\n", x.rows, x.cols, c.cols);
  PcaFigures pca;
  KnnFigures knn;
  const std::string modelFile = work + "/wine_knn.mod";
  const bool built = RunPca(x, &pca) && TrainKnn(x, c, modelFile, &knn);
  SafeArrayDestroy(x.values);
  SafeArrayDestroy(c.values);
  if (!built) return 1;

  std::printf("component  percent   numpy\n");
  for (size_t a = 0; a < pca.percent.size(); ++a)
    std::printf("%9zu  %-8.4f  %.4f\n", a + 1, pca.percent[a], reference.at("percent")[a]);
  std::printf("misses for K = 1..%d: %s (numpy: %s)\n", kMaxNeighbours, Joined(knn.misses).c_str(),
              Joined(reference.at("misses")).c_str());
  std::printf("the run keeps K = %d (numpy: %g)\n", knn.bestK, reference.at("bestk")[0]);

  Table fresh, truth;
  std::vector<double> predicted;
  if (!LoadTable(here + "/wine_test.txt", &fresh, nullptr, &truth)) return 1;
  const bool classified = Classify(modelFile, &fresh, &predicted);
  const std::vector<float> actual = TakeFloats(truth.values);
  SafeArrayDestroy(fresh.values);
  if (!classified) return 1;
  size_t right = 0;
  for (size_t i = 0; i < predicted.size() && i < actual.size(); ++i) right += predicted[i] == actual[i];
  std::printf("wine_test.txt: %zu of %zu held-out wines in their own cultivar\n", right, actual.size());

  // Single-precision sums against numpy's double precision.
  const bool same = Agree("percent", pca.percent, reference.at("percent"), "numpy", 1e-4) &&
                    Agree("score1", SignedAs(pca.score1, reference.at("score1")), reference.at("score1"), "numpy",
                          1e-4, true) &&
                    Agree("score2", SignedAs(pca.score2, reference.at("score2")), reference.at("score2"), "numpy",
                          1e-4, true) &&
                    Agree("misses", knn.misses, reference.at("misses"), "numpy", 0) &&
                    knn.bestK == reference.at("bestk")[0] &&
                    Agree("predicted", predicted, reference.at("predicted"), "numpy", 0);
  std::printf(same ? "as numpy and scikit-learn\n" : "NOT as numpy and scikit-learn\n");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return hoststeps::ExampleMain(argc, argv, "WineClasses", Run); }
