// LexvaneScreenshot: the picture of the language switch on the programs page (docs/programs.md). It
// opens the dialog on the working folder, chooses the line of the language
// named on the command line and saves what the display server shows of the
// window as a PNG file. Run it under a virtual display in a folder holding
// language modules:
//
//   xvfb-run -s "-screen 0 800x600x24" <build>/bin/LexvaneScreenshot lexvane.png English
#include <QApplication>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>

#include "langswitch/CLexvaneDlg.h"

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
  if (argc != 3) {
    std::fprintf(stderr, "usage: LexvaneScreenshot <picture.png> <language>\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lexvane"));
  CLexvaneDlg dialog([](QWidget*, const QString& text, const QString&) {
    std::fprintf(stderr, "LexvaneScreenshot: %s\n", text.toUtf8().constData());
  });
  dialog.show();
  Settle();
  auto* list = dialog.findChild<QListWidget*>(QStringLiteral("1001"));
  const auto lines = list->findItems(QString::fromLocal8Bit(argv[2]), Qt::MatchStartsWith);
  if (lines.size() != 1) {
    std::fprintf(stderr, "LexvaneScreenshot: no line for %s\n", argv[2]);
    return 1;
  }
  list->setCurrentItem(lines.front());
  Settle();
  const QPixmap picture = dialog.screen()->grabWindow(dialog.winId());
  return !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
