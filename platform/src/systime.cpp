// Local time, process and thread identity, computer and user names.
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platwin/win32.h"

namespace {

// Test hooks: a fixed clock and a fixed process id.
std::mutex hookMutex;
bool fixedTimeSet = false;
SYSTEMTIME fixedTime{};
DWORD fixedPid = 0;

void fromTm(const std::tm& tm, long microseconds, SYSTEMTIME* out) {
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(microseconds / 1000);
}

void now(SYSTEMTIME* out, bool local) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  const time_t secs = tv.tv_sec;
  if (local)
    ::localtime_r(&secs, &tm);
  else
    ::gmtime_r(&secs, &tm);
  fromTm(tm, tv.tv_usec, out);
}

// Copies a name with the Win32 size protocol: on success *size is the
// length without the NUL (or with it, when `countNul`); when the buffer is
// too small, *size becomes the size needed including the NUL.
BOOL copyName(const std::string& name, LPSTR out, DWORD* size, bool countNul, DWORD tooSmallError) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!out || *size < needed) {
    *size = needed;
    SetLastError(tooSmallError);
    return FALSE;
  }
  std::memcpy(out, name.c_str(), needed);
  *size = countNul ? needed : needed - 1;
  return TRUE;
}

}  // namespace

void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  {
    std::lock_guard guard(hookMutex);
    if (fixedTimeSet) {
      *out = fixedTime;
      return;
    }
  }
  now(out, true);
}

void GetSystemTime(SYSTEMTIME* out) {
  if (out) now(out, false);
}

void PlatSetFixedLocalTime(const SYSTEMTIME* time) {
  std::lock_guard guard(hookMutex);
  fixedTimeSet = time != nullptr;
  if (time) fixedTime = *time;
}

DWORD GetCurrentProcessId() {
  {
    std::lock_guard guard(hookMutex);
    if (fixedPid) return fixedPid;
  }
  return static_cast<DWORD>(::getpid());
}

void PlatSetFixedProcessId(DWORD pid) {
  std::lock_guard guard(hookMutex);
  fixedPid = pid;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

// The computer name is the host name's first label in capitals, at most
// 15 characters, as the system's NetBIOS name would be.
BOOL GetComputerNameA(LPSTR out, DWORD* size) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
  std::string name(host);
  name = name.substr(0, name.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return copyName(name, out, size, false, ERROR_BUFFER_OVERFLOW);
}

// The user name: the account of the effective user, else $USER, else (a
// user id without an account, as in some containers) the id in decimal.
// Never empty: callers print it into logs and origin stamps.
BOOL GetUserNameA(LPSTR out, DWORD* size) {
  std::string name;
  passwd pw{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    name = found->pw_name;
  else if (const char* user = std::getenv("USER"); user && *user)
    name = user;
  else
    name = std::to_string(static_cast<unsigned long>(::geteuid()));
  return copyName(name, out, size, true, ERROR_INSUFFICIENT_BUFFER);
}
