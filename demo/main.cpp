// Quillet, the demo prediction client: opens the "PLS Predictions" window,
// whose objects come from the algorithm suite's server through the class
// registry.
#include <QApplication>

#include "demo/QuilletForm.h"
#include "platwin/com.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  CoInitialize(nullptr);
  int result = 0;
  {
    QuilletForm form;
    form.show();
    result = QApplication::exec();
  }
  CoUninitialize();
  return result;
}
