// The class registry: a text file with one class per line, as tab-separated
// key and value pairs starting with the CLSID:
//
//   CLSID<TAB>{...}<TAB>Library<TAB>/path/lib.so<TAB>ThreadingModel<TAB>Apartment
//   <TAB>ProgID<TAB>...<TAB>VersionIndependentProgID<TAB>...<TAB>TypeLib<TAB>{...}
//   <TAB>Description<TAB>...
//
// Values escape backslash, tab, carriage return and line feed with a
// backslash. Lines that are not class records (comments, damaged lines) are
// kept as they are. Writers serialise on an flock of "<file>.lock", read the
// current file, and replace it through a temporary file and rename, so that
// readers never see a half-written registry. A class is kept once; a new
// registration replaces the old one and moves to the end, so the order of
// the lines is the order of registration.
#include "registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platwin/guid.h"
#include "win32_internal.h"

namespace platwin_detail {
namespace {

// Keeps COM class registrations in a text file and answers lookups by CLSID or ProgID from it.
// Lookups go through Load, which turns lines into ClassRecords with ParseRecord, and take no lock.
// Registering and unregistering hand a lambda to Update, which locks, loads, lets the lambda edit
// the contents and has Store write them back through FormatRecord. Nothing is cached between
// calls, so a lookup sees what another process has registered meanwhile.
constexpr const char* kHeader = "# platwin class registry 1";

// An empty PLATWIN_REGISTRY counts as unset. The variable is read anew on each call.
std::string RegistryFile() {
  if (const char* p = std::getenv("PLATWIN_REGISTRY"); p && *p) return p;
  return platwin::detail::userConfigFolder() + "/registry.txt";
}

std::string GuidText(REFGUID g) {
  // Braced GUID text takes 38 characters and a NUL, so 40 bytes hold it.
  char text[40];
  StringFromGUIDA(g, text, sizeof text);
  return text;
}

// Keeps raw tabs and line ends out of values, since ParseRecord splits on them. Backslash itself
// is doubled so that Unescape can tell a literal "\t" typed as two characters from an escaped tab.
std::string Escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool Unescape(const std::string& value, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      *out += value[i];
      continue;
    }
    // Steps to the character after the backslash; a backslash at the very end has none, so the
    // value is rejected as damaged.
    if (++i == value.size()) return false;
    switch (value[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

std::string FormatRecord(const ClassRecord& r) {
  std::string line = "CLSID\t" + GuidText(r.clsid);
  // Empty values are left out; ParseRecord gives them back as the empty defaults of ClassRecord.
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) line += std::string("\t") + key + "\t" + Escape(value);
  };
  add("Library", r.library);
  add("ThreadingModel", r.threadingModel);
  add("ProgID", r.progId);
  add("VersionIndependentProgID", r.versionIndependentProgId);
  if (r.hasTypeLib) add("TypeLib", GuidText(r.typeLib));
  add("Description", r.description);
  return line;
}

bool ParseRecord(const std::string& line, ClassRecord* r) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  // Keys and values must pair up. A comment without tabs gives one field, which is odd, so it is
  // refused here. Passing the test also means at least two fields, which makes fields[1] valid
  // below.
  if (fields.size() % 2 != 0 || fields[0] != "CLSID") return false;
  *r = ClassRecord{};
  if (FAILED(CLSIDFromStringA(fields[1].c_str(), &r->clsid))) return false;
  for (std::size_t i = 2; i < fields.size(); i += 2) {
    std::string value;
    // Runs before the key is looked at, so a bad escape rejects the line even under an unknown
    // key.
    if (!Unescape(fields[i + 1], &value)) return false;
    const std::string& key = fields[i];
    if (key == "Library") r->library = value;
    else if (key == "ThreadingModel") r->threadingModel = value;
    else if (key == "ProgID") r->progId = value;
    else if (key == "VersionIndependentProgID") r->versionIndependentProgId = value;
    else if (key == "Description") r->description = value;
    else if (key == "TypeLib") {
      if (FAILED(CLSIDFromStringA(value.c_str(), &r->typeLib))) return false;
      r->hasTypeLib = true;
    }
    // Keys of later versions are skipped.
  }
  return true;
}

struct RegistryContents {
  std::vector<std::string> otherLines;  // kept verbatim
  std::vector<ClassRecord> classes;     // in registration order
};

// A missing file is an empty registry.
HRESULT Load(const std::string& path, RegistryContents* contents) {
  *contents = RegistryContents{};
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  // The first registration thus starts from an empty registry, while a file that exists but cannot
  // be opened is an error and is not overwritten by Update.
  if (!f) return errno == ENOENT ? S_OK : REGDB_E_READREGDB;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t n;
  // getline grows and reuses one buffer, which is freed once after the loop.
  while ((n = ::getline(&buffer, &capacity, f)) >= 0) {
    std::string line(buffer, static_cast<std::size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Store writes the header itself, so keeping it among otherLines would add one more copy at
    // each rewrite.
    if (line.empty() || line == kHeader) continue;
    ClassRecord r;
    if (ParseRecord(line, &r))
      contents->classes.push_back(std::move(r));
    else
      contents->otherLines.push_back(std::move(line));
  }
  // getline returns -1 at the end of the file and on a read error alike; ferror tells them apart
  // and must be asked before fclose. Without it Update could store a partly read registry as the
  // whole.
  const bool failed = std::ferror(f) != 0;
  std::free(buffer);
  std::fclose(f);
  return failed ? REGDB_E_READREGDB : S_OK;
}

HRESULT Store(const std::string& path, const RegistryContents& contents) {
  std::string text = std::string(kHeader) + "\n";
  // Lines that are not records come out ahead of the classes, wherever they stood before.
  for (const std::string& line : contents.otherLines) text += line + "\n";
  for (const ClassRecord& r : contents.classes) text += FormatRecord(r) + "\n";

  // A registry that exists keeps its permissions (private, or shared with a group).
  if (!platwin::detail::replaceFileContents(path, text, 0644)) return REGDB_E_WRITEREGDB;
  return S_OK;
}

// Runs `change` on the registry under the writers' lock and stores the
// result when `change` reports a modification (S_OK); S_FALSE leaves the
// file untouched.
template <class Change>
HRESULT Update(Change change) {
  // Worked out once, so that the lock, the read and the write all concern the same file.
  const std::string path = RegistryFile();
  // O_CREAT makes the lock file but not its folder, so the folder must come first.
  if (!platwin::detail::makeFolders(platwin::detail::folderOf(path))) return REGDB_E_WRITEREGDB;
  // The lock sits on a file of its own because the registry is replaced by rename: a lock on the
  // registry would stay with the old file, and the next writer would lock the new one.
  const std::string lockPath = path + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return REGDB_E_WRITEREGDB;
  int rc;
  // A signal can interrupt the wait for the lock, so it is taken up again.
  do rc = ::flock(lockFd, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  HRESULT hr = rc == 0 ? S_OK : REGDB_E_WRITEREGDB;
  RegistryContents contents;
  // Read after locking, so that `change` works on the result of the previous writer.
  if (SUCCEEDED(hr)) hr = Load(path, &contents);
  if (SUCCEEDED(hr)) {
    hr = change(contents);
    // S_FALSE also passes SUCCEEDED, hence the comparison with S_OK.
    if (hr == S_OK && FAILED(Store(path, contents))) hr = REGDB_E_WRITEREGDB;
  }
  ::close(lockFd);  // releases the lock
  return hr;
}

bool SameFile(const std::string& a, const std::string& b) {
  // Equal names match even when the library file is gone, where realpath would fail. Otherwise
  // symbolic links are resolved before comparing.
  if (a == b) return true;
  char ra[PATH_MAX], rb[PATH_MAX];
  return realpath(a.c_str(), ra) && realpath(b.c_str(), rb) && std::strcmp(ra, rb) == 0;
}

// A null `onlyForLibrary` removes the class whichever library it belongs to. S_FALSE means nothing
// was removed: the class is missing or registered for another library.
HRESULT Remove(REFCLSID clsid, const char* onlyForLibrary) {
  return Update([&](RegistryContents& c) {
    for (auto it = c.classes.begin(); it != c.classes.end(); ++it) {
      if (!IsEqualGUID(it->clsid, clsid)) continue;
      if (onlyForLibrary && !SameFile(it->library, onlyForLibrary)) return S_FALSE;
      // Invalidates `it`, so the loop must be left at once.
      c.classes.erase(it);
      return S_OK;
    }
    return S_FALSE;
  });
}

}  // namespace

HRESULT registryFindClass(REFCLSID clsid, ClassRecord* out) {
  RegistryContents contents;
  if (FAILED(Load(RegistryFile(), &contents))) return REGDB_E_READREGDB;
  for (const ClassRecord& r : contents.classes) {
    if (IsEqualGUID(r.clsid, clsid)) {
      *out = r;
      return S_OK;
    }
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT registryFindProgId(const std::string& progId, CLSID* out) {
  // Records without a ProgID hold an empty string, which an empty search text would match.
  if (progId.empty()) return REGDB_E_CLASSNOTREG;
  RegistryContents contents;
  if (FAILED(Load(RegistryFile(), &contents))) return REGDB_E_READREGDB;
  // Newest registrations stand at the end, so searching backwards finds the latest class under a
  // shared ProgID.
  for (auto it = contents.classes.rbegin(); it != contents.classes.rend(); ++it) {
    if (platwin::detail::iequals(it->progId, progId) ||
        platwin::detail::iequals(it->versionIndependentProgId, progId)) {
      *out = it->clsid;
      return S_OK;
    }
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace platwin_detail

using platwin_detail::ClassRecord;

PLATWIN_API HRESULT PlatRegisterClass(const PlatClassRegistration* reg) {
  // The library path is the one text that must be given; the other null texts become empty and are
  // not written.
  if (!reg || !reg->libraryPath || !*reg->libraryPath) return E_INVALIDARG;
  ClassRecord record;
  record.clsid = reg->clsid;
  record.description = reg->description ? reg->description : "";
  record.library = reg->libraryPath;
  record.threadingModel = reg->threadingModel ? reg->threadingModel : "";
  record.progId = reg->progId ? reg->progId : "";
  record.versionIndependentProgId = reg->versionIndependentProgId ? reg->versionIndependentProgId : "";
  record.hasTypeLib = reg->typeLib != nullptr;
  if (reg->typeLib) record.typeLib = *reg->typeLib;
  return platwin_detail::Update([&](platwin_detail::RegistryContents& c) {
    // Dropping the old record before appending keeps one record per CLSID and makes this class the
    // newest for registryFindProgId, even when nothing else changed.
    std::erase_if(c.classes, [&](const ClassRecord& r) { return IsEqualGUID(r.clsid, record.clsid); });
    c.classes.push_back(record);
    return S_OK;
  });
}

PLATWIN_API HRESULT PlatUnregisterClass(REFCLSID clsid) { return platwin_detail::Remove(clsid, nullptr); }

PLATWIN_API HRESULT PlatUnregisterClassOfLibrary(REFCLSID clsid, const char* libraryPath) {
  // Remove would take a null path as "any library" and unregister the class regardless of its
  // owner.
  if (!libraryPath) return E_INVALIDARG;
  return platwin_detail::Remove(clsid, libraryPath);
}

PLATWIN_API HRESULT PlatQueryClassLibrary(REFCLSID clsid, char* path, DWORD size) {
  if (!path || size == 0) return E_INVALIDARG;
  // Leaves an empty string in the buffer for the S_FALSE and error returns below.
  path[0] = 0;
  ClassRecord record;
  const HRESULT hr = platwin_detail::registryFindClass(clsid, &record);
  if (hr == REGDB_E_CLASSNOTREG) return S_FALSE;
  if (FAILED(hr)) return hr;
  // The NUL needs a byte too: a size of 10 takes a path of at most 9 characters.
  if (record.library.size() >= size) return E_INVALIDARG;
  std::memcpy(path, record.library.c_str(), record.library.size() + 1);
  return S_OK;
}

PLATWIN_API const char* PlatRegistryPath() {
  // The returned pointer stays valid until the same thread calls again or ends.
  thread_local std::string path;
  path = platwin_detail::RegistryFile();
  return path.c_str();
}
