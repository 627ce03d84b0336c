// DualDispatch: the IDispatch of the suite's dual interfaces whose members
// take caller arrays and write counts and tables back. The server
// framework's dispatch tables convert by-value arguments only; these
// members (the predictors' Initialize, Predict and GetResultMatrixDC, ...)
// take arrays by value, by reference or not at all, and write their counts
// and tables into by-reference arguments. One generic Invoke serves them
// all from a table of the class's own, e.g.
//
//   constexpr DualMember<CCoPLSPredict> kDual[] = {
//     {DISPID_IDPLSPREDICT_GETRESULTMATRIXDC, "GetResultMatrixDC", "iiiIIV",
//      [](CCoPLSPredict& self, DualArgs& a) {
//        return self.GetResultMatrixDC(a.Enum<PLSPredResult>(0), a.Long(1), a.Long(2), a.OutLong(3),
//                                      a.OutLong(4), a.OutVariant(5));
//      }},
//   };
//
// and the class derives from DualDispatch<CCoPLSPredict, IDPLSPredict>
// (instead of platwin::DispatchImpl) with
//   static std::span<const DualMember<CCoPLSPredict>> DualMembers() { return kDual; }
//
// The argument kinds, one letter per argument in declaration order:
//   'i'  a 4-byte integer or enumeration (VT_I4, converted as the dispatch
//        tables convert theirs);
//   'f'  a 4-byte float (VT_R4);
//   'a'  an array: an array argument (by value or by reference) gives a
//        SAFEARRAY** to it; an empty, null or omitted argument gives null;
//        anything else is a type mismatch;
//   'r'  a record (a user-defined type of the type library) passed by
//        reference (VT_BYREF | VT_RECORD, through by-reference VARIANTs):
//        gives a pointer to the caller's record; a missing, empty or
//        omitted argument gives null; anything else is a type mismatch;
//   'I'  an out count: the member writes a LONG that goes back into a
//        by-reference VT_I4 or VARIANT argument (other arguments ignore it);
//   'V'  an out VARIANT: the member's VARIANT goes into a by-reference
//        VARIANT argument, or else into the call's result.
// GetIDsOfNames knows the members by the table's names; an id or flag the
// table does not serve goes to the table-driven Invoke of DispatchImpl.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "foundation/ComDispatch.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/server.h"
#include "platwin/types.h"

// The arguments of one hand-dispatched call, converted by their kinds;
// released with the object (an out VARIANT not handed over is cleared).
class DualArgs {
 public:
  // The most arguments a member may take.
  static constexpr std::size_t kMaxArgs = 12;

  DualArgs() = default;
  ~DualArgs();
  DualArgs(const DualArgs&) = delete;
  DualArgs& operator=(const DualArgs&) = delete;

  // Reads the caller's arguments by `kinds` (see above): the count must
  // match (DISP_E_BADPARAMCOUNT), named arguments are refused
  // (DISP_E_NONAMEDARGS); a failed conversion answers its HRESULT with the
  // argument's position in *argErr (when given).
  HRESULT Read(const DISPPARAMS* params, const char* kinds, UINT* argErr);
  // Writes the out counts and the out VARIANT back (see above).
  void WriteBack(DISPPARAMS* params, VARIANT* result);

  // Argument `i` (declaration order) as its kind gives it; VM_ASSERTs the
  // kind.
  LONG Long(UINT i) const;
  template <class E>
  E Enum(UINT i) const {
    return static_cast<E>(Long(i));
  }
  float Float(UINT i) const;
  SAFEARRAY** Array(UINT i);
  // The record of argument `i`, as the member's type (null when none).
  template <class R>
  R* Record(UINT i) const {
    return static_cast<R*>(RecordData(i));
  }
  LONG* OutLong(UINT i);
  VARIANT* OutVariant(UINT i);

 private:
  void* RecordData(UINT i) const;

  const char* kinds_ = "";
  UINT count_ = 0;
  boundary::DispArg scalars_[kMaxArgs];
  SAFEARRAY* arrays_[kMaxArgs] = {};
  void* records_[kMaxArgs] = {};
  LONG counts_[kMaxArgs] = {};
  VARIANT variants_[kMaxArgs] = {};
  bool handedOver_[kMaxArgs] = {};
};

// One hand-dispatched member of a dual interface (a method).
template <class T>
struct DualMember {
  DISPID id;
  const char* name;
  // The argument kinds (see above), one letter per argument.
  const char* kinds;
  // Calls the member with the converted arguments.
  HRESULT (*call)(T& self, DualArgs& args);
};

// The entry of a hand-dispatched member in the dispatch table that
// GetIDsOfNames reads (its id, name and argument count).
platwin::DispMember DualDispatchEntry(DISPID id, const char* name, const char* kinds);

// The IDispatch of the dual interface `Itf` of the class T, driven by
// T::DualMembers().
template <class T, class Itf>
class DualDispatch : public platwin::DispatchImpl<T, Itf> {
 public:
  // The dispatch table that DispatchImpl reads: the names of T's members.
  static std::span<const platwin::DispMember> PlatDispatchTable() {
    static const std::vector<platwin::DispMember> table = [] {
      std::vector<platwin::DispMember> entries;
      for (const DualMember<T>& m : T::DualMembers()) entries.push_back(DualDispatchEntry(m.id, m.name, m.kinds));
      return entries;
    }();
    return table;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override {
    const DualMember<T>* member = nullptr;
    if ((flags & DISPATCH_METHOD) && IsEqualGUID(riid, IID_NULL)) {
      for (const DualMember<T>& m : T::DualMembers())
        if (m.id == id) member = &m;
    }
    if (member == nullptr)
      return platwin::DispatchImpl<T, Itf>::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    return boundary::InvokeByHand(result, excep, [&] {
      DualArgs args;
      HRESULT hr = args.Read(params, member->kinds, argErr);
      if (FAILED(hr)) return hr;
      hr = member->call(static_cast<T&>(*this), args);
      args.WriteBack(params, result);
      return hr;
    });
  }
};
