// Error texts as the COM layers hand them to their clients, formatted from
// whichever language module is registered.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "tests/language/LangModuleSupport.h"

namespace {

using namespace langtest;

std::string Utf8(BSTR text) {
  std::string out;
  if (text != nullptr) {
    const int length = static_cast<int>(SysStringLen(text));
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    SysFreeString(text);
  }
  return out;
}

class ErrorTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasPrivateRegistry()) GTEST_SKIP() << "PLATWIN_REGISTRY is not set";
    scope_ = err_StartErrorHandling();
    ASSERT_NE(scope_, 0u);
  }
  void TearDown() override {
    if (scope_ != 0) err_HaltErrorHandling(scope_);
  }
  ULONG scope_ = 0;
};

TEST_F(ErrorTextTest, TheRegisteredModuleDecidesTheLanguage) {
  err_Declare("TagRef::TagRefMalloc", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
  err_PostMessage("a message is not an error");
  Utf8(GenErrorBSTR(0xC0000005u, "CCoPLS::RunDW"));

  ASSERT_EQ(RegisterModule(kEnglish), S_OK);
  EXPECT_EQ(Utf8(GenErrorBSTR(false)), "1:Exception: Access Violation 2:Heap allocation failed.");
  ASSERT_EQ(RegisterModule(kChinese), S_OK);
  EXPECT_EQ(Utf8(GenErrorBSTR(false)), "1:异常：Access Violation 2:堆分配失败。");

  // The whole message as one parameter reads the same in every language.
  err_ClearAll(err_IsError());
  err_DeclareExisting("CCoModel::LoadFromFile");
  const std::string existing =
      "An already existing error (detected in CCoModel::LoadFromFile) is described in the Velmarin log.";
  EXPECT_EQ(Utf8(GenErrorBSTR(false)), existing);
  ASSERT_EQ(RegisterModule(kEnglish), S_OK);
  EXPECT_EQ(Utf8(GenErrorBSTR(false)), existing);
}

}  // namespace
