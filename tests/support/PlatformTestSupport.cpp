// Test support resting on the platform layer only: owning wrappers, VARIANT
// builders and IDispatch calls, BSTR texts, the built servers and each
// test's own files.
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <elf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// Turns platform calls into helpers that tests can use without freeing things by hand, and runs
// programs and reads files on their behalf. Texts cross between UTF-8 and UTF-16 by measuring
// first and converting second. VARIANTs come out of the builders as plain values that own their
// BSTR, and InvokeMember clears them once the call is done. Programs are started with posix_spawn
// or popen and waited for, so their outcome is known when the helper returns.
extern char** environ;

namespace testsupport {

// ---- Owning wrappers --------------------------------------------------------------

Bstr::Bstr(std::u16string_view text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

Bstr Bstr::Take(BSTR taken) {
  Bstr owner;
  owner.text_ = taken;
  return owner;
}

// Frees and nulls first, so a callee that fails without writing leaves a null BSTR rather than a
// pointer to freed text.
BSTR* Bstr::out() {
  SysFreeString(text_);
  text_ = nullptr;
  return &text_;
}

std::u16string Bstr::Text() const { return text_ ? std::u16string(text_, SysStringLen(text_)) : std::u16string(); }

std::string Bstr::Utf8() const {
  // A null BSTR has length 0 and ends here. Passing the length explicitly keeps embedded NULs and
  // leaves the terminator out of the count; a single "é" measures as 2 bytes.
  const int length = static_cast<int>(SysStringLen(text_));
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text_, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text_, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

Variant::Variant(const Variant& other) {
  // VariantCopy clears its destination first, so the type must be valid before the call.
  VariantInit(this);
  VariantCopy(this, &other);
}

ExcepInfo::~ExcepInfo() {
  SysFreeString(bstrSource);
  SysFreeString(bstrDescription);
  SysFreeString(bstrHelpFile);
}

// ---- VARIANT builders and IDispatch calls ---------------------------------------------

namespace {

// The type set by the caller has to match the union member that `set` writes, because VariantClear
// later goes by vt alone.
template <class Set>
VARIANT Make(VARTYPE vt, Set set) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  set(v);
  return v;
}

}  // namespace

VARIANT VarI4(LONG value) {
  return Make(VT_I4, [&](VARIANT& v) { v.lVal = value; });
}
VARIANT VarU4(ULONG value) {
  return Make(VT_UI4, [&](VARIANT& v) { v.ulVal = value; });
}
VARIANT VarR8(double value) {
  return Make(VT_R8, [&](VARIANT& v) { v.dblVal = value; });
}
VARIANT VarBstr(std::u16string_view text) {
  return Make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); });
}
VARIANT VarBstr(const char* utf8) { return VarBstr(Wide(utf8)); }
// Clearing a by-reference VARIANT leaves the variable it points at alone, so the caller still owns
// that variable and keeps it alive during the call.
VARIANT VarRef(LONG* value) {
  return Make(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = value; });
}
VARIANT VarRef(BSTR* value) {
  return Make(VT_BYREF | VT_BSTR, [&](VARIANT& v) { v.pbstrVal = value; });
}
VARIANT VarRef(VARIANT* value) {
  return Make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = value; });
}

HRESULT InvokeMember(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                     EXCEPINFO* excep, UINT* argErr) {
  // Arguments 1, 2, 3 become 3, 2, 1. This copy is shallow: both vectors hold the same BSTRs, so
  // only one of them may be cleared, and the caller must not clear or reuse its own VARIANTs
  // afterwards.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  DISPID putId = DISPID_PROPERTYPUT;
  // The new value is the last argument given, so after the reversal it sits at index 0, where the
  // single named argument is expected.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, result, excep, argErr);
  for (VARIANT& v : reversed) VariantClear(&v);
  return hr;
}

// ---- Texts ------------------------------------------------------------------------------

std::u16string Wide(std::string_view utf8) {
  const int length = static_cast<int>(utf8.size());
  // The conversion call reports an error for a zero length, so an empty text skips it.
  const int chars = length ? MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0) : 0;
  std::u16string out(static_cast<size_t>(chars > 0 ? chars : 0), u'\0');
  if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), chars);
  return out;
}

std::string Utf8(const OLECHAR* text) {
  if (!text) return {};
  const int length = static_cast<int>(std::char_traits<OLECHAR>::length(text));
  const int bytes = length ? WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr) : 0;
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// The temporary owner frees the BSTR at the end of the statement, after the UTF-8 copy has been
// made.
std::string TakeBstr(BSTR text) { return Bstr::Take(text).Utf8(); }

// ---- The build's servers ----------------------------------------------------------------

std::string BinFolder() {
  // A variable that is set but empty counts as unset.
  if (const char* bin = std::getenv("VELMARIN_BIN"); bin && *bin) return bin;
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, sizeof program);
  const std::string path = program;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string LibraryPath(const std::string& name) { return BinFolder() + "/lib" + name + ".so"; }

HRESULT RegisterServer(const std::string& name) {
  HMODULE module = LoadLibraryA(LibraryPath(name).c_str());
  if (!module) return CO_E_DLLNOTFOUND;
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  return reg ? reg() : CO_E_ERRORINDLL;
}

bool RunRegistrationTool(const std::string& library, bool unregister, const std::vector<std::string>& options) {
  const std::string tool = BinFolder() + "/platregsvr";
  // The array holds bare pointers into `tool`, `options` and `library`, which all outlive the
  // spawn. Unregistering with one option gives: tool, /u, /s, option, library, null.
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  if (unregister) argv.push_back(const_cast<char*>("/u"));
  argv.push_back(const_cast<char*>("/s"));
  for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
  argv.push_back(const_cast<char*>(library.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A tool ended by a signal counts as failed, as does any exit code but 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ComErrorText TakeComErrorInfo() {
  ComErrorText out;
  IErrorInfo* info = nullptr;
  // With no error information pending the call returns S_FALSE, and both texts stay empty.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return out;
  BSTR source = nullptr, description = nullptr;
  info->GetSource(&source);
  info->GetDescription(&description);
  info->Release();
  out.source = TakeBstr(source);
  out.description = TakeBstr(description);
  return out;
}

std::set<std::string> ExportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return names;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shoff + std::size_t(header.e_shnum) * header.e_shentsize > file.size())
    return names;
  // Headers are copied out because the byte buffer promises no alignment for the ELF structures.
  auto section = [&](std::size_t i) {
    Elf64_Shdr s;
    std::memcpy(&s, file.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol table, sh_link is the index of the section holding its names.
    const Elf64_Shdr strings = section(symbols.sh_link);
    // Entry 0 of an ELF symbol table is the reserved null symbol.
    for (std::size_t k = 1; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + symbols.sh_offset + k * sizeof sym, sizeof sym);
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      // Undefined symbols are imports from other libraries; local ones cannot be linked against
      // from outside.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) continue;
      names.insert(file.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

// ---- Files ------------------------------------------------------------------------------

std::string FreshTestFolder(const std::string& under) {
  // There is a current test only while one runs, so this must be called from a test or its
  // fixture, not from global set-up.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
  // Suite "A/Suite" with test "Case/0" gives the single folder name "A_Suite.Case_0" instead of
  // nested folders.
  std::replace(leaf.begin(), leaf.end(), '/', '_');
  const std::string folder = (std::filesystem::current_path() / under / leaf).string();
  // Removes what an earlier run left under the same name; a missing folder is no error.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  // Subfolders are listed by name too, and a missing folder throws. The iteration order is
  // unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string TestDataFolder() {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return data != nullptr ? data : "";
}

int RunReference(const std::string& command, std::string* out) {
  if (TestDataFolder().empty() || access("/usr/bin/python3", X_OK) != 0) return 77;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  // Reads until the end of the output before closing, so a command that writes more than the pipe
  // holds can finish. A command the shell cannot find shows up as exit status 127, not -1.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunSelfInFreshProcess(const std::string& filter, const std::vector<std::string>& env) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
  all.insert(all.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // Pointers are taken only once `all` has stopped growing, since a reallocation would leave them
  // dangling.
  for (std::string& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return false;
  // readlink writes no terminator and returns the length, so the string is cut to it before its
  // pointer goes into argv.
  self.resize(static_cast<size_t>(n));
  std::string option = "--gtest_filter=" + filter;
  std::vector<char*> argv{self.data(), option.data(), nullptr};
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
