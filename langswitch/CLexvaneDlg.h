// The one dialog of the language switch Lexvane, "Quorlane Language Switch":
// it lists the language modules of its working folder, shows the language
// chosen last (kept in "CurLang.hold" there) and makes the module the user
// picks the registered CoLang server, the language of every message of the
// system.
//
// A language module is listed by the name the system's tables give it
// ("TqchCH.dll", the library libTqchCH.so); "CurLang.hold" holds that name
// as one word with no line end. OK writes it and registers the library with
// the registration tool of the program's own folder (platregsvr /s, started
// without a shell); when the tool fails, the file is put back as it was.
//
// Controls carry their dialog ids as object names: "1000" the current
// language (read-only), "1001" the list of modules, "1" OK, "2" Cancel.
// Message boxes pass through a function the owner may replace (the tests
// put a recorder there).
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <functional>
#include <string>

class QLineEdit;
class QListWidget;
class QPushButton;

// The language name of a known module file ("TqchCH.dll" -> "Chinese"; the
// file name compared without regard to case); false for any other name.
bool LanguageNameForModule(const std::string& file, std::string* name);

class CLexvaneDlg : public QDialog {
 public:
  // Shows one message with its caption and returns when it has been seen.
  using MessageFunction = std::function<void(QWidget* dialog, const QString& text, const QString& caption)>;
  // A modal Qt message box.
  static MessageFunction DefaultMessageFunction();

  // Pixels of a size in dialog units, for a font whose average character is
  // baseX pixels wide and baseY pixels high (each rounded to the nearest
  // pixel, halves away from zero).
  static QSize DialogUnitsToPixels(QSize units, int baseX, int baseY);

  // The dialog on the working folder (OnInitDialog).
  explicit CLexvaneDlg(MessageFunction message = DefaultMessageFunction(), QWidget* parent = nullptr);

  CLexvaneDlg(const CLexvaneDlg&) = delete;
  CLexvaneDlg& operator=(const CLexvaneDlg&) = delete;

 private:
  void OnInitDialog();
  void OnLanguageSelChange();
  void OnOkClicked();

  // Registers the library of the chosen module; true when the tool
  // reported success.
  bool RegisterModule(const QString& library) const;
  // Puts a control at its place in dialog units.
  void Place(QWidget* control, int x, int y, int width, int height) const;

  MessageFunction message_;
  QString folder_;  // the working folder, any length
  int baseX_ = 0, baseY_ = 0;
  QLineEdit* current_ = nullptr;
  QListWidget* modules_ = nullptr;
  QPushButton* ok_ = nullptr;
};
