// The window of the demo prediction client: its controls, their enabling
// rules, and the calls into the model object, the file data object and the
// PLS predictor behind each button.
#include "demo/QuilletForm.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "interfaces/Calvex.h"
#include "platwin/assert.h"
#include "platwin/oleauto.h"

namespace {

constexpr char kProgramName[] = "Quillet";
// Both default names are put into their text boxes at the end of the constructor, and the user can
// overwrite either.
constexpr char kDefaultModelName[] = "Octane20pls.mod";
constexpr char kDefaultDataFileName[] = "VBdemo.dat";
// Goes to EZPredict unchanged with each sample sent.
constexpr float kPredictionProbability = 0.95f;

// Takes the pointer by reference so that it can be set to null after the release; a second call on
// the same pointer then does nothing.
template <class T>
void ReleaseRef(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// A new BSTR with the text; the caller frees it.
BSTR MakeBstr(const QString& text) {
  // The length is passed explicitly, so the text need not end at a NUL. The result is null when
  // memory runs out, and callers turn that into E_OUTOFMEMORY instead of making the call.
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), static_cast<UINT>(text.size()));
}

// A null BSTR counts as the empty string, by COM convention. The length comes from the BSTR's own
// prefix, so embedded NULs survive.
QString FromBstr(BSTR text) {
  if (text == nullptr) return QString();
  return QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text)));
}

// The fallback of ErrorDescription for a call that left no description. PredictClicked also uses
// it directly when the sample vector cannot be made, as no object was called then.
QString ResultText(HRESULT hr) {
  switch (hr) {
    case REGDB_E_CLASSNOTREG: return QStringLiteral("Class not registered.");
    case CO_E_DLLNOTFOUND: return QStringLiteral("The server library could not be loaded.");
    case E_NOINTERFACE: return QStringLiteral("No such interface supported.");
    case E_OUTOFMEMORY: return QStringLiteral("Out of memory.");
    default:
      return QStringLiteral("The call failed (0x%1).").arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0')).toUpper();
  }
}

// Clears the thread's error information, so that what the next call leaves
// there belongs to it.
void ClearErrorInfo() { SetErrorInfo(0, nullptr); }

// The description of a failed call: the thread's error information when the
// object left one, else the result's own text.
QString ErrorDescription(HRESULT hr) {
  QString text;
  IErrorInfo* info = nullptr;
  // GetErrorInfo answers S_FALSE, which is also a success code, when there is nothing to fetch,
  // hence the comparison with S_OK. Fetching also removes the information from the thread, so a
  // second call for the same failure would find only the result code.
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description))) text = FromBstr(description);
    SysFreeString(description);
    info->Release();
  }
  // Keeps the returned text from being empty. LoadDataFile and GetPLSPredResult rely on this,
  // since they take an empty error string to mean success.
  if (text.isEmpty()) text = ResultText(hr);
  return text;
}

// Every element of a SAFEARRAY of 4-byte floats, all dimensions together in
// storage order; false for an array of any other element type.
bool ReadFloats(SAFEARRAY* array, std::vector<float>* values) {
  values->clear();
  // A null array reads as no values, which agrees with a reported size of 0 by 0 in the callers'
  // checks.
  if (array == nullptr) return true;
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_R4 || SafeArrayGetElemsize(array) != sizeof(float))
    return false;
  // The product of all dimension sizes, for example 3 and 10 give 30. An array without dimensions
  // counts as empty instead of as one element.
  unsigned long long count = array->cDims > 0 ? 1 : 0;
  for (USHORT d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
  void* data = nullptr;
  if (count > 0 && (FAILED(SafeArrayAccessData(array, &data)) || data == nullptr)) return false;
  bool ok = true;
  // The allocation failure is caught here so that the array, locked by SafeArrayAccessData, is
  // still unlocked below; a locked array cannot be destroyed by the caller.
  try {
    values->resize(static_cast<size_t>(count));
    if (count > 0) std::memcpy(values->data(), data, sizeof(float) * static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    values->clear();
    ok = false;
  }
  if (count > 0) SafeArrayUnaccessData(array);
  return ok;
}

// A whole number in a model's item text; 0 for anything else ("n/a").
LONG ToLong(const QString& text) {
  bool ok = false;
  // Blanks around the number are accepted, but a number too large for an int fails the conversion
  // and also ends as 0.
  const LONG value = text.trimmed().toInt(&ok);
  return ok ? value : 0;
}

}  // namespace

// ---- Replaceable functions and formatting ----------------------------------------------

QuilletForm::ObjectFactory QuilletForm::DefaultObjectFactory() {
  return [](REFCLSID clsid, REFIID iid, void** ppv) {
    // Loads in-process servers only. COM must already be initialised on the calling thread when a
    // form using this factory is built, because the constructor creates two objects.
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, ppv);
  };
}

// Shows a modal box and returns once the user has closed it. For kFatal it then asks the
// application's event loop to end with code 1; control still comes back to the caller, which must
// return by itself.
QuilletForm::MessageFunction QuilletForm::DefaultMessageFunction() {
  return [](QWidget* form, const QString& text, MessageKind kind) {
    const QMessageBox::Icon icon = kind == MessageKind::kWarning ? QMessageBox::Warning
                                   : kind == MessageKind::kFatal ? QMessageBox::Critical
                                                                 : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromLatin1(kProgramName), text, QMessageBox::Ok, form);
    box.exec();
    if (kind == MessageKind::kFatal) QCoreApplication::exit(1);
  };
}

QString QuilletForm::FormatValue(float value) {
  if (!std::isfinite(value)) return QString::number(value);
  const double magnitude = std::fabs(static_cast<double>(value));
  // Works on the magnitude in whole tenths, so a carry reaches the integer part: 0.96 becomes 10
  // tenths, then whole 1 and decimal 0, giving "1.0".
  const double tenths = std::floor(magnitude * 10.0 + 0.5);
  // Leaves before the sign is added, so -0.04 shows as ".0" and not as "-.0".
  if (tenths == 0) return QStringLiteral(".0");
  const double whole = std::floor(tenths / 10.0);
  const int decimal = static_cast<int>(tenths - whole * 10.0);
  QString text = value < 0 ? QStringLiteral("-") : QString();
  if (whole > 0) text += QString::number(whole, 'f', 0);
  text += QLatin1Char('.');
  text += QString::number(decimal);
  return text;
}

// ---- Construction ------------------------------------------------------------------

QLineEdit* QuilletForm::AddTextBox(const char* name, bool readOnly) {
  // The form is the parent from the start, so Qt deletes the box; adding it to a group's layout
  // later moves it under that group box.
  auto* box = new QLineEdit(this);
  box->setObjectName(QString::fromLatin1(name));
  box->setReadOnly(readOnly);
  return box;
}

QPushButton* QuilletForm::AddButton(const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, this);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

// Builds the widgets, connects the handlers, creates the two long-lived objects and only then sets
// the default file names. A failed creation is reported but does not stop the form: the pointer
// stays null and the handlers test it before use.
QuilletForm::QuilletForm(ObjectFactory factory, MessageFunction message, QWidget* parent)
    : QWidget(parent), factory_(std::move(factory)), message_(std::move(message)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("PLS Predictions"));

  txtModelName_ = AddTextBox("txtModelName", false);
  txtDataFileName_ = AddTextBox("txtDataFileName", false);
  txtAlg_ = AddTextBox("txtAlg", true);
  txtCreationDate_ = AddTextBox("txtCreationDate", true);
  txtNumXVarsTotal_ = AddTextBox("txtNumXVarsTotal", true);
  txtSubResNames_ = AddTextBox("txtSubResNames", true);
  txtNumSamps_ = AddTextBox("txtNumSamps", true);
  txtNumXVarsInFile_ = AddTextBox("txtNumXVarsInFile", true);
  txtSampNum_ = AddTextBox("txtSampNum", true);
  txtYPred_ = AddTextBox("txtYPred", true);
  txtMahalDist_ = AddTextBox("txtMahalDist", true);
  cmdOpenModel_ = AddButton("cmdOpenModel", QStringLiteral("Open Model"));
  cmdShowModelInfo_ = AddButton("cmdShowModelInfo", QStringLiteral("Show Model Info"));
  cmdShowFileInfo_ = AddButton("cmdShowFileInfo", QStringLiteral("Show File Info"));
  cmdPredict_ = AddButton("cmdPredict", QStringLiteral("Predict"));

  // Three groups, top to bottom in the order of use.
  auto label = [this](const char* text) { return new QLabel(QString::fromLatin1(text), this); };
  auto* modelGroup = new QGroupBox(QStringLiteral("Model"), this);
  auto* modelGrid = new QGridLayout(modelGroup);
  modelGrid->addWidget(label("Model file:"), 0, 0);
  modelGrid->addWidget(txtModelName_, 0, 1, 1, 3);
  modelGrid->addWidget(cmdOpenModel_, 0, 4);
  modelGrid->addWidget(cmdShowModelInfo_, 1, 4);
  modelGrid->addWidget(label("Algorithm:"), 1, 0);
  modelGrid->addWidget(txtAlg_, 1, 1);
  modelGrid->addWidget(label("Created:"), 1, 2);
  modelGrid->addWidget(txtCreationDate_, 1, 3);
  modelGrid->addWidget(label("X variables:"), 2, 0);
  modelGrid->addWidget(txtNumXVarsTotal_, 2, 1);
  modelGrid->addWidget(label("Sub-results:"), 2, 2);
  modelGrid->addWidget(txtSubResNames_, 2, 3);

  auto* fileGroup = new QGroupBox(QStringLiteral("Data file"), this);
  auto* fileGrid = new QGridLayout(fileGroup);
  fileGrid->addWidget(label("Data file:"), 0, 0);
  fileGrid->addWidget(txtDataFileName_, 0, 1, 1, 3);
  fileGrid->addWidget(cmdShowFileInfo_, 0, 4);
  fileGrid->addWidget(label("Samples:"), 1, 0);
  fileGrid->addWidget(txtNumSamps_, 1, 1);
  fileGrid->addWidget(label("X variables:"), 1, 2);
  fileGrid->addWidget(txtNumXVarsInFile_, 1, 3);

  auto* predictGroup = new QGroupBox(QStringLiteral("Prediction"), this);
  auto* predictGrid = new QGridLayout(predictGroup);
  predictGrid->addWidget(label("Sample:"), 0, 0);
  predictGrid->addWidget(txtSampNum_, 0, 1);
  predictGrid->addWidget(cmdPredict_, 0, 4);
  predictGrid->addWidget(label("Predicted Y:"), 1, 0);
  predictGrid->addWidget(txtYPred_, 1, 1);
  predictGrid->addWidget(label("Mahalanobis distance:"), 1, 2);
  predictGrid->addWidget(txtMahalDist_, 1, 3);

  auto* layout = new QGridLayout(this);
  layout->addWidget(modelGroup, 0, 0);
  layout->addWidget(fileGroup, 1, 0);
  layout->addWidget(predictGroup, 2, 0);

  // textChanged also fires when the program sets the text, so these connections must exist before
  // the default names are set below if the handlers are to run for them.
  connect(txtModelName_, &QLineEdit::textChanged, this, [this] { ModelNameChanged(); });
  connect(txtDataFileName_, &QLineEdit::textChanged, this, [this] { DataFileNameChanged(); });
  connect(cmdOpenModel_, &QPushButton::clicked, this, [this] { OpenModelClicked(); });
  connect(cmdShowModelInfo_, &QPushButton::clicked, this, [this] { ShowModelInfoClicked(); });
  connect(cmdShowFileInfo_, &QPushButton::clicked, this, [this] { ShowFileInfoClicked(); });
  connect(cmdPredict_, &QPushButton::clicked, this, [this] { PredictClicked(); });

  // The model object and the predictor live as long as the form.
  ClearErrorInfo();
  // An empty factory is treated as a failed creation with E_POINTER, so the form can still be
  // built without one.
  HRESULT hr = factory_ ? factory_(CLSID_CoModel, IID_IDModel, reinterpret_cast<void**>(&model_)) : E_POINTER;
  if (FAILED(hr) || model_ == nullptr) {
    model_ = nullptr;
    Message(QStringLiteral("Cannot create CoModel: ") + ErrorDescription(hr), MessageKind::kWarning);
  }
  ClearErrorInfo();
  hr = factory_ ? factory_(CLSID_CoPLSPredict, IID_IUPLSPredict, reinterpret_cast<void**>(&predictor_)) : E_POINTER;
  if (FAILED(hr) || predictor_ == nullptr) {
    predictor_ = nullptr;
    Message(QStringLiteral("Cannot create CoPLSPredict: ") + ErrorDescription(hr), MessageKind::kWarning);
  }

  // Setting the model name runs its change handler: every button but Open
  // Model starts disabled.
  ModelNameChanged();
  txtModelName_->setText(QString::fromLatin1(kDefaultModelName));
  txtDataFileName_->setText(QString::fromLatin1(kDefaultDataFileName));
}

// The form holds one reference to each object and gives it back here, so COM must still be
// initialised on the thread when the form is destroyed.
QuilletForm::~QuilletForm() {
  ReleaseRef(predictor_);
  ReleaseRef(model_);
}

void QuilletForm::Message(const QString& text, MessageKind kind) {
  // Without a message function the text is dropped silently and the handler carries on as usual.
  if (message_) message_(this, text, kind);
}

// ---- Handlers ------------------------------------------------------------------------

void QuilletForm::ModelNameChanged() {
  // After a name change the buttons come back one step at a time: a successful open enables Show
  // Model Info, a PLS model enables Show File Info, and a data file with the model's variable
  // count enables Predict. The results are cleared too, since they came from the model named
  // before.
  cmdShowModelInfo_->setEnabled(false);
  cmdShowFileInfo_->setEnabled(false);
  cmdPredict_->setEnabled(false);
  txtCreationDate_->clear();
  txtSubResNames_->clear();
  txtNumXVarsTotal_->clear();
  txtAlg_->clear();
  txtYPred_->clear();
  txtMahalDist_->clear();
}

// The data held is the file loaded last, no longer the one named: Predict
// waits until Show File Info has loaded the named file.
void QuilletForm::DataFileNameChanged() { cmdPredict_->setEnabled(false); }

// Loads the named model and keeps its handle for EZInitialize. Show Model Info and Predict are
// disabled first, so that each early return leaves them disabled.
void QuilletForm::OpenModelClicked() {
  cmdShowModelInfo_->setEnabled(false);
  cmdPredict_->setEnabled(false);
  const QString fileName = txtModelName_->text();
  if (model_ == nullptr) {
    Message(QStringLiteral("Cannot open the model: CoModel could not be created.\n") + fileName, MessageKind::kWarning);
    return;
  }
  BSTR name = MakeBstr(fileName);
  ALGO_ID algorithm = NO_ALGO;
  LONG handle = 0;
  ClearErrorInfo();
  const HRESULT hr = name != nullptr ? model_->LoadFromFile(name, &algorithm, &handle) : E_OUTOFMEMORY;
  // The name is an input argument and stays the caller's, so it is freed whether or not the load
  // succeeded; SysFreeString accepts null.
  SysFreeString(name);
  if (FAILED(hr)) {
    // Drops the handle of a model opened earlier, so that it cannot pass for the one that has just
    // failed to load.
    modelHandle_ = 0;
    Message(ErrorDescription(hr) + QLatin1Char('\n') + fileName, MessageKind::kWarning);
    return;
  }
  modelHandle_ = handle;
  // A successful result alone is not enough: handle 0 stands for no model here.
  if (handle == 0) {
    Message(QStringLiteral("Bad model handle"), MessageKind::kWarning);
    return;
  }
  cmdShowModelInfo_->setEnabled(true);
}

// Fetches one item of the open model as text; numbers arrive as text too and go through ToLong.
// Only one output is written: *text on true, *error on false. The index is used for sub-result
// names, counted from 1; the other items are asked for with 0.
bool QuilletForm::ModelInfo(ModelItem item, LONG index, QString* text, QString* error) {
  if (model_ == nullptr) {
    *error = QStringLiteral("CoModel could not be created.");
    return false;
  }
  BSTR info = nullptr;
  ClearErrorInfo();
  const HRESULT hr = model_->GetInfo(item, index, &info);
  if (FAILED(hr)) {
    SysFreeString(info);
    *error = ErrorDescription(hr);
    return false;
  }
  *text = FromBstr(info);
  SysFreeString(info);
  return true;
}

// Reads the items one after another and stops at the first failure, with the boxes filled so far
// left as they are. It also stores modelXVars_, which LoadDataFile compares with the file and
// PredictClicked uses as the vector length, so it has to run before both.
void QuilletForm::ShowModelInfoClicked() {
  QString text;
  QString error;
  // Captures by reference, so it reports the text left by the latest ModelInfo call. It returns
  // nothing, which allows the short form "return fail()" below.
  auto fail = [&] { Message(error + QLatin1Char('\n'), MessageKind::kWarning); };

  if (!ModelInfo(miNumberOfSubResultsLONG, 0, &text, &error)) return fail();
  // A count that is not a number becomes 0; the loop is then skipped and the names box ends up
  // empty.
  subResults_ = ToLong(text);
  QStringList names;
  for (LONG i = 1; i <= subResults_; ++i) {
    if (!ModelInfo(miSubResultNameBSTR, i, &text, &error)) return fail();
    names << text;
  }
  txtSubResNames_->setText(names.join(QStringLiteral(", ")));

  if (!ModelInfo(miCreationDateBSTR, 0, &text, &error)) return fail();
  txtCreationDate_->setText(text);
  if (!ModelInfo(miXVarsTotalLONG, 0, &text, &error)) return fail();
  txtNumXVarsTotal_->setText(text);
  modelXVars_ = ToLong(text);
  if (!ModelInfo(miBestSettingMaxLONG, 0, &text, &error)) return fail();
  bestSettingMax_ = ToLong(text);
  // Asked for last, because text must still hold the algorithm's name for the comparison below.
  // That comparison is exact and case-sensitive.
  if (!ModelInfo(miAlgNameBSTR, 0, &text, &error)) return fail();
  txtAlg_->setText(text);

  if (text == QLatin1String("PLS")) {
    cmdShowFileInfo_->setEnabled(true);
    return;
  }
  // Another algorithm's model: nothing of an earlier data file stays on
  // screen or in hand, and the user learns why the data file is not offered.
  cmdShowFileInfo_->setEnabled(false);
  ForgetDataFile();
  Message(QStringLiteral("This client predicts with PLS models only; the model opened is a %1 model.").arg(text),
          MessageKind::kWarning);
}

void QuilletForm::ShowFileInfoClicked() {
  LoadDataFile();
  // Reset after a failed load as well, so the next file loaded starts at sample 1.
  sampleSent_ = 0;
}

// Resets the values and both dimensions together, which keeps data_.size() equal to dataVars_
// times samples_, the rule PredictClicked asserts and indexes by. Predict is disabled because
// there is nothing left to send.
void QuilletForm::ForgetDataFile() {
  cmdPredict_->setEnabled(false);
  data_.clear();
  dataVars_ = 0;
  samples_ = 0;
  txtNumSamps_->clear();
  txtNumXVarsInFile_->clear();
}

void QuilletForm::LoadDataFile() {
  // What an earlier file left is dropped first, so that Predict never sends
  // samples of a file that did not load.
  ForgetDataFile();

  // The file object lives only for this call: it loads the file, hands over the X values and is
  // released before they are checked.
  IUFileData* file = nullptr;
  ClearErrorInfo();
  HRESULT hr = factory_ ? factory_(CLSID_CoFileData, IID_IUFileData, reinterpret_cast<void**>(&file)) : E_POINTER;
  if (FAILED(hr) || file == nullptr) {
    // A creation that succeeds but gives no object has no failure code of its own, so
    // E_NOINTERFACE supplies the text.
    Message(ErrorDescription(FAILED(hr) ? hr : E_NOINTERFACE), MessageKind::kPlain);
    return;
  }

  BSTR name = MakeBstr(txtDataFileName_->text());
  ClearErrorInfo();
  hr = name != nullptr ? file->Load(name, ftASCII) : E_OUTOFMEMORY;
  SysFreeString(name);
  LONG cols = 0;
  LONG rows = 0;
  SAFEARRAY* array = nullptr;
  // The data are requested only after a successful load; hr otherwise keeps the load's failure for
  // the message below.
  if (SUCCEEDED(hr)) {
    ClearErrorInfo();
    hr = file->GetData(fiXVAR_DATA, &cols, &rows, &array);
  }
  QString error;
  // The description is read before the file object is released, since the release may run code
  // that changes the thread's error information.
  if (FAILED(hr)) error = ErrorDescription(hr);
  ReleaseRef(file);

  std::vector<float> values;
  if (error.isEmpty()) {
    const bool read = ReadFloats(array, &values);
    // The reported size must account for every value: 3 variables by 10 samples need exactly 30.
    // The signs are tested before the casts, because a negative count would turn into a huge
    // size_t.
    if (!read || cols < 0 || rows < 0 || values.size() != static_cast<size_t>(cols) * static_cast<size_t>(rows))
      error = QStringLiteral("Mismatch in array!");
  }
  // The array was handed over by GetData and belongs to this method, so it is destroyed on success
  // and on failure, once its values have been copied.
  if (array != nullptr) SafeArrayDestroy(array);
  if (!error.isEmpty()) {
    Message(error, MessageKind::kPlain);
    return;
  }

  // The members change only after all checks have passed; until then they keep the empty state set
  // by ForgetDataFile.
  data_ = std::move(values);
  dataVars_ = cols;
  samples_ = rows;
  txtNumSamps_->setText(QString::number(rows));
  txtNumXVarsInFile_->setText(QString::number(cols));
  // modelXVars_ comes from the last Show Model Info, so the test holds for the model described
  // there.
  if (cols == modelXVars_) {
    cmdPredict_->setEnabled(true);
    return;
  }
  // The file stays on screen, but its samples cannot be sent to this model.
  Message(QStringLiteral("The data file has %1 variables; the model needs %2.").arg(cols).arg(modelXVars_),
          MessageKind::kWarning);
}

// Copies one result matrix of the last prediction into *result, in storage order. The caller must
// have checked that predictor_ is not null. On false, *result is empty and *error holds the
// reason.
bool QuilletForm::GetPLSPredResult(PLSPredResult which, LONG yIndex, LONG bestIndex, std::vector<float>* result,
                                   QString* error) {
  result->clear();
  // The return value is read off this string, so text left from an earlier call would make a good
  // result look like a failure.
  error->clear();
  LONG cols = 0;
  LONG rows = 0;
  SAFEARRAY* array = nullptr;
  ClearErrorInfo();
  const HRESULT hr = predictor_->GetResultMatrix(which, yIndex, bestIndex, &cols, &rows, &array);
  if (FAILED(hr)) {
    *error = ErrorDescription(hr);
  } else {
    const bool read = ReadFloats(array, result);
    if (!read || cols < 0 || rows < 0 || result->size() != static_cast<size_t>(cols) * static_cast<size_t>(rows)) {
      result->clear();
      *error = QStringLiteral("Mismatch in array!");
    }
  }
  if (array != nullptr) SafeArrayDestroy(array);
  return error->isEmpty();
}

// Sends the next sample of the loaded file and shows its two results. Each click advances by one
// sample; loading a file starts again at the first.
void QuilletForm::PredictClicked() {
  if (modelXVars_ == 0) {
    Message(QStringLiteral("# xvars cannot be 0"), MessageKind::kPlain);
    return;
  }
  // sampleSent_ is the number of the last sample sent, counted from 1, so equality means that the
  // file is used up; an empty file gets here on the first click.
  if (sampleSent_ == samples_) {
    Message(QStringLiteral("No more samples to send"), MessageKind::kPlain);
    return;
  }
  // Advances before the prediction is tried, so a sample that fails is not repeated: the next
  // click goes on to the following one.
  ++sampleSent_;
  txtSampNum_->setText(QString::number(sampleSent_));
  // Clears the previous sample's results, which would otherwise stand beside the new sample number
  // if a step below fails.
  txtYPred_->clear();
  txtMahalDist_->clear();

  const LONG nx = modelXVars_;
  // Guards the copy loop below: with more model variables than file variables, or a sample number
  // past the last, the index would run beyond data_.
  if (nx < 0 || nx > dataVars_ || sampleSent_ > samples_) {
    Message(QStringLiteral("Error in cmdPredict_Click: The data file holds fewer variables than the model.\n"),
            MessageKind::kWarning);
    return;
  }
  if (predictor_ == nullptr) {
    Message(QStringLiteral("Failed to get the vtable interface. Cannot continue."), MessageKind::kFatal);
    return;
  }

  // The sample as a vector x(1..nx): variable j of the sample sent.
  PLAT_ASSERT(data_.size() == static_cast<size_t>(dataVars_) * static_cast<size_t>(samples_));
  // The vector belongs to this method, so each path from here on has to destroy it.
  SAFEARRAY* x = SafeArrayCreateVector(VT_R4, 1, static_cast<ULONG>(nx));
  float* values = nullptr;
  if (x == nullptr || FAILED(SafeArrayAccessData(x, reinterpret_cast<void**>(&values)))) {
    if (x != nullptr) SafeArrayDestroy(x);
    Message(QStringLiteral("Error in cmdPredict_Click: ") + ResultText(E_OUTOFMEMORY) + QLatin1Char('\n'),
            MessageKind::kWarning);
    return;
  }
  const size_t sample = static_cast<size_t>(sampleSent_ - 1);
  // The values lie variable by variable, with all samples of one variable together. With 10
  // samples, variable 2 (j = 1) of sample 3 (sample = 2) is at 1 * 10 + 2 = 12.
  for (LONG j = 0; j < nx; ++j) values[j] = data_[static_cast<size_t>(j) * static_cast<size_t>(samples_) + sample];
  // Unlocks the vector before it is passed on; SafeArrayDestroy would refuse it while locked.
  SafeArrayUnaccessData(x);

  ClearErrorInfo();
  // The predictor is initialised with the current model handle for every sample, and EZPredict is
  // called only if that worked.
  HRESULT hr = predictor_->EZInitialize(modelHandle_);
  if (SUCCEEDED(hr)) {
    ClearErrorInfo();
    hr = predictor_->EZPredict(&x, nx, 1, kPredictionProbability);
  }
  QString error;
  // The text is fetched before the vector is destroyed and kept for the message, as the error
  // information can be read only once.
  if (FAILED(hr)) error = ErrorDescription(hr);
  SafeArrayDestroy(x);
  if (FAILED(hr)) {
    Message(QStringLiteral("Error in cmdPredict_Click: ") + error + QLatin1Char('\n'), MessageKind::kWarning);
    return;
  }

  std::vector<float> result;
  struct Shown {
    PLSPredResult which;
    QLineEdit* box;
  };
  // The predicted Y comes first, so if the second result fails, Y stays on screen and the distance
  // box stays empty.
  for (const Shown& shown :
       {Shown{plspredPerYPredictedY, txtYPred_}, Shown{plspredPerYOutlierDiagnostics, txtMahalDist_}}) {
    if (!GetPLSPredResult(shown.which, 1, 0, &result, &error)) {
      Message(QStringLiteral("Error in GetPLSPredResult: ") + error, MessageKind::kPlain);
      return;
    }
    // An empty matrix passes the size check in GetPLSPredResult as 0 by 0, but front() below needs
    // at least one value.
    if (result.empty()) {
      Message(QStringLiteral("Error in cmdPredict_Click: The predictor returned no values.\n"), MessageKind::kWarning);
      return;
    }
    // Only the first value of each matrix is shown.
    shown.box->setText(FormatValue(result.front()));
  }
}
