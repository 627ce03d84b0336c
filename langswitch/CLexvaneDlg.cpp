// The language switch's dialog: the module list of the working folder, the
// current choice from "CurLang.hold", and the registration of a new choice
// with the registration tool, undone in the file when the tool fails.
#include "langswitch/CLexvaneDlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <cctype>
#include <iterator>
#include <sstream>

namespace {

// The language modules the switch knows.
struct KnownModule {
  const char* file;
  const char* language;
};
// The file spelling given here is the one the list shows and OK writes to the hold file, whatever
// case the library on disk has.
constexpr KnownModule kModules[] = {
    {"TqchCH.dll", "Chinese"},  {"TqdeDE.dll", "German"},   {"TqenUS.dll", "English"},
    {"TqesPR.dll", "Spanish"},  {"TqfrFR.dll", "French"},   {"TqitIT.dll", "Italian"},
    {"TqjaJP.dll", "Japanese"}, {"TqptBR.dll", "Portuguese"},
};

const KnownModule* FindModule(const std::string& file) {
  for (const KnownModule& m : kModules) {
    const std::string known = m.file;
    // The sizes are compared first because this form of std::equal has no end for its second range
    // and would read past a shorter file name.
    if (known.size() == file.size() && std::equal(known.begin(), known.end(), file.begin(), [](char a, char b) {
          // tolower is undefined for negative values other than EOF, which a plain char can hold,
          // hence the casts.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return &m;
  }
  return nullptr;
}

constexpr char kHoldFile[] = "CurLang.hold";
constexpr int kTabStopUnits = 100;

// Draws a list line "language\tfile" with the file name at the tab stop.
class TabStopDelegate : public QStyledItemDelegate {
 public:
  TabStopDelegate(int tabStop, QObject* parent) : QStyledItemDelegate(parent), tabStop_(tabStop) {}

  // The style draws the item with its text emptied, which leaves the background and the selection;
  // the text then follows in two pieces, so that the file names start at the same x whatever the
  // length of the language name.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear();
    const QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    painter->save();
    painter->setPen(item.palette.color((item.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                              : QPalette::Text));
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    // For "German\tTqdeDE.dll" tab is 6: "German" goes at the left edge and "TqdeDE.dll" starts
    // tabStop_ pixels to the right of that edge. A line without a tab is drawn whole.
    painter->drawText(area, flags, tab < 0 ? text : text.left(tab));
    if (tab >= 0) painter->drawText(area.adjusted(tabStop_, 0, 0, 0), flags, text.mid(tab + 1));
    painter->restore();
  }

 private:
  int tabStop_;
};

// The first whitespace-delimited word of the bytes.
std::string FirstWord(const QByteArray& bytes) {
  // Leading white space is skipped and a line end after the name does no harm; empty or blank
  // bytes give an empty string.
  std::istringstream in(bytes.toStdString());
  std::string word;
  in >> word;
  return word;
}

}  // namespace

bool LanguageNameForModule(const std::string& file, std::string* name) {
  const KnownModule* m = FindModule(file);
  if (m == nullptr) return false;
  *name = m->language;
  return true;
}

CLexvaneDlg::MessageFunction CLexvaneDlg::DefaultMessageFunction() {
  return [](QWidget* dialog, const QString& text, const QString& caption) {
    QMessageBox::information(dialog, caption, text);
  };
}

QSize CLexvaneDlg::DialogUnitsToPixels(QSize units, int baseX, int baseY) {
  // Adding half the divisor before the integer division rounds to the nearest pixel: 50 units at
  // baseX 7 give (350 + 2) / 4 = 88, where the exact value is 87.5.
  const auto scale = [](int value, int base, int divisor) { return (value * base + divisor / 2) / divisor; };
  return QSize(scale(units.width(), baseX, 4), scale(units.height(), baseY, 8));
}

CLexvaneDlg::CLexvaneDlg(MessageFunction message, QWidget* parent) : QDialog(parent), message_(std::move(message)) {
  setWindowTitle(QStringLiteral("Quorlane Language Switch"));
  // The dialog font's base units: the average width of the letters and the
  // character height.
  const QFontMetrics metrics(font());
  // The string holds 52 letters, so dividing by 26 gives twice the average width, and (n + 1) / 2
  // halves that with rounding: an advance of 390 gives 15, then 8. Place reads both base units, so
  // they must be set before the first control is placed.
  baseX_ = (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
  baseY_ = metrics.height();
  setFixedSize(DialogUnitsToPixels(QSize(197, 127), baseX_, baseY_));

  current_ = new QLineEdit(this);
  current_->setObjectName(QStringLiteral("1000"));
  current_->setReadOnly(true);
  Place(current_, 7, 7, 88, 14);
  Place(new QLabel(QStringLiteral("is the current language."), this), 100, 10, 92, 8);
  Place(new QLabel(QStringLiteral("Set"), this), 7, 28, 20, 8);

  modules_ = new QListWidget(this);
  modules_->setObjectName(QStringLiteral("1001"));
  modules_->setSortingEnabled(true);
  modules_->setSelectionMode(QAbstractItemView::SingleSelection);
  // setItemDelegate does not take ownership, so the list is made the delegate's parent and deletes
  // it.
  modules_->setItemDelegate(new TabStopDelegate(DialogUnitsToPixels(QSize(kTabStopUnits, 0), baseX_, baseY_).width(),
                                                modules_));
  Place(modules_, 7, 39, 183, 56);
  Place(new QLabel(QStringLiteral("as the new language."), this), 7, 98, 100, 8);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("1"));
  ok_->setDefault(true);
  Place(ok_, 86, 106, 50, 14);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("2"));
  Place(cancel, 140, 106, 50, 14);

  connect(modules_, &QListWidget::itemSelectionChanged, this, [this] { OnLanguageSelChange(); });
  connect(ok_, &QPushButton::clicked, this, [this] { OnOkClicked(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Runs last because it uses the edit field, the list and the OK button created above.
  OnInitDialog();
}

void CLexvaneDlg::Place(QWidget* control, int x, int y, int width, int height) const {
  const QSize at = DialogUnitsToPixels(QSize(x, y), baseX_, baseY_);
  control->setGeometry(QRect(QPoint(at.width(), at.height()),
                             DialogUnitsToPixels(QSize(width, height), baseX_, baseY_)));
}

void CLexvaneDlg::OnInitDialog() {
  // Taken once, so the hold file and the libraries are looked up in the same folder even if the
  // process changes its working directory later.
  folder_ = QDir::currentPath();
  ok_->setEnabled(false);

  // The module chosen last; a file that is there but cannot be read stops
  // here (no list, OK disabled).
  QFile hold(QDir(folder_).filePath(QLatin1String(kHoldFile)));
  if (hold.exists()) {
    if (!hold.open(QIODevice::ReadOnly)) return;
    const std::string chosen = FirstWord(hold.readAll());
    std::string language;
    if (chosen.size() >= 2 && LanguageNameForModule(chosen, &language))
      current_->setText(QString::fromStdString(language));
  }

  // The modules of the folder: libTq*.so, each named by its table name.
  const QStringList libraries =
      QDir(folder_).entryList({QStringLiteral("libTq*.so")}, QDir::Files | QDir::Readable, QDir::Name);
  for (const QString& library : libraries) {
    // Drops "lib" and ".so", three characters each: "libTqchCH.so" has 12 characters, so mid(3, 6)
    // gives "TqchCH" and the name looked up is "TqchCH.dll".
    const std::string file = library.mid(3, library.size() - 6).toStdString() + ".dll";
    const KnownModule* m = FindModule(file);
    if (m == nullptr) continue;
    auto* line = new QListWidgetItem(QString::fromLatin1(m->language) + QLatin1Char('\t') +
                                     QString::fromLatin1(m->file));
    // The text holds only the table's name, so the library's real file name travels with the line
    // for RegisterModule.
    line->setData(Qt::UserRole, library);
    modules_->addItem(line);
  }
}

void CLexvaneDlg::OnLanguageSelChange() { ok_->setEnabled(!modules_->selectedItems().isEmpty()); }

void CLexvaneDlg::OnOkClicked() {
  const QList<QListWidgetItem*> selected = modules_->selectedItems();
  if (selected.isEmpty()) {
    accept();
    return;
  }
  const QString line = selected.front()->text();
  const qsizetype tab = line.lastIndexOf(QLatin1Char('\t'));
  if (tab < 0) return;
  const QByteArray file = line.mid(tab + 1).toUtf8();

  // The choice goes into the file; what it held before comes back when the
  // registration fails.
  QFile hold(QDir(folder_).filePath(QLatin1String(kHoldFile)));
  // Asked before the write, which creates the file: after a failure it decides between putting the
  // former bytes back and removing the file.
  const bool existed = hold.exists();
  QByteArray former;
  if (existed) {
    if (!hold.open(QIODevice::ReadOnly)) return;
    former = hold.readAll();
    hold.close();
  }
  if (!hold.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  // A short write counts as a failure, and the && below then skips the registration tool.
  const bool written = hold.write(file) == file.size();
  // Closing flushes the buffered bytes, so the tool does not start while the new name is still
  // waiting in this process.
  hold.close();

  if (written && RegisterModule(selected.front()->data(Qt::UserRole).toString())) {
    message_(this, QStringLiteral("Language registered."), QStringLiteral("Success"));
  } else {
    if (existed) {
      if (hold.open(QIODevice::WriteOnly | QIODevice::Truncate)) hold.write(former);
      hold.close();
    } else {
      hold.remove();
    }
    message_(this, QStringLiteral("Language NOT registered."), QStringLiteral("Registration Error"));
  }
  // Both outcomes close the dialog once the message has returned; a hold file that could not be
  // opened has returned earlier and left the dialog open.
  accept();
}

bool CLexvaneDlg::RegisterModule(const QString& library) const {
  // The tool of the program's own folder, with an argument list: no shell
  // sees the folder's name.
  const QString tool = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("platregsvr"));
  // execute waits for the tool to end and returns its exit code, or a negative value when the tool
  // cannot be started or crashes, so only a normal end with code 0 counts as registered.
  return QProcess::execute(tool, {QStringLiteral("/s"), QDir(folder_).filePath(library)}) == 0;
}
