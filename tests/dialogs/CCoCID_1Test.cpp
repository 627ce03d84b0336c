// The file dialog server as a host meets it: each request sits in an
// edttFILE_DLG node of a real warehouse (CoForest, passed as its IUnknown),
// the server is created by class identifier, and a hand in the event loop
// checks the modal Qt file dialog, picks files or types a name, and
// accepts (or cancels). Qt runs on its offscreen platform.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dialogs/FileRequest.h"
#include "interfaces/ICommonItemDlgs.h"
#include "interfaces/IShareData.h"
#include "foundation/MessageCodes.h"
#include "tests/dialogs/DialvaneTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/QtTestSupport.h"

namespace {

using dialvanetest::FilterRow;
using dialvanetest::Filters;
using dialvanetest::ModalHand;
using dialvanetest::Texts;
using testsupport::Released;

// Drives file-name requests from record to answer. The fixture registers the servers, makes a
// fresh folder the working directory and creates one warehouse and one dialog object per test.
// Request builds a record, Node stores it in the warehouse and gives the id, and the server call
// takes the warehouse and that id. A ModalHand has to exist before the call, because the call does
// not return while its dialog is open. Afterwards the tests read the answer through the record
// pointer they kept, and failures through the HRESULT, the error stack and the error information.
const testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new qttest::QtEnvironment("dialvane_test"));

// The path with its folder's links resolved (a file that is not there yet
// keeps its name).
std::string Canonical(const QString& path) {
  const QFileInfo file(path);
  // Only the folder is resolved, because canonicalFilePath gives an empty string for a path that
  // does not exist, as with a file about to be saved. With /link pointing to /real,
  // "/link/new.dat" becomes "/real/new.dat". A link in the last part of the path stays as it is.
  return (QFileInfo(file.absolutePath()).canonicalFilePath() + QLatin1Char('/') + file.fileName()).toStdString();
}

// The texts of a one-dimensional result, canonical paths.
std::vector<std::string> Paths(NStringChar* result) {
  std::vector<std::string> out;
  // A record without an answer reads as an empty list, so the caller's comparison reports the
  // difference instead of crashing here.
  if (result == nullptr) return out;
  EXPECT_EQ(result->GetNumDims(), 1u);
  // The high mark of dimension 0 serves as the exclusive upper bound: a mark of 3 reads rows 0, 1
  // and 2.
  for (ULONG i = 0; i < result->GetHighMark(0); ++i) {
    char** text = result->Ref(i);
    // A missing or null text is read as an empty path, which keeps its place in the list and
    // cannot match an expected file.
    out.push_back(Canonical(QString::fromUtf8(text && *text ? *text : "")));
  }
  return out;
}

class CCoCID_1Test : public testsupport::ErrorScopeTest {
 protected:
  // The parameterized fixtures below inherit this function and googletest runs it for each of
  // their suites, so the registrations are repeated within one program run and have to tolerate
  // that.
  static void SetUpTestSuite() {
    ASSERT_TRUE(testsupport::RunRegistrationTool(testsupport::LibraryPath("Storvik")));
    ASSERT_TRUE(testsupport::RunRegistrationTool(testsupport::LibraryPath("TqenUS")));
    // Per-user registration through DllInstall("user").
    ASSERT_TRUE(testsupport::RunRegistrationTool(testsupport::LibraryPath("Dialvane"), false, {"/i:user"}));
  }

  void SetUp() override {
    ErrorScopeTest::SetUp();
    folder_ = QString::fromStdString(testsupport::FreshTestFolder("dialogs"));
    // The former directory has to be read before setCurrent changes it. The tests that pass an
    // empty or null folder expect the dialog to open in the working directory, which is why each
    // test moves into its own folder.
    formerFolder_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder_));
    // The warehouse as the host holds it: its IUnknown (the IExternal side).
    forest_ = testsupport::CreateObject<IUnknown>(CLSID_CoForest, IID_IUnknown);
    ASSERT_NE(forest_, nullptr);
    // QueryInterface hands out a reference of its own, which share_ takes over and releases.
    // forest_ and share_ are thus two counted references to the same warehouse.
    IShareData* share = nullptr;
    ASSERT_EQ(forest_->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&share)), S_OK);
    share_.reset(share);
    dialogs_ = testsupport::CreateObject<ICommonItemDlgs>(CLSID_CoCID_1, IID_ICommonItemDlgs);
    ASSERT_NE(dialogs_, nullptr);
  }

  void TearDown() override {
    // The interfaces are released here because the fixture's members are destroyed only after
    // TearDown, which would be after the base class has finished its own. Reset also copes with
    // pointers left null when SetUp stopped early.
    dialogs_.reset();
    share_.reset();
    forest_.reset();
    QDir::setCurrent(formerFolder_);
    ErrorScopeTest::TearDown();
  }

  // A new node of `label` holding the record (which the node tags).
  LONG Node(TagRef* record, EXTERN_DATA_TYPE_TAG label = edttFILE_DLG) {
    // The label is independent of the record's type so that a test can make the two disagree: an
    // OpenFileRequest under edttRESULT is the wrong label, a SaveFileRequest under edttFILE_DLG
    // the wrong type. The tests keep reading the record through their own pointer after this, so
    // they rely on the node holding that very object.
    EXTERN_DATA_WAREHOUSE_ID id = 0;
    EXPECT_EQ(share_->AddChild(0, 0, &id), S_OK);
    EXPECT_EQ(share_->Label(id, label), S_OK);
    EXPECT_EQ(share_->SetData(id, record), S_OK);
    return static_cast<LONG>(id);
  }

  // Fills the fields every request shares.
  template <class R>
  static R* Request(const std::vector<FilterRow>& filters, const char* title, const char* folder, LONG typeIndexIn) {
    // A null title or folder and an empty filter list leave their field untouched, while "" is
    // really set. The tests need both forms, since the server has to treat an absent title and an
    // empty one alike. The caller passes the new record on to Node and does not delete it.
    auto* request = new R;
    if (!filters.empty()) {
      EXPECT_TRUE(request->SetFilters(Filters(filters)));
    }
    if (title != nullptr) {
      EXPECT_TRUE(request->SetTitle(Texts({title})));
    }
    if (folder != nullptr) {
      EXPECT_TRUE(request->SetInitialFolder(Texts({folder})));
    }
    request->m_lTypeIndexIn = typeIndexIn;
    return request;
  }

  // Expected paths pass through the same Canonical as the answers, so a temporary folder reached
  // through a link does not make equal files look different.
  std::string PathIn(const char* name) const { return Canonical(QDir(folder_).filePath(QString::fromUtf8(name))); }

  // The content does not matter; the file only has to exist, for instance to make a save dialog
  // ask before replacing it.
  void MakeFile(const char* name) const { testsupport::WriteFile(QDir(folder_).filePath(name).toStdString(), "x"); }

  // Accepts as the dialog's Open or Save button does (QFileDialog's own
  // checks included).
  static void Accept(QFileDialog& dialog) { static_cast<QDialog&>(dialog).accept(); }

  // Types the names into the dialog's file name box and accepts.
  static void TypeAndAccept(QFileDialog& dialog, const QString& names) {
    // "fileNameEdit" is the object name Qt gives the box in its own widget dialog. A native dialog
    // would not offer this child, so these tests depend on the server setting DontUseNativeDialog.
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(names);
    // Accept casts to QDialog because QFileDialog's accept is protected while QDialog's is public.
    // The call is virtual, so QFileDialog's override still runs, with its checks for existing
    // files, suffixes and overwriting.
    Accept(dialog);
  }

  QString folder_, formerFolder_;
  Released<IUnknown> forest_;
  Released<IShareData> share_;
  Released<ICommonItemDlgs> dialogs_;
};

// ---- Open: one file, several files --------------------------------------------------------

struct OpenCase {
  // Also becomes the test's name, so it must be unique in the table and consist of letters, digits
  // and underscores.
  const char* name;
  bool many;
  std::vector<FilterRow> filters;
  const char* title;           // null: none given
  const char* folder;          // null: none given; "sub": the test folder's "sub"
  // Counted from 1: 2 preselects the second filter, which is expectedSelected 1. Values outside
  // the usable rows, such as 0 or 5, are expected to select the first filter.
  LONG typeIndexIn;
  const char* expectedTitle;
  bool inSub;                  // the dialog opens in "sub" (else the working directory)
  QStringList expectedFilters;
  int expectedSelected;        // 0-based
  int chooseFilter;            // -1: leave it; else switch to this filter (0-based) in the dialog
  // Several names are typed as Qt reads them, each in double quotes with spaces between.
  QString typed;               // what the user types
  // These files are also created before the dialog opens, because a dialog for existing files does
  // not accept a name that is not there.
  std::vector<const char*> picked;  // the paths in order, relative to the dialog's folder
  // Counted from 1 and taken from the filter shown on accepting, not from the one requested: a
  // request for 1 that the user switches to the second filter answers 2.
  LONG expectedTypeIndexOut;
};

// googletest finds this overload by argument lookup and prints the case's name in messages, where
// it would otherwise dump the struct's bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenTest : public CCoCID_1Test, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, ShowsTheRequestAndAnswersWithThePathsAndTheFilter) {
  const OpenCase& c = GetParam();
  ASSERT_TRUE(QDir(folder_).mkdir(QStringLiteral("sub")));
  const QString dialogFolder = c.inSub ? QDir(folder_).filePath(QStringLiteral("sub")) : folder_;
  for (const char* name : c.picked) testsupport::WriteFile(QDir(dialogFolder).filePath(name).toStdString(), "x");
  const std::string subFolder = QDir(folder_).filePath(QStringLiteral("sub")).toStdString();
  // The table cannot know the test folder, so "sub" stands for its absolute path. The pointer may
  // lead into subFolder's buffer, so that string has to live until Request has read it.
  const char* folder = c.folder != nullptr && std::string(c.folder) == "sub" ? subFolder.c_str() : c.folder;

  FileRequest* request = nullptr;
  // This points at the record's m_pResult member rather than holding its value, because the server
  // sets the member only during the call. The member belongs to the derived record types, hence
  // the two branches.
  NStringChar* const* result = nullptr;
  if (c.many) {
    auto* r = Request<OpenFilesRequest>(c.filters, c.title, folder, c.typeIndexIn);
    request = r;
    result = &r->m_pResult;
  } else {
    auto* r = Request<OpenFileRequest>(c.filters, c.title, folder, c.typeIndexIn);
    request = r;
    result = &r->m_pResult;
  }
  const LONG node = Node(request);

  // The body runs inside the server call, from the dialog's event loop, so everything it captures
  // by reference must outlive the call below.
  ModalHand<QFileDialog> hand([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), c.expectedTitle);
    EXPECT_EQ(Canonical(dialog.directory().absolutePath()), Canonical(dialogFolder));
    EXPECT_EQ(dialog.nameFilters(), c.expectedFilters);
    EXPECT_EQ(dialog.selectedNameFilter(), c.expectedFilters.value(c.expectedSelected));
    EXPECT_EQ(dialog.fileMode(), c.many ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    // The switch comes before the name is accepted, so the index the server answers must be read
    // when the dialog closes and not when it opens.
    if (c.chooseFilter >= 0) dialog.selectNameFilter(c.expectedFilters.value(c.chooseFilter));
    TypeAndAccept(dialog, c.typed);
  });
  const HRESULT hr = c.many ? dialogs_->GetManyFQLoadFileName(forest_.get(), node)
                            : dialogs_->GetOneFQLoadFileName(forest_.get(), node);
  // Checked first, because without a dialog none of the expectations inside the hand would have
  // run.
  ASSERT_TRUE(hand.Seen());
  ASSERT_EQ(hr, S_OK) << testsupport::ErrorInfoText();
  std::vector<std::string> expected;
  for (const char* name : c.picked) expected.push_back(Canonical(QDir(dialogFolder).filePath(name)));
  // The vectors are compared in order, so several files have to come back as they were typed:
  // b.txt, a.txt, c.txt, and not sorted.
  EXPECT_EQ(Paths(*result), expected);
  EXPECT_EQ(request->m_lTypeIndexOut, c.expectedTypeIndexOut);
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

const std::vector<FilterRow> kTwoFilters = {{"Text files", "*.txt"}, {"Data files", "*.dat;*.csv"}};
// The rows of kTwoFilters in the form Qt shows them: the semicolons between patterns become spaces
// inside the parentheses. The two lists must be changed together.
const QStringList kTwoNames = {QStringLiteral("Text files (*.txt)"), QStringLiteral("Data files (*.dat *.csv)")};

// The filter rows end at the first null cell: with a null description in the second row, the
// complete third row is not offered either. In RowsEndAtMissingPattern one usable row remains, so
// the requested index 5 falls back to that row and the answer is 1. A null title and an empty one
// both give "Open Data".
INSTANTIATE_TEST_SUITE_P(
    Requests, OpenTest,
    testing::Values(
        OpenCase{"NoTitleEmptyFolder", false, kTwoFilters, nullptr, "", 2, "Open Data", false, kTwoNames, 1, -1,
                 QStringLiteral("a.dat"), {"a.dat"}, 2},
        OpenCase{"TitleDotFolderFilterChanged", false, kTwoFilters, "Load Spectrum", ".", 1, "Load Spectrum", false,
                 kTwoNames, 0, 1, QStringLiteral("b.csv"), {"b.csv"}, 2},
        OpenCase{"NamedFolderNoFolderGiven", false, kTwoFilters, "", nullptr, 0, "Open Data", false, kTwoNames, 0,
                 -1, QStringLiteral("c.txt"), {"c.txt"}, 1},
        OpenCase{"SubFolderRowsEndAtMissingDescription", false,
                 {{"Text files", "*.txt"}, {nullptr, "*.x"}, {"Never shown", "*.n"}}, "Pick", "sub", 1, "Pick", true,
                 {QStringLiteral("Text files (*.txt)")}, 0, -1, QStringLiteral("d.txt"), {"d.txt"}, 1},
        OpenCase{"RowsEndAtMissingPattern", false, {{"Text files", "*.txt"}, {"No pattern", nullptr}, {"After", "*.a"}},
                 nullptr, nullptr, 5, "Open Data", false, {QStringLiteral("Text files (*.txt)")}, 0, -1,
                 QStringLiteral("e.txt"), {"e.txt"}, 1},
        OpenCase{"SeveralInTheOrderChosen", true, kTwoFilters, "Several", "", 1, "Several", false, kTwoNames, 0, -1,
                 QStringLiteral("\"b.txt\" \"a.txt\" \"c.txt\""), {"b.txt", "a.txt", "c.txt"}, 1},
        OpenCase{"SeveralOneChosen", true, kTwoFilters, nullptr, "sub", 2, "Open Data", true, kTwoNames, 1, -1,
                 QStringLiteral("\"only.dat\""), {"only.dat"}, 2}),
    [](const testing::TestParamInfo<OpenCase>& p) { return std::string(p.param.name); });

// ---- Cancel -----------------------------------------------------------------------------------

TEST_F(CCoCID_1Test, CancelAnswersSFalseAndLeavesTheRecordAsItWas) {
  // The passes cover opening one file (0), saving (1) and opening several (2), each with the
  // record type its method expects and a node of its own.
  for (int method = 0; method < 3; ++method) {
    SCOPED_TRACE(method);
    FileRequest* request = nullptr;
    NStringChar* former = Texts({"/former/path.qrl"});
    if (method == 0) {
      auto* r = Request<OpenFileRequest>(kTwoFilters, nullptr, "", 1);
      ASSERT_TRUE(r->SetResult(former));
      request = r;
    } else if (method == 1) {
      auto* r = Request<SaveFileRequest>(kTwoFilters, nullptr, "", 1);
      ASSERT_TRUE(r->SetResult(former));
      request = r;
    } else {
      auto* r = Request<OpenFilesRequest>(kTwoFilters, nullptr, "", 1);
      ASSERT_TRUE(r->SetResult(former));
      request = r;
    }
    // With two filters no real answer can be 7, so any write to the field shows.
    request->m_lTypeIndexOut = 7;
    const LONG node = Node(request);
    ModalHand<QFileDialog> hand([](QFileDialog& dialog) {
      // Moving to the second filter before rejecting catches a server that stores the dialog's
      // current filter even on cancel: the field would then hold 2 instead of 7.
      dialog.selectNameFilter(dialog.nameFilters().value(1));
      dialog.reject();
    });
    const HRESULT hr = method == 0   ? dialogs_->GetOneFQLoadFileName(forest_.get(), node)
                       : method == 1 ? dialogs_->GetFQSaveFileName(forest_.get(), node)
                                     : dialogs_->GetManyFQLoadFileName(forest_.get(), node);
    EXPECT_TRUE(hand.Seen());
    // S_FALSE counts as success for SUCCEEDED, so a host has to compare with S_OK to know whether
    // a file was chosen.
    EXPECT_EQ(hr, S_FALSE);
    NStringChar* now = method == 1 ? static_cast<SaveFileRequest*>(request)->m_pResult
                                   : (method == 0 ? static_cast<OpenFileRequest*>(request)->m_pResult
                                                  : static_cast<OpenFilesRequest*>(request)->m_pResult);
    // The same object must still be in place, not merely an equal text; the next check then shows
    // that its content was not rewritten.
    EXPECT_EQ(now, former);
    EXPECT_EQ(std::string(*former->Ref(0)), "/former/path.qrl");
    EXPECT_EQ(request->m_lTypeIndexOut, 7);
    EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
  }
}

// ---- Save ------------------------------------------------------------------------------------

TEST_F(CCoCID_1Test, SaveOffersTheDefaultNameAndAddsTheSuffix) {
  auto* request = Request<SaveFileRequest>(kTwoFilters, "Save Project", "", 2);
  ASSERT_TRUE(request->SetDefaultName(Texts({"spectrum"})));
  ASSERT_TRUE(request->SetResult(Texts({"/an/older/answer.qrl"})));
  const LONG node = Node(request);
  ModalHand<QFileDialog> hand([](QFileDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save Project"));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    // The suffix follows the filter shown: the first pattern of "*.dat;*.csv".
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("dat"));
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog.selectedNameFilter(), QStringLiteral("Data files (*.dat *.csv)"));
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("spectrum"));
    // The offered name is accepted unedited, so the suffix has to come from the dialog: "spectrum"
    // with the default suffix "dat" becomes spectrum.dat.
    Accept(dialog);
  });
  ASSERT_EQ(dialogs_->GetFQSaveFileName(forest_.get(), node), S_OK) << testsupport::ErrorInfoText();
  EXPECT_TRUE(hand.Seen());
  // A new answer replaces the old one; the dialog only names the file.
  EXPECT_EQ(Paths(request->m_pResult), std::vector<std::string>{PathIn("spectrum.dat")});
  EXPECT_FALSE(testsupport::FileExists(PathIn("spectrum.dat")));
  EXPECT_EQ(request->m_lTypeIndexOut, 2);
}

TEST_F(CCoCID_1Test, SaveAsksBeforeReplacingAFile) {
  // The file has to exist before the dialog accepts. The typed "kept" first gains the suffix of
  // the first filter, txt, and only then names this file and brings up the question.
  MakeFile("kept.txt");
  auto* request = Request<SaveFileRequest>(kTwoFilters, nullptr, "", 1);
  const LONG node = Node(request);
  QString question;
  ModalHand<QFileDialog> hand([&](QFileDialog& dialog) {
    // The question comes while the dialog accepts; the user answers Yes.
    auto answer = std::make_shared<ModalHand<QMessageBox>>([&](QMessageBox& box) {
      question = box.text();
      box.button(QMessageBox::Yes)->click();
    });
    // Accepting does not return until the question has been answered, so the hand for the message
    // box must already be waiting here, and the next line can tell whether it was used.
    TypeAndAccept(dialog, QStringLiteral("kept"));
    EXPECT_TRUE(answer->Seen());
  });
  ASSERT_EQ(dialogs_->GetFQSaveFileName(forest_.get(), node), S_OK) << testsupport::ErrorInfoText();
  EXPECT_TRUE(hand.Seen());
  EXPECT_TRUE(question.contains(QStringLiteral("kept.txt already exists"))) << question.toStdString();
  EXPECT_EQ(Paths(request->m_pResult), std::vector<std::string>{PathIn("kept.txt")});
  EXPECT_EQ(request->m_lTypeIndexOut, 1);
}

// The name typed without a suffix takes that of the filter shown when the
// dialog accepts (the one the request chose, or one the user picked),
// "qrl" only while a filter without a suffix of its own is shown.
struct SuffixCase {
  const char* name;
  std::vector<FilterRow> filters;
  LONG typeIndexIn;
  int chooseFilter;  // -1: leave it; else switch to this filter (0-based)
  const char* typed;
  const char* expected;
};

void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.name; }

class SaveSuffixTest : public CCoCID_1Test, public testing::WithParamInterface<SuffixCase> {};

TEST_P(SaveSuffixTest, TheTypedNameTakesTheSuffixOfTheFilterShown) {
  const SuffixCase& c = GetParam();
  auto* request = Request<SaveFileRequest>(c.filters, nullptr, "", c.typeIndexIn);
  const LONG node = Node(request);
  ModalHand<QFileDialog> hand([&](QFileDialog& dialog) {
    // The filter is changed after the dialog has opened, so a suffix worked out only once at
    // opening would be the wrong one for these cases.
    if (c.chooseFilter >= 0) dialog.selectNameFilter(dialog.nameFilters().value(c.chooseFilter));
    TypeAndAccept(dialog, QString::fromUtf8(c.typed));
  });
  ASSERT_EQ(dialogs_->GetFQSaveFileName(forest_.get(), node), S_OK) << testsupport::ErrorInfoText();
  EXPECT_TRUE(hand.Seen());
  EXPECT_EQ(Paths(request->m_pResult), std::vector<std::string>{PathIn(c.expected)});
}

const std::vector<FilterRow> kModelFilters = {{"Model files", "*.mod"}, {"All files", "*.*"}};

// "*.*" and "*" name no definite suffix, so these cases expect "qrl". PickedAfterOpening starts on
// "*.*" and moves to "*.mod", so "mymodel" must end as mymodel.mod and not mymodel.qrl. A suffix
// the user typed is kept even when it does not fit the filter: notes.txt stays under "*.mod".
INSTANTIATE_TEST_SUITE_P(
    Filters, SaveSuffixTest,
    testing::Values(SuffixCase{"ModelFilter", kModelFilters, 1, -1, "mymodel", "mymodel.mod"},
                    SuffixCase{"AllFilesFilter", kModelFilters, 2, -1, "mymodel", "mymodel.qrl"},
                    SuffixCase{"PickedAfterOpening", kModelFilters, 2, 0, "mymodel", "mymodel.mod"},
                    SuffixCase{"PickedAwayFromTheModelFilter", kTwoFilters, 1, 1, "table", "table.dat"},
                    SuffixCase{"TypedSuffixKept", kModelFilters, 1, -1, "notes.txt", "notes.txt"},
                    SuffixCase{"NoConcreteSuffix", {{"Anything", "*"}}, 1, -1, "plain", "plain.qrl"}),
    [](const testing::TestParamInfo<SuffixCase>& p) { return std::string(p.param.name); });

// A dialog that closes as accepted without naming a file fails the call
// and leaves the answer the host had (it would otherwise reuse it).
TEST_F(CCoCID_1Test, ASaveClosedWithoutAFileFailsAndKeepsTheFormerAnswer) {
  auto* request = Request<SaveFileRequest>(kTwoFilters, nullptr, "", 1);
  NStringChar* former = Texts({"/an/older/answer.qrl"});
  ASSERT_TRUE(request->SetResult(former));
  request->m_lTypeIndexOut = 5;
  const LONG node = Node(request);
  ModalHand<QFileDialog> hand([](QFileDialog& dialog) {
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    static_cast<QDialog&>(dialog).done(QDialog::Accepted);  // past the dialog's own checks
  });
  // The result must differ from a cancel: the dialog reported acceptance, so the host gets E_FAIL
  // with a message and not S_FALSE.
  EXPECT_EQ(dialogs_->GetFQSaveFileName(forest_.get(), node), E_FAIL);
  EXPECT_TRUE(hand.Seen());
  EXPECT_EQ(request->m_pResult, former);
  EXPECT_EQ(request->m_lTypeIndexOut, 5);
  EXPECT_EQ(testsupport::FindError(ERR_CODE_GENERAL).strings, std::vector<std::string>{"The file dialog gave no file."});
  EXPECT_NE(testsupport::ErrorInfoText().find("The file dialog gave no file."), std::string::npos);
}

// A call the host makes while the object's dialog is open (from the
// dialog's event loop) is refused and leaves the open call alone.
TEST_F(CCoCID_1Test, ACallWhileTheDialogIsOpenIsRefused) {
  auto* request = Request<OpenFileRequest>(kTwoFilters, nullptr, "", 1);
  const LONG node = Node(request);
  // Starting from S_OK makes the check for E_FAIL below fail if the nested call was not made.
  HRESULT nested = S_OK;
  std::string nestedText;
  ModalHand<QFileDialog> hand([&](QFileDialog& dialog) {
    // The nested call uses the same object and node but another method, so the guard has to cover
    // the object as a whole and not a single method.
    nested = dialogs_->GetManyFQLoadFileName(forest_.get(), node);
    // The text is taken at once, inside the hand, before the outer call goes on and can change the
    // error information.
    nestedText = testsupport::ErrorInfoText();
    dialog.reject();
  });
  // S_FALSE is the ordinary result of the reject above, which shows that the refused call did not
  // disturb the open one.
  EXPECT_EQ(dialogs_->GetOneFQLoadFileName(forest_.get(), node), S_FALSE);
  EXPECT_TRUE(hand.Seen());
  EXPECT_EQ(nested, E_FAIL);
  EXPECT_NE(nestedText.find("A file dialog of this object is already open."), std::string::npos) << nestedText;
  EXPECT_EQ(request->m_pResult, nullptr);
}

// Qt's widgets live on the thread of the program's application: a host
// thread of its own (its own apartment, with its own CoCID_1) is refused
// instead of showing a dialog that the application's thread would paint
// and feed at the same time.
TEST_F(CCoCID_1Test, ACallFromAThreadOtherThanTheApplicationsIsRefused) {
  constexpr char kText[] = "The file dialog can only be shown on the thread of the program's Qt application.";
  auto* request = Request<OpenFileRequest>(kTwoFilters, nullptr, "", 1);
  request->m_lTypeIndexOut = 3;
  const LONG node = Node(request);
  HRESULT hr = S_OK;
  std::string description;
  std::thread host([&] {
    // COM is initialized per thread, so the host thread needs its own pair of calls, and its
    // dialog object has to be released before CoUninitialize.
    CoInitialize(nullptr);
    auto dialogs = testsupport::CreateObject<ICommonItemDlgs>(CLSID_CoCID_1, IID_ICommonItemDlgs);
    ASSERT_NE(dialogs, nullptr);
    hr = dialogs->GetOneFQLoadFileName(forest_.get(), node);
    // Error information belongs to the thread that set it, so it has to be read here; the test's
    // main thread would not see it after the join.
    description = testsupport::ErrorInfoText();
    dialogs.reset();
    CoUninitialize();
  });
  // The join also makes hr and description readable without a lock, since the other thread has
  // finished writing them.
  host.join();
  EXPECT_EQ(hr, E_FAIL);
  const testsupport::ErrorSeen seen = testsupport::FindError(ERR_CODE_GENERAL);
  EXPECT_EQ(seen.source, "CCoCID_1::RunFileDialog");
  EXPECT_EQ(seen.strings, std::vector<std::string>{kText});
  EXPECT_NE(description.find(kText), std::string::npos) << description;
  EXPECT_EQ(request->m_pResult, nullptr);
  EXPECT_EQ(request->m_lTypeIndexOut, 3);
}

// ---- Failures ------------------------------------------------------------------------------------

struct FailureCase {
  // The name is also the key Call branches on, so a new case needs the same string in both places.
  const char* name;
  const char* message;  // "": no message of the server's own
  // The place the error entry names as its origin; not compared when message is empty.
  const char* source;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public CCoCID_1Test, public testing::WithParamInterface<FailureCase> {
 protected:
  // Makes the request that the case is about and calls GetOneFQLoadFileName.
  HRESULT Call(const std::string& which) {
    auto open = [] { return Request<OpenFileRequest>(kTwoFilters, nullptr, "", 1); };
    if (which == "NullWarehouse") return dialogs_->GetOneFQLoadFileName(nullptr, Node(open()));
    if (which == "NoNode") return dialogs_->GetOneFQLoadFileName(forest_.get(), 0);
    // The dialog object stands in as a valid COM object that does not offer IShareData, so the
    // refusal comes from the interface query and not from a null check.
    if (which == "NotAWarehouse") return dialogs_->GetOneFQLoadFileName(dialogs_.get(), Node(open()));
    if (which == "UnknownNode") return dialogs_->GetOneFQLoadFileName(forest_.get(), 987654);
    if (which == "WrongLabel") return dialogs_->GetOneFQLoadFileName(forest_.get(), Node(open(), edttRESULT));
    if (which == "WrongType")
      return dialogs_->GetOneFQLoadFileName(forest_.get(), Node(Request<SaveFileRequest>(kTwoFilters, nullptr, "", 1)));
    // The node has the right label but SetData is not called, so the label check passes and the
    // missing record is what fails.
    if (which == "NoData") {
      EXTERN_DATA_WAREHOUSE_ID id = 0;
      EXPECT_EQ(share_->AddChild(0, 0, &id), S_OK);
      EXPECT_EQ(share_->Label(id, edttFILE_DLG), S_OK);
      return dialogs_->GetOneFQLoadFileName(forest_.get(), static_cast<LONG>(id));
    }
    if (which == "NoFilters")
      return dialogs_->GetOneFQLoadFileName(forest_.get(), Node(Request<OpenFileRequest>({}, nullptr, "", 1)));
    // Unlike NoFilters, the record does hold a table here, but no row was filled in. Both cases
    // must end in the same message.
    if (which == "EmptyFilterTable") {
      auto* request = Request<OpenFileRequest>({}, nullptr, "", 1);
      EXPECT_TRUE(request->SetFilters(new NStringChar(2, 0, 2)));
      return dialogs_->GetOneFQLoadFileName(forest_.get(), Node(request));
    }
    if (which == "FirstDescriptionMissing")
      return dialogs_->GetOneFQLoadFileName(
          forest_.get(), Node(Request<OpenFileRequest>({{nullptr, "*.txt"}, {"Text", "*.txt"}}, nullptr, "", 1)));
    // An unmatched name is reported here, and the S_OK returned also fails the caller's check for
    // E_FAIL.
    ADD_FAILURE() << which;
    return S_OK;
  }
};

TEST_P(FailureTest, FailsWithTheMessageOnTheStackAndInTheErrorInformation) {
  const FailureCase& c = GetParam();
  // No dialog is expected. The hand is there so that one opened by mistake is rejected and
  // reported by Seen, instead of leaving the test waiting in its event loop.
  ModalHand<QFileDialog> hand([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_EQ(Call(c.name), E_FAIL);
  EXPECT_FALSE(hand.Seen());
  const testsupport::ErrorSeen seen = testsupport::FindError(ERR_CODE_GENERAL);
  const std::string description = testsupport::ErrorInfoText();
  // For these cases the server adds no general error of its own: FindError gives code 0, and
  // E_FAIL is the checked sign of failure.
  if (*c.message == 0) {
    EXPECT_EQ(seen.code, 0u) << seen.param;
    return;
  }
  EXPECT_EQ(seen.code, static_cast<ULONG>(ERR_CODE_GENERAL));
  EXPECT_EQ(seen.severity, static_cast<ULONG>(ERR_SEV_ERROR));
  EXPECT_EQ(seen.source, c.source);
  EXPECT_EQ(seen.strings, std::vector<std::string>{c.message});
  EXPECT_NE(description.find(c.message), std::string::npos) << description;
}

// The sources separate the two stages: checking the warehouse, node and record, and then building
// the filter list. Each case below names the stage that should refuse it.
constexpr char kCheck[] = "CCoCID_1::CheckBasicDWStuff";
constexpr char kFilter[] = "CCoCID_1::GenWCharFilter";

// A node without data is expected to give the same message as a record of the wrong type. In
// FirstDescriptionMissing the rows end before the first one, so the complete second row does not
// help, and the call fails without the message about the number of filters.
INSTANTIATE_TEST_SUITE_P(
    Requests, FailureTest,
    testing::Values(FailureCase{"NullWarehouse", "Storvik Interface is NULL!", kCheck},
                    FailureCase{"NoNode", "Storvik ID is undefined.", kCheck},
                    FailureCase{"NotAWarehouse", "Storvik Interface does not support IShareData.", kCheck},
                    FailureCase{"UnknownNode", "", kCheck},
                    FailureCase{"WrongLabel", "Incorrect node label.", kCheck},
                    FailureCase{"WrongType", "Data has incorrect TagRef type.", kCheck},
                    FailureCase{"NoData", "Data has incorrect TagRef type.", kCheck},
                    FailureCase{"NoFilters", "Number of Filters must be > 0.", kFilter},
                    FailureCase{"EmptyFilterTable", "Number of Filters must be > 0.", kFilter},
                    FailureCase{"FirstDescriptionMissing", "", kFilter}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

}  // namespace
