// Error texts as the COM layers hand them to their clients, formatted from
// whichever language module is registered.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "tests/language/LangModuleSupport.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace langtest;

class ErrorTextTest : public ErrorScopeTest {
 protected:
  void SetUp() override {
    if (!HasPrivateRegistry()) GTEST_SKIP() << "PLATWIN_REGISTRY is not set";
    ErrorScopeTest::SetUp();
  }
};

TEST_F(ErrorTextTest, TheRegisteredModuleDecidesTheLanguage) {
  err_Declare("TagRef::TagRefMalloc", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
  err_PostMessage("a message is not an error");
  TakeBstr(GenErrorBSTR(0xC0000005u, "CCoPLS::RunDW"));

  ASSERT_EQ(RegisterServer(kEnglish), S_OK);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "1:Exception: Access Violation 2:Heap allocation failed.");
  ASSERT_EQ(RegisterServer(kChinese), S_OK);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), "1:异常：Access Violation 2:堆分配失败。");

  // The whole message as one parameter reads the same in every language.
  err_ClearAll(err_IsError());
  err_DeclareExisting("CCoModel::LoadFromFile");
  const std::string existing =
      "An already existing error (detected in CCoModel::LoadFromFile) is described in the Velmarin log.";
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), existing);
  ASSERT_EQ(RegisterServer(kEnglish), S_OK);
  EXPECT_EQ(TakeBstr(GenErrorBSTR(false)), existing);
}

}  // namespace
