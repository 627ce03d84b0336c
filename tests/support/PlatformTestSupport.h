// Test support for every layer, resting on the platform layer only: owning
// wrappers of BSTRs, VARIANTs, SAFEARRAYs, EXCEPINFOs and reference-counted
// objects, VARIANT builders and calls through IDispatch, texts in and out of
// BSTRs, the servers of the build's bin folder, and each test's own files.
// (Error-stack support is in FoundationTestSupport.h.)
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platwin/platwin.h"

namespace testsupport {

// ---- Owning wrappers --------------------------------------------------------------

// Releases one reference: COM interface pointers and reference-counted data
// objects alike.
struct Releaser {
  template <class T>
  void operator()(T* object) const {
    if (object) object->Release();
  }
};
template <class T>
using Released = std::unique_ptr<T, Releaser>;

struct SafeArrayDestroyer {
  void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDestroyer>;

// A BSTR freed with the object.
class Bstr {
 public:
  Bstr() = default;
  // A new BSTR holding the text.
  explicit Bstr(std::u16string_view text);
  // Takes over a BSTR that the caller owns.
  static Bstr Take(BSTR taken);
  Bstr(Bstr&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  Bstr& operator=(Bstr&&) = delete;
  ~Bstr() { SysFreeString(text_); }

  BSTR get() const { return text_; }
  // For an out parameter: frees what the object held.
  BSTR* out();
  // The whole text (SysStringLen characters; empty for a null BSTR).
  std::u16string Text() const;
  std::string Utf8() const;

 private:
  BSTR text_ = nullptr;
};

// A VARIANT cleared with the object; copies are deep (VariantCopy).
struct Variant : VARIANT {
  Variant() { VariantInit(this); }
  // Takes over what a plain VARIANT holds (a builder's below).
  explicit Variant(const VARIANT& taken) : VARIANT(taken) {}
  Variant(const Variant& other);
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(this); }
};

// An EXCEPINFO whose texts are freed with the object.
struct ExcepInfo : EXCEPINFO {
  ExcepInfo() : EXCEPINFO{} {}
  ExcepInfo(const ExcepInfo&) = delete;
  ExcepInfo& operator=(const ExcepInfo&) = delete;
  ~ExcepInfo();
};

// ---- VARIANT builders and IDispatch calls ---------------------------------------------

// Plain VARIANTs, as a DISPPARAMS array takes them. A text builds a new
// BSTR that whoever ends up with the VARIANT clears; a by-reference
// argument points at the caller's variable.
VARIANT VarI4(LONG value);
VARIANT VarU4(ULONG value);
VARIANT VarR8(double value);
VARIANT VarBstr(std::u16string_view text);
VARIANT VarBstr(const char* utf8);
VARIANT VarRef(LONG* value);
VARIANT VarRef(BSTR* value);
VARIANT VarRef(VARIANT* value);

// Invokes member `id` of `object` with the arguments in declaration order
// (IDispatch takes them last first; a property put names its value
// DISPID_PROPERTYPUT). The arguments are cleared afterwards.
HRESULT InvokeMember(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                     EXCEPINFO* excep = nullptr, UINT* argErr = nullptr);

// ---- Texts ------------------------------------------------------------------------------

std::u16string Wide(std::string_view utf8);
// A NUL-terminated wide text as UTF-8 ("" for null).
std::string Utf8(const OLECHAR* text);
// The whole text of a BSTR as UTF-8; frees the BSTR.
std::string TakeBstr(BSTR text);

// ---- The build's servers ----------------------------------------------------------------

// $VELMARIN_BIN, else the folder of the test program (the build puts
// programs and libraries side by side).
std::string BinFolder();
// The built library lib<name>.so.
std::string LibraryPath(const std::string& name);
// Loads lib<name>.so and runs its DllRegisterServer, as the registration
// tool does (into the test's private registry). CO_E_DLLNOTFOUND when the
// library does not load, CO_E_ERRORINDLL when it has no entry point.
HRESULT RegisterServer(const std::string& name);
// Runs the build's registration tool (platregsvr /s; with /u first to
// unregister; `options`, such as "/i:user", before the library) on a
// server library, as an installer does; true when the tool succeeded.
bool RunRegistrationTool(const std::string& library, bool unregister = false,
                         const std::vector<std::string>& options = {});
// The thread's COM error information: its source and description ("" when
// none); taking it clears it.
struct ComErrorText {
  std::string source, description;
};
ComErrorText TakeComErrorInfo();
// The description alone ("" when none); taking it clears it.
inline std::string ErrorInfoText() { return TakeComErrorInfo().description; }
// A new object of class `clsid` asked for `iid` (CoCreateInstance, in
// process), null when that fails, which is then a test failure with the
// error information's description.
template <class T>
Released<T> CreateObject(REFCLSID clsid, REFIID iid) {
  T* object = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object)), S_OK)
      << TakeComErrorInfo().description;
  return Released<T>(object);
}
// The names of the defined global, weak and unique symbols of a shared
// library's dynamic symbol table (what `nm -D --defined-only` lists), read
// from the ELF file itself; empty when the file is no 64-bit ELF file.
std::set<std::string> ExportedSymbols(const std::string& path);

// ---- Files ------------------------------------------------------------------------------

// Makes a fresh, empty folder for the running test, named "<suite>.<test>"
// ('/' of parameterised names turned into '_') under `under` (relative to
// the working folder; "" for the working folder itself), and returns its
// absolute path.
std::string FreshTestFolder(const std::string& under);
// Runs this test program again in a new process with only the test
// `filter` (a gtest filter) and the environment extended by `env`
// ("NAME=value" entries); true when it ran and exited with 0.
bool RunSelfInFreshProcess(const std::string& filter, const std::vector<std::string>& env);
// Whole files as bytes ("" for a file that cannot be read).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Names of the files in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder);

// Runs an independent reference (a shell command line, such as a kept
// Python reader) with its standard output appended to `out`; its exit
// status, or 77 when /usr/bin/python3 or the test data folder is missing
// (the caller skips), -1 when it could not be started or did not exit.
int RunReference(const std::string& command, std::string* out);
// The test data folder (VELMARIN_TESTDATA; "" when unset).
std::string TestDataFolder();

}  // namespace testsupport
