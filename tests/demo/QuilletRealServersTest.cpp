// The demo client's window against the real servers: the test registers
// Storvik, TqenUS and Calvex in its private class registry, copies the
// shipped Octane20pls.mod and VBdemo.dat into a folder of its own and runs
// the window with its default object factory (CoCreateInstance), clicked
// with QTest on Qt's offscreen platform. Each shown prediction and distance
// is checked against what a second CoPLSPredict, driven by the test itself,
// gives for the same sample, and the predictions against R pls predict
// (tests/data/host/main_road_reference.txt). Like a host, this program links
// only the platform layer (besides Qt and the window) and includes only
// interfaces/, the window's header, the platform-level test support and
// the demo tests' Qt set-up.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "demo/QuilletForm.h"
#include "interfaces/Calvex.h"
#include "interfaces/IFileData.h"
#include "interfaces/IModel.h"
#include "interfaces/IPLSPredict.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "tests/demo/QuilletTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace testsupport;

namespace {

using Kind = QuilletForm::MessageKind;

constexpr LONG kVars = 401;
constexpr LONG kSamples = 10;
// The probability the window predicts with.
constexpr float kProbability = 0.95f;

// The Qt application of the test program (QuilletTestSupport.h).
const testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new qttest::QtEnvironment("quillet_real_servers_test"));

// ---- Servers, files and references -------------------------------------------------------

// Every element of a SAFEARRAY of floats in storage order.
std::vector<float> Floats(SAFEARRAY* array) {
  std::vector<float> out;
  if (array == nullptr) return out;
  unsigned long long count = array->cDims > 0 ? 1 : 0;
  for (USHORT d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
  void* data = nullptr;
  if (count == 0 || FAILED(SafeArrayAccessData(array, &data))) return out;
  const auto* f = static_cast<const float*>(data);
  out.assign(f, f + count);
  SafeArrayUnaccessData(array);
  return out;
}

SafeArrayPtr FloatArray(const std::vector<float>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_R4, 1, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  if (array != nullptr && SUCCEEDED(SafeArrayAccessData(array, &data))) {
    std::memcpy(data, values.data(), values.size() * sizeof(float));
    SafeArrayUnaccessData(array);
  }
  return SafeArrayPtr(array);
}

// R's predictions of the ten new samples by factor count ("pred <k>" lines
// of main_road_reference.txt).
std::map<LONG, std::vector<double>> RPredictions() {
  std::map<LONG, std::vector<double>> out;
  std::ifstream in(TestDataFolder() + "/host/main_road_reference.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string key;
    LONG k = 0;
    if (!(s >> key) || key != "pred" || !(s >> k)) continue;
    double x = 0;
    while (s >> x) out[k].push_back(x);
  }
  return out;
}

// What the predictor gives for one sample, asked by the test itself.
struct Direct {
  float predicted = NAN;
  float distance = NAN;
};

// ---- The fixture -----------------------------------------------------------------------

class QuilletRealServers : public testing::Test, protected quillettest::FormDriver {
 protected:
  static void SetUpTestSuite() {
    registered_ = RunRegistrationTool(LibraryPath("Storvik")) && RunRegistrationTool(LibraryPath("TqenUS")) &&
                  RunRegistrationTool(LibraryPath("Calvex"));
  }

  // A fresh folder holding copies of the shipped files, made the working
  // folder so that the window's default names find them.
  void SetUp() override {
    ASSERT_TRUE(registered_) << "platregsvr could not register the servers from " << BinFolder();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    initialized_ = true;
    folder_ = FreshTestFolder("");
    const std::string demo = TestDataFolder() + "/../../demo";
    for (const char* name : {"Octane20pls.mod", "VBdemo.dat"}) {
      const std::string bytes = ReadFile(demo + "/" + name);
      ASSERT_FALSE(bytes.empty()) << "no shipped " << name << " in " << demo;
      WriteFile(folder_ + "/" + name, bytes);
      ASSERT_EQ(ReadFile(folder_ + "/" + name), bytes);
    }
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    start_ = here;
    ASSERT_EQ(chdir(folder_.c_str()), 0) << folder_;
  }

  void TearDown() override {
    if (!start_.empty()) {
      EXPECT_EQ(chdir(start_.c_str()), 0) << start_;
    }
    if (initialized_) CoUninitialize();
  }

  // The window with its default object factory; its messages are recorded
  // instead of shown.
  std::unique_ptr<QuilletForm> MakeForm() {
    auto message = [this](QWidget*, const QString& text, Kind kind) { messages_.emplace_back(text, kind); };
    auto form = std::make_unique<QuilletForm>(QuilletForm::DefaultObjectFactory(), message);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& [text, kind] : messages_) texts.push_back(text.toStdString());
    return texts;
  }

  std::string folder_;
  std::string start_;
  bool initialized_ = false;
  std::vector<std::pair<QString, Kind>> messages_;
  static bool registered_;
};
bool QuilletRealServers::registered_ = false;

// The test's own view of the shipped files: the model loaded by a CoModel
// of its own, the samples by a CoFileData of its own, and each sample
// predicted alone by a CoPLSPredict of its own, as the window sends it.
class OwnView {
 public:
  void Load(const std::string& folder) {
    model_ = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
    ASSERT_NE(model_, nullptr);
    Bstr modelName(Wide(folder + "/Octane20pls.mod"));
    ALGO_ID algorithm = NO_ALGO;
    ASSERT_EQ(model_->LoadFromFile(modelName.get(), &algorithm, &handle_), S_OK) << ErrorInfoText();
    ASSERT_EQ(algorithm, IDPLS);
    ASSERT_NE(handle_, 0);

    auto file = CreateObject<IUFileData>(CLSID_CoFileData, IID_IUFileData);
    ASSERT_NE(file, nullptr);
    Bstr dataName(Wide(folder + "/VBdemo.dat"));
    ASSERT_EQ(file->Load(dataName.get(), ftASCII), S_OK) << ErrorInfoText();
    SAFEARRAY* xs = nullptr;
    ASSERT_EQ(file->GetData(fiXVAR_DATA, &cols_, &rows_, &xs), S_OK) << ErrorInfoText();
    SafeArrayPtr x(xs);
    ASSERT_EQ(cols_, kVars);
    ASSERT_EQ(rows_, kSamples);
    data_ = Floats(xs);
    ASSERT_EQ(data_.size(), static_cast<size_t>(kVars * kSamples));

    predictor_ = CreateObject<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict);
    ASSERT_NE(predictor_, nullptr);
  }

  std::string Info(ModelItem item, LONG index) {
    BSTR text = nullptr;
    EXPECT_EQ(model_->GetInfo(item, index, &text), S_OK) << ErrorInfoText();
    return TakeBstr(text);
  }

  // Sample s (from 1) predicted alone.
  void Predict(LONG s, Direct* out) {
    std::vector<float> sample(static_cast<size_t>(kVars));
    for (LONG j = 0; j < kVars; ++j) sample[static_cast<size_t>(j)] = data_[static_cast<size_t>(j * rows_ + s - 1)];
    SafeArrayPtr x = FloatArray(sample);
    SAFEARRAY* xs = x.get();
    ASSERT_EQ(predictor_->EZInitialize(handle_), S_OK) << ErrorInfoText();
    ASSERT_EQ(predictor_->EZPredict(&xs, kVars, 1, kProbability), S_OK) << ErrorInfoText();
    const struct {
      PLSPredResult which;
      LONG cols;
      float* value;
    } tables[] = {{plspredPerYPredictedY, 1, &out->predicted}, {plspredPerYOutlierDiagnostics, 4, &out->distance}};
    for (const auto& t : tables) {
      LONG cols = 0, rows = 0;
      SAFEARRAY* sa = nullptr;
      ASSERT_EQ(predictor_->GetResultMatrix(t.which, 1, 0, &cols, &rows, &sa), S_OK) << ErrorInfoText();
      SafeArrayPtr result(sa);
      EXPECT_EQ(cols, t.cols);
      ASSERT_EQ(rows, 1);
      const std::vector<float> values = Floats(sa);
      ASSERT_EQ(values.size(), static_cast<size_t>(t.cols));
      *t.value = values.front();  // the first column: the value, or the distance
    }
  }

 private:
  Released<IUModel> model_;
  Released<IUPLSPredict> predictor_;
  LONG handle_ = 0;
  LONG cols_ = 0;
  LONG rows_ = 0;
  std::vector<float> data_;
};

// ---- The main road -----------------------------------------------------------------------

TEST_F(QuilletRealServers, PredictsTheShippedSamplesAsThePredictorAndRDo) {
  OwnView own;
  ASSERT_NO_FATAL_FAILURE(own.Load(folder_));
  const std::string best = own.Info(miBestSettingLONG, 1);
  ASSERT_FALSE(best.empty());
  const LONG factors = std::stol(best);
  const std::map<LONG, std::vector<double>> r = RPredictions();
  ASSERT_EQ(r.count(factors), 1u) << "no R predictions with " << factors << " factors in " << TestDataFolder();
  const std::vector<double>& rPredicted = r.at(factors);
  ASSERT_EQ(rPredicted.size(), static_cast<size_t>(kSamples));

  auto form = MakeForm();
  ASSERT_TRUE(messages_.empty()) << MessageTexts().front();
  EXPECT_EQ(Text(*form, "txtModelName"), "Octane20pls.mod");
  EXPECT_EQ(Text(*form, "txtDataFileName"), "VBdemo.dat");

  Click(*form, "cmdOpenModel");
  ASSERT_TRUE(messages_.empty()) << MessageTexts().front();
  EXPECT_TRUE(Enabled(*form, "cmdShowModelInfo"));
  EXPECT_FALSE(Enabled(*form, "cmdShowFileInfo"));

  Click(*form, "cmdShowModelInfo");
  ASSERT_TRUE(messages_.empty()) << MessageTexts().front();
  EXPECT_EQ(Text(*form, "txtAlg"), "PLS");
  EXPECT_EQ(Text(*form, "txtNumXVarsTotal"), "401");
  EXPECT_EQ(Text(*form, "txtSubResNames"), "Yvar1");
  EXPECT_FALSE(Text(*form, "txtCreationDate").empty());
  EXPECT_EQ(Text(*form, "txtCreationDate"), own.Info(miCreationDateBSTR, 0));
  EXPECT_TRUE(Enabled(*form, "cmdShowFileInfo"));
  EXPECT_FALSE(Enabled(*form, "cmdPredict"));

  Click(*form, "cmdShowFileInfo");
  ASSERT_TRUE(messages_.empty()) << MessageTexts().front();
  EXPECT_EQ(Text(*form, "txtNumSamps"), "10");
  EXPECT_EQ(Text(*form, "txtNumXVarsInFile"), "401");
  ASSERT_TRUE(Enabled(*form, "cmdPredict"));

  for (LONG s = 1; s <= kSamples; ++s) {
    SCOPED_TRACE("sample " + std::to_string(s));
    Click(*form, "cmdPredict");
    ASSERT_TRUE(messages_.empty()) << MessageTexts().front();
    EXPECT_EQ(Text(*form, "txtSampNum"), std::to_string(s));

    Direct direct;
    ASSERT_NO_FATAL_FAILURE(own.Predict(s, &direct));
    ASSERT_TRUE(std::isfinite(direct.predicted) && std::isfinite(direct.distance));
    EXPECT_GE(direct.distance, 0.0f);
    const std::string shownValue = Text(*form, "txtYPred");
    const std::string shownDistance = Text(*form, "txtMahalDist");
    EXPECT_EQ(shownValue, QuilletForm::FormatValue(direct.predicted).toStdString());
    EXPECT_EQ(shownDistance, QuilletForm::FormatValue(direct.distance).toStdString());
    // One decimal: within half a tenth of the predictor's numbers.
    EXPECT_NEAR(std::stod(shownValue), direct.predicted, 0.05 + 1e-5);
    EXPECT_NEAR(std::stod(shownDistance), direct.distance, 0.05 + 1e-5);

    // The predictor's value is R's, and so, to the tenth, is the shown one.
    const double want = rPredicted[static_cast<size_t>(s - 1)];
    EXPECT_NEAR(direct.predicted, want, 1e-4 * std::fabs(want));
    EXPECT_NEAR(std::stod(shownValue), want, 0.05 + 1e-4 * std::fabs(want));
  }

  Click(*form, "cmdPredict");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No more samples to send"});
  EXPECT_EQ(Text(*form, "txtSampNum"), "10");
}

// The model file named in the box does not exist: the real model object's
// own error text and the name, in a warning; nothing further is offered.
TEST_F(QuilletRealServers, AMissingModelFileShowsTheErrorTextAndTheFileName) {
  auto own = CreateObject<IUModel>(CLSID_CoModel, IID_IUModel);
  ASSERT_NE(own, nullptr);
  Bstr missing(Wide("missing.mod"));
  ALGO_ID algorithm = NO_ALGO;
  LONG handle = 0;
  SetErrorInfo(0, nullptr);
  ASSERT_EQ(own->LoadFromFile(missing.get(), &algorithm, &handle), E_FAIL);
  const std::string error = ErrorInfoText();
  EXPECT_NE(error.find("The model file 'missing.mod' was not found."), std::string::npos) << error;

  auto form = MakeForm();
  ASSERT_TRUE(messages_.empty()) << MessageTexts().front();
  Type(*form, "txtModelName", QStringLiteral("missing.mod"));
  Click(*form, "cmdOpenModel");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first.toStdString(), error + "\nmissing.mod");
  EXPECT_EQ(messages_[0].second, Kind::kWarning);
  for (const char* name : {"cmdShowModelInfo", "cmdShowFileInfo", "cmdPredict"}) EXPECT_FALSE(Enabled(*form, name));
  EXPECT_TRUE(Enabled(*form, "cmdOpenModel"));

  // The window stays usable: the shipped name opens.
  messages_.clear();
  Type(*form, "txtModelName", QStringLiteral("Octane20pls.mod"));
  Click(*form, "cmdOpenModel");
  EXPECT_TRUE(messages_.empty()) << MessageTexts().front();
  EXPECT_TRUE(Enabled(*form, "cmdShowModelInfo"));
}

}  // namespace
