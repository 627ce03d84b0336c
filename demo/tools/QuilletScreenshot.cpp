// QuilletScreenshot: the picture of the demo client on the programs page (docs/programs.md). It opens
// the "PLS Predictions" window on the shipped files of the working folder
// (the servers registered), clicks Open Model, Show Model Info, Show File
// Info and Predict three times, and saves what the display server shows of
// the window as a PNG file. Run it under a virtual display:
//
//   cd demo && xvfb-run -s "-screen 0 800x600x24" <build>/bin/QuilletScreenshot quillet.png
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <cstdio>

#include "demo/QuilletForm.h"
#include "platwin/com.h"

namespace {

// Lets the window draw itself and the display server catch up.
void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(25);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: QuilletScreenshot <picture.png>\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  CoInitialize(nullptr);
  int result = 0;
  {
    // A message would stop the clicks: it is printed instead, and fails the
    // run.
    bool failed = false;
    QuilletForm form(QuilletForm::DefaultObjectFactory(),
                     [&failed](QWidget*, const QString& text, QuilletForm::MessageKind) {
                       std::fprintf(stderr, "QuilletScreenshot: %s\n", text.toUtf8().constData());
                       failed = true;
                     });
    form.show();
    Settle();
    for (const char* name : {"cmdOpenModel", "cmdShowModelInfo", "cmdShowFileInfo", "cmdPredict", "cmdPredict",
                             "cmdPredict"}) {
      auto* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
      if (button == nullptr || !button->isEnabled()) {
        std::fprintf(stderr, "QuilletScreenshot: %s is not there or not enabled\n", name);
        failed = true;
        break;
      }
      button->click();
      Settle();
    }
    const QPixmap picture = form.screen()->grabWindow(form.winId());
    if (failed || picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) result = 1;
  }
  CoUninitialize();
  return result;
}
