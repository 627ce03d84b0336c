// C run-time behaviours of the original platform that glibc lacks: the
// classic rand sequence, file finding with wildcards, and the read-only
// file attribute honoured even for the superuser.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platwin/win32.h"
#include "win32_internal.h"

using namespace platwin::detail;

// ---- rand ------------------------------------------------------------------
// One generator for the whole process: seed = seed * 214013 + 2531011, the
// result bits 16 to 30 of the new seed. The initial seed is 1.
namespace {
std::atomic<unsigned int> randSeed{1};
}

int plat_rand() {
  unsigned int seed = randSeed.load(std::memory_order_relaxed), next;
  do {
    next = seed * 214013u + 2531011u;
  } while (!randSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return static_cast<int>((next >> 16) & 0x7FFF);
}

void plat_srand(unsigned int seed) { randSeed.store(seed, std::memory_order_relaxed); }

// ---- file attributes -----------------------------------------------------------
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

unsigned attributesOf(const struct stat& st) {
  unsigned a = 0;
  if (S_ISDIR(st.st_mode)) a |= _A_SUBDIR;
  if (!(st.st_mode & kWriteBits)) a |= _A_RDONLY;
  return a;
}

DWORD win32ErrorOf(int error) {
  const DWORD code = plat_win32error(error);
  return code != 0 ? code : ERROR_INVALID_FUNCTION;
}

void setLastErrorFromErrno(int error) { SetLastError(win32ErrorOf(error)); }

}  // namespace

DWORD GetFileAttributesA(LPCSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st {};
  if (::stat(posixPath(path).c_str(), &st) != 0) {
    setLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  // The find attributes and the file attributes share their bit values.
  const DWORD a = attributesOf(st);
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

namespace {

// Sets or clears the read-only attribute: read-only removes every write
// permission; clearing it gives the owner write permission back. 0 or the
// errno value.
int changeReadOnly(const std::string& p, bool readOnly) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  if (readOnly)
    mode &= ~kWriteBits;
  else if (!(mode & kWriteBits))
    mode |= S_IWUSR;
  return ::chmod(p.c_str(), mode) == 0 ? 0 : errno;
}

// Runs an errno-reporting POSIX call on the POSIX form of a path, as the
// run-time's _mkdir, _chdir and _chmod do.
template <typename Fn>
int withPosixPath(const char* path, Fn fn) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return fn(posixPath(path));
}

}  // namespace

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The other attributes have no equivalent here.
  if (const int error = changeReadOnly(posixPath(path), attributes & FILE_ATTRIBUTE_READONLY)) {
    setLastErrorFromErrno(error);
    return FALSE;
  }
  return TRUE;
}

int plat_chmod(const char* path, int mode) {
  return withPosixPath(path, [&](const std::string& p) {
    if (const int error = changeReadOnly(p, !(mode & _S_IWRITE))) {
      errno = error;
      return -1;
    }
    return 0;
  });
}

int plat_mkdir(const char* path) {
  return withPosixPath(path, [](const std::string& p) { return ::mkdir(p.c_str(), 0777); });
}

int plat_chdir(const char* path) {
  return withPosixPath(path, [](const std::string& p) { return ::chdir(p.c_str()); });
}

namespace {
constexpr int kDriveC = 3;
}

int plat_getdrive() { return kDriveC; }

int plat_chdrive(int drive) {
  if (drive == kDriveC) return 0;
  errno = EACCES;
  return -1;
}

namespace {

// Copies the whole of one descriptor into another; 0 or the errno value.
int copyContents(int in, int out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

// Copies the open source file `in` to `to`; 0 or the Win32 error code. A
// target that this call created or truncated is removed when the copy fails.
DWORD copyOpenFile(int in, const std::string& to, bool failIfExists) {
  struct stat source {}, existing {};
  if (::fstat(in, &source) != 0 || S_ISDIR(source.st_mode)) return ERROR_ACCESS_DENIED;
  if (::stat(to.c_str(), &existing) == 0) {
    if (failIfExists) return ERROR_FILE_EXISTS;
    if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) return ERROR_SHARING_VIOLATION;
    // The superuser could write it; the read-only attribute says no.
    if (S_ISDIR(existing.st_mode) || !(existing.st_mode & kWriteBits)) return ERROR_ACCESS_DENIED;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0600);
  if (out < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : win32ErrorOf(errno);
  const timespec times[2] = {source.st_atim, source.st_mtim};
  int error = copyContents(in, out);
  if (!error && (::futimens(out, times) != 0 || ::fchmod(out, source.st_mode & 07777) != 0)) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  if (!error) return 0;
  ::unlink(to.c_str());
  return win32ErrorOf(error);
}

}  // namespace

BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) {
  if (!existing || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int in = ::open(posixPath(existing).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  const DWORD error = copyOpenFile(in, posixPath(target), failIfExists);
  ::close(in);
  if (!error) return TRUE;
  SetLastError(error);
  return FALSE;
}

DWORD plat_win32error(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: return ERROR_HANDLE_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    default: return 0;
  }
}

std::string plat_hostpath(const char* path) { return path ? posixPath(path) : std::string(); }

std::FILE* plat_fopen(const char* path, const char* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string p = posixPath(path);
  const bool writes = std::strpbrk(mode, "wa+") != nullptr;
  struct stat st {};
  if (writes && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & kWriteBits)) {
    // The superuser could write it; the read-only attribute says no.
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::FILE* f = std::fopen(p.c_str(), mode);
  if (!f) setLastErrorFromErrno(errno);
  return f;
}

// ---- file finding --------------------------------------------------------------
// plat_findfirst takes a snapshot of the matching entries of the folder,
// ordered by name ignoring case; the handle names that snapshot in a table,
// so an unknown or closed handle is refused instead of dereferenced.
namespace {

struct FindState {
  std::vector<plat_finddata_t> entries;
  size_t next = 0;
};

struct FindTable {
  std::mutex mutex;
  std::map<intptr_t, FindState> searches;
  intptr_t nextHandle = 1;
};

// Never destroyed, so that a search closed while the process ends is safe.
FindTable& finds() {
  static auto* t = new FindTable;
  return *t;
}

// "*.*" matches every name, with or without a dot; a pattern ending in "."
// also matches the name without that dot (so "*." finds names without an
// extension).
bool findMatches(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (wildcardMatch(pattern, name)) return true;
  if (!pattern.empty() && pattern.back() == '.' && name.find('.') == std::string::npos)
    return wildcardMatch(std::string_view(pattern).substr(0, pattern.size() - 1), name);
  return false;
}

}  // namespace

intptr_t plat_findfirst(const char* pattern, plat_finddata_t* data) {
  if (!pattern || !data) {
    errno = EINVAL;
    return -1;
  }
  std::string path = posixPath(pattern);
  // One trailing '/' names the folder itself.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string folder = folderOf(path);
  const std::string namePattern = nameOf(path);
  FindState state;
  if (!namePattern.empty()) {
    const std::string dirPath = folder.empty() ? "." : folder;
    if (DIR* dir = ::opendir(dirPath.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!findMatches(namePattern, name)) continue;
        const std::string full = folder.empty() ? name : (folder == "/" ? "/" + name : folder + "/" + name);
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0) continue;
        plat_finddata_t d{};
        d.attrib = attributesOf(st);
        d.time_write = static_cast<long long>(st.st_mtime);
        d.size = S_ISDIR(st.st_mode) ? 0 : static_cast<unsigned long long>(st.st_size);
        std::snprintf(d.name, sizeof d.name, "%s", name.c_str());
        if (name.size() < sizeof d.name) state.entries.push_back(d);
      }
      ::closedir(dir);
    }
  }
  if (state.entries.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::sort(state.entries.begin(), state.entries.end(), [](const plat_finddata_t& a, const plat_finddata_t& b) {
    // Bytes compare unsigned, so names with non-ASCII letters (UTF-8) sort
    // after the ASCII ones, as their UTF-16 forms would.
    for (size_t i = 0;; ++i) {
      const auto x = static_cast<unsigned char>(asciiLower(a.name[i]));
      const auto y = static_cast<unsigned char>(asciiLower(b.name[i]));
      if (x != y || !x) return x < y;
    }
  });
  *data = state.entries[0];
  state.next = 1;
  auto& t = finds();
  std::lock_guard guard(t.mutex);
  const intptr_t handle = t.nextHandle++;
  t.searches.emplace(handle, std::move(state));
  return handle;
}

int plat_findnext(intptr_t handle, plat_finddata_t* data) {
  auto& t = finds();
  std::lock_guard guard(t.mutex);
  auto it = t.searches.find(handle);
  if (it == t.searches.end() || !data) {
    errno = EINVAL;
    return -1;
  }
  if (it->second.next >= it->second.entries.size()) {
    errno = ENOENT;
    return -1;
  }
  *data = it->second.entries[it->second.next++];
  return 0;
}

int plat_findclose(intptr_t handle) {
  auto& t = finds();
  std::lock_guard guard(t.mutex);
  if (t.searches.erase(handle) == 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// ---- wide file finding ---------------------------------------------------------
namespace {

// The narrow result in UTF-16 (names shorter than MAX_PATH bytes never need
// more than MAX_PATH UTF-16 units).
void widen(const plat_finddata_t& in, plat_wfinddata_t* out) {
  out->attrib = in.attrib;
  out->time_write = in.time_write;
  out->size = in.size;
  if (MultiByteToWideChar(CP_UTF8, 0, in.name, -1, out->name, MAX_PATH) == 0) out->name[0] = u'\0';
}

}  // namespace

intptr_t plat_wfindfirst(const char16_t* pattern, plat_wfinddata_t* data) {
  if (!pattern || !data) {
    errno = EINVAL;
    return -1;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, pattern, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    errno = EINVAL;
    return -1;
  }
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, pattern, -1, narrow.data(), bytes, nullptr, nullptr);
  plat_finddata_t found{};
  const intptr_t handle = plat_findfirst(narrow.c_str(), &found);
  if (handle != -1) widen(found, data);
  return handle;
}

int plat_wfindnext(intptr_t handle, plat_wfinddata_t* data) {
  plat_finddata_t found{};
  if (!data || plat_findnext(handle, &found) != 0) {
    if (!data) errno = EINVAL;
    return -1;
  }
  widen(found, data);
  return 0;
}
