// Path, directory, file, file-list and date helpers over the platform's
// C run-time stand-ins (plat_findfirst, plat_chdir, plat_chmod, CopyFileA)
// and its path mapping (plat_hostpath).
#include "core/FileUtils.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/RefClass.h"
#include "platwin/win32.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A malloc copy of n characters of text and a NUL; null when out of memory.
char* CopyOut(const char* text, size_t n) {
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

// Position of the last separator of either kind, or npos.
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// Start of the last component: behind the last separator or ':'.
size_t LastComponent(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i]; ++i)
    if (IsSeparator(path[i]) || path[i] == ':') start = i + 1;
  return start;
}

// path + separator + name, the separator left out when the path ends with
// one or is empty.
std::string Join(const std::string& path, const std::string& name) {
  if (path.empty() || IsSeparator(path.back())) return path + name;
  return path + '\\' + name;
}

// The first entry a search for `pattern` finds; false when none.
bool FindFirst(const std::string& pattern, plat_finddata_t& found) {
  const intptr_t handle = plat_findfirst(pattern.c_str(), &found);
  if (handle == -1) return false;
  plat_findclose(handle);
  return true;
}

// The path without one trailing separator, unless that would leave nothing
// but a drive or nothing at all (the root keeps its separator).
std::string WithoutTrailingSeparator(const char* path) {
  std::string p = path;
  if (p.size() > 1 && IsSeparator(p.back())) {
    std::string cut = p.substr(0, p.size() - 1);
    const bool bareDrive = cut.size() == 2 && cut[1] == ':';
    if (!bareDrive) p = std::move(cut);
  }
  return p;
}

// Attributes of the folder a path names; false when nothing is found. The
// root, which no search lists, is asked for directly.
bool FolderAttributes(const char* path, unsigned& attrib) {
  if (!path || !*path) return false;
  const std::string p = WithoutTrailingSeparator(path);
  plat_finddata_t found{};
  if (FindFirst(p, found)) {
    attrib = found.attrib;
    return true;
  }
  const std::string host = plat_hostpath(p.c_str());
  if (host.empty() || host.find_first_not_of('/') != std::string::npos) return false;
  const DWORD a = GetFileAttributesA(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  attrib = (a & FILE_ATTRIBUTE_DIRECTORY ? _A_SUBDIR : 0u) | (a & FILE_ATTRIBUTE_READONLY ? _A_RDONLY : 0u);
  return true;
}

// ---- current directory ----------------------------------------------------------
std::string g_cachedDir;  // last directory read from the system (Windows form)
std::string g_callerDir;  // GetCurDir's result, replaced by the next call

// The Windows form of a host path: drive C: and '\' separators.
std::string WindowsForm(const char* host) {
  std::string out = "C:";
  for (const char* p = host; *p; ++p) out += *p == '/' ? '\\' : *p;
  return out;
}

bool SameIgnoringCase(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// ---- tree copies -----------------------------------------------------------------

// The canonical host path of an existing entry, or of a missing one inside an
// existing folder; "" when neither resolves.
std::string Canonical(const char* path) {
  std::string host = plat_hostpath(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (host.empty()) host.push_back('.');
  if (char* real = ::realpath(host.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  const size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// (device, inode) of a folder; false when it cannot be read.
bool FolderIdentity(const std::string& path, std::pair<dev_t, ino_t>& id) {
  struct stat st {};
  if (::stat(plat_hostpath(path.c_str()).c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// TreeCopy below the checks: `chain` holds the folders being copied, from
// the top down, so that a link back to one of them ends the walk.
bool CopyTree(const std::string& source, const std::string& target, std::vector<std::pair<dev_t, ino_t>>& chain) {
  std::pair<dev_t, ino_t> id;
  if (!FolderIdentity(source, id)) return false;
  for (const auto& seen : chain)
    if (seen == id) return false;
  plat_finddata_t found{};
  if (FindFirst(target, found)) {
    if (!(found.attrib & _A_SUBDIR)) return false;
  } else if (plat_mkdir(target.c_str()) != 0) {
    return false;
  }
  chain.push_back(id);
  bool ok = true;
  const intptr_t handle = plat_findfirst(Join(source, "*").c_str(), &found);
  if (handle != -1) {
    do {
      if (found.name[0] == '.') continue;
      const std::string from = Join(source, found.name), to = Join(target, found.name);
      if (found.attrib & _A_SUBDIR)
        ok = CopyTree(from, to, chain);
      else
        CopyFileA(from.c_str(), to.c_str(), FALSE);  // a failed copy is passed over
    } while (ok && plat_findnext(handle, &found) == 0);
    plat_findclose(handle);
  }
  chain.pop_back();
  return ok;
}

void FreeName(void* name) { std::free(name); }

}  // namespace

// ---- drives and directories ---------------------------------------------------------

int GetPathDrive(const char* path) {
  if (!path || !path[0] || path[1] != ':') return 0;
  const unsigned char c = static_cast<unsigned char>(path[0]);
  if (!std::isalpha(c)) return -1;
  return std::toupper(c) - 'A';
}

char* GetCurDir(bool useCache) {
  if (!useCache || g_cachedDir.empty()) ResetCurDir();
  g_callerDir = g_cachedDir;
  return g_callerDir.data();
}

void ResetCurDir() {
  char* host = ::getcwd(nullptr, 0);  // any length
  g_cachedDir = host ? WindowsForm(host) : std::string();
  std::free(host);
}

bool ChgCurDir(const char* path, bool useCache) {
  if (!path || !*path) return false;
  if (useCache && !g_cachedDir.empty()) {
    if (SameIgnoringCase(path, g_cachedDir.c_str())) return true;
    if (path[0] == '\\' && std::strlen(path) >= 2 && g_cachedDir.size() > 2 &&
        SameIgnoringCase(path, g_cachedDir.c_str() + 2))
      return true;
  }
  const bool hasDrive = path[1] == ':';
  const int drive = hasDrive ? std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1 : plat_getdrive();
  if (drive != plat_getdrive() && plat_chdrive(drive) != 0) return false;
  if (hasDrive && path[2] == '\0') {
    ResetCurDir();
    return true;
  }
  const bool changed = plat_chdir(path) == 0;
  ResetCurDir();
  return changed;
}

char* CapPath(char* path) { return CapPath(path, SIZE_MAX); }

char* CapPath(char* path, size_t size) {
  if (!path) return nullptr;
  const size_t n = std::strlen(path);
  if (n == 0 || IsSeparator(path[n - 1])) return path;
  if (size < n + 2) return nullptr;
  const bool hostForm = std::strchr(path, '/') && !std::strchr(path, '\\');
  path[n] = hostForm ? '/' : '\\';
  path[n + 1] = '\0';
  return path;
}

bool DirExists(const char* path) {
  unsigned attrib = 0;
  return FolderAttributes(path, attrib) && (attrib & _A_SUBDIR);
}

unsigned FolderExistenceAndReadOnlyAttrib(const char* path) {
  unsigned attrib = 0;
  if (!FolderAttributes(path, attrib) || !(attrib & _A_SUBDIR)) return 0;
  return (attrib & _A_RDONLY) ? 1 : 2;
}

// ---- files ------------------------------------------------------------------------

bool FileExists(const char* path) {
  if (!path || !*path) return false;
  plat_finddata_t found{};
  if (!FindFirst(path, found)) return false;
  return SameIgnoringCase(found.name, path + LastComponent(path));
}

bool IsFileLocked(const char* path) { return FileExists(path); }

bool LockFile(const char* path) { return plat_chmod(path, _S_IREAD) == 0; }

bool UnlockFile(const char* path) { return plat_chmod(path, _S_IREAD | _S_IWRITE) == 0; }

unsigned long FileSize(const char* name, const char* folder) {
  if (!name || !*name) return 0;
  const std::string path = (folder && *folder) ? Join(folder, name) : std::string(name);
  plat_finddata_t found{};
  if (!FindFirst(path, found)) return 0;
  return static_cast<unsigned long>(found.size);
}

bool FileCopy(const char* source, const char* target) { return CopyFileA(source, target, FALSE) != FALSE; }

bool TreeCopy(const char* source, const char* target) {
  if (!source || !*source || !target || !*target) return false;
  const std::string from = Canonical(source), to = Canonical(target);
  if (from.empty() || to.empty()) return false;
  if (to == from || (to.size() > from.size() && to.compare(0, from.size(), from) == 0 &&
                     (from == "/" || to[from.size()] == '/')))
    return false;
  std::vector<std::pair<dev_t, ino_t>> chain;
  return CopyTree(source, target, chain);
}

List* GenEnumFiles(const char* pattern) {
  if (!pattern) return nullptr;
  List* list = new List();
  list->SetDestroy(FreeName);
  plat_finddata_t found{};
  const intptr_t handle = plat_findfirst(pattern, &found);
  if (handle != -1) {
    do {
      if (char* name = CopyOut(found.name, std::strlen(found.name))) list->Add(name);
    } while (plat_findnext(handle, &found) == 0);
    plat_findclose(handle);
  }
  list->First();
  return list;
}

char* GetEnumFile(List* list) {
  if (!list) return nullptr;
  char* name = static_cast<char*>(list->Current());
  if (name) list->Next();
  return name;
}

void FreeEnumFiles(List* list) { List::Free(list); }

// ---- path parts -------------------------------------------------------------------

char* GenGetPathPath(const char* path, bool keepSeparator) {
  if (!path) return nullptr;
  const std::string p = path;
  const size_t sep = LastSeparator(p);
  if (sep != std::string::npos) return CopyOut(path, keepSeparator ? sep + 1 : sep);
  const size_t colon = p.rfind(':');
  if (colon != std::string::npos) return CopyOut(path, colon + 1);
  return nullptr;
}

char* GenGetPathFileName(const char* path) {
  if (!path) return nullptr;
  const char* name = path + LastComponent(path);
  const char* dot = std::strrchr(name, '.');
  const size_t n = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  return n ? CopyOut(name, n) : nullptr;
}

char* GenGetPathExtension(const char* path) {
  if (!path) return nullptr;
  const char* dot = std::strrchr(path + LastComponent(path), '.');
  return dot ? CopyOut(dot, std::strlen(dot)) : nullptr;
}

// ---- dates ------------------------------------------------------------------------

char* CurrentDate(char* buffer) {
  if (!buffer) return nullptr;
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  ::tzset();
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const char* month = (now.wMonth >= 1 && now.wMonth <= 12) ? kMonths[now.wMonth - 1] : "???";
  std::snprintf(buffer, 12, "%02d-%3s-%4d", now.wDay % 100, month, now.wYear % 10000);
  return buffer;
}
