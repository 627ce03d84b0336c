// The language switch's application object: names the program and runs
// its dialog.
#include "langswitch/CLexvaneApp.h"

#include "langswitch/CLexvaneDlg.h"

CLexvaneApp::CLexvaneApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Lexvane"));
}

int CLexvaneApp::InitInstance() {
  CLexvaneDlg dialog;
  dialog.exec();
  return 0;
}
