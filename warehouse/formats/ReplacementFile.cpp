// ReplacementFile: writing a save into a new file beside the target and
// renaming it over the target only once it is complete.
#include "warehouse/formats/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

ReplacementFile::~ReplacementFile() { Abandon(); }

void ReplacementFile::Abandon() {
  if (m_pFile != nullptr) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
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

bool ReplacementFile::Begin(const char* target, std::FILE* copyFrom) {
  Abandon();
  if (target == nullptr || *target == '\0') return false;
  m_target = plat_hostpath(target);  // the file the storage opened by this name
  if (m_target.empty()) return false;
  // A name that leads through a symbolic link replaces the file the link
  // names, and the link stays.
  if (char* real = ::realpath(m_target.c_str(), nullptr)) {
    m_target = real;
    std::free(real);
  }
  std::vector<char> name(m_target.begin(), m_target.end());
  const char suffix[] = ".XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminator
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  m_temporary = name.data();
  struct stat info {};
  if (::stat(m_target.c_str(), &info) == 0) ::fchmod(fd, info.st_mode & 07777);
  m_pFile = ::fdopen(fd, "w+b");
  if (m_pFile == nullptr) {
    ::close(fd);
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
  const int fd = ::fileno(m_pFile);
  if (std::fflush(m_pFile) != 0 || (length >= 0 && ::ftruncate(fd, static_cast<off_t>(length)) != 0) ||
      ::fsync(fd) != 0 || ::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    Abandon();
    return false;
  }
  m_temporary.clear();  // it is the target now
  if (live != nullptr) {
    // The storage's stream keeps its FILE object and reads the new file.
    std::fflush(live);
    ::dup2(fd, ::fileno(live));
    ::fseeko(live, 0, SEEK_SET);
  }
  std::fclose(m_pFile);
  m_pFile = nullptr;
  return true;
}
