// The edge of a COM method: what every method of our servers' interfaces
// does around its own work, in one place, so that the data warehouse, the
// algorithm suite and the dialog server meet their callers alike.
//
// - A method of a vtable interface that other servers call (IShareData)
//   leaves the error stack as it finds it on entry. A MethodEdge, made with
//   the server's own message codes, checks its pointer arguments (Need:
//   the missing-parameter code naming the argument), turns an exception
//   escaping its work into the server's exception code (Guarded), and
//   answers with the HRESULT the error stack calls for
//   (ResultFromErrorStack: S_OK with nothing pending, E_FAIL with a record
//   of severity 2 or more, S_FALSE with only warnings).
// - A method of an automation interface (IExternal, the algorithm
//   interfaces) clears the stack on entry and, when it fails, sets the
//   thread's COM error information for its class and interface from the
//   newest error texts (an AutomationEdge made with the class identity).
// - A BSTR argument reaches the 8-bit code as an AnsiArg copy.
//
// The hand-dispatched IDispatch members live in foundation/ComDispatch.h,
// the module's own scope in foundation/ErrorScope.h and its identity in
// foundation/ServerModule.h.
#pragma once

#include "foundation/COMStringHelpers.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/types.h"

namespace boundary {

// The HRESULT that the error stack calls for (see above).
HRESULT ResultFromErrorStack();

// Clears every pending record.
void ClearPendingErrors();

// Writes `value` through `out` when the caller gave a place for it.
template <class T, class V>
void Store(T* out, V value) {
  if (out) *out = static_cast<T>(value);
}

// The edge of the vtable methods of one server.
class MethodEdge {
 public:
  // The codes the server declares at the edge, each with one string
  // parameter: a null pointer argument (its name) and an exception that
  // escaped a method (what it said).
  constexpr MethodEdge(ULONG missingParameterCode, ULONG exceptionCode)
      : missing_(missingParameterCode), exception_(exceptionCode) {}

  // True for a non-null pointer; otherwise declares the missing-parameter
  // code (severity 2) naming `param`, with `source`, and answers false.
  bool Need(const void* pointer, const char* source, const char* param) const;

  // Declares the exception being handled (call it inside a catch block):
  // "Out of memory" for std::bad_alloc, what() of a standard exception,
  // "Unknown Type" for anything else.
  void DeclareCurrentException(const char* source) const;

  // Runs body(source) inside the exception guard and returns the error
  // stack's result.
  template <class Body>
  HRESULT Guarded(const char* source, Body&& body) const {
    try {
      body(source);
    } catch (...) {
      DeclareCurrentException(source);
    }
    return ResultFromErrorStack();
  }

  // Guarded: stores what `value` gives through `out`; for a null `out`
  // declares the missing parameter `param` and calls nothing.
  template <class T, class Value>
  HRESULT Answer(const char* source, T* out, const char* param, Value&& value) const {
    return Guarded(source, [&](const char* src) {
      if (Need(out, src, param)) *out = static_cast<T>(value());
    });
  }

 private:
  ULONG missing_;
  ULONG exception_;
};

// The edge of the automation methods of one class: the class and the
// interface that its failures name in the thread's COM error information.
class AutomationEdge {
 public:
  constexpr AutomationEdge(const CLSID& clsid, const IID& iid) : clsid_(&clsid), iid_(&iid) {}

  // On entry: clears every pending record.
  void Enter() const { ClearPendingErrors(); }

  // Sets the thread's COM error information (source: the class's ProgID,
  // GUID: the interface, description: the texts of the newest one to three
  // errors) and answers E_FAIL.
  HRESULT Fail() const;

  // On exit with the result of the work: E_FAIL reports the failure as Fail
  // does; S_FALSE takes the leading warnings off the stack (S_FALSE itself
  // answers for them); any other result passes unchanged.
  HRESULT Leave(HRESULT hr) const;

  // A whole method: Enter, the work (which answers an HRESULT), Leave with
  // its result.
  template <class Work>
  HRESULT Call(Work&& work) const {
    Enter();
    return Leave(work());
  }

 private:
  const CLSID* clsid_;
  const IID* iid_;
};

// An 8-bit copy of a BSTR argument (a null BSTR gives an empty text), freed
// with the object; get() is null only when the conversion failed, which
// the method called reports as a missing argument.
class AnsiArg {
 public:
  explicit AnsiArg(BSTR text) : text_(GenCharPtrFromBSTR(text)) {}
  ~AnsiArg() { delete[] text_; }
  AnsiArg(const AnsiArg&) = delete;
  AnsiArg& operator=(const AnsiArg&) = delete;
  const char* get() const { return text_; }

 private:
  char* text_;
};

}  // namespace boundary
