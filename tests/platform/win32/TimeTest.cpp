#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "platwin/win32.h"

namespace {

TEST(Time, LocalTimeMatchesTheCLibrary) {
  std::time_t before = std::time(nullptr);
  SYSTEMTIME st{};
  GetLocalTime(&st);
  std::time_t after = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&before, &tm);
  if (before == after) {
    EXPECT_EQ(st.wYear, tm.tm_year + 1900);
    EXPECT_EQ(st.wMonth, tm.tm_mon + 1);
    EXPECT_EQ(st.wDay, tm.tm_mday);
    EXPECT_EQ(st.wDayOfWeek, tm.tm_wday);
    EXPECT_EQ(st.wHour, tm.tm_hour);
    EXPECT_EQ(st.wMinute, tm.tm_min);
    EXPECT_EQ(st.wSecond, tm.tm_sec);
  }
  EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(Time, FixedClockAndProcessId) {
  const SYSTEMTIME fixed{2021, 3, 2, 9, 14, 5, 7, 42};
  PlatSetFixedLocalTime(&fixed);
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_EQ(std::memcmp(&st, &fixed, sizeof st), 0);
  PlatSetFixedLocalTime(nullptr);
  GetLocalTime(&st);
  EXPECT_NE(st.wYear, 2021);

  PlatSetFixedProcessId(4242);
  EXPECT_EQ(GetCurrentProcessId(), 4242u);
  PlatSetFixedProcessId(0);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}

TEST(Identity, ComputerNameFollowsTheSizeProtocol) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string expected(host);
  expected = expected.substr(0, expected.find('.')).substr(0, 15);
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(std::string(name), expected);
  EXPECT_EQ(size, expected.size());  // without the NUL

  DWORD tiny = 1;
  EXPECT_FALSE(GetComputerNameA(name, &tiny));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(tiny, expected.size() + 1);
}

TEST(Identity, UserNameIsTheEffectiveUser) {
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  char name[256];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetUserNameA(name, &size));
  EXPECT_STREQ(name, pw->pw_name);
  EXPECT_EQ(size, std::strlen(pw->pw_name) + 1);  // with the NUL
  DWORD tiny = 1;
  EXPECT_FALSE(GetUserNameA(name, &tiny));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tiny, std::strlen(pw->pw_name) + 1);
}

}  // namespace
