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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IALSPredict.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoALS.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IDoSMCR.h"
#include "interfaces/IFileData.h"
#include "interfaces/IModel.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/ISMCRPredict.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace hostsupport;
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
  static const std::map<std::string, std::vector<double>> values =
      KeyedReference("host/main_road_reference.txt", {{"coef", 1}, {"pred", 1}});
  return values;
}

// ---- Arrays --------------------------------------------------------------------------------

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

ResultTable Result(IDoPLS* pls, PLSResult which, LONG bestI) {
  ResultTable t;
  SAFEARRAY* sa = nullptr;
  t.hr = pls->GetResultMatrix(which, 1, bestI, &t.cols, &t.rows, &sa);
  t.values = TakeFloats(sa);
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

class HostMainRoad : public RegisteredServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredServersTest::SetUp());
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
    ExpectNear(FloatsOf(xs), std::vector<double>(saved.begin(), saved.end()), 1e-6, 1e-9, "X");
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
    ROptPLSstruct run = RegressionRecord<ROptPLSstruct>(MCENTER, kFactors, CROSS, 1);
    ASSERT_EQ(pls_->RunDW(handle_, &run), S_OK) << ErrorInfoText();
  }

  std::string folder_;
  Released<IForAlgRun> data_;
  Released<IDoPLS> pls_;
  LONG handle_ = 0;
};

TEST_F(HostMainRoad, AModelRunFromAFileAndSavedPredictsInAFreshProcessAsR) {
  ASSERT_NO_FATAL_FAILURE(RunTheModel());

  // The cross-validated errors per factor: PRESS in column 2 of the
  // statistics table (validation first), one row per factor.
  ResultTable stats = Result(pls_.get(), plsPerY_ESSY, 0);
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
    ResultTable b = Result(pls_.get(), plsPerY_RegressionVector, a);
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
  ExpectNear(FloatsOf(xs), std::vector<double>(expected.begin(), expected.end()), 1e-6, 1e-9, "X");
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
  ExpectNear(FloatsOf(sa), Reference().at("pred " + std::to_string(k)), 1e-4, 0.0, "k=" + std::to_string(k));

  // A host's own arrays in the types it keeps: a reference Y of doubles (the
  // predictions themselves) mapped by 4-byte integers onto the model's Y.
  const std::vector<float> own = FloatsOf(sa);
  SafeArrayPtr yref(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(own.size())));
  SafeArrayPtr map(SafeArrayCreateVector(VT_I4, 0, 1));
  double* refs = nullptr;
  LONG* columns = nullptr;
  ASSERT_EQ(SafeArrayAccessData(yref.get(), reinterpret_cast<void**>(&refs)), S_OK);
  for (size_t i = 0; i < own.size(); ++i) refs[i] = own[i];
  SafeArrayUnaccessData(yref.get());
  ASSERT_EQ(SafeArrayAccessData(map.get(), reinterpret_cast<void**>(&columns)), S_OK);
  columns[0] = 1;
  SafeArrayUnaccessData(map.get());
  SAFEARRAY* ys = yref.get();
  SAFEARRAY* ms = map.get();
  ASSERT_EQ(predictor->Predict(&xs, cols, rows, 0.0f, nullptr, 0, 1, &ys, &ms), S_OK) << ErrorInfoText();
  SAFEARRAY* analysis = nullptr;
  ASSERT_EQ(predictor->GetResultMatrix(plspredPerYErrorAnalysis, 1, 0, &c, &r, &analysis), S_OK)
      << "the integer map names the model's Y: " << ErrorInfoText();
  SafeArrayDestroy(analysis);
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
    for (float v : FloatsOf(sa)) out << ' ' << v;
    out << '\n';
    SafeArrayDestroy(sa);
  }
}

// ---- Curve resolution: the ALS and SMCR road ------------------------------------------------
//
// One row per method: CoWarehouseData supplies a known mixture of the numpy
// fixtures of the resolution tests (tests/algorithms/resolution/fixtures:
// make_als_reference.py, make_smcr_reference.py); RunDW resolves it as
// numpy does and every table has its shape; another solution is chosen;
// CoAlgLinkedModel follows it and saves the model, which a fresh process
// loads with CoModel to predict the held-out mixtures as this process does;
// a restore from the run's arrays gives the run's tables; faults in tables
// and predictions are refused with error information.

// Fixture values by key: "X3" (rows, columns, then the values),
// "amounts rows3_nonneg_tdef", "profiles11", ...
using Fixture = std::map<std::string, std::vector<double>>;

const Fixture& ResolutionFixture(const std::string& file) {
  static std::map<std::string, Fixture> cache;
  auto found = cache.find(file);
  if (found != cache.end()) return found->second;
  Fixture f;
  std::ifstream in(TestDataFolder() + "/../algorithms/resolution/fixtures/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream s(line);
    std::string key, word;
    s >> key;
    std::vector<double> values;
    while (s >> word) {
      char* end = nullptr;
      const double v = std::strtod(word.c_str(), &end);
      if (*end != '\0' && values.empty()) {
        key += " " + word;
        continue;
      }
      values.push_back(v);
    }
    f[key] = values;
  }
  return cache[file] = f;
}

const std::vector<double>& FixtureValues(const std::string& file, const std::string& key) {
  static const std::vector<double> none;
  const Fixture& f = ResolutionFixture(file);
  auto it = f.find(key);
  return it == f.end() ? none : it->second;
}

// A matrix of the ALS fixture ("X3", "newX3": rows, columns, values column
// after column) as floats, with its counts.
struct Mixture {
  LONG rows = 0, cols = 0;
  std::vector<float> x;
};
Mixture MixtureOf(const std::string& key) {
  const std::vector<double>& v = FixtureValues("als_reference.txt", key);
  Mixture m;
  if (v.size() < 2) return m;
  m.rows = static_cast<LONG>(v[0]);
  m.cols = static_cast<LONG>(v[1]);
  m.x.assign(v.begin() + 2, v.end());
  return m;
}

// The largest difference from the reference over its largest element.
double RelativeWorst(const std::vector<float>& got, const std::vector<double>& want) {
  if (got.size() != want.size() || want.empty()) return 1e30;
  double worst = 0, largest = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    worst = std::max(worst, std::fabs(got[i] - want[i]));
    largest = std::max(largest, std::fabs(want[i]));
  }
  return worst / largest;
}
double RelativeWorst(const std::vector<float>& got, const std::vector<float>& want) {
  return RelativeWorst(got, std::vector<double>(want.begin(), want.end()));
}

// What the road needs of one method's run, restore and predict objects.
class ResolutionMethod {
 public:
  virtual ~ResolutionMethod() = default;
  // A new run object resolving the subset of the options node `handle`.
  virtual HRESULT Run(LONG handle) = 0;
  // Table `which` of the run (or of the restored object) with `child`
  // where the method has one, and solution `best` (0: the current one).
  virtual ResultTable Get(bool restored, LONG which, LONG child, LONG best) = 0;
  // The run's current solution (number of sources, selected solution).
  virtual LONG Current() = 0;
  // A new run object restored from the run's arrays with solution `best`.
  virtual HRESULT Restore(LONG handle, LONG best) = 0;
  // The amounts that the method's predictor, bound to `model`, gives for
  // the samples of x (cols by rows).
  virtual ResultTable Predict(LONG model, const std::vector<float>& x, LONG cols, LONG rows) = 0;
};

// The predictor's road, shared by both methods: Initialize, EZPredict, the
// amounts table.
template <class Predictor, class Selector>
ResultTable PredictAmounts(REFCLSID clsid, REFIID iid, Selector amounts, LONG model, const std::vector<float>& x, LONG cols,
                     LONG rows) {
  ResultTable t;
  auto p = CreateObject<Predictor>(clsid, iid);
  if (p == nullptr) return t;
  t.hr = p->Initialize(model);
  if (FAILED(t.hr)) return t;
  SafeArrayPtr a = FloatArray(x);
  SAFEARRAY* as = a.get();
  t.hr = p->EZPredict(&as, cols, rows);
  if (FAILED(t.hr)) return t;
  return Fetch([&](LONG* c, LONG* r, SAFEARRAY** sa) { return p->GetResultMatrix(amounts, 0, c, r, sa); });
}

class ALSMethod : public ResolutionMethod {
 public:
  HRESULT Run(LONG handle) override {
    run_ = CreateObject<IDoALS>(CLSID_CoALS, IID_IDoALS);
    if (run_ == nullptr) return E_FAIL;
    // Non-negativity of both, 3 sources from 3 pure samples (the fixture's
    // case rows3_nonneg_tdef).
    // (scaling, K, non-negativity of amounts and profiles, unimodality of
    // amounts and profiles, closure, initial estimates, iterations,
    // tolerance, initial number of sources)
    ROptALSstruct r{NOSCALE, 3, VARIANT_TRUE, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, ccNONE, iesROWS, 50, 0.1f, 3};
    return run_->RunDW(handle, &r);
  }
  ResultTable Get(bool restored, LONG which, LONG, LONG best) override {
    IDoALS* als = restored ? restored_.get() : run_.get();
    return Fetch([&](LONG* c, LONG* r, SAFEARRAY** sa) {
      return als->GetResultMatrix(static_cast<ALSResult>(which), best, c, r, sa);
    });
  }
  LONG Current() override {
    LONG k = -1;
    return run_->GetBestNumberOfSources(&k) == S_OK ? k : -1;
  }
  HRESULT Restore(LONG handle, LONG best) override {
    auto vector = [](auto get) {
      SAFEARRAY* sa = nullptr;
      get(&sa);
      return SafeArrayPtr(sa);
    };
    SafeArrayPtr offset = vector([this](SAFEARRAY** sa) { return run_->GetScalingVector(svOffset, sa); });
    SafeArrayPtr factor = vector([this](SAFEARRAY** sa) { return run_->GetScalingVector(svFactor, sa); });
    SafeArrayPtr pure = vector([this](SAFEARRAY** sa) { return run_->GetPureIndices(sa); });
    SafeArrayPtr profiles = FloatArray(Get(false, alsSourceProfiles, 0, best).values);
    SafeArrayPtr amounts = FloatArray(Get(false, alsSourceAmounts, 0, best).values);
    SAFEARRAY* o = offset.get();
    SAFEARRAY* f = factor.get();
    SAFEARRAY* p = pure.get();
    SAFEARRAY* s = profiles.get();
    SAFEARRAY* a = amounts.get();
    restored_ = CreateObject<IDoALS>(CLSID_CoALS, IID_IDoALS);
    if (restored_ == nullptr) return E_FAIL;
    IDoALSRestore* restore = nullptr;
    if (FAILED(restored_->QueryInterface(IID_IDoALSRestore, reinterpret_cast<void**>(&restore)))) return E_FAIL;
    const HRESULT hr = restore->RestoreAlg(handle, &o, &f, &p, &s, &a, best);
    restore->Release();
    return hr;
  }
  ResultTable Predict(LONG model, const std::vector<float>& x, LONG cols, LONG rows) override {
    return PredictAmounts<IUALSPredict>(CLSID_CoALSPredict, IID_IUALSPredict, alspredSourceAmounts, model, x, cols,
                                        rows);
  }

 private:
  Released<IDoALS> run_, restored_;
};

class SMCRMethod : public ResolutionMethod {
 public:
  HRESULT Run(LONG handle) override {
    run_ = CreateObject<IDoSMCR>(CLSID_CoSMCR, IID_IDoSMCR);
    if (run_ == nullptr) return E_FAIL;
    // Autoscaling and 3 factors asked: the resolution takes two factors of
    // the unscaled data all the same.
    ROptSMCRstruct r{AUTOSCALE, 3};
    return run_->RunDW(handle, &r);
  }
  ResultTable Get(bool restored, LONG which, LONG child, LONG best) override {
    IDoSMCR* smcr = restored ? restored_.get() : run_.get();
    return Fetch([&](LONG* c, LONG* r, SAFEARRAY** sa) {
      return smcr->GetResultMatrix(static_cast<SMCRResult>(which), child, best, c, r, sa);
    });
  }
  LONG Current() override {
    LONG best = -1;
    return run_->GetBestSolution(&best) == S_OK ? best : -1;
  }
  HRESULT Restore(LONG handle, LONG best) override {
    std::vector<SafeArrayPtr> arrays;
    for (ScalingVector v : {svOffset, svFactor}) {
      SAFEARRAY* sa = nullptr;
      run_->GetScalingVector(v, &sa);
      arrays.emplace_back(sa);
    }
    for (LONG w : {smcrEigenvalues, smcrLoadings, smcrScores, smcrLoadingsNormalized, smcrScoresNormalized,
                   smcrScoresNormalizedBounds})
      arrays.push_back(FloatArray(Get(false, w, 0, 0).values));
    std::vector<SAFEARRAY*> a;
    for (const SafeArrayPtr& p : arrays) a.push_back(p.get());
    restored_ = CreateObject<IDoSMCR>(CLSID_CoSMCR, IID_IDoSMCR);
    if (restored_ == nullptr) return E_FAIL;
    IDoSMCRRestore* restore = nullptr;
    if (FAILED(restored_->QueryInterface(IID_IDoSMCRRestore, reinterpret_cast<void**>(&restore)))) return E_FAIL;
    const HRESULT hr = restore->RestoreAlg(handle, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], best);
    restore->Release();
    return hr;
  }
  ResultTable Predict(LONG model, const std::vector<float>& x, LONG cols, LONG rows) override {
    return PredictAmounts<IUSMCRPredict>(CLSID_CoSMCRPredict, IID_IUSMCRPredict, smcrpredSourceAmounts, model, x,
                                         cols, rows);
  }

 private:
  Released<IDoSMCR> run_, restored_;
};

// A table of the run: its shape, or its values equal to a fixture's.
struct TableOf {
  LONG which, child, best;
  LONG cols, rows;           // -1: not checked
  std::string key;           // the fixture's values ("" for none)
};

struct ResolutionRow {
  std::string name;          // the model's algorithm name
  ALGO_ID algorithm;
  std::function<std::unique_ptr<ResolutionMethod>()> make;
  std::string fixture;       // the file of the method's references
  std::string data;          // the known mixture (a matrix of als_reference.txt)
  std::vector<TableOf> tables;   // the run's own solution
  LONG another;              // another solution, chosen by the last of these:
  std::vector<TableOf> anotherTables;
  std::vector<LONG> restored;     // tables a restore gives as the run
  std::vector<TableOf> refused;   // GetResultMatrix calls refused
  LONG refusedBest;          // a solution a restore refuses
  std::string newData;       // held-out mixtures: a matrix of als_reference.txt, or the key of `fixture`
  LONG newRows;
  std::string predicted, anotherPredicted;  // numpy's amounts of them ("" for none)
};

std::ostream& operator<<(std::ostream& os, const ResolutionRow& r) { return os << r.name; }

const std::vector<ResolutionRow>& ResolutionRows() {
  static const std::vector<ResolutionRow> rows = {
      {"ALS",
       IDALS,
       [] { return std::unique_ptr<ResolutionMethod>(new ALSMethod()); },
       "als_reference.txt",
       "X3",
       {{alsEigenvalues, 0, 0, 3, 3, ""},
        {alsLoadings, 0, 0, 3, 200, ""},
        {alsScores, 0, 0, 3, 60, ""},
        {alsSourceProfiles, 0, 0, 3, 200, "profiles rows3_nonneg_tdef"},
        {alsSourceAmounts, 0, 0, 3, 60, "amounts rows3_nonneg_tdef"},
        {alsInitialProfiles, 0, 0, 3, 200, ""},
        {alsInitialAmounts, 0, 0, 3, 60, ""},
        {alsXResiduals, 0, 0, 200, 60, ""},
        {alsXReconstructed, 0, 0, 200, 60, ""},
        {alsLackOfFit, 0, 0, 1, 3, "lof rows3_nonneg_tdef"}},
       2,
       {{alsSourceProfiles, 0, 2, 3, 200, "profiles rows3_k2_of_3_tdef"},
        {alsSourceAmounts, 0, 2, 3, 60, "amounts rows3_k2_of_3_tdef"}},
       {alsSourceProfiles, alsSourceAmounts, alsXResiduals, alsXReconstructed},
       {{alsSourceAmounts, 0, 4, -1, -1, ""}, {10, 0, 0, -1, -1, ""}},
       4,
       "newX3",
       10,
       "predamounts rows3_nonneg_tdef",
       ""},
      {"MCR",
       IDCRES,
       [] { return std::unique_ptr<ResolutionMethod>(new SMCRMethod()); },
       "smcr_reference.txt",
       "X2",
       {{smcrEigenvalues, 0, 0, 3, 2, "eigenvalues"},
        {smcrScores, 0, 0, 2, 60, "scores"},
        {smcrLoadings, 0, 0, 2, 200, "loadings"},
        {smcrScoresNormalized, 0, 0, 2, 60, "nscores"},
        {smcrScoresNormalizedBounds, 0, 0, 2, 4, "bounds"},
        {smcrLoadingsNormalized, 0, 0, 2, 200, "nloadings"},
        {smcrSourceProfiles, 0, 0, 2, 200, "profiles1"},
        {smcrSourceAmounts, 0, 0, 2, 60, "amounts1"},
        {smcrXResiduals, 0, 0, 200, 60, "residuals1"},
        {smcrPerSourceBoundedProfile, 1, 0, 2, 200, "bprofiles1"},
        {smcrPerSourceBoundedAmount, 2, 0, 2, 60, "bamounts2"},
        {smcrPerSourceBoundedAmount, 3, 0, 2, 60, "bamounts2"}},  // any source but 1 is source 2
       11,
       {{smcrSourceProfiles, 0, 11, 2, 200, "profiles11"}, {smcrSourceAmounts, 0, 11, 2, 60, "amounts11"}},
       {smcrEigenvalues, smcrScores, smcrLoadings, smcrScoresNormalized, smcrScoresNormalizedBounds,
        smcrLoadingsNormalized, smcrSourceProfiles, smcrSourceAmounts, smcrXResiduals},
       {{smcrSourceAmounts, 0, 22, -1, -1, ""}, {11, 0, 0, -1, -1, ""}},
       0,
       "newX",
       10,
       "pamounts1",
       "pamounts11"},
  };
  return rows;
}

// The held-out mixtures of a row (variables by samples, column after column).
std::vector<float> NewMixtures(const ResolutionRow& row) {
  const Mixture m = MixtureOf(row.newData);
  if (!m.x.empty()) return m.x;
  const std::vector<double>& v = FixtureValues(row.fixture, row.newData);
  return std::vector<float>(v.begin(), v.end());
}

// The environment of the curve-resolution child.
constexpr const char* kResolutionModel = "VELMARIN_RESOLUTION_MODEL";
constexpr const char* kResolutionOut = "VELMARIN_RESOLUTION_OUT";

class HostResolutionRoad : public HostMainRoad, public ::testing::WithParamInterface<ResolutionRow> {};

TEST_P(HostResolutionRoad, AResolutionRunSavedPredictsInAFreshProcessAsInMemory) {
  const ResolutionRow& row = GetParam();
  const Mixture mixture = MixtureOf(row.data);
  ASSERT_FALSE(mixture.x.empty()) << "no fixture in " << TestDataFolder();
  const std::vector<float> newX = NewMixtures(row);
  const LONG vars = mixture.cols;
  ASSERT_EQ(newX.size(), static_cast<size_t>(vars * row.newRows));

  // The known mixture into the warehouse; the run resolves it as numpy.
  auto data = CreateObject<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  ASSERT_NE(data, nullptr);
  SafeArrayPtr x = FloatArray(mixture.x);
  SAFEARRAY* xs = x.get();
  SAFEARRAY* none = nullptr;
  LONG handle = 0;
  ASSERT_EQ(data->SupplyAlgRunData(&xs, &none, &none, mixture.rows, vars, 0, &handle), S_OK) << ErrorInfoText();
  SafeArrayPtr methods(SafeArrayCreateVector(VT_I4, 0, 0));
  SAFEARRAY* ms = methods.get();
  TransformOpts options{};
  ASSERT_EQ(data->AddTransformOptions(&ms, &options), S_OK) << ErrorInfoText();
  std::unique_ptr<ResolutionMethod> method = row.make();
  ASSERT_EQ(method->Run(handle), S_OK) << ErrorInfoText();
  const LONG own = method->Current();
  auto expectTables = [&](const std::vector<TableOf>& tables) {
    for (const TableOf& t : tables) {
      const ResultTable f = method->Get(false, t.which, t.child, t.best);
      const std::string what = "table " + std::to_string(t.which) + " best " + std::to_string(t.best);
      ASSERT_EQ(f.hr, S_OK) << what << ": " << ErrorInfoText();
      EXPECT_EQ(f.cols, t.cols) << what;
      EXPECT_EQ(f.rows, t.rows) << what;
      EXPECT_EQ(f.values.size(), static_cast<size_t>(f.cols * f.rows)) << what;
      if (!t.key.empty()) {
        EXPECT_LE(RelativeWorst(f.values, FixtureValues(row.fixture, t.key)), 1e-4) << t.key;
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(expectTables(row.tables));
  // Refused tables leave the current solution alone.
  for (const TableOf& t : row.refused) {
    const ResultTable f = method->Get(false, t.which, t.child, t.best);
    EXPECT_EQ(f.hr, E_FAIL) << t.which << " " << t.child << " " << t.best;
    EXPECT_NE(ErrorInfoText(), "") << t.which << " " << t.child << " " << t.best;
    EXPECT_TRUE(f.values.empty());
  }
  EXPECT_EQ(method->Current(), own);

  // The run's model, linked: its own solution predicts the held-out
  // mixtures as numpy does.
  auto linked = CreateObject<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel);
  ASSERT_NE(linked, nullptr);
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(linked->Create(handle, &algorithm, &model), S_OK) << ErrorInfoText();
  EXPECT_EQ(algorithm, row.algorithm);
  BSTR text = nullptr;
  ASSERT_EQ(linked->GetInfo(miAlgNameBSTR, 0, &text), S_OK) << ErrorInfoText();
  EXPECT_EQ(TakeBstr(text), row.name);
  ASSERT_EQ(linked->GetInfo(miXVarsTotalLONG, 0, &text), S_OK) << ErrorInfoText();
  EXPECT_EQ(TakeBstr(text), std::to_string(vars));
  const ResultTable ownPrediction = method->Predict(model, newX, vars, row.newRows);
  ASSERT_EQ(ownPrediction.hr, S_OK) << ErrorInfoText();
  EXPECT_EQ(ownPrediction.rows, row.newRows);
  EXPECT_LE(RelativeWorst(ownPrediction.values, FixtureValues(row.fixture, row.predicted)), 1e-4);
  // Samples of another variable count are refused.
  const std::vector<float> shorter(newX.begin(), newX.end() - row.newRows);
  EXPECT_EQ(method->Predict(model, shorter, vars - 1, row.newRows).hr, E_FAIL);
  EXPECT_NE(ErrorInfoText(), "");

  // Another solution, chosen through a table, becomes the run's and the
  // linked model's.
  ASSERT_NO_FATAL_FAILURE(expectTables(row.anotherTables));
  EXPECT_EQ(method->Current(), row.another);
  const std::string modelFile = folder_ + "/" + row.name + ".mod";
  Bstr file(Wide(modelFile));
  ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << ErrorInfoText();
  ASSERT_EQ(linked->GetInfo(miBestSettingLONG, 1, &text), S_OK) << ErrorInfoText();
  EXPECT_EQ(TakeBstr(text), std::to_string(row.another));
  const ResultTable inMemory = method->Predict(model, newX, vars, row.newRows);
  ASSERT_EQ(inMemory.hr, S_OK) << ErrorInfoText();
  if (!row.anotherPredicted.empty()) {
    EXPECT_LE(RelativeWorst(inMemory.values, FixtureValues(row.fixture, row.anotherPredicted)), 1e-4);
  }

  // A fresh process loads the file and predicts as this one.
  const std::string out = folder_ + "/" + row.name + ".out";
  ASSERT_TRUE(RunSelfInFreshProcess("HostResolutionChild.PredictsWithTheSavedModel",
                                    {std::string(kResolutionModel) + "=" + modelFile,
                                     std::string(kResolutionOut) + "=" + out}))
      << "the prediction child failed";
  std::vector<float> fresh;
  std::stringstream answers(ReadFile(out));
  float v = 0;
  while (answers >> v) fresh.push_back(v);
  ASSERT_EQ(fresh.size(), inMemory.values.size());
  EXPECT_LE(RelativeWorst(fresh, inMemory.values), 1e-6);

  // A restore from the run's arrays gives the run's tables.
  ASSERT_EQ(method->Restore(handle, row.another), S_OK) << ErrorInfoText();
  for (LONG w : row.restored) {
    const ResultTable ran = method->Get(false, w, 0, 0), restored = method->Get(true, w, 0, 0);
    ASSERT_EQ(restored.hr, S_OK) << w << ": " << ErrorInfoText();
    EXPECT_EQ(restored.cols, ran.cols) << w;
    EXPECT_EQ(restored.rows, ran.rows) << w;
    EXPECT_LE(RelativeWorst(restored.values, ran.values), 1e-6) << w;
  }
  // Nor is a restore with a solution the run cannot have.
  EXPECT_EQ(method->Restore(handle, row.refusedBest), E_FAIL);
  EXPECT_NE(ErrorInfoText(), "");
}

INSTANTIATE_TEST_SUITE_P(Methods, HostResolutionRoad, ::testing::ValuesIn(ResolutionRows()),
                         [](const ::testing::TestParamInfo<ResolutionRow>& info) { return info.param.name; });

// The child of HostResolutionRoad (skipped when run on its own): a fresh
// process loads the model file with CoModel and writes the amounts its
// method's predictor gives for the held-out mixtures.
TEST(HostResolutionChild, PredictsWithTheSavedModel) {
  const char* modelFile = std::getenv(kResolutionModel);
  const char* outFile = std::getenv(kResolutionOut);
  if (modelFile == nullptr || outFile == nullptr) GTEST_SKIP() << "runs as the child of HostResolutionRoad only";
  ASSERT_EQ(dlopen(LibraryPath("Calvex").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "not a fresh process";
  auto loader = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
  ASSERT_NE(loader, nullptr);
  Bstr name(Wide(modelFile));
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  ASSERT_EQ(loader->LoadFromFile(name.get(), &algorithm, &model), S_OK) << ErrorInfoText();
  const std::vector<ResolutionRow>& rows = ResolutionRows();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const ResolutionRow& r) { return r.algorithm == algorithm; });
  ASSERT_NE(row, rows.end()) << "a model of another kind: " << algorithm;
  const std::vector<float> newX = NewMixtures(*row);
  const LONG vars = static_cast<LONG>(newX.size()) / row->newRows;
  const ResultTable amounts = row->make()->Predict(model, newX, vars, row->newRows);
  ASSERT_EQ(amounts.hr, S_OK) << ErrorInfoText();
  std::ofstream out(outFile);
  out.precision(9);
  for (float a : amounts.values) out << a << '\n';
}

}  // namespace
