// The algorithm suite's main road as an outside host walks it (this program
// links only the platform layer and includes only interfaces/): CoFileData
// writes and loads the gasoline samples as ASCII files, CoWarehouseData
// puts the first 50 into the suite's warehouse, CoPLS builds the PLS model
// of octane (mean-centred, 10 factors, leave-one-out), whose cross-validated
// errors and regression vectors equal R pls on the same samples;
// CoAlgLinkedModel takes the run's model, follows the run's best factor
// count and saves it as a model file; a fresh process (a child of this
// test) loads the file with CoModel and predicts the other 10 samples with
// CoPLSPredict as R pls predict does (tests/data/host/
// make_main_road_reference.R and its output).
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
#include "tests/support/PlatformTestSupport.h"

using namespace testsupport;

namespace {

constexpr LONG kVars = 401;
constexpr LONG kCal = 50;
constexpr LONG kNew = 10;
constexpr LONG kFactors = 10;

// ---- Data and references -------------------------------------------------------------------

// The gasoline set as exported from R's pls package: octane and 401 spectra.
struct Gasoline {
  std::vector<std::string> wavelengths;
  std::vector<float> octane;
  std::vector<std::vector<float>> spectra;  // per sample
};

const Gasoline& Data() {
  static const Gasoline data = [] {
    Gasoline g;
    std::ifstream in(TestDataFolder() + "/core/gasoline.csv");
    std::string line;
    std::getline(in, line);
    std::stringstream header(line);
    std::string cell;
    std::getline(header, cell, ',');  // "octane"
    while (std::getline(header, cell, ',')) g.wavelengths.push_back(cell.substr(1, cell.size() - 2));
    while (std::getline(in, line)) {
      std::stringstream row(line);
      std::getline(row, cell, ',');
      g.octane.push_back(std::stof(cell));
      std::vector<float> spectrum;
      while (std::getline(row, cell, ',')) spectrum.push_back(std::stof(cell));
      g.spectra.push_back(spectrum);
    }
    return g;
  }();
  return data;
}

// The values of main_road_reference.txt by key ("press", "coef 3", ...).
const std::map<std::string, std::vector<double>>& Reference() {
  static const std::map<std::string, std::vector<double>> values = [] {
    std::map<std::string, std::vector<double>> v;
    std::ifstream in(TestDataFolder() + "/host/main_road_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::stringstream s(line);
      std::string key, part;
      s >> key;
      if (key == "coef" || key == "pred") {
        s >> part;
        key += " " + part;
      }
      double x = 0;
      while (s >> x) v[key].push_back(x);
    }
    return v;
  }();
  return values;
}

// ---- Arrays --------------------------------------------------------------------------------

SafeArrayPtr FloatArray(const std::vector<float>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(float));
  SafeArrayUnaccessData(sa);
  return SafeArrayPtr(sa);
}

std::vector<float> Floats(SAFEARRAY* sa) {
  std::vector<float> out;
  if (sa == nullptr) return out;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(sa, 1, &low);
  SafeArrayGetUBound(sa, 1, &high);
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  const auto* f = static_cast<const float*>(data);
  out.assign(f, f + (high - low + 1));
  SafeArrayUnaccessData(sa);
  return out;
}

SafeArrayPtr NameArray(const std::vector<std::string>& names) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
    const std::u16string wide = Wide(names[static_cast<size_t>(i)]);
    BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    SafeArrayPutElement(sa, &i, b);
    SysFreeString(b);
  }
  return SafeArrayPtr(sa);
}

// Samples [first, first + count) as a column-major table: X (variables by
// samples) or the octane (1 by samples).
std::vector<float> XOf(LONG first, LONG count) {
  std::vector<float> x(static_cast<size_t>(kVars * count));
  for (LONG c = 0; c < kVars; ++c)
    for (LONG r = 0; r < count; ++r) x[static_cast<size_t>(c * count + r)] = Data().spectra[first + r][c];
  return x;
}
std::vector<float> OctaneOf(LONG first, LONG count) {
  return std::vector<float>(Data().octane.begin() + first, Data().octane.begin() + first + count);
}

// Writes samples [first, first + count) with their names as an ASCII file
// through IUFileDataOut.
void WriteSamples(const std::string& path, LONG first, LONG count) {
  auto out = CreateObject<IUFileDataOut>(CLSID_CoFileData, IID_IUFileDataOut);
  ASSERT_NE(out, nullptr);
  SafeArrayPtr x = FloatArray(XOf(first, count));
  SafeArrayPtr y = FloatArray(OctaneOf(first, count));
  SAFEARRAY* xs = x.get();
  SAFEARRAY* ys = y.get();
  ASSERT_EQ(out->SetData(fiXVAR_DATA, kVars, count, &xs), S_OK) << ErrorInfoText();
  ASSERT_EQ(out->SetData(fiYVAR_DATA, 1, count, &ys), S_OK) << ErrorInfoText();
  std::vector<std::string> samples;
  for (LONG r = 0; r < count; ++r) samples.push_back("gasoline " + std::to_string(first + r + 1));
  SafeArrayPtr xn = NameArray(Data().wavelengths), yn = NameArray({"octane"}), sn = NameArray(samples);
  SAFEARRAY* xns = xn.get();
  SAFEARRAY* yns = yn.get();
  SAFEARRAY* sns = sn.get();
  ASSERT_EQ(out->SetNames(fiXVAR_NAMES, &xns), S_OK) << ErrorInfoText();
  ASSERT_EQ(out->SetNames(fiYVAR_NAMES, &yns), S_OK) << ErrorInfoText();
  ASSERT_EQ(out->SetNames(fiSAMP_NAMES, &sns), S_OK) << ErrorInfoText();
  Bstr name(Wide(path));
  ASSERT_EQ(out->Save(name.get(), ftASCII), S_OK) << ErrorInfoText();
}

struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = 0, rows = 0;
  std::vector<float> values;
};

Table Result(IDoPLS* pls, PLSResult which, LONG bestI) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = pls->GetResultMatrix(which, 1, bestI, &t.cols, &t.rows, &sa);
  t.values = Floats(sa);
  if (sa != nullptr) SafeArrayDestroy(sa);
  return t;
}

void ExpectNear(const std::vector<float>& got, const std::vector<double>& want, double relative, double absolute,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], relative * std::fabs(want[i]) + absolute) << what << " [" << i << "]";
}

// The environment of the prediction child: the model, the data file and the
// file for its answers.
constexpr const char* kChildModel = "VELMARIN_MAIN_ROAD_MODEL";
constexpr const char* kChildData = "VELMARIN_MAIN_ROAD_DATA";
constexpr const char* kChildOut = "VELMARIN_MAIN_ROAD_OUT";

// Runs the prediction child on the model and data files; its answers, one
// line per factor count asked ("<k> <ten predictions>", k = 0 for the
// model's own count), or "" when it failed.
std::string PredictInAFreshProcess(const std::string& model, const std::string& data, const std::string& out) {
  if (!RunSelfInFreshProcess("HostMainRoadChild.PredictsWithTheSavedModel",
                             {std::string(kChildModel) + "=" + model, std::string(kChildData) + "=" + data,
                              std::string(kChildOut) + "=" + out}))
    return "";
  return ReadFile(out);
}

// The answers of the child by factor count.
std::map<LONG, std::vector<float>> ParseAnswers(const std::string& text) {
  std::map<LONG, std::vector<float>> out;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    LONG k = 0;
    s >> k;
    float v = 0;
    while (s >> v) out[k].push_back(v);
  }
  return out;
}

class HostMainRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registered_ = RunRegistrationTool(LibraryPath("Storvik")) && RunRegistrationTool(LibraryPath("TqenUS")) &&
                  RunRegistrationTool(LibraryPath("Calvex"));
  }
  void SetUp() override {
    ASSERT_TRUE(registered_) << "platregsvr could not register the servers from " << BinFolder();
    ASSERT_EQ(Data().spectra.size(), 60u);
    ASSERT_EQ(Reference().count("press"), 1u) << "no reference in " << TestDataFolder();
    folder_ = FreshTestFolder("");
  }

  // Loads the ASCII file of the 50 calibration samples through CoFileData
  // and runs the PLS model on them through CoWarehouseData and CoPLS.
  void RunTheModel() {
    const std::string calibration = folder_ + "/gasoline50.dat";
    WriteSamples(calibration, 0, kCal);
    auto in = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
    ASSERT_NE(in, nullptr);
    Bstr name(Wide(calibration));
    ASSERT_EQ(in->Load(name.get(), ftASCII), S_OK) << ErrorInfoText();
    LONG xc = 0, xr = 0, yc = 0, yr = 0;
    SAFEARRAY* xs = nullptr;
    SAFEARRAY* ys = nullptr;
    ASSERT_EQ(in->GetData(fiXVAR_DATA, &xc, &xr, &xs), S_OK) << ErrorInfoText();
    ASSERT_EQ(in->GetData(fiYVAR_DATA, &yc, &yr, &ys), S_OK) << ErrorInfoText();
    SafeArrayPtr x(xs), y(ys);
    ASSERT_EQ(xc, kVars);
    ASSERT_EQ(xr, kCal);
    ASSERT_EQ(yc, 1);
    ASSERT_EQ(yr, kCal);
    // What was saved loads back equal (the text keeps seven digits), with
    // its names.
    const std::vector<float> saved = XOf(0, kCal);
    ExpectNear(Floats(xs), std::vector<double>(saved.begin(), saved.end()), 1e-6, 1e-9, "X");
    SAFEARRAY* names = nullptr;
    ASSERT_EQ(in->GetNames(fiXVAR_NAMES, &names), S_OK) << ErrorInfoText();
    LONG last = 0;
    SafeArrayGetUBound(names, 1, &last);
    EXPECT_EQ(last, kVars - 1);
    BSTR first = nullptr;
    LONG zero = 0;
    SafeArrayGetElement(names, &zero, &first);
    EXPECT_EQ(TakeBstr(first), "900 nm");
    SafeArrayDestroy(names);

    data_ = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
    ASSERT_NE(data_, nullptr);
    SAFEARRAY* none = nullptr;
    ASSERT_EQ(data_->SupplyAlgRunData(&xs, &ys, &none, xr, xc, yc, &handle_), S_OK) << ErrorInfoText();
    ASSERT_NE(handle_, 0);
    SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
    SAFEARRAY* ms = methods.get();
    TransformOpts options{};
    ASSERT_EQ(data_->AddTransformOptions(&ms, &options), S_OK) << ErrorInfoText();

    pls_ = CreateObject<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
    ASSERT_NE(pls_, nullptr);
    ROptPLSstruct run{};
    run.eScalingChoice = MCENTER;
    run.lNumFactorsToExtract = kFactors;
    run.fModelingProb = 0.95f;
    run.eValidationChoice = CROSS;
    run.lLeaveOutNum = 1;
    ASSERT_EQ(pls_->RunDW(handle_, &run), S_OK) << ErrorInfoText();
  }

  std::string folder_;
  Released<IForAlgRun> data_;
  Released<IDoPLS> pls_;
  LONG handle_ = 0;
  static bool registered_;
};
bool HostMainRoad::registered_ = false;

TEST_F(HostMainRoad, AModelRunFromAFileAndSavedPredictsInAFreshProcessAsR) {
  ASSERT_NO_FATAL_FAILURE(RunTheModel());

  // The cross-validated errors per factor: PRESS in column 2 of the
  // statistics table (validation first), one row per factor.
  Table stats = Result(pls_.get(), plsPerY_ESSY, 0);
  ASSERT_EQ(stats.hr, S_OK) << ErrorInfoText();
  ASSERT_EQ(stats.cols, 6);
  ASSERT_EQ(stats.rows, kFactors);
  std::vector<float> press(stats.values.begin() + kFactors, stats.values.begin() + 2 * kFactors);
  ExpectNear(press, Reference().at("press"), 1e-3, 0.0, "PRESS");
  std::vector<float> rmsep;
  for (float p : press) rmsep.push_back(static_cast<float>(std::sqrt(p / kCal)));
  ExpectNear(rmsep, Reference().at("rmsep"), 1e-3, 0.0, "RMSEP");
  // The regression vector of every factor count (BestI sets the count).
  for (LONG a = 1; a <= kFactors; ++a) {
    Table b = Result(pls_.get(), plsPerY_RegressionVector, a);
    ASSERT_EQ(b.hr, S_OK) << ErrorInfoText();
    EXPECT_EQ(b.cols, 1);
    EXPECT_EQ(b.rows, kVars);
    ExpectNear(b.values, Reference().at("coef " + std::to_string(a)), 2e-3, 2e-3, "coef " + std::to_string(a));
  }

  // The run's model, taken into a model set of its own, follows the run's
  // best factor count.
  auto linked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ASSERT_NE(linked, nullptr);
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(linked->Create(handle_, &algorithm, &model), S_OK) << ErrorInfoText();
  EXPECT_EQ(algorithm, IDPLS);
  EXPECT_NE(model, 0);
  BSTR text = nullptr;
  ASSERT_EQ(linked->GetInfo(miBestSettingLONG, 1, &text), S_OK) << ErrorInfoText();
  EXPECT_EQ(TakeBstr(text), "10");  // the last count set above
  ASSERT_EQ(Result(pls_.get(), plsPerY_RegressionVector, 5).hr, S_OK);
  ASSERT_EQ(linked->GetInfo(miBestSettingLONG, 1, &text), S_OK) << ErrorInfoText();
  EXPECT_EQ(TakeBstr(text), "5");
  ASSERT_EQ(linked->GetInfo(miXVarsTotalLONG, 0, &text), S_OK);
  EXPECT_EQ(TakeBstr(text), "401");
  ASSERT_EQ(linked->GetInfo(miAlgNameBSTR, 0, &text), S_OK);
  EXPECT_EQ(TakeBstr(text), "PLS");

  // The run's node no longer holds the model: a second Create finds none.
  auto second = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  algorithm = IDPCA;
  EXPECT_EQ(second->Create(handle_, &algorithm, &model), E_FAIL);
  EXPECT_EQ(algorithm, NO_ALGO);
  EXPECT_EQ(ErrorInfoText(), "No alg-linked model node found.");

  // Saved with 7 factors chosen in the run, the model predicts in a fresh
  // process as R does with 7.
  ASSERT_EQ(Result(pls_.get(), plsPerY_RegressionVector, 7).hr, S_OK);
  const std::string modelFile = folder_ + "/octane.mod";
  Bstr file(Wide(modelFile));
  ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << ErrorInfoText();
  const std::string newSamples = folder_ + "/gasoline10.dat";
  WriteSamples(newSamples, kCal, kNew);
  const std::map<LONG, std::vector<float>> answers =
      ParseAnswers(PredictInAFreshProcess(modelFile, newSamples, folder_ + "/answers.txt"));
  ASSERT_EQ(answers.size(), static_cast<size_t>(kFactors + 1)) << "the prediction child failed";
  ExpectNear(answers.at(0), Reference().at("pred 7"), 1e-4, 0.0, "the model's own count");
  for (LONG k = 1; k <= kFactors; ++k)
    ExpectNear(answers.at(k), Reference().at("pred " + std::to_string(k)), 1e-4, 0.0, "k=" + std::to_string(k));
}

// The demo client's shipped files (made by demo/tools/make_demo_files.sh):
// the model of the first 50 samples predicts the 10 samples of the data
// file as R pls predict does with the model's factor count, and the data
// file holds those samples with their names.
TEST_F(HostMainRoad, TheShippedDemoFilesPredictAsR) {
  const std::string demo = TestDataFolder() + "/../../demo";
  auto loader = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
  ASSERT_NE(loader, nullptr);
  Bstr modelName(Wide(demo + "/Octane20pls.mod"));
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(loader->LoadFromFile(modelName.get(), &algorithm, &model), S_OK) << ErrorInfoText();
  EXPECT_EQ(algorithm, IDPLS);
  BSTR text = nullptr;
  ASSERT_EQ(loader->GetInfo(miAlgNameBSTR, 0, &text), S_OK);
  EXPECT_EQ(TakeBstr(text), "PLS");
  ASSERT_EQ(loader->GetInfo(miXVarsTotalLONG, 0, &text), S_OK);
  EXPECT_EQ(TakeBstr(text), "401");
  ASSERT_EQ(loader->GetInfo(miBestSettingLONG, 1, &text), S_OK);
  const LONG k = std::stol(TakeBstr(text));
  ASSERT_GE(k, 1);
  ASSERT_LE(k, kFactors);

  auto data = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
  Bstr dataName(Wide(demo + "/VBdemo.dat"));
  ASSERT_EQ(data->Load(dataName.get(), ftASCII), S_OK) << ErrorInfoText();
  LONG cols = 0, rows = 0;
  SAFEARRAY* xs = nullptr;
  ASSERT_EQ(data->GetData(fiXVAR_DATA, &cols, &rows, &xs), S_OK) << ErrorInfoText();
  SafeArrayPtr x(xs);
  EXPECT_EQ(cols, kVars);
  EXPECT_EQ(rows, kNew);
  const std::vector<float> expected = XOf(kCal, kNew);
  ExpectNear(Floats(xs), std::vector<double>(expected.begin(), expected.end()), 1e-6, 1e-9, "X");
  SAFEARRAY* names = nullptr;
  ASSERT_EQ(data->GetNames(fiSAMP_NAMES, &names), S_OK) << ErrorInfoText();
  BSTR first = nullptr;
  LONG zero = 0;
  SafeArrayGetElement(names, &zero, &first);
  EXPECT_EQ(TakeBstr(first), "gasoline 51");
  SafeArrayDestroy(names);

  auto predictor = CreateObject<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict);
  ASSERT_EQ(predictor->EZInitialize(model), S_OK) << ErrorInfoText();
  ASSERT_EQ(predictor->EZPredict(&xs, cols, rows, 0.0f), S_OK) << ErrorInfoText();
  LONG c = 0, r = 0;
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(predictor->GetResultMatrix(plspredPerYPredictedY, 1, 0, &c, &r, &sa), S_OK) << ErrorInfoText();
  SafeArrayPtr predicted(sa);
  ExpectNear(Floats(sa), Reference().at("pred " + std::to_string(k)), 1e-4, 0.0, "k=" + std::to_string(k));
}

// The prediction child of the first test (skipped when run on its own): a
// fresh process, in which no server is loaded yet, loads the model file
// with CoModel and the data file with CoFileData, and writes CoPLSPredict's
// predictions of every sample, first with the model's own factor count,
// then with each count 1..10.
TEST(HostMainRoadChild, PredictsWithTheSavedModel) {
  const char* modelFile = std::getenv(kChildModel);
  const char* dataFile = std::getenv(kChildData);
  const char* outFile = std::getenv(kChildOut);
  if (modelFile == nullptr || dataFile == nullptr || outFile == nullptr)
    GTEST_SKIP() << "runs as the child of HostMainRoad only";
  ASSERT_EQ(dlopen(LibraryPath("Calvex").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "not a fresh process";

  auto loader = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
  ASSERT_NE(loader, nullptr);
  Bstr name(Wide(modelFile));
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(loader->LoadFromFile(name.get(), &algorithm, &model), S_OK) << ErrorInfoText();
  ASSERT_EQ(algorithm, IDPLS);
  auto data = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
  Bstr dataName(Wide(dataFile));
  ASSERT_EQ(data->Load(dataName.get(), ftASCII), S_OK) << ErrorInfoText();
  LONG cols = 0, rows = 0;
  SAFEARRAY* xs = nullptr;
  ASSERT_EQ(data->GetData(fiXVAR_DATA, &cols, &rows, &xs), S_OK) << ErrorInfoText();
  SafeArrayPtr x(xs);

  auto predictor = CreateObject<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict);
  ASSERT_EQ(predictor->EZInitialize(model), S_OK) << ErrorInfoText();
  ASSERT_EQ(predictor->EZPredict(&xs, cols, rows, 0.0f), S_OK) << ErrorInfoText();
  std::ofstream out(outFile);
  out.precision(9);
  for (LONG k = 0; k <= kFactors; ++k) {
    LONG c = 0, r = 0;
    SAFEARRAY* sa = nullptr;
    ASSERT_EQ(predictor->GetResultMatrix(plspredPerYPredictedY, 1, k, &c, &r, &sa), S_OK) << ErrorInfoText();
    out << k;
    for (float v : Floats(sa)) out << ' ' << v;
    out << '\n';
    SafeArrayDestroy(sa);
  }
}

}  // namespace
