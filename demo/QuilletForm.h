// The one window of the demo prediction client Quillet, "PLS Predictions":
// it opens a PLS model file through the algorithm suite's model object,
// shows what the model says about itself, loads a data file through the
// file data object and predicts its samples one at a time with the PLS
// predictor, showing each sample's predicted value and Mahalanobis
// distance.
//
// The form reaches the suite only through interfaces/ and objects created
// by class identifier. Both the creation of objects and the message boxes
// pass through functions the owner may replace (the tests put in-process
// fakes and a recorder there); by default objects come from the platform's
// CoCreateInstance and messages from modal Qt message boxes.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "interfaces/IFileData.h"
#include "interfaces/IModel.h"
#include "interfaces/IPLSPredict.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/types.h"

class QLineEdit;
class QPushButton;

class QuilletForm : public QWidget {
 public:
  // How a message is shown. kFatal: the program cannot go on; the default
  // message function ends the program after showing it, the form itself
  // only stops the action that failed.
  enum class MessageKind { kPlain, kWarning, kFatal };

  // Creates the object of a class and returns the interface asked for
  // (CoCreateInstance's contract: S_OK with a counted reference in *ppv, or
  // a failing result with *ppv null).
  using ObjectFactory = std::function<HRESULT(REFCLSID clsid, REFIID iid, void** ppv)>;
  // Shows one message to the user and returns when it has been seen.
  using MessageFunction = std::function<void(QWidget* form, const QString& text, MessageKind kind)>;

  // Object creation through the platform's class registry.
  static ObjectFactory DefaultObjectFactory();
  // A modal message box captioned with the program's name; kFatal ends the
  // program.
  static MessageFunction DefaultMessageFunction();

  // Value text with one decimal and no leading zero below 1 (0.5 -> ".5",
  // 87.23 -> "87.2", -0.5 -> "-.5"); halves round away from zero.
  static QString FormatValue(float value);

  // Creates the model object and the PLS predictor and fills in the default
  // file names ("Octane20pls.mod", "VBdemo.dat").
  explicit QuilletForm(ObjectFactory factory = DefaultObjectFactory(),
                       MessageFunction message = DefaultMessageFunction(), QWidget* parent = nullptr);
  ~QuilletForm() override;

  QuilletForm(const QuilletForm&) = delete;
  QuilletForm& operator=(const QuilletForm&) = delete;

 private:
  // Handlers of the controls.
  void ModelNameChanged();
  void DataFileNameChanged();
  void OpenModelClicked();
  void ShowModelInfoClicked();
  void ShowFileInfoClicked();
  void PredictClicked();

  // Loads the file named in txtDataFileName and keeps its X data; a file
  // whose width is not the model's is shown, with a message, but Predict
  // stays disabled.
  void LoadDataFile();
  // Drops the data file held: its data, its counts on screen, and Predict.
  void ForgetDataFile();
  // One table of the predictor as a flat array (column k / rows, row
  // k % rows); false with the reason in *error.
  bool GetPLSPredResult(PLSPredResult which, LONG yIndex, LONG bestIndex, std::vector<float>* result, QString* error);
  // Item text of the model (GetInfo); false with the reason in *error.
  bool ModelInfo(ModelItem item, LONG index, QString* text, QString* error);

  void Message(const QString& text, MessageKind kind);

  QLineEdit* AddTextBox(const char* name, bool readOnly);
  QPushButton* AddButton(const char* name, const QString& caption);

  ObjectFactory factory_;
  MessageFunction message_;

  QLineEdit* txtModelName_ = nullptr;
  QLineEdit* txtDataFileName_ = nullptr;
  QLineEdit* txtAlg_ = nullptr;
  QLineEdit* txtCreationDate_ = nullptr;
  QLineEdit* txtNumXVarsTotal_ = nullptr;
  QLineEdit* txtSubResNames_ = nullptr;
  QLineEdit* txtNumSamps_ = nullptr;
  QLineEdit* txtNumXVarsInFile_ = nullptr;
  QLineEdit* txtSampNum_ = nullptr;
  QLineEdit* txtYPred_ = nullptr;
  QLineEdit* txtMahalDist_ = nullptr;
  QPushButton* cmdOpenModel_ = nullptr;
  QPushButton* cmdShowModelInfo_ = nullptr;
  QPushButton* cmdShowFileInfo_ = nullptr;
  QPushButton* cmdPredict_ = nullptr;

  // Form state.
  IDModel* model_ = nullptr;
  IUPLSPredict* predictor_ = nullptr;
  LONG modelHandle_ = 0;
  LONG modelXVars_ = 0;
  LONG bestSettingMax_ = 0;
  LONG subResults_ = 0;
  // The file's X data: variable j (0-based) of sample s (0-based) is
  // data_[j * samples_ + s].
  std::vector<float> data_;
  LONG dataVars_ = 0;
  LONG samples_ = 0;
  LONG sampleSent_ = 0;  // number of the sample sent last, 0 before the first
};
