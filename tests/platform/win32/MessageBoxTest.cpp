// Tests of MessageBox: hooked answers and the standard-error fallback.
#include <gtest/gtest.h>

#include <string>

#include "platwin/win32.h"

namespace {

// The hook is a plain function and captures nothing, so it hands its arguments to the test through
// this variable.
std::string seen;

int answerNo(LPCSTR text, LPCSTR caption, UINT type) {
  seen = std::string(caption) + "|" + text + "|" + std::to_string(type);
  return IDNO;
}

TEST(MessageBox, HookAnswers) {
  // Setting a hook returns the previous one; null here means none was installed.
  EXPECT_EQ(PlatSetMessageBoxHook(answerNo), nullptr);
  EXPECT_EQ(MessageBoxA(nullptr, "Overwrite?", "Debug", MB_YESNO), IDNO);
  EXPECT_EQ(seen, "Debug|Overwrite?|4");
  // Removing the hook also lets the next test reach the fallback.
  EXPECT_EQ(PlatSetMessageBoxHook(nullptr), answerNo);
}

TEST(MessageBox, WithoutHookWritesToStandardError) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "Undeclared error!", "Debug", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "Continue?", "Question", MB_YESNO | MB_ICONQUESTION), IDYES);
  // Null text and caption are accepted. The fallback answers OK or Yes, depending on the buttons.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OKCANCEL), IDOK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Debug] Undeclared error!\n"), std::string::npos);
  EXPECT_NE(err.find("[Question] Continue?\n"), std::string::npos);
}

}  // namespace
