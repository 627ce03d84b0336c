// Private profile (ini) files.
//
// A profile is a text file of "[section]" headers and "key=value" lines;
// lines starting with ';' are comments. Sections and keys compare ignoring
// ASCII case, the first occurrence wins. Values are trimmed of blanks and
// of one pair of surrounding quotes. A UTF-8 byte-order mark in front of
// the file is skipped on reading and kept on writing. A file name without a folder lives in
// the profile folder ($PLATWIN_WINDIR, else $XDG_CONFIG_HOME/platwin/windir,
// else ~/.config/platwin/windir).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platwin/win32.h"
#include "win32_internal.h"

using namespace platwin::detail;

namespace {

std::mutex& profileMutex() {
  static std::mutex m;
  return m;
}

std::string windowsFolder() {
  if (const char* dir = std::getenv("PLATWIN_WINDIR"); dir && *dir) {
    std::string d = posixPath(dir);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  return userConfigFolder() + "/windir";
}

std::string profilePath(const char* fileName) {
  std::string name = posixPath(fileName);
  if (name.find('/') == std::string::npos) name = windowsFolder() + "/" + name;
  return resolveIgnoringCase(name);
}

std::string trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  const auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

// The profile as lines, plus whether it used CR LF line ends and whether
// it began with a UTF-8 byte-order mark (as editors that save UTF-8 may
// write one), which is no part of the first line and is written back.
struct Profile {
  std::vector<std::string> lines;
  bool crlf = false;
  bool bom = false;
  bool exists = false;
};

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

Profile readProfile(const std::string& path) {
  Profile p;
  std::ifstream in(path, std::ios::binary);
  if (!in) return p;
  p.exists = true;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      p.crlf = true;
    }
    if (p.lines.empty() && line.compare(0, 3, kUtf8Bom) == 0) {
      line.erase(0, 3);
      p.bom = true;
    }
    p.lines.push_back(line);
  }
  return p;
}

// Section name when the line is a header.
std::optional<std::string> sectionOf(const std::string& line) {
  std::string t = trim(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  const auto close = t.find(']');
  return trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// Key and raw value of an entry line; false for blank lines, comments and
// headers.
bool entryOf(const std::string& line, std::string& key, std::string& value) {
  std::string t = trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  const auto eq = t.find('=');
  key = trim(std::string_view(t).substr(0, eq));
  value = eq == std::string::npos ? "" : trim(std::string_view(t).substr(eq + 1));
  return true;
}

std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// Line range [begin, end) of the body of the first section with that name;
// begin is the header's index. False when the section is missing.
bool findSection(const Profile& p, const char* section, size_t& header, size_t& end) {
  for (size_t i = 0; i < p.lines.size(); ++i) {
    auto name = sectionOf(p.lines[i]);
    if (!name || !iequals(*name, section)) continue;
    header = i;
    end = i + 1;
    while (end < p.lines.size() && !sectionOf(p.lines[end])) ++end;
    return true;
  }
  return false;
}

// Index of the key's line inside the section, or npos.
size_t findKey(const Profile& p, size_t header, size_t end, const char* key) {
  std::string k, v;
  for (size_t i = header + 1; i < end; ++i)
    if (entryOf(p.lines[i], k, v) && iequals(k, key)) return i;
  return std::string::npos;
}

std::optional<std::string> lookup(const char* section, const char* key, const char* fileName) {
  Profile p = readProfile(profilePath(fileName));
  size_t header = 0, end = 0;
  if (!findSection(p, section, header, end)) return std::nullopt;
  const size_t line = findKey(p, header, end, key);
  if (line == std::string::npos) return std::nullopt;
  std::string k, v;
  entryOf(p.lines[line], k, v);
  return unquote(v);
}

// Copies a text; a text that does not fit is cut to size - 1 bytes and
// size - 1 is returned.
DWORD copyText(const std::string& text, LPSTR out, DWORD size) {
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

// Copies names as a list: each ends in a NUL, the list in one more NUL.
// A list that does not fit is cut and still ends in two NULs; the result
// is then size - 2. Otherwise it counts every byte but the final NUL.
DWORD copyList(const std::vector<std::string>& names, LPSTR out, DWORD size) {
  std::string all;
  for (const auto& n : names) {
    all += n;
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    std::memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, all.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

// Replaces the file whole; a file that existed keeps its permissions (a
// private profile stays private).
bool writeProfile(const std::string& path, const Profile& p) {
  if (!makeFolders(folderOf(path))) return false;
  const char* eol = p.crlf ? "\r\n" : "\n";
  std::string text = p.bom ? kUtf8Bom : "";
  for (const auto& l : p.lines) text += l + eol;
  return replaceFileContents(path, text, 0666);
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR out, DWORD size,
                               LPCSTR fileName) {
  if (!out || size == 0 || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard guard(profileMutex());
  if (!section || !key) {
    // Enumeration: section names, or the keys of one section.
    Profile p = readProfile(profilePath(fileName));
    std::vector<std::string> names;
    if (!section) {
      for (const auto& l : p.lines)
        if (auto s = sectionOf(l)) names.push_back(*s);
    } else {
      size_t header = 0, end = 0;
      std::string k, v;
      if (findSection(p, section, header, end))
        for (size_t i = header + 1; i < end; ++i)
          if (entryOf(p.lines[i], k, v)) names.push_back(k);
    }
    return copyList(names, out, size);
  }
  if (auto value = lookup(section, key, fileName)) return copyText(*value, out, size);
  // The default loses its trailing blanks.
  std::string def = defaultText ? defaultText : "";
  while (!def.empty() && def.back() == ' ') def.pop_back();
  SetLastError(ERROR_FILE_NOT_FOUND);
  return copyText(def, out, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (!section || !key || !fileName) return static_cast<UINT>(defaultValue);
  std::optional<std::string> value;
  {
    std::lock_guard guard(profileMutex());
    value = lookup(section, key, fileName);
  }
  if (!value || value->empty()) return static_cast<UINT>(defaultValue);
  // Leading decimal digits (with a sign), or hexadecimal after "0x"; the
  // rest of the text is ignored, and a text without digits gives 0.
  const char* s = value->c_str();
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  unsigned long long v = std::strtoull(s, nullptr, base);
  if (!std::isdigit(static_cast<unsigned char>(*s)) && !(base == 16 && std::isxdigit(static_cast<unsigned char>(*s))))
    v = 0;
  const UINT u = static_cast<UINT>(v);
  return negative ? 0u - u : u;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(profileMutex());
  const std::string path = profilePath(fileName);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Profile p = readProfile(path);
  size_t header = 0, end = 0;
  const bool haveSection = findSection(p, section, header, end);
  if (!key) {
    // Removes the whole section.
    if (!haveSection) return TRUE;
    p.lines.erase(p.lines.begin() + header, p.lines.begin() + end);
  } else if (!value) {
    if (!haveSection) return TRUE;
    const size_t line = findKey(p, header, end, key);
    if (line == std::string::npos) return TRUE;
    p.lines.erase(p.lines.begin() + line);
  } else {
    const std::string entry = std::string(key) + "=" + value;
    if (!haveSection) {
      if (!p.lines.empty() && !trim(p.lines.back()).empty()) p.lines.emplace_back();
      p.lines.push_back("[" + std::string(section) + "]");
      p.lines.push_back(entry);
    } else if (size_t line = findKey(p, header, end, key); line != std::string::npos) {
      p.lines[line] = entry;
    } else {
      // After the section's last non-blank line.
      size_t at = end;
      while (at > header + 1 && trim(p.lines[at - 1]).empty()) --at;
      p.lines.insert(p.lines.begin() + at, entry);
    }
  }
  if (!writeProfile(path, p)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

UINT GetWindowsDirectoryA(LPSTR out, UINT size) {
  const std::string dir = windowsFolder();
  if (!out || dir.size() + 1 > size) return static_cast<UINT>(dir.size() + 1);
  std::memcpy(out, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}
