// A test hand that a host program without Qt of its own loads (LoadLibraryA)
// so that the file dialogs the dialog server shows in its process get
// answered: from the event loop of every QApplication made after it loaded,
// it acts once on the next file dialog as planned (picks a filter, types a
// name, accepts) and answers the question the save dialog asks before it
// replaces a file. Its plan and what it saw cross as plain C functions.
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "platwin/types.h"

namespace {

enum class Step { kIdle, kPlanned, kAccepted, kCancelNext };

struct Plan {
  Step step = Step::kIdle;
  std::string typed;
  int filter = -1;  // 0-based filter to pick; -1 keeps the one shown
  bool replace = true;
  std::string question;  // the text of the replace question, when one came
  bool dialogSeen = false;
};

Plan& ThePlan() {
  static Plan plan;
  return plan;
}

void Poll() {
  Plan& plan = ThePlan();
  QWidget* modal = QApplication::activeModalWidget();
  if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && plan.step == Step::kAccepted) {
    plan.question = box->text().toStdString();
    plan.step = plan.replace ? Step::kAccepted : Step::kCancelNext;
    if (QAbstractButton* b = box->button(plan.replace ? QMessageBox::Yes : QMessageBox::No)) b->click();
    return;
  }
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  if (dialog == nullptr) return;
  if (plan.step == Step::kCancelNext) {
    plan.step = Step::kIdle;
    dialog->reject();
  } else if (plan.step == Step::kPlanned) {
    plan.dialogSeen = true;
    plan.step = Step::kAccepted;  // before accepting: the question comes from within
    // Typed and accepted at once, from the event queue rather than from
    // within this timer's call: the replace question runs a nested loop in
    // which this timer must fire.
    QMetaObject::invokeMethod(
        dialog,
        [dialog, typed = QString::fromStdString(plan.typed), filter = plan.filter] {
          if (filter >= 0) dialog->selectNameFilter(dialog->nameFilters().value(filter));
          if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(typed);
          static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, with its checks
        },
        Qt::QueuedConnection);
  }
}

// Runs as each QApplication is made: a timer of that application polls.
void StartHand() {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, &Poll);
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartHand)

extern "C" {

// The next file dialog: pick `filter` (0-based, -1 none), type `typed` and
// accept; a replace question is answered Yes when `replace`, else No, and
// the dialog is then cancelled.
PLATWIN_EXPORT void DialogHandPlan(const char* typed, int filter, bool replace) {
  Plan& plan = ThePlan();
  plan = Plan{};
  plan.step = Step::kPlanned;
  plan.typed = typed != nullptr ? typed : "";
  plan.filter = filter;
  plan.replace = replace;
}

// Whether the planned dialog came.
PLATWIN_EXPORT bool DialogHandSawDialog() { return ThePlan().dialogSeen; }

// The replace question's text ("" when none came); valid until the next plan.
PLATWIN_EXPORT const char* DialogHandQuestion() { return ThePlan().question.c_str(); }

}  // extern "C"
