// The language switch's dialog, headless on Qt's offscreen platform, in a
// fresh working folder per test: its controls, the module list, the
// current language from "CurLang.hold", the OK rules, and the registration
// of the chosen module with the build's registration tool into the test's
// private class registry.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/ILang.h"
#include "langswitch/CLexvaneDlg.h"
#include "platwin/com.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/QtTestSupport.h"

namespace {

// Drives the dialog the way a user does and checks what this leaves in the controls, the hold file
// and the class registry. A test enters a folder with WorkIn, fills it with module files and
// perhaps a held name, and only then builds the dialog, because the list and the current language
// are checked right after construction. Controls are found by object name: "1000" shows the
// current language, "1001" is the module list, "1" is OK and "2" is Cancel. Messages go to a
// recorder in the fixture, so a click on OK returns to the test without a box to close.
const testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new qttest::QtEnvironment("lexvane_test"));

constexpr char kHold[] = "CurLang.hold";

class CLexvaneDlgTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testsupport::FreshTestFolder("langswitch");
    former_ = QDir::currentPath();
  }
  // The working folder belongs to the whole process, so it is put back here, which also happens
  // after a failed assertion in the test body.
  void TearDown() override { QDir::setCurrent(former_); }

  // Makes the folder (under the test's own) the working folder.
  void WorkIn(const std::string& folder) {
    // mkpath makes missing parents too and succeeds when the folder already exists, so a loop may
    // enter the same folder again.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder)));
    work_ = folder;
  }
  std::string In(const std::string& name) const { return work_ + "/" + name; }

  // The dialog of the working folder, its messages recorded.
  std::unique_ptr<CLexvaneDlg> Dialog() {
    // The callback writes into the fixture, so a dialog must not outlive it; the tests keep theirs
    // as locals. Each pair holds the text first and the caption second.
    return std::make_unique<CLexvaneDlg>([this](QWidget*, const QString& text, const QString& caption) {
      messages_.emplace_back(text.toStdString(), caption.toStdString());
    });
  }

  template <class T>
  static T* Control(CLexvaneDlg& dialog, const char* name) {
    // findChild matches the type as well as the object name, so a control of another class under
    // the same name also counts as missing.
    auto* control = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  static std::vector<std::string> Lines(CLexvaneDlg& dialog) {
    std::vector<std::string> lines;
    auto* list = Control<QListWidget>(dialog, "1001");
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    return lines;
  }
  static void Choose(CLexvaneDlg& dialog, const char* language) {
    auto* list = Control<QListWidget>(dialog, "1001");
    // A line reads "Chinese", a tab and "TqchCH.dll", so the language at its start is enough to
    // find it. Exactly one line must match.
    const auto found = list->findItems(QString::fromLatin1(language), Qt::MatchStartsWith);
    ASSERT_EQ(found.size(), 1);
    list->setCurrentItem(found.front());
  }
  // The tests look at the messages and the hold file right after the click, so OK has to finish
  // its work within it.
  static void ClickOk(CLexvaneDlg& dialog) { QTest::mouseClick(Control<QPushButton>(dialog, "1"), Qt::LeftButton); }
  // The real Chinese module, copied into the working folder.
  void CopyChinese() const {
    // OK really registers this module, so a loadable library is needed; where only the name
    // matters, the tests write a dummy file instead. On disk it is libTqchCH.so, while the list
    // and the hold file call it TqchCH.dll.
    testsupport::WriteFile(In("libTqchCH.so"), testsupport::ReadFile(testsupport::LibraryPath("TqchCH")));
  }

  std::string folder_, work_;
  QString former_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

TEST_F(CLexvaneDlgTest, HasTheCaptionControlsAndSizeOfItsDialog) {
  WorkIn(folder_);
  auto dialog = Dialog();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Quorlane Language Switch"));
  EXPECT_TRUE(Control<QLineEdit>(*dialog, "1000")->isReadOnly());
  EXPECT_TRUE(Control<QListWidget>(*dialog, "1001")->isSortingEnabled());
  EXPECT_EQ(Control<QPushButton>(*dialog, "1")->text(), QStringLiteral("OK"));
  EXPECT_EQ(Control<QPushButton>(*dialog, "2")->text(), QStringLiteral("Cancel"));
  QStringList labels;
  for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
  // Sorted so that the order in which the labels were created does not matter; the sort is
  // case-sensitive, which puts "Set" before "as".
  labels.sort();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("Set"), QStringLiteral("as the new language."),
                                 QStringLiteral("is the current language.")}));
  // Equal limits mean that the dialog cannot be resized.
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
  // Dialog units: a quarter of the average character width across, an
  // eighth of the character height down, rounded.
  EXPECT_EQ(CLexvaneDlg::DialogUnitsToPixels(QSize(197, 127), 6, 13), QSize(296, 206));
  EXPECT_EQ(CLexvaneDlg::DialogUnitsToPixels(QSize(197, 127), 7, 16), QSize(345, 254));
}

TEST_F(CLexvaneDlgTest, ListsTheKnownModulesOfTheFolderSortedByTheirTableNames) {
  WorkIn(folder_);
  // Only the first and third names are expected in the list: the others are an unknown module, an
  // unrelated library and a name without the "lib" and ".so" form. English is written before
  // Chinese, so the expected order comes from sorting.
  for (const char* file : {"libTqenUS.so", "libTqxxXX.so", "libTqchCH.so", "libOther.so", "TqenUS.dll"})
    testsupport::WriteFile(In(file), "x");
  auto dialog = Dialog();
  EXPECT_EQ(Lines(*dialog), (std::vector<std::string>{"Chinese\tTqchCH.dll", "English\tTqenUS.dll"}));
  EXPECT_EQ(Control<QLineEdit>(*dialog, "1000")->text(), QString());
}

TEST_F(CLexvaneDlgTest, OkStaysDisabledUntilALineIsChosen) {
  WorkIn(folder_);
  {
    auto empty = Dialog();
    EXPECT_TRUE(Lines(*empty).empty());
    EXPECT_FALSE(Control<QPushButton>(*empty, "1")->isEnabled());
  }
  testsupport::WriteFile(In("libTqenUS.so"), "x");
  auto dialog = Dialog();
  EXPECT_FALSE(Control<QPushButton>(*dialog, "1")->isEnabled());
  Choose(*dialog, "English");
  EXPECT_TRUE(Control<QPushButton>(*dialog, "1")->isEnabled());
  // Clearing the selection leaves the current item in place, so this shows that OK follows the
  // selection.
  Control<QListWidget>(*dialog, "1001")->clearSelection();
  EXPECT_FALSE(Control<QPushButton>(*dialog, "1")->isEnabled());
}

TEST_F(CLexvaneDlgTest, ShowsTheLanguageOfTheHeldModule) {
  const std::string longWord(5000, 'T');
  // The first word of the file counts, in any letter case and after leading blanks. An overlong
  // word gives no language, and a valid name behind it must not be picked up instead.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"TqchCH.dll", "Chinese"}, {"tqenus.DLL", "English"}, {"  TqptBR.dll\nTqchCH.dll", "Portuguese"},
      {"", ""}, {"T", ""}, {"TqxxXX.dll", ""}, {longWord, ""}, {longWord + " TqchCH.dll", ""}};
  for (const auto& [held, language] : cases) {
    SCOPED_TRACE(held.substr(0, 40));
    WorkIn(folder_);
    testsupport::WriteFile(In(kHold), held);
    auto dialog = Dialog();
    EXPECT_EQ(Control<QLineEdit>(*dialog, "1000")->text().toStdString(), language);
  }
}

TEST_F(CLexvaneDlgTest, OkWritesTheNameAndRegistersTheModule) {
  WorkIn(folder_);
  CopyChinese();
  testsupport::WriteFile(In("libTqenUS.so"), "x");
  testsupport::WriteFile(In(kHold), "TqenUS.dll");
  auto dialog = Dialog();
  EXPECT_EQ(Control<QLineEdit>(*dialog, "1000")->text(), QStringLiteral("English"));
  Choose(*dialog, "Chinese");
  ClickOk(*dialog);
  EXPECT_EQ(messages_, (std::vector<std::pair<std::string, std::string>>{{"Language registered.", "Success"}}));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(testsupport::ReadFile(In(kHold)), "TqchCH.dll");

  // The registered class now answers in Chinese.
  auto lang = testsupport::CreateObject<ILang>(CLSID_CoLang, IID_ILang);
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(std::string(lang->GetStr(10151)), "堆分配失败。");
}

TEST_F(CLexvaneDlgTest, AModuleThatDoesNotRegisterKeepsTheFormerChoice) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held);
    messages_.clear();
    // Each round has its own folder, so the hold file of the first cannot show up in the second,
    // where none may be created.
    WorkIn(folder_ + (held ? "/held" : "/none"));
    // The file name is a known one, so the line can be chosen, but the content cannot be loaded
    // and registration fails.
    testsupport::WriteFile(In("libTqchCH.so"), "not a library");
    if (held) testsupport::WriteFile(In(kHold), "TqenUS.dll");
    auto dialog = Dialog();
    Choose(*dialog, "Chinese");
    ClickOk(*dialog);
    EXPECT_EQ(messages_, (std::vector<std::pair<std::string, std::string>>{
                             {"Language NOT registered.", "Registration Error"}}));
    if (held)
      EXPECT_EQ(testsupport::ReadFile(In(kHold)), "TqenUS.dll");
    else
      EXPECT_FALSE(testsupport::FileExists(In(kHold)));
  }
}

// A folder whose name a shell would read (quote, variable, command), and
// one whose path is longer than 1024 characters.
TEST_F(CLexvaneDlgTest, FolderNamesThatAShellWouldReadAndLongPathsWork) {
  std::string deep = folder_;
  // 24 levels of 51 characters add 1224, which passes 1024 whatever the length of folder_, while
  // each single name stays at 50.
  for (int i = 0; i < 24; ++i) deep += "/" + std::string(50, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 1024u);
  for (const std::string& folder : {folder_ + "/a b\"c$HOME`true`d", deep}) {
    SCOPED_TRACE(folder.size());
    messages_.clear();
    WorkIn(folder);
    CopyChinese();
    testsupport::WriteFile(In(kHold), "TqenUS.dll");
    auto dialog = Dialog();
    EXPECT_EQ(Control<QLineEdit>(*dialog, "1000")->text(), QStringLiteral("English"));
    Choose(*dialog, "Chinese");
    ClickOk(*dialog);
    EXPECT_EQ(messages_, (std::vector<std::pair<std::string, std::string>>{{"Language registered.", "Success"}}));
    EXPECT_EQ(testsupport::ReadFile(In(kHold)), "TqchCH.dll");
    const char* registry = std::getenv("PLATWIN_REGISTRY");
    ASSERT_NE(registry, nullptr);
    // The registry must hold the full path unchanged, so a path that was cut or altered on its way
    // to the registration tool would fail here.
    EXPECT_NE(testsupport::ReadFile(registry).find(In("libTqchCH.so")), std::string::npos);
  }
}

}  // namespace
