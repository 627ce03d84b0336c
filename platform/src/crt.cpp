// C run-time behaviours of the original platform that glibc lacks: the
// classic rand sequence, file finding with wildcards, and the read-only
// file attribute honoured even for the superuser.
#include <dirent.h>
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

void setLastErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      SetLastError(ERROR_FILE_NOT_FOUND);
      break;
    case ENOTDIR:
      SetLastError(ERROR_PATH_NOT_FOUND);
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      SetLastError(ERROR_ACCESS_DENIED);
      break;
    default:
      SetLastError(ERROR_INVALID_FUNCTION);
  }
}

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

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string p = posixPath(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  // Read-only removes every write permission; clearing it gives the owner
  // write permission back. The other attributes have no equivalent here.
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~kWriteBits;
  else if (!(mode & kWriteBits))
    mode |= S_IWUSR;
  if (::chmod(p.c_str(), mode) != 0) {
    setLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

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
    for (size_t i = 0;; ++i) {
      const char x = asciiLower(a.name[i]), y = asciiLower(b.name[i]);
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
