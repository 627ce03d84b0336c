// DialvaneScreenshot: the picture of the file dialog server on the programs page (docs/programs.md).
// As a host does, it puts a request to open several files in a warehouse
// node and asks the registered server (CoCID_1) to show it on the working
// folder; once the dialog is up (widened) it saves
// what the display server shows of it as a PNG file and cancels. Run it under a virtual display, the servers registered:
//
//   cd <folder> && xvfb-run -s "-screen 0 800x600x24" <build>/bin/DialvaneScreenshot dialvane.png
#include <QApplication>
#include <QFileDialog>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "dialogs/FileRequest.h"
#include "interfaces/ICommonItemDlgs.h"
#include "interfaces/IShareData.h"
#include "platwin/com.h"

namespace {

NStringChar* Text(const char* text) {
  auto* array = new NStringChar(1, 1);
  if (array != nullptr) array->Set(text, 0);
  return array;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: DialvaneScreenshot <picture.png>\n");
    return 2;
  }
  QApplication app(argc, argv);
  CoInitialize(nullptr);
  int result = 1;
  IShareData* forest = nullptr;
  ICommonItemDlgs* dialogs = nullptr;
  if (CoCreateInstance(CLSID_CoForest, nullptr, CLSCTX_INPROC_SERVER, IID_IShareData,
                       reinterpret_cast<void**>(&forest)) == S_OK &&
      CoCreateInstance(CLSID_CoCID_1, nullptr, CLSCTX_INPROC_SERVER, IID_ICommonItemDlgs,
                       reinterpret_cast<void**>(&dialogs)) == S_OK) {
    auto* request = new OpenFilesRequest;
    auto* filters = new NStringChar(2, 3, 2);
    const char* rows[3][2] = {{"Model files", "*.mod"}, {"Data files", "*.dat;*.csv"}, {"All files", "*"}};
    for (ULONG r = 0; r < 3; ++r)
      for (ULONG c = 0; c < 2; ++c) filters->Set(rows[r][c], r, c);
    request->SetFilters(filters);
    request->SetTitle(Text("Open Data Files"));
    request->SetInitialFolder(Text("."));
    request->m_lTypeIndexIn = 3;
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    forest->AddChild(0, 0, &node);
    forest->Label(node, edttFILE_DLG);
    forest->SetData(node, request);

    // Once the dialog has drawn itself: the picture, then cancel.
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      // Wide enough for every column.
      if (ticks++ == 0) dialog->resize(720, 420);
      if (ticks == 10) {
        if (auto* files = dialog->findChild<QTreeView*>())
          for (int column = 0; column < 4; ++column) files->resizeColumnToContents(column);
      }
      if (ticks < 20) return;
      timer.stop();
      const QPixmap picture = dialog->screen()->grabWindow(dialog->winId());
      if (!picture.isNull() && picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) result = 0;
      dialog->reject();
    });
    timer.start(25);
    if (dialogs->GetManyFQLoadFileName(forest, static_cast<LONG>(node)) != S_FALSE) result = 1;
  } else {
    std::fprintf(stderr, "DialvaneScreenshot: CoForest or CoCID_1 is not registered\n");
  }
  if (dialogs != nullptr) dialogs->Release();
  if (forest != nullptr) forest->Release();
  CoUninitialize();
  return result;
}
