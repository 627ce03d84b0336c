// The language switch's application: a Qt application that shows the one
// dialog modally and ends the program when it closes.
#pragma once

#include <QApplication>

class CLexvaneApp : public QApplication {
 public:
  CLexvaneApp(int& argc, char** argv);
  // Shows the dialog on the working folder; the program's exit code.
  int InitInstance();
};
