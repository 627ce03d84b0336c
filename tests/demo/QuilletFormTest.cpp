// Tests of the demo client's window, headless (Qt's offscreen platform) and
// clicked with QTest, against in-process fakes of the model object, the
// file data object and the PLS predictor handed in through the form's
// object factory; its messages are recorded instead of shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>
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

namespace {

using Kind = QuilletForm::MessageKind;

// The Qt application of the test program (QuilletTestSupport.h).
const testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new qttest::QtEnvironment("quillet_form_test"));

// ---- What the fakes hold and what they saw ----------------------------------------------

// Variable j of sample s (both from 1) of the fake data files.
float FileValue(int variable, int sample) { return 0.5f * sample + variable / 1000.0f; }

// A fake file is just its two counts; FakeFileData works out the numbers from FileValue when
// GetData is called, so files of equal size hold equal numbers.
struct DataFile {
  LONG variables;
  LONG samples;
};

// The state shared by a test, the form's message function and the fakes. A test sets the upper
// half and reads the lower half afterwards. The fakes look things up here at the time of each
// call, so a change made while a form is open acts on its next click.
struct World {
  // The model file that loads, and its items.
  std::string modelFile = "Octane20pls.mod";
  // GetInfo reports this text as it stands, while LoadFromFile answers IDPLS for exactly "PLS" and
  // IDPCR for anything else.
  std::string algorithm = "PLS";
  // Independent of the widths in files, so a test can make model and data disagree.
  LONG modelVariables = 401;
  std::vector<std::string> subResults = {"Octane"};
  // Data files by name.
  std::map<std::string, DataFile> files = {{"VBdemo.dat", {401, 10}}, {"other.dat", {401, 3}}};
  // Failures to act out: the classes not created, and a failing predictor
  // method with its error text.
  std::vector<CLSID> notCreated;
  // Compared with "EZInitialize", "EZPredict" and "GetResultMatrix"; the empty string matches none
  // of them, so nothing fails.
  std::string failingMethod;
  std::string failureText;
  // GetResultMatrix then reports two rows while its array still holds the values of one.
  bool badResultShape = false;
  bool zeroHandle = false;  // the model loads but answers handle 0

  // What happened.
  int liveObjects = 0;
  // Each request to the factory in order, including those it refuses.
  std::vector<std::pair<CLSID, IID>> created;
  // Written before the name is looked up, so failed loads are listed too.
  std::vector<std::pair<std::string, LONG>> loads;  // data file name, file type
  std::vector<LONG> initialized;                    // model handles
  // This list and the next three grow together in EZPredict, so the same index in each belongs to
  // the same call.
  std::vector<std::vector<float>> predicted;        // sample vectors sent
  std::vector<LONG> predictedColumns;
  std::vector<LONG> predictedRows;
  std::vector<float> probabilities;
  std::vector<std::pair<QString, Kind>> messages;
};

// The length comes from the BSTR itself, not from a search for the terminator, and counts UTF-16
// units.
std::string Utf8(BSTR text) {
  return QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))).toStdString();
}

// The length passed on counts UTF-16 units, not the bytes of the UTF-8 text. The caller owns the
// result; GetInfo passes that ownership on through its out parameter.
BSTR NewBstr(const std::string& text) {
  const QString wide = QString::fromStdString(text);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.utf16()), static_cast<UINT>(wide.size()));
}

// Makes a one-dimensional array of VT_R4 with lower bound 0, which the caller owns, or null if it
// cannot be created. The data pointer may be used only between the access call and its matching
// unaccess call.
SAFEARRAY* FloatArray(const std::vector<float>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  float* data = nullptr;
  if (array != nullptr && SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
    for (size_t k = 0; k < values.size(); ++k) data[k] = values[k];
    SafeArrayUnaccessData(array);
  }
  return array;
}

// Leaves the text as COM error information and returns the plain E_FAIL, so the wording reaches
// the form beside the HRESULT and not in it. Tests then look for this text in the recorded
// messages.
HRESULT Fail(REFIID iid, const std::string& text) {
  PlatSetErrorInfoUtf8(iid, "fake", text.c_str());
  return E_FAIL;
}

// Reference counting and QueryInterface for one interface.
template <class Interface, const IID* kIid>
class FakeBase : public Interface {
 public:
  // Counts the object in liveObjects and the destructor takes it off again, so a count above 0
  // after the form is gone means a reference was not released.
  explicit FakeBase(World* world) : world_(world) { ++world_->liveObjects; }
  virtual ~FakeBase() { --world_->liveObjects; }

  // Knows IUnknown and the one interface of the fake; anything else, IDispatch included, gets
  // E_NOINTERFACE and a null pointer, as *ppv is cleared before the test.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != *kIid) return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    // The pointer handed out carries its own reference, which the receiver must release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because references_ no longer exists once the object has
    // deleted itself.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Not owned. It must outlive the object, whose destructor still writes to it.
  World* world_;

 private:
  // Starts at 0, not 1, so whoever creates a fake must call AddRef before anything that could
  // release it, as the factory in MakeForm does. The count is a plain integer, meant for one
  // thread.
  ULONG references_ = 0;
};

// Answers questions about the model once LoadFromFile has succeeded; before that GetInfo fails.
class FakeModel : public FakeBase<IDModel, &IID_IDModel> {
 public:
  using FakeBase::FakeBase;

  // The IDispatch part is not acted out, so these tests pass only for a client that calls the
  // model through its vtable.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE LoadFromFile(BSTR name, ALGO_ID* algorithm, LONG* handle) override {
    *algorithm = NO_ALGO;
    *handle = 0;
    // The out values were cleared above, so a failed load answers NO_ALGO and handle 0. loaded_
    // keeps its value, so a model loaded earlier can still be asked about.
    if (Utf8(name) != world_->modelFile) return Fail(IID_IDModel, "The file does not exist.");
    loaded_ = true;
    *algorithm = world_->algorithm == "PLS" ? IDPLS : IDPCR;
    *handle = world_->zeroHandle ? 0 : 42;
    return S_OK;
  }
  // Answers each item as text, the counts too, and "n/a" for items not listed. The index matters
  // for sub-result names alone.
  HRESULT STDMETHODCALLTYPE GetInfo(ModelItem item, LONG index, BSTR* text) override {
    if (!loaded_) return Fail(IID_IDModel, "No model is loaded.");
    std::string value = "n/a";
    switch (item) {
      case miAlgNameBSTR: value = world_->algorithm; break;
      case miCreationDateBSTR: value = "2026-12-12 10:30"; break;
      case miXVarsTotalLONG: value = std::to_string(world_->modelVariables); break;
      case miNumberOfSubResultsLONG: value = std::to_string(world_->subResults.size()); break;
      case miBestSettingMaxLONG: value = "10"; break;
      case miSubResultNameBSTR:
        // Indexes count from 1: with three names 1 to 3 are valid and 0 and 4 fail; with no names
        // each index fails.
        if (index < 1 || index > static_cast<LONG>(world_->subResults.size()))
          return Fail(IID_IDModel, "Sub-result index out of range.");
        value = world_->subResults[static_cast<size_t>(index - 1)];
        break;
      default: break;
    }
    *text = NewBstr(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ComputeCutoff(ModelCutoff, LONG, float, float* cutoff) override {
    *cutoff = 1e38f;
    return E_NOTIMPL;
  }

 private:
  bool loaded_ = false;
};

// Load chooses the counts and GetData builds the matrix from them, so GetData fails until a load
// has succeeded.
class FakeFileData : public FakeBase<IUFileData, &IID_IUFileData> {
 public:
  using FakeBase::FakeBase;

  HRESULT STDMETHODCALLTYPE Load(BSTR name, FileType type) override {
    const std::string file = Utf8(name);
    world_->loads.emplace_back(file, type);
    const auto found = world_->files.find(file);
    // A failed load leaves loaded_ as it was, so the object goes on describing the file it loaded
    // before, if any.
    if (found == world_->files.end()) return Fail(IID_IUFileData, "The data file '" + file + "' was not found.");
    loaded_ = found->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetData(FileItem item, LONG* cols, LONG* rows, SAFEARRAY** data) override {
    // Zero samples stands for "nothing loaded". Zero variables is no failure: a file of {0, 10}
    // succeeds with an empty array, which the test of a model without X variables relies on.
    if (item != fiXVAR_DATA || loaded_.samples == 0) return Fail(IID_IUFileData, "Requested data not found.");
    // Column-major: element k is variable k / rows, sample k % rows.
    std::vector<float> values;
    // The variable must be the outer loop to give this order. With 10 samples, variable 2 of
    // sample 3 is element (2 - 1) * 10 + (3 - 1) = 12 and holds 1.5 + 0.002 = 1.502. A reader
    // therefore gathers one sample by stepping 10 elements at a time.
    for (int j = 1; j <= loaded_.variables; ++j)
      for (int s = 1; s <= loaded_.samples; ++s) values.push_back(FileValue(j, s));
    *cols = loaded_.variables;
    *rows = loaded_.samples;
    *data = FloatArray(values);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNames(FileItem, SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanReadType(FileType type, BOOL* can) override {
    *can = type == ftASCII ? -1 : 0;
    return S_OK;
  }

 private:
  // The zero sample count is what GetData takes as "no file yet".
  DataFile loaded_{0, 0};
};

// Predicts x(1) + x(nx) and gives x(201) as the sample's distance, so that
// each shown value tells which numbers were sent.
class FakePredictor : public FakeBase<IUPLSPredict, &IID_IUPLSPredict> {
 public:
  using FakeBase::FakeBase;

  HRESULT STDMETHODCALLTYPE Initialize(LONG, VmADJUST, LONG, float, LONG, SAFEARRAY**, SAFEARRAY**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PredictDW(LONG, float, SAFEARRAY**) override { return E_NOTIMPL; }
  // Works on the vector kept by the last EZPredict, so that call has to come first. A refused call
  // leaves the out parameters untouched.
  HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSPredResult which, LONG y, LONG best, LONG* cols, LONG* rows,
                                            SAFEARRAY** result) override {
    if (world_->failingMethod == "GetResultMatrix") return Fail(IID_IUPLSPredict, world_->failureText);
    // Accepts just the arguments expected of the form, y = 1 and best = 0, so that a changed call
    // turns into an error instead of a plausible number.
    if (x_.empty() || y != 1 || best != 0) return Fail(IID_IUPLSPredict, "Unexpected call.");
    std::vector<float> values;
    if (which == plspredPerYPredictedY) {
      // For sample 1 this is 0.501 + 0.901 = 1.402, shown as "1.4".
      values = {x_.front() + x_.back()};
      *cols = 1;
    } else if (which == plspredPerYOutlierDiagnostics) {
      // x(201) is at index 200, so the size is tested first; a shorter vector gives -1. The
      // distance is the first of the four columns, and the other three are fixed fillers.
      values = {x_.size() > 200 ? x_[200] : -1.0f, 2.0f, 0.5f, 0.1f};
      *cols = 4;
    } else {
      return Fail(IID_IUPLSPredict, "Unexpected table.");
    }
    *rows = world_->badResultShape ? 2 : 1;
    *result = FloatArray(values);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY**, LONG, LONG, float, SAFEARRAY**, LONG, LONG, SAFEARRAY**,
                                    SAFEARRAY**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PLSPredResult, LONG, LONG, LONG*, LONG*, VARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EZInitialize(LONG model) override {
    // Recorded before the failure is acted out, so a test can see the handle of a failed call as
    // well.
    world_->initialized.push_back(model);
    if (world_->failingMethod == "EZInitialize") return Fail(IID_IUPLSPredict, world_->failureText);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** x, LONG cols, LONG rows, float probability) override {
    // Emptied first, so that after a refused call GetResultMatrix fails instead of answering for
    // the sample before.
    x_.clear();
    if (x == nullptr || *x == nullptr) return Fail(IID_IUPLSPredict, "No X.");
    // The length is taken from the array and not from cols, so a test can compare what was really
    // sent with what the caller claimed.
    const ULONG count = (*x)->rgsabound[0].cElements;
    float* data = nullptr;
    if (FAILED(SafeArrayAccessData(*x, reinterpret_cast<void**>(&data)))) return E_FAIL;
    // A copy is needed: the pointer is good only until the unaccess call, and GetResultMatrix
    // reads the values later.
    x_.assign(data, data + count);
    SafeArrayUnaccessData(*x);
    world_->predicted.push_back(x_);
    world_->predictedColumns.push_back(cols);
    world_->predictedRows.push_back(rows);
    world_->probabilities.push_back(probability);
    // Comes after the recording, so a vector whose prediction fails is still listed in predicted.
    if (world_->failingMethod == "EZPredict") return Fail(IID_IUPLSPredict, world_->failureText);
    return S_OK;
  }

 private:
  std::vector<float> x_;
};

// ---- The fixture -----------------------------------------------------------------------

class QuilletFormTest : public testing::Test, protected quillettest::FormDriver {
 protected:
  // A form whose objects are the fakes above.
  std::unique_ptr<QuilletForm> MakeForm() {
    // The form calls this whenever it needs an object. It captures the fixture, so a form must not
    // outlive the test that made it.
    auto factory = [this](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
      *ppv = nullptr;
      // Noted before the class is checked, so refused requests appear in created as well.
      world_.created.emplace_back(clsid, iid);
      for (const CLSID& missing : world_.notCreated)
        if (missing == clsid) return REGDB_E_CLASSNOTREG;
      IUnknown* object = nullptr;
      if (clsid == CLSID_CoModel) {
        object = static_cast<IDModel*>(new FakeModel(&world_));
      } else if (clsid == CLSID_CoFileData) {
        object = static_cast<IUFileData*>(new FakeFileData(&world_));
      } else if (clsid == CLSID_CoPLSPredict) {
        object = static_cast<IUPLSPredict*>(new FakePredictor(&world_));
      } else {
        return REGDB_E_CLASSNOTREG;
      }
      // The object starts with no references. AddRef makes 1, a successful QueryInterface 2 and
      // Release 1 again, the one the form owns. If the interface is refused, Release takes the
      // count from 1 to 0 and deletes the object, so nothing leaks.
      object->AddRef();
      const HRESULT hr = object->QueryInterface(iid, ppv);
      object->Release();
      return hr;
    };
    // Recording instead of showing keeps a click from blocking on a modal box that nobody would
    // close.
    auto message = [this](QWidget*, const QString& text, Kind kind) { world_.messages.emplace_back(text, kind); };
    auto form = std::make_unique<QuilletForm>(factory, message);
    form->show();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns the form.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }

  // Open Model, Show Model Info and Show File Info, each checked to leave no
  // message.
  void OpenAndShowInfo(QuilletForm& form) {
    // The order matters: a successful open enables Show Model Info, and the information of a PLS
    // model enables Show File Info. A click on a button still disabled has no effect.
    Click(form, "cmdOpenModel");
    Click(form, "cmdShowModelInfo");
    Click(form, "cmdShowFileInfo");
  }

  // Drops the kinds, so tests that care about them look at world_.messages itself.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& [text, kind] : world_.messages) texts.push_back(text.toStdString());
    return texts;
  }

  // Runs after the test body has returned, when the forms held in its local variables are already
  // destroyed.
  void TearDown() override { EXPECT_EQ(world_.liveObjects, 0) << "every object the form created is released"; }

  // GoogleTest builds a new fixture for each test, so settings and records do not carry over from
  // one test to the next.
  World world_;
};

// ---- Formatting ---------------------------------------------------------------------------

TEST(QuilletFormatTest, OneDecimalWithoutLeadingZero) {
  // The cases fix the rounding as well as the missing zero. 87.25 is exact in binary and so a true
  // tie: it goes away from zero to 87.3, and -87.25 to -87.3. 99.96 carries into a new digit, and
  // -0.04 rounds to ".0" without a minus sign. 3.95f is stored slightly above 3.95 and gives
  // "4.0".
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.5f, ".5"},     {87.23f, "87.2"}, {0.0f, ".0"},      {1.0f, "1.0"},          {-0.5f, "-.5"},
      {0.04f, ".0"},    {0.06f, ".1"},    {99.96f, "100.0"}, {12345.67f, "12345.7"}, {-87.25f, "-87.3"},
      {87.25f, "87.3"}, {-0.04f, ".0"},   {3.95f, "4.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuilletForm::FormatValue(c.value).toStdString(), c.text) << c.value;
}

// The default message function shows a modal box captioned with the
// program's name; here a timer reads it and presses OK.
TEST(QuilletMessageTest, DefaultMessagesAreModalBoxesOfTheProgram) {
  const struct {
    Kind kind;
    QMessageBox::Icon icon;
  } cases[] = {{Kind::kPlain, QMessageBox::NoIcon},
               {Kind::kWarning, QMessageBox::Warning},
               {Kind::kFatal, QMessageBox::Critical}};
  for (const auto& c : cases) {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Must be queued before the box opens: the message function does not return until the box is
    // closed, and the timer fires inside the event loop the box runs meanwhile.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // A failed ASSERT leaves this lambda alone, not the test, and the OK click below is then
      // skipped; the guard timer ends the wait in that case.
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      // Comes last because it ends the box, from which title, text and icon must have been read by
      // then.
      box->button(QMessageBox::Ok)->click();
    });
    // Should no box be found, the test fails rather than waits for ever.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::closeAllWindows(); });
    // Ten seconds. When the box is answered in time, the guard is destroyed at the end of this
    // pass without having fired.
    guard.start(10000);
    QWidget owner;
    QuilletForm::DefaultMessageFunction()(&owner, QStringLiteral("No more samples to send"), c.kind);
    EXPECT_EQ(title.toStdString(), "Quillet");
    EXPECT_EQ(text.toStdString(), "No more samples to send");
    EXPECT_EQ(icon, c.icon);
  }
}

// ---- The window -------------------------------------------------------------------------

TEST_F(QuilletFormTest, StartsWithTheDefaultFilesAndOnlyOpenModelEnabled) {
  {
    // The inner block ends the form's life, so that the count of live objects after it can be
    // expected to be 0.
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle().toStdString(), "PLS Predictions");
    EXPECT_EQ(Text(*form, "txtModelName"), "Octane20pls.mod");
    EXPECT_EQ(Text(*form, "txtDataFileName"), "VBdemo.dat");
    for (const char* name : {"txtAlg", "txtCreationDate", "txtNumXVarsTotal", "txtSubResNames", "txtNumSamps",
                             "txtNumXVarsInFile", "txtSampNum", "txtYPred", "txtMahalDist"})
      EXPECT_EQ(Text(*form, name), "") << name;
    const std::pair<const char*, const char*> buttons[] = {{"cmdOpenModel", "Open Model"},
                                                           {"cmdShowModelInfo", "Show Model Info"},
                                                           {"cmdShowFileInfo", "Show File Info"},
                                                           {"cmdPredict", "Predict"}};
    for (const auto& [name, caption] : buttons) EXPECT_EQ(Button(*form, name)->text().toStdString(), caption);
    EXPECT_TRUE(Enabled(*form, "cmdOpenModel"));
    EXPECT_FALSE(Enabled(*form, "cmdShowModelInfo"));
    EXPECT_FALSE(Enabled(*form, "cmdShowFileInfo"));
    EXPECT_FALSE(Enabled(*form, "cmdPredict"));

    // The model object through IDModel and the predictor through
    // IUPLSPredict; no file object before a data load.
    ASSERT_EQ(world_.created.size(), 2u);
    // The order is checked too: model first, then predictor.
    EXPECT_TRUE(world_.created[0].first == CLSID_CoModel && world_.created[0].second == IID_IDModel);
    EXPECT_TRUE(world_.created[1].first == CLSID_CoPLSPredict && world_.created[1].second == IID_IUPLSPredict);
    EXPECT_TRUE(world_.messages.empty());
  }
  EXPECT_EQ(world_.liveObjects, 0);
}

TEST_F(QuilletFormTest, PredictsEverySampleOnceThenHasNoMoreToSend) {
  auto form = MakeForm();

  // Each step is checked to enable the next button and not yet the one after it.
  Click(*form, "cmdOpenModel");
  EXPECT_TRUE(Enabled(*form, "cmdShowModelInfo"));
  EXPECT_FALSE(Enabled(*form, "cmdShowFileInfo"));

  Click(*form, "cmdShowModelInfo");
  EXPECT_EQ(Text(*form, "txtAlg"), "PLS");
  EXPECT_EQ(Text(*form, "txtNumXVarsTotal"), "401");
  EXPECT_EQ(Text(*form, "txtSubResNames"), "Octane");
  EXPECT_EQ(Text(*form, "txtCreationDate"), "2026-12-12 10:30");
  EXPECT_TRUE(Enabled(*form, "cmdShowFileInfo"));
  EXPECT_FALSE(Enabled(*form, "cmdPredict"));

  Click(*form, "cmdShowFileInfo");
  EXPECT_EQ(Text(*form, "txtNumSamps"), "10");
  EXPECT_EQ(Text(*form, "txtNumXVarsInFile"), "401");
  ASSERT_EQ(world_.loads.size(), 1u);
  EXPECT_EQ(world_.loads[0].first, "VBdemo.dat");
  EXPECT_EQ(world_.loads[0].second, ftASCII);
  EXPECT_TRUE(Enabled(*form, "cmdPredict"));

  // Sample s sends x(j) = 0.5 s + j / 1000; the fake predicts x(1) + x(401)
  // = s + 0.402 and gives x(201) = 0.5 s + 0.201 as the distance.
  const char* const predictions[] = {"1.4", "2.4", "3.4", "4.4", "5.4", "6.4", "7.4", "8.4", "9.4", "10.4"};
  // By that formula sample 1 gives 1.402 and 0.701, shown as "1.4" and ".7", and sample 10 gives
  // 10.402 and 5.201.
  const char* const distances[] = {".7", "1.2", "1.7", "2.2", "2.7", "3.2", "3.7", "4.2", "4.7", "5.2"};
  for (int s = 1; s <= 10; ++s) {
    Click(*form, "cmdPredict");
    EXPECT_EQ(Text(*form, "txtSampNum"), std::to_string(s));
    EXPECT_EQ(Text(*form, "txtYPred"), predictions[s - 1]) << "sample " << s;
    EXPECT_EQ(Text(*form, "txtMahalDist"), distances[s - 1]) << "sample " << s;
    // Exactly one call for each click; an ASSERT, since back() below needs an entry.
    ASSERT_EQ(world_.predicted.size(), static_cast<size_t>(s));
    const std::vector<float>& x = world_.predicted.back();
    ASSERT_EQ(x.size(), 401u);
    // Exact comparison of floats is right here: both sides come from the same function and the
    // values are copied on the way, not calculated with.
    for (int j = 1; j <= 401; ++j) ASSERT_EQ(x[static_cast<size_t>(j - 1)], FileValue(j, s)) << j << ", " << s;
    EXPECT_EQ(world_.predictedColumns.back(), 401);
    EXPECT_EQ(world_.predictedRows.back(), 1);
    EXPECT_FLOAT_EQ(world_.probabilities.back(), 0.95f);
    // 42 is the handle LoadFromFile gave, so the predictor was set up with the model that was
    // opened.
    EXPECT_EQ(world_.initialized.back(), 42);
  }
  // The text after << is evaluated only if the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(world_.messages.empty()) << MessageTexts().front();

  // The eleventh click on a file of ten samples: the button still answers, but with a message, and
  // the sample number stays at 10.
  Click(*form, "cmdPredict");
  ASSERT_EQ(world_.messages.size(), 1u);
  EXPECT_EQ(world_.messages[0].first.toStdString(), "No more samples to send");
  EXPECT_EQ(world_.predicted.size(), 10u) << "nothing more is sent";
  EXPECT_EQ(Text(*form, "txtSampNum"), "10");

  // Show File Info starts the samples again.
  Click(*form, "cmdShowFileInfo");
  Click(*form, "cmdPredict");
  EXPECT_EQ(Text(*form, "txtSampNum"), "1");
  EXPECT_EQ(Text(*form, "txtYPred"), "1.4");
}

TEST_F(QuilletFormTest, ShowsEverySubResultNameJoined) {
  const struct {
    std::vector<std::string> names;
    const char* shown;
  } cases[] = {
      {{"Octane"}, "Octane"},
      {{"Octane", "Density", "RVP"}, "Octane, Density, RVP"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Set before the form is made; the form and its fakes last for one pass of the loop.
    world_.subResults = c.names;
    auto form = MakeForm();
    Click(*form, "cmdOpenModel");
    Click(*form, "cmdShowModelInfo");
    // In the last case the count is 0 and GetInfo would refuse even index 1, so the box has to
    // stay blank without a message.
    EXPECT_EQ(Text(*form, "txtSubResNames"), c.shown);
    EXPECT_TRUE(world_.messages.empty());
  }
}

TEST_F(QuilletFormTest, OnlyAPlsModelOffersTheDataFile) {
  // Both answers of the fake follow from this: LoadFromFile reports IDPCR and GetInfo the text
  // "PCR".
  world_.algorithm = "PCR";
  auto form = MakeForm();
  Click(*form, "cmdOpenModel");
  Click(*form, "cmdShowModelInfo");
  EXPECT_EQ(Text(*form, "txtAlg"), "PCR");
  EXPECT_FALSE(Enabled(*form, "cmdShowFileInfo"));
  ASSERT_EQ(world_.messages.size(), 1u);
  EXPECT_EQ(MessageTexts().front(), "This client predicts with PLS models only; the model opened is a PCR model.");
  EXPECT_EQ(world_.messages.front().second, Kind::kWarning);
}

// A model of another algorithm opened after a PLS model and its data file:
// the former file's counts go from the screen and Predict cannot send them.
TEST_F(QuilletFormTest, AModelOfAnotherAlgorithmSaysWhyAndClearsTheFormerFile) {
  auto form = MakeForm();
  OpenAndShowInfo(*form);
  // Makes sure there is something to clear; otherwise the checks for empty boxes below would prove
  // nothing.
  ASSERT_EQ(Text(*form, "txtNumSamps"), "10");
  ASSERT_TRUE(Enabled(*form, "cmdPredict"));

  // The model file keeps its name and the form stays open; the next load simply answers
  // differently.
  world_.algorithm = "PCR";
  Click(*form, "cmdOpenModel");
  Click(*form, "cmdShowModelInfo");
  EXPECT_EQ(Text(*form, "txtAlg"), "PCR");
  EXPECT_EQ(Text(*form, "txtNumSamps"), "");
  EXPECT_EQ(Text(*form, "txtNumXVarsInFile"), "");
  EXPECT_FALSE(Enabled(*form, "cmdShowFileInfo"));
  EXPECT_FALSE(Enabled(*form, "cmdPredict"));
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"This client predicts with PLS models only; the model opened is a PCR model."});
}

TEST_F(QuilletFormTest, LoadsTheDataFileNamedInItsBox) {
  auto form = MakeForm();
  // Typed before the clicks, since it is Show File Info that loads the file named in the box.
  Type(*form, "txtDataFileName", QStringLiteral("other.dat"));
  OpenAndShowInfo(*form);
  ASSERT_EQ(world_.loads.size(), 1u);
  EXPECT_EQ(world_.loads[0].first, "other.dat");
  EXPECT_EQ(Text(*form, "txtNumSamps"), "3");
  EXPECT_TRUE(Enabled(*form, "cmdPredict"));
  // Uses up the three samples of other.dat, so the next click is the first that finds none.
  for (int s = 1; s <= 3; ++s) Click(*form, "cmdPredict");
  EXPECT_TRUE(world_.messages.empty());
  Click(*form, "cmdPredict");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No more samples to send"});
}

TEST_F(QuilletFormTest, DataOfAnotherWidthKeepsPredictDisabled) {
  // One variable short of the model's 401. The load itself succeeds, so the counts are shown
  // though Predict stays disabled.
  world_.files["VBdemo.dat"] = {400, 10};
  auto form = MakeForm();
  OpenAndShowInfo(*form);
  EXPECT_EQ(Text(*form, "txtNumXVarsInFile"), "400");
  EXPECT_EQ(Text(*form, "txtNumSamps"), "10");
  EXPECT_FALSE(Enabled(*form, "cmdPredict"));
  Click(*form, "cmdPredict");
  EXPECT_TRUE(world_.predicted.empty());
  const std::string widthMessage = "The data file has 400 variables; the model needs 401.";
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{widthMessage});
  // The EXPECT above does not stop the test, so this guards the call of front().
  ASSERT_FALSE(world_.messages.empty());
  EXPECT_EQ(world_.messages.front().second, Kind::kWarning);

  // A second load of a file of the model's width enables it; a failed one
  // takes it back.
  world_.files["VBdemo.dat"] = {401, 10};
  Click(*form, "cmdShowFileInfo");
  EXPECT_TRUE(Enabled(*form, "cmdPredict"));
  Type(*form, "txtDataFileName", QStringLiteral("nothere.dat"));
  Click(*form, "cmdShowFileInfo");
  EXPECT_FALSE(Enabled(*form, "cmdPredict"));
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's argument
  // at the comma inside the braces.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{widthMessage, "The data file 'nothere.dat' was not found."}));
}

TEST_F(QuilletFormTest, AMissingModelFileShowsTheErrorAndTheFileName) {
  auto form = MakeForm();
  Type(*form, "txtModelName", QStringLiteral("missing.mod"));
  Click(*form, "cmdOpenModel");
  ASSERT_EQ(world_.messages.size(), 1u);
  // The error text set by the fake, then a line break and the name as typed.
  EXPECT_EQ(world_.messages[0].first.toStdString(), "The file does not exist.\nmissing.mod");
  EXPECT_EQ(world_.messages[0].second, Kind::kWarning);
  EXPECT_FALSE(Enabled(*form, "cmdShowModelInfo"));
  EXPECT_FALSE(Enabled(*form, "cmdPredict"));
}

TEST_F(QuilletFormTest, AModelHandleOfZeroIsRefused) {
  // LoadFromFile still returns S_OK and IDPLS, so the form has to test the handle itself and not
  // just the HRESULT.
  world_.zeroHandle = true;
  auto form = MakeForm();
  Click(*form, "cmdOpenModel");
  ASSERT_EQ(world_.messages.size(), 1u);
  EXPECT_EQ(world_.messages[0].first.toStdString(), "Bad model handle");
  EXPECT_EQ(world_.messages[0].second, Kind::kWarning);
  EXPECT_FALSE(Enabled(*form, "cmdShowModelInfo"));
}

TEST_F(QuilletFormTest, EditingTheModelNameDisablesTheButtonsAndClearsTheModelBoxes) {
  auto form = MakeForm();
  OpenAndShowInfo(*form);
  // One prediction fills the result boxes and the sample number, so that the checks below can tell
  // cleared boxes from kept ones.
  Click(*form, "cmdPredict");
  ASSERT_TRUE(Enabled(*form, "cmdShowModelInfo") && Enabled(*form, "cmdShowFileInfo") && Enabled(*form, "cmdPredict"));

  // A single key press at the end of the name, to show that one character is enough to count as an
  // edit.
  QTest::keyClick(Box(*form, "txtModelName"), Qt::Key_X);
  EXPECT_EQ(Text(*form, "txtModelName"), "Octane20pls.modx");
  EXPECT_TRUE(Enabled(*form, "cmdOpenModel"));
  for (const char* name : {"cmdShowModelInfo", "cmdShowFileInfo", "cmdPredict"}) EXPECT_FALSE(Enabled(*form, name));
  for (const char* name :
       {"txtCreationDate", "txtSubResNames", "txtNumXVarsTotal", "txtAlg", "txtYPred", "txtMahalDist"})
    EXPECT_EQ(Text(*form, name), "") << name;
  // The file's boxes and the sample number stay.
  EXPECT_EQ(Text(*form, "txtNumSamps"), "10");
  EXPECT_EQ(Text(*form, "txtSampNum"), "1");
  EXPECT_TRUE(world_.messages.empty());
}

// Predict sends samples of the file loaded last: once the box names another
// file, it waits until Show File Info has loaded that one, whose samples it
// then sends from the first.
TEST_F(QuilletFormTest, EditingTheDataFileNameDisablesPredictUntilTheNamedFileIsLoaded) {
  auto form = MakeForm();
  OpenAndShowInfo(*form);
  Click(*form, "cmdPredict");
  ASSERT_TRUE(Enabled(*form, "cmdPredict"));
  ASSERT_EQ(world_.loads.size(), 1u);

  Type(*form, "txtDataFileName", QStringLiteral("other.dat"));
  EXPECT_FALSE(Enabled(*form, "cmdPredict"));
  EXPECT_TRUE(Enabled(*form, "cmdShowFileInfo"));
  EXPECT_TRUE(Enabled(*form, "cmdShowModelInfo"));
  Click(*form, "cmdPredict");
  // The one vector is that of the first click, before the name was edited.
  EXPECT_EQ(world_.predicted.size(), 1u) << "nothing is sent from the file loaded before";

  Click(*form, "cmdShowFileInfo");
  ASSERT_EQ(world_.loads.size(), 2u);
  EXPECT_EQ(world_.loads[1].first, "other.dat");
  EXPECT_EQ(Text(*form, "txtNumSamps"), "3");
  EXPECT_TRUE(Enabled(*form, "cmdPredict"));
  Click(*form, "cmdPredict");
  EXPECT_EQ(Text(*form, "txtSampNum"), "1");
  ASSERT_EQ(world_.predicted.size(), 2u);
  // FileValue does not depend on the file, so this checks the position: sample 1 starts with
  // 0.501, whereas going on with sample 2 would give 1.001.
  EXPECT_EQ(world_.predicted.back()[0], FileValue(1, 1));

  // A key typed into the box counts as an edit too.
  QTest::keyClick(Box(*form, "txtDataFileName"), Qt::Key_X);
  EXPECT_FALSE(Enabled(*form, "cmdPredict"));
  EXPECT_TRUE(world_.messages.empty());
}

TEST_F(QuilletFormTest, PredictorFailuresAreShownAndTheFormStaysUsable) {
  // Failures of the two EZ calls are reported by the click handler as warnings, with a line break
  // at the end; those met while reading a result are plain messages without one. The last case
  // names no failing method, so the wrong row count alone causes its error.
  const struct {
    const char* method;
    bool badShape;
    const char* message;
    Kind kind;
  } cases[] = {
      {"EZInitialize", false, "Error in cmdPredict_Click: The model is not a PLS model.\n", Kind::kWarning},
      {"EZPredict", false, "Error in cmdPredict_Click: The model is not a PLS model.\n", Kind::kWarning},
      {"GetResultMatrix", false, "Error in GetPLSPredResult: The model is not a PLS model.", Kind::kPlain},
      {"", true, "Error in GetPLSPredResult: Mismatch in array!", Kind::kPlain},
  };
  for (const auto& c : cases) {
    // Resets settings and records for each case. No form may be alive here: its fakes would later
    // count down from the new zero and spoil liveObjects.
    world_ = World();
    world_.failingMethod = c.method;
    world_.failureText = "The model is not a PLS model.";
    world_.badResultShape = c.badShape;
    auto form = MakeForm();
    OpenAndShowInfo(*form);
    Click(*form, "cmdPredict");
    ASSERT_EQ(world_.messages.size(), 1u) << c.method;
    EXPECT_EQ(world_.messages[0].first.toStdString(), c.message);
    EXPECT_EQ(world_.messages[0].second, c.kind);
    EXPECT_EQ(Text(*form, "txtYPred"), "");
    // The failed sample counts as taken: its number is shown although it has no prediction.
    EXPECT_EQ(Text(*form, "txtSampNum"), "1");
    // The next sample is offered all the same.
    world_.failingMethod.clear();
    world_.badResultShape = false;
    // Goes on with sample 2 and does not repeat sample 1: 1.001 + 1.401 = 2.402.
    Click(*form, "cmdPredict");
    EXPECT_EQ(Text(*form, "txtSampNum"), "2");
    EXPECT_EQ(Text(*form, "txtYPred"), "2.4");
    EXPECT_EQ(world_.messages.size(), 1u);
    // Destroyed by hand so that the objects are released before the count is read and before the
    // next pass replaces world_.
    form.reset();
    EXPECT_EQ(world_.liveObjects, 0);
  }
}

TEST_F(QuilletFormTest, WithoutThePredictorPredictSaysItCannotContinue) {
  // The predictor is requested while the form is being built, so the first message is there before
  // any click.
  world_.notCreated = {CLSID_CoPLSPredict};
  auto form = MakeForm();
  ASSERT_EQ(world_.messages.size(), 1u);
  EXPECT_EQ(world_.messages[0].first.toStdString(), "Cannot create CoPLSPredict: Class not registered.");
  // Cleared so that the count below covers the later clicks alone.
  world_.messages.clear();

  OpenAndShowInfo(*form);
  // The button is enabled even without a predictor, as model and file agree; the click itself
  // reports the problem.
  Click(*form, "cmdPredict");
  ASSERT_EQ(world_.messages.size(), 1u);
  EXPECT_EQ(world_.messages[0].first.toStdString(), "Failed to get the vtable interface. Cannot continue.");
  EXPECT_EQ(world_.messages[0].second, Kind::kFatal);
}

TEST_F(QuilletFormTest, AModelWithoutXVariablesCannotPredict) {
  world_.modelVariables = 0;
  // The file needs zero variables too: with differing widths Predict would stay disabled and the
  // check for zero would not be reached.
  world_.files["VBdemo.dat"] = {0, 10};
  auto form = MakeForm();
  OpenAndShowInfo(*form);
  EXPECT_EQ(Text(*form, "txtNumXVarsInFile"), "0");
  ASSERT_TRUE(Enabled(*form, "cmdPredict"));
  Click(*form, "cmdPredict");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"# xvars cannot be 0"});
  EXPECT_TRUE(world_.predicted.empty());
  // Still blank, so the click was refused before a sample was taken.
  EXPECT_EQ(Text(*form, "txtSampNum"), "");
}

}  // namespace
