// Lexvane, the language switch: shows its one dialog on the working folder
// and ends when the dialog closes.
#include <QApplication>

#include "langswitch/CLexvaneDlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lexvane"));
  CLexvaneDlg dialog;
  dialog.exec();
  return 0;
}
