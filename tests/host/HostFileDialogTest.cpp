// The file dialog server as a host without the foundation library uses it:
// the request made, filled and read through Dialvane's C interface
// (interfaces/FileDialogC.h), put in a warehouse node and answered by
// CoCID_1 on Qt's offscreen platform. The dialogs are answered by a test
// hand the host loads (tests/dialogs/DialogHandModule.cpp), so that this
// program itself links only the platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/FileDialogC.h"
#include "interfaces/FoundationC.h"
#include "interfaces/ICommonItemDlgs.h"
#include "interfaces/IShareData.h"
#include "platwin/com.h"
#include "platwin/win32.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using testsupport::CreateObject;
using testsupport::ErrorInfoText;
using testsupport::Released;

using PFN_DialogHandPlan = void (*)(const char* typed, int filter, bool replace);
using PFN_DialogHandSawDialog = bool (*)();
using PFN_DialogHandQuestion = const char* (*)();

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HostFileDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    registered_ = testsupport::RunRegistrationTool(testsupport::LibraryPath("Storvik")) &&
                  testsupport::RunRegistrationTool(testsupport::LibraryPath("TqenUS")) &&
                  testsupport::RunRegistrationTool(testsupport::LibraryPath("Dialvane"));
  }

  void SetUp() override {
    ASSERT_TRUE(registered_) << "platregsvr could not register the servers from " << testsupport::BinFolder();
    folder_ = std::filesystem::canonical(testsupport::FreshTestFolder("host_file_dialog")).string();
    // The hand first: it answers in every Qt application made after it loads.
    HMODULE hand = LoadLibraryA((testsupport::BinFolder() + "/libdialvane_test_hand.so").c_str());
    ASSERT_NE(hand, nullptr);
    plan_ = reinterpret_cast<PFN_DialogHandPlan>(GetProcAddress(hand, "DialogHandPlan"));
    sawDialog_ = reinterpret_cast<PFN_DialogHandSawDialog>(GetProcAddress(hand, "DialogHandSawDialog"));
    question_ = reinterpret_cast<PFN_DialogHandQuestion>(GetProcAddress(hand, "DialogHandQuestion"));
    ASSERT_TRUE(plan_ != nullptr && sawDialog_ != nullptr && question_ != nullptr);

    // As the guide shows it: the warehouse, the dialog object, then the C
    // interface of the server the object came from.
    forest_ = CreateObject<IUnknown>(CLSID_CoForest, IID_IUnknown);
    ASSERT_NE(forest_, nullptr);
    IShareData* share = nullptr;
    ASSERT_EQ(forest_->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&share)), S_OK);
    share_.reset(share);
    dialogs_ = CreateObject<ICommonItemDlgs>(CLSID_CoCID_1, IID_ICommonItemDlgs);
    ASSERT_NE(dialogs_, nullptr);
    HMODULE dialvane = GetModuleHandleA("libDialvane.so");
    ASSERT_NE(dialvane, nullptr);
    ASSERT_TRUE(c_.Load([dialvane](const char* name) { return GetProcAddress(dialvane, name); }));
    ASSERT_TRUE(foundation_.Load([dialvane](const char* name) { return GetProcAddress(dialvane, name); }));
    foundation_.err_ClearAll(foundation_.err_IsError());
  }

  // A save request for model files, offering `name` in the test folder.
  TagRef* ModelSaveRequest(const char* name) {
    TagRef* request = c_.FileRequestCreate(FILE_REQUEST_SAVE);
    EXPECT_NE(request, nullptr);
    const char* filters[] = {"Model files", "*.mod", "All files", "*.*"};
    EXPECT_TRUE(c_.FileRequestSetFilters(request, 2, filters));
    EXPECT_TRUE(c_.FileRequestSetText(request, FILE_REQUEST_TITLE, "Save Model"));
    EXPECT_TRUE(c_.FileRequestSetText(request, FILE_REQUEST_FOLDER, folder_.c_str()));
    EXPECT_TRUE(c_.FileRequestSetText(request, FILE_REQUEST_DEFAULT_NAME, name));
    EXPECT_TRUE(c_.FileRequestSetTypeIndex(request, 1));
    return request;
  }

  // A new edttFILE_DLG node holding the request (the node holds it from now on).
  EXTERN_DATA_WAREHOUSE_ID Node(TagRef* request) {
    EXTERN_DATA_WAREHOUSE_ID id = 0;
    EXPECT_EQ(share_->AddChild(0, 0, &id), S_OK);
    EXPECT_EQ(share_->Label(id, edttFILE_DLG), S_OK);
    EXPECT_EQ(share_->SetData(id, request), S_OK);
    return id;
  }

  // Every path of the answer.
  std::vector<std::string> Paths(TagRef* request) {
    std::vector<std::string> paths;
    for (ULONG i = 0; i < c_.FileRequestGetResultCount(request); ++i) {
      const ULONG length = c_.FileRequestGetResult(request, i, nullptr, 0);
      std::string path(length + 1, '\0');
      EXPECT_EQ(c_.FileRequestGetResult(request, i, path.data(), length + 1), length);
      path.resize(length);
      paths.push_back(path);
    }
    return paths;
  }

  std::string PathIn(const char* name) const { return folder_ + "/" + name; }

  // A save dialog on a folder holding "kept.mod", in which the user types
  // "kept" and answers the question whether to replace the file; the
  // dialog's answer, and the request in *request.
  HRESULT SaveOverAnOldFile(bool replace, TagRef** request) {
    std::ofstream(PathIn("kept.mod")) << "the old model";
    *request = ModelSaveRequest("");
    const EXTERN_DATA_WAREHOUSE_ID node = Node(*request);
    plan_("kept", -1, replace);
    const HRESULT hr = dialogs_->GetFQSaveFileName(forest_.get(), static_cast<LONG>(node));
    EXPECT_NE(std::string(question_()).find("kept.mod already exists"), std::string::npos) << question_();
    return hr;
  }

  static inline bool registered_ = false;
  std::string folder_;
  PFN_DialogHandPlan plan_ = nullptr;
  PFN_DialogHandSawDialog sawDialog_ = nullptr;
  PFN_DialogHandQuestion question_ = nullptr;
  Released<IUnknown> forest_;
  Released<IShareData> share_;
  Released<ICommonItemDlgs> dialogs_;
  FileRequestC c_;
  FoundationC foundation_;
};

TEST_F(HostFileDialog, ASaveRequestMadeThroughTheCInterfaceAnswersWithTheModelFileOfTheFilterShown) {
  TagRef* request = ModelSaveRequest("mymodel");
  const EXTERN_DATA_WAREHOUSE_ID node = Node(request);
  EXPECT_EQ(c_.FileRequestGetResultCount(request), 0u);
  plan_("mymodel", -1, true);
  ASSERT_EQ(dialogs_->GetFQSaveFileName(forest_.get(), static_cast<LONG>(node)), S_OK) << ErrorInfoText();
  EXPECT_TRUE(sawDialog_());
  EXPECT_EQ(Paths(request), std::vector<std::string>{PathIn("mymodel.mod")});
  EXPECT_EQ(c_.FileRequestGetTypeIndex(request), 1);
  // A short buffer takes what fits; the answer is the whole length.
  char start[4] = "xxx";
  EXPECT_EQ(c_.FileRequestGetResult(request, 0, start, sizeof start), PathIn("mymodel.mod").size());
  EXPECT_EQ(std::string(start), PathIn("mymodel.mod").substr(0, 3));
  EXPECT_EQ(c_.FileRequestGetResult(request, 1, start, sizeof start), 0u);
  EXPECT_EQ(std::string(start), "");
  EXPECT_EQ(share_->Remove(node), S_OK);  // releases the request
}

// The dialog asks before it names an existing file, but a save through the
// warehouse (IShareData::Create, which CoAlgLinkedModel::SaveToFile uses)
// refuses every existing name: after "Replace" the host moves the old file
// aside, saves, and then deletes the old file (or moves it back when the
// save failed), as the host guide shows.
TEST_F(HostFileDialog, AfterReplaceTheHostMovesTheOldFileAsideSavesAndThenDeletesIt) {
  const std::string kept = PathIn("kept.mod");
  TagRef* request = nullptr;
  ASSERT_EQ(SaveOverAnOldFile(true, &request), S_OK) << ErrorInfoText();
  ASSERT_EQ(Paths(request), std::vector<std::string>{kept});

  // What is saved: a node of its own.
  EXTERN_DATA_WAREHOUSE_ID saved = 0;
  ASSERT_EQ(share_->AddChild(0, 0, &saved), S_OK);
  ASSERT_EQ(share_->Name(saved, "saved"), S_OK);
  EXTERN_DATA_STORAGE_ID storage = 0;
  EXPECT_EQ(share_->Create(saved, kept.c_str(), efttNATIVE, &storage), E_FAIL);  // the name exists
  foundation_.err_ClearAll(foundation_.err_IsError());
  EXPECT_EQ(ReadAll(kept), "the old model");

  const std::string aside = kept + ".old";
  std::filesystem::rename(kept, aside);
  ASSERT_EQ(share_->Create(saved, kept.c_str(), efttNATIVE, &storage), S_OK) << ErrorInfoText();
  ASSERT_EQ(share_->Save(storage, 0), S_OK) << ErrorInfoText();
  ASSERT_EQ(share_->Close(storage), S_OK) << ErrorInfoText();
  ASSERT_TRUE(std::filesystem::remove(aside));
  EXPECT_NE(ReadAll(kept), "the old model");
  EXPECT_FALSE(std::filesystem::exists(aside));
}

TEST_F(HostFileDialog, NotReplacingCancelsAndLeavesTheRequestAndTheFileAsTheyWere) {
  TagRef* request = nullptr;
  EXPECT_EQ(SaveOverAnOldFile(false, &request), S_FALSE);
  EXPECT_EQ(c_.FileRequestGetResultCount(request), 0u);
  EXPECT_EQ(c_.FileRequestGetTypeIndex(request), 0);
  EXPECT_EQ(ReadAll(PathIn("kept.mod")), "the old model");
}

TEST_F(HostFileDialog, AnOpenRequestAnswersWithTheChosenFiles) {
  std::ofstream(PathIn("a.txt")) << "a";
  std::ofstream(PathIn("b.txt")) << "b";
  TagRef* request = c_.FileRequestCreate(FILE_REQUEST_OPEN_MANY);
  ASSERT_NE(request, nullptr);
  const char* filters[] = {"Text files", "*.txt"};
  ASSERT_TRUE(c_.FileRequestSetFilters(request, 1, filters));
  ASSERT_TRUE(c_.FileRequestSetText(request, FILE_REQUEST_FOLDER, folder_.c_str()));
  const EXTERN_DATA_WAREHOUSE_ID node = Node(request);
  plan_("\"b.txt\" \"a.txt\"", -1, true);
  ASSERT_EQ(dialogs_->GetManyFQLoadFileName(forest_.get(), static_cast<LONG>(node)), S_OK) << ErrorInfoText();
  EXPECT_EQ(Paths(request), (std::vector<std::string>{PathIn("b.txt"), PathIn("a.txt")}));
  EXPECT_EQ(c_.FileRequestGetTypeIndex(request), 1);
}

// Bad input through the C interface: refused, with a message on the error
// stack, and the request unchanged.
TEST_F(HostFileDialog, TheCInterfaceRefusesWhatIsNoRequestOrNotPartOfOne) {
  TagRef* open = c_.FileRequestCreate(FILE_REQUEST_OPEN_ONE);
  ASSERT_NE(open, nullptr);
  const char* noRows[] = {nullptr, nullptr};
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"an unknown kind", c_.FileRequestCreate(7) == nullptr},
      {"a null request", !c_.FileRequestSetText(nullptr, FILE_REQUEST_TITLE, "t")},
      {"a default name on an open request", !c_.FileRequestSetText(open, FILE_REQUEST_DEFAULT_NAME, "n")},
      {"an unknown text", !c_.FileRequestSetText(open, 99, "n")},
      {"no filter rows", !c_.FileRequestSetFilters(open, 0, noRows)},
      {"no filter table", !c_.FileRequestSetFilters(open, 1, nullptr)},
      {"a null request's answer", c_.FileRequestGetResultCount(nullptr) == 0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.refused) << c.name;
  }
  void* record = foundation_.err_IsError();
  ASSERT_NE(record, nullptr);
  char* text = nullptr;
  ASSERT_TRUE(foundation_.err_GetError(record, text));
  EXPECT_EQ(std::string(text), "The file request is NULL.");
  foundation_.err_ClearAll(record);
  c_.FileRequestDelete(open);
}

}  // namespace
