// Helpers shared by the Win32 parts of the platform layer: path mapping and
// case-insensitive lookup, wild-card matching and UTF-8 lengths.
#include "win32_internal.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platwin::detail {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string posixPath(std::string_view path) {
  // The whole file tree is drive C:, so C:\data is /data and C:data is
  // data (relative); other drive letters stay as they are and name nothing.
  if (path.size() >= 2 && path[1] == ':' && (path[0] == 'C' || path[0] == 'c')) path.remove_prefix(2);
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolveIgnoringCase(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return path;
  const std::string folder = folderOf(path);
  const std::string name = nameOf(path);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return path;
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    if (iequals(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  if (found.empty()) return path;
  if (folder.empty()) return found;
  return folder == "/" ? "/" + found : folder + "/" + found;
}

std::string userConfigFolder() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/platwin";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.config/platwin";
}

namespace {

// Bytes of the UTF-8 character that starts at s[i] (1 for a stray byte).
std::size_t characterLength(std::string_view s, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  n = std::min(n, s.size() - i);
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative matcher with one backtrack point for the last '*': linear in
  // practice and never recursive. '?' and '*' step over whole UTF-8
  // characters, so '?' is one character as on the original system.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += characterLength(name, n);
    } else if (p < pattern.size() && pattern[p] != '*' && asciiLower(pattern[p]) == asciiLower(name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starN += characterLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::size_t utf8PrefixLength(const char* s, std::size_t len, std::size_t max) {
  if (len <= max) return len;
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  // s[max] is the first byte left out. When it continues a sequence, step
  // back (at most three bytes) to that sequence's lead byte and cut there.
  std::size_t start = max;
  while (start > 0 && max - start < 3 && continuation(start)) --start;
  if (start == max || continuation(start)) return max;  // boundary, or no lead byte (invalid input)
  const unsigned char lead = static_cast<unsigned char>(s[start]);
  const std::size_t seqLen = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return start + seqLen > max ? start : max;
}

namespace {

bool writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool makeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!makeFolders(folderOf(folder))) return false;
  return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

bool replaceFileContents(const std::string& path, std::string_view text, unsigned newMode) {
  // Unique among the process's threads as well as among processes.
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(newMode));
  if (fd < 0) return false;
  struct stat old {};
  const bool keptMode = ::stat(path.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0;
  const bool written = keptMode && writeAll(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace platwin::detail
