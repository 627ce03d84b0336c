// The steps of writing a save (a new file's stream, its flush to disk, its
// rename over the target) and the fault hook through which tests fail any
// one of them or end the process there.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platwin/win32.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<unsigned long> g_steps{0};
std::atomic<unsigned long> g_faultStep{0};
std::atomic<int> g_faultError{0};

// Counts one step; 0 to go on, else the errno value the step fails with.
// A step armed to end the process ends it here (after `partial` for a
// write, given as a callback that writes half of the bytes).
template <class Partial>
int Step(Partial partial) {
  if (!g_counting.load()) return 0;
  const unsigned long step = ++g_steps;
  if (step != g_faultStep.load()) return 0;
  const int error = g_faultError.load();
  if (error == PLAT_SAVE_FAULT_KILL) {
    partial();
    ::raise(SIGKILL);
  }
  return error;
}
int Step() {
  return Step([] {});
}

// The counted stream: a cookie over the descriptor, every write one step.
ssize_t CookieRead(void* cookie, char* buffer, size_t size) {
  return ::read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer, size);
}

ssize_t CookieWrite(void* cookie, const char* buffer, size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  const int error = Step([&] {
    if (size > 1 && ::write(fd, buffer, size / 2) < 0) return;  // a torn write
  });
  // A failure is told by a short count with errno set, never by -1: the C
  // library takes a cookie's count as unsigned on some of its paths (and a
  // short count marks the stream's error all the same), as it does for the
  // counts of its own file writes.
  if (error != 0) {
    errno = error;
    return 0;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
  const off64_t at = ::lseek64(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int CookieClose(void* cookie) { return ::close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

}  // namespace

std::FILE* plat_save_stream(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return nullptr;
  }
  if (!g_counting.load()) return ::fdopen(fd, "w+b");
  const cookie_io_functions_t functions{&CookieRead, &CookieWrite, &CookieSeek, &CookieClose};
  return ::fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w+b", functions);
}

int plat_save_sync(int fd) {
  if (const int error = Step()) {
    errno = error;
    return -1;
  }
  return ::fsync(fd);
}

int plat_save_rename(const char* from, const char* to, bool replace) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (const int error = Step()) {
    errno = error;
    return -1;
  }
  if (replace) return ::rename(from, to);
  // One step where the file system knows it; else a hard link (which never
  // replaces either) and the removal of the old name.
  if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EPERM) return -1;
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

void plat_save_fault(unsigned long step, int error) {
  g_faultStep.store(step);
  g_faultError.store(error);
  g_steps.store(0);
  g_counting.store(true);
}

unsigned long plat_save_steps() { return g_steps.load(); }
