// The file dialog server's dialogs on Qt 6 Widgets: one modal, non-native
// QFileDialog per request, with the title, folder, type filters and options
// of the request, and the chosen paths and type filter read back.
#include "dialogs/FileDialogDriver.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <memory>

#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"

namespace dialvane {

namespace {

constexpr char kSource[] = "CCoCID_1::RunFileDialog";

QString FromWide(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// "description (pattern)", Qt's form of a filter; the patterns separated by
// blanks as Qt expects them.
QStringList NameFilters(const std::vector<FileDialogFilter>& filters) {
  QStringList list;
  for (const FileDialogFilter& f : filters) {
    const QString pattern = FromWide(f.pattern).replace(QLatin1Char(';'), QLatin1Char(' ')).simplified();
    list << FromWide(f.description) + QStringLiteral(" (") + pattern + QLatin1Char(')');
  }
  return list;
}

// The suffix a typed name without one takes while `filter` is shown: the
// first pattern of the filter that names one ("*.mod;*.txt" gives "mod"),
// else the server's own "qrl" (a filter such as "*.*" or "*").
QString SuffixOfFilter(const FileDialogFilter& filter) {
  const QStringList patterns =
      FromWide(filter.pattern).replace(QLatin1Char(';'), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (const QString& pattern : patterns) {
    if (!pattern.startsWith(QStringLiteral("*."))) continue;
    const QString suffix = pattern.mid(2);
    if (!suffix.isEmpty() && !suffix.contains(QLatin1Char('*')) && !suffix.contains(QLatin1Char('?')) &&
        !suffix.contains(QLatin1Char('[')))
      return suffix;
  }
  return QStringLiteral("qrl");
}

// Qt's file dialog whose default suffix is that of the filter shown when it
// accepts (the one the request chose, or one picked since), so that the
// name it checks for replacing and gives back is the one the filter names.
class FileDialog : public QFileDialog {
 public:
  FileDialog(const QString& title, const std::vector<FileDialogFilter>& filters)
      : QFileDialog(nullptr, title), filters_(filters) {}

  void accept() override {
    if (suffixFollowsFilter_) Follow();
    QFileDialog::accept();
  }

  // From now on the default suffix is the shown filter's (it must come
  // after the filters and the one shown first are set).
  void FollowShownFilter() {
    suffixFollowsFilter_ = true;
    Follow();
    connect(this, &QFileDialog::filterSelected, this, [this] { Follow(); });
  }

 private:
  void Follow() {
    const qsizetype shown = nameFilters().indexOf(selectedNameFilter());
    setDefaultSuffix(shown >= 0 && size_t(shown) < filters_.size() ? SuffixOfFilter(filters_[size_t(shown)])
                                                                 : QStringLiteral("qrl"));
  }

  const std::vector<FileDialogFilter>& filters_;
  bool suffixFollowsFilter_ = false;
};

// Whether Qt can open a window here: a platform named by QT_QPA_PLATFORM or
// a display server to talk to (without one, Qt would end the process).
bool CanShowWindows() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The process's QApplication, or one made for the time of a call when it
// has none; not ok (with the failure declared) when none can be had or the
// call comes from a thread other than the application's.
class ApplicationForCall {
 public:
  ApplicationForCall() {
    if (QCoreApplication::instance() == nullptr) {
      if (!CanShowWindows()) {
        DeclareFailure(kSource, "There is no display to show the file dialog on.");
        return;
      }
      own_ = std::make_unique<QApplication>(argc_, argv_);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      DeclareFailure(kSource, "The program's Qt application cannot show windows.");
      return;
    } else if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
      // The dialog's widgets would belong to this thread while the
      // application's thread delivers their window events and paints them.
      DeclareFailure(kSource, "The file dialog can only be shown on the thread of the program's Qt application.");
      return;
    }
    ok_ = true;
  }
  bool ok() const { return ok_; }

 private:
  int argc_ = 1;
  char name_[9] = "Dialvane";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> own_;
  bool ok_ = false;
};

// Makes the host's native window the dialog's parent, as far as the
// platform knows foreign windows.
class OwnerWindow {
 public:
  OwnerWindow(QFileDialog& dialog, HWND owner) {
    if (owner == nullptr) return;
    window_.reset(QWindow::fromWinId(reinterpret_cast<WId>(owner)));
    if (window_ == nullptr) return;
    dialog.winId();  // makes the dialog's window
    if (QWindow* own = dialog.windowHandle()) own->setTransientParent(window_.get());
  }

 private:
  std::unique_ptr<QWindow> window_;
};

}  // namespace

void DeclareFailure(const char* source, const char* text) {
  err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
}

HRESULT RunFileDialog(const FileDialogRequest& request, FileDialogAnswer* answer) {
  ApplicationForCall application;
  if (!application.ok()) return E_FAIL;
  // The dialog goes before the application made for it.
  FileDialog dialog(FromWide(request.title), request.filters);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowModality(Qt::ApplicationModal);
  const QString folder = FromWide(request.folder);
  dialog.setDirectory(!folder.isEmpty() && QDir(folder).exists() ? folder : QDir::currentPath());

  const QStringList filters = NameFilters(request.filters);
  dialog.setNameFilters(filters);
  if (request.typeIndexIn >= 1 && request.typeIndexIn <= filters.size())
    dialog.selectNameFilter(filters[request.typeIndexIn - 1]);

  switch (request.kind) {
    case FileDialogKind::kOpenOne:
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::ExistingFile);
      dialog.FollowShownFilter();
      break;
    case FileDialogKind::kSave:
      // Qt asks before an existing file is replaced (the option not to is
      // left off).
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      dialog.FollowShownFilter();
      if (!request.defaultName.empty()) dialog.selectFile(FromWide(request.defaultName));
      break;
    case FileDialogKind::kOpenMany:
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::ExistingFiles);
      break;
  }
  OwnerWindow owner(dialog, request.owner);

  if (dialog.exec() != QDialog::Accepted) return S_FALSE;
  // A dialog closed without a name gives its folder (or nothing): no file.
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || std::any_of(files.begin(), files.end(), [](const QString& f) { return QFileInfo(f).isDir(); })) {
    DeclareFailure(kSource, "The file dialog gave no file.");
    return E_FAIL;
  }
  answer->paths.clear();
  for (const QString& file : files) answer->paths.push_back(QDir::toNativeSeparators(file).toUtf8().toStdString());
  const qsizetype shown = filters.indexOf(dialog.selectedNameFilter());
  answer->typeIndexOut = shown >= 0 ? LONG(shown + 1) : request.typeIndexIn;
  return S_OK;
}

}  // namespace dialvane
