// ReplacementFile: writing a save into a new file beside the target and
// renaming it over the target only once it is complete; the temporary
// files of killed saves are found by their names and locks and removed.
#include "warehouse/formats/ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr size_t kRandomChars = 6;
constexpr int kMakeTries = 32;

// Folder and leaf of a host path ("." for a bare name).
void SplitPath(const std::string& path, std::string* folder, std::string* leaf) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomChars() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kRandomChars] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    unsigned long long seed = static_cast<unsigned long long>(std::time(nullptr)) * 6364136223846793005ull ^
                              static_cast<unsigned long long>(::getpid()) << 20 ^
                              reinterpret_cast<uintptr_t>(&seed);
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string text;
  for (unsigned char b : bytes) text += kAlphabet[b % (sizeof kAlphabet - 1)];
  return text;
}

// Whether `name` (a leaf) is one of the temporary names of target leaf `leaf`.
bool IsTemporaryOf(const std::string& name, const std::string& leaf) {
  const std::string prefix = leaf + ReplacementFile::TemporaryPrefix();
  return name.size() == prefix.size() + kRandomChars && name.compare(0, prefix.size(), prefix) == 0;
}

// Whether the descriptor's file is the one the path names now.
bool SameFile(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Makes the name's folder entry durable (best effort: a folder that cannot
// be synced is no failure of the save, whose file is complete).
void SyncFolderOf(const std::string& path) {
  std::string folder, leaf;
  SplitPath(path, &folder, &leaf);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

ReplacementFile::~ReplacementFile() { Abandon(); }

void ReplacementFile::Abandon() {
  if (m_pFile != nullptr) {
    std::fclose(m_pFile);  // closes m_fd
    m_pFile = nullptr;
  } else if (m_fd >= 0) {
    ::close(m_fd);
  }
  m_fd = -1;
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
  }
}

bool ReplacementFile::MayReplace(std::FILE* live) {
  if (live == nullptr) return true;
  const int flags = ::fcntl(::fileno(live), F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

bool ReplacementFile::IsUnnamed(std::FILE* stream) {
  struct stat info {};
  return stream != nullptr && ::fstat(::fileno(stream), &info) == 0 && info.st_nlink == 0;
}

std::string ReplacementFile::HostTarget(const char* target) {
  if (target == nullptr || *target == '\0') return std::string();
  std::string host = plat_hostpath(target);  // the file the storage opened by this name
  // A name that leads through a symbolic link replaces the file the link
  // names, and the link stays.
  if (char* real = ::realpath(host.c_str(), nullptr)) {
    host = real;
    std::free(real);
  }
  return host;
}

unsigned ReplacementFile::RemoveStale(const std::string& hostTarget) {
  std::string folder, leaf;
  SplitPath(hostTarget, &folder, &leaf);
  if (leaf.empty()) return 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsTemporaryOf(entry->d_name, leaf)) candidates.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  unsigned removed = 0;
  for (const std::string& path : candidates) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A save in progress holds its file; one that ended removed or renamed
    // it. A file nobody holds under the name is left from a killed save.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, path) && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

int ReplacementFile::MakeTemporary(const std::string& hostTarget, std::string* name) {
  if (hostTarget.empty()) {
    errno = ENOENT;
    return -1;
  }
  RemoveStale(hostTarget);
  for (int attempt = 0; attempt < kMakeTries; ++attempt) {
    const std::string candidate = hostTarget + TemporaryPrefix() + RandomChars();
    // The mode a new file gets (through the process's umask), like a file
    // made by fopen.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Held from now on. Between the open and the lock another save's sweep
    // may have taken the file for a stale one: then try another name.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, candidate)) {
      *name = candidate;
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

std::FILE* ReplacementFile::Placeholder(const char* target) {
  std::string name;
  const int fd = MakeTemporary(HostTarget(target), &name);
  if (fd < 0) return nullptr;
  ::unlink(name.c_str());  // nothing is ever under the name before the save
  std::FILE* stream = ::fdopen(fd, "w+b");
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

bool ReplacementFile::Begin(const char* target, std::FILE* copyFrom) {
  Abandon();
  m_target = HostTarget(target);
  if (m_target.empty()) return false;
  struct stat info {};
  m_bNewTarget = ::stat(m_target.c_str(), &info) != 0;
  m_fd = MakeTemporary(m_target, &m_temporary);
  if (m_fd < 0) return false;
  if (!m_bNewTarget) ::fchmod(m_fd, info.st_mode & 07777);
  m_pFile = plat_save_stream(m_fd);
  if (m_pFile == nullptr) {
    Abandon();
    return false;
  }
  if (copyFrom != nullptr) {
    if (std::fflush(copyFrom) != 0 || ::fseeko(copyFrom, 0, SEEK_SET) != 0) {
      Abandon();
      return false;
    }
    // A chunk of 64 KiB, not zero-filled: a save of a small file no longer
    // pays for clearing (and faulting in) a megabyte, and a large file
    // copies as fast in these chunks.
    constexpr size_t kChunk = 64 << 10;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
      const size_t n = std::fread(buffer.get(), 1, kChunk, copyFrom);
      if (n > 0 && std::fwrite(buffer.get(), 1, n, m_pFile) != n) {
        Abandon();
        return false;
      }
      if (n < kChunk) break;
    }
    if (std::ferror(copyFrom)) {
      std::clearerr(copyFrom);
      Abandon();
      return false;
    }
  }
  if (::fseeko(m_pFile, 0, SEEK_SET) != 0) {
    Abandon();
    return false;
  }
  return true;
}

bool ReplacementFile::Commit(LONGLONG length, std::FILE* live) {
  if (m_pFile == nullptr) return false;
  const bool replace = !m_bNewTarget && !IsUnnamed(live);
  if (std::fflush(m_pFile) != 0 || std::ferror(m_pFile) ||
      (length >= 0 && ::ftruncate(m_fd, static_cast<off_t>(length)) != 0) || plat_save_sync(m_fd) != 0 ||
      plat_save_rename(m_temporary.c_str(), m_target.c_str(), replace) != 0) {
    Abandon();
    return false;
  }
  m_temporary.clear();  // it is the target now
  SyncFolderOf(m_target);
  if (live != nullptr) {
    // The storage's stream keeps its FILE object and reads the new file.
    std::fflush(live);
    ::dup2(m_fd, ::fileno(live));
    ::fseeko(live, 0, SEEK_SET);
  }
  std::fclose(m_pFile);  // closes m_fd
  m_pFile = nullptr;
  m_fd = -1;
  return true;
}

// ---- NamedReplacement -------------------------------------------------------------

bool NamedReplacement::Begin(const char* target, bool newFile) {
  Abandon();
  m_target = ReplacementFile::HostTarget(target);
  struct stat info {};
  m_bNewTarget = ::stat(m_target.c_str(), &info) != 0 || newFile;
  m_fd = ReplacementFile::MakeTemporary(m_target, &m_temporary);
  if (m_fd < 0) return false;
  if (!m_bNewTarget) ::fchmod(m_fd, info.st_mode & 07777);
  return true;
}

bool NamedReplacement::Commit() {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  if (plat_save_sync(m_fd) != 0 || plat_save_rename(m_temporary.c_str(), m_target.c_str(), !m_bNewTarget) != 0) {
    const int error = errno;
    Abandon();
    errno = error;
    return false;
  }
  m_temporary.clear();  // it is the target now
  SyncFolderOf(m_target);
  Abandon();
  return true;
}

void NamedReplacement::Abandon() {
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
  }
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}
