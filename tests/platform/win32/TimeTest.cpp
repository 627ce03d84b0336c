// Tests of local time, the fixed clock, process id, and computer and user
// names.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <time.h>
#include <string>

#include "platwin/win32.h"

namespace {

TEST(Time, LocalTimeMatchesTheCLibrary) {
  // The precise real-time clock: time() may read a coarse clock that lags
  // by a tick, so that a second boundary passes between it and the clock
  // GetLocalTime reads without before and after telling.
  const auto now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::time_t>(ts.tv_sec);
  };
  std::time_t before = now();
  SYSTEMTIME st{};
  GetLocalTime(&st);
  std::time_t after = now();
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

// The name a user id should get: its account, else $USER, else the id.
std::string ExpectedUserName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  if (const char* user = std::getenv("USER"); user && *user) return user;
  return std::to_string(static_cast<unsigned long>(::geteuid()));
}

TEST(Identity, UserNameIsTheEffectiveUser) {
  const std::string expected = ExpectedUserName();
  char name[256];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetUserNameA(name, &size));
  EXPECT_EQ(name, expected);
  EXPECT_EQ(size, expected.size() + 1);  // with the NUL
  DWORD tiny = 1;
  EXPECT_FALSE(GetUserNameA(name, &tiny));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tiny, expected.size() + 1);
}

// A user id without an account (as a container may run under) is named by
// $USER, and without that by the id itself: never an empty name. Runs in a
// fresh process that gives up root for such an id.
TEST(Identity, UserIdWithoutAnAccountStillHasAName) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking on another user id needs root";
  uid_t uid = 54321;
  while (::getpwuid(uid)) ++uid;
  // Some containers give root no right to change its user id.
  const pid_t probe = ::fork();
  if (probe == 0) ::_exit(::setuid(uid) == 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "this root may not change its user id";
  const std::string id = std::to_string(static_cast<unsigned long>(uid));
  struct Case {
    const char* user;  // null: $USER unset
    std::string expected;
  };
  const Case cases[] = {{nullptr, id}, {"", id}, {"analyst", "analyst"}};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    const std::string pattern = "name=<" + c.expected + "> size=" + std::to_string(c.expected.size() + 1);
    EXPECT_EXIT(
        {
          if (c.user)
            ::setenv("USER", c.user, 1);
          else
            ::unsetenv("USER");
          if (::setuid(uid) != 0) std::_Exit(2);
          char name[64];
          DWORD size = sizeof name;
          if (!GetUserNameA(name, &size)) std::_Exit(3);
          std::fprintf(stderr, "name=<%s> size=%u\n", name, static_cast<unsigned>(size));
          std::fflush(stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), pattern)
        << (c.user ? c.user : "(USER unset)");
  }
}

}  // namespace
