// The edge of IDispatch beyond the server framework's dispatch tables: the
// enumerations that travel as 4-byte integers, and the members that a class
// dispatches by hand because they write by-reference arguments back.
//
// A dispatch table names a hand-dispatched member with DispatchedByHand as
// its thunk (so that GetIDsOfNames knows it); the class's Invoke serves it
// through InvokeByHand, reading its arguments with CheckDispArgs and
// DispArg.
#pragma once

#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

namespace boundary {

// VARIANT traits of an enumeration that crosses IDispatch as VT_I4.
template <class E>
struct EnumAsI4 {
  static constexpr bool supported = true;
  static constexpr VARTYPE vt = VT_I4;
  static E In(const VARIANT& v) { return static_cast<E>(v.lVal); }
  static void Out(VARIANT* v, E x) {
    v->vt = VT_I4;
    v->lVal = static_cast<LONG>(x);
  }
};

// The thunk of a hand-dispatched member in a dispatch table; never called
// through the table (it answers DISP_E_MEMBERNOTFOUND).
HRESULT DispatchedByHand(void* self, VARIANT* args, VARIANT* result);

// DISP_E_NONAMEDARGS for named arguments, DISP_E_BADPARAMCOUNT unless
// there are exactly `count`, E_INVALIDARG for a missing argument array,
// else S_OK.
HRESULT CheckDispArgs(const DISPPARAMS* params, UINT count);

// One argument of a hand-dispatched call converted to a type, released
// with the object.
class DispArg {
 public:
  DispArg() = default;
  ~DispArg();
  DispArg(const DispArg&) = delete;
  DispArg& operator=(const DispArg&) = delete;

  // Argument `i` in declaration order (the arguments arrive last first)
  // converted to `vt` as the dispatch tables convert theirs; on failure
  // *argErr (when given) receives the argument's position.
  HRESULT Prepare(const DISPPARAMS* params, UINT i, VARTYPE vt, UINT* argErr);
  const VARIANT& get() const { return value_; }

 private:
  VARIANT value_{};
  bool owned_ = false;
};

// Before a hand-dispatched member runs: an empty result, no stale error
// information.
void BeginByHand(VARIANT* result);
// After it: argument errors return as they are; any other failure becomes
// DISP_E_EXCEPTION with EXCEPINFO filled from the thread's error
// information; success is S_OK.
HRESULT EndByHand(HRESULT hr, EXCEPINFO* excep);

// Runs member() as the table-driven Invoke runs a member.
template <class Member>
HRESULT InvokeByHand(VARIANT* result, EXCEPINFO* excep, Member&& member) {
  BeginByHand(result);
  return EndByHand(member(), excep);
}

}  // namespace boundary

// Declares, after platwin/server.h, that the enumeration `E` crosses the
// dispatch tables as VT_I4.
#define BOUNDARY_DISPATCH_ENUM_AS_I4(E)             \
  namespace platwin {                               \
  template <>                                       \
  struct VarTraits<E> : ::boundary::EnumAsI4<E> {}; \
  }
