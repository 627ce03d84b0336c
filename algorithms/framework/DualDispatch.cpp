// DualDispatch: reading the arguments of a hand-dispatched dual member by
// their kinds (scalars, caller arrays, out counts, out VARIANTs) and
// writing the outs back, for the one generic Invoke of DualDispatch.h.
#include "algorithms/framework/DualDispatch.h"

#include <cstring>

#include "foundation/Assert.h"

namespace {

// The position in rgvarg of argument `i` (the arguments arrive last first).
UINT Position(const DISPPARAMS* params, UINT i) { return params->cArgs - 1 - i; }

// Writes a count back into a by-reference argument.
void StoreCount(VARIANT& arg, LONG value) {
  // An argument that matches neither form, or whose pointer is null, is left untouched and the
  // count is dropped without an error.
  if (arg.vt == (VT_BYREF | VT_I4) && arg.plVal) {
    *arg.plVal = value;
  } else if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) {
    // Clearing comes first because it releases what the caller's VARIANT held according to its old
    // vt; once vt is overwritten, a string or array there could no longer be freed.
    VariantClear(arg.pvarVal);
    arg.pvarVal->vt = VT_I4;
    arg.pvarVal->lVal = value;
  }
}

}  // namespace

DualArgs::~DualArgs() {
  // This also holds after a Read that stopped halfway: variants_ starts zeroed, which is VT_EMPTY,
  // so slots that were never reached clear to nothing.
  for (UINT i = 0; i < count_; ++i)
    if (kinds_[i] == 'V' && !handedOver_[i]) VariantClear(&variants_[i]);
}

HRESULT DualArgs::Read(const DISPPARAMS* params, const char* kinds, UINT* argErr) {
  const std::size_t n = std::strlen(kinds);
  VM_ASSERT(n <= kMaxArgs);
  // The per-argument members are fixed arrays of kMaxArgs slots, so a longer kind string must stop
  // here, before any slot is indexed.
  if (n > kMaxArgs) return E_INVALIDARG;
  HRESULT hr = boundary::CheckDispArgs(params, static_cast<UINT>(n));
  if (FAILED(hr)) return hr;
  // Only the pointer is kept, so the kind string must outlive this object. It is set after the
  // count check, so a refused call leaves count_ at 0 and the destructor does nothing.
  kinds_ = kinds;
  count_ = static_cast<UINT>(n);
  for (UINT i = 0; i < count_; ++i) {
    switch (kinds_[i]) {
      case 'i':
        hr = scalars_[i].Prepare(params, i, VT_I4, argErr);
        break;
      case 'f':
        hr = scalars_[i].Prepare(params, i, VT_R4, argErr);
        break;
      case 'a': {
        const VARIANT v = platwin::DispDereference(params->rgvarg[Position(params, i)]);
        if (v.vt & VT_ARRAY) {
          // The array is borrowed: the destructor never destroys it.
          arrays_[i] = v.parray;
        } else if (v.vt == VT_EMPTY || v.vt == VT_NULL || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND)) {
          arrays_[i] = nullptr;
        } else {
          // The reported position is the index in rgvarg, not the declaration order: with six
          // arguments, argument 0 is reported as 5.
          if (argErr) *argErr = Position(params, i);
          hr = DISP_E_TYPEMISMATCH;
        }
        break;
      }
      case 'r': {
        const VARIANT* v = &params->rgvarg[Position(params, i)];
        while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
        // A by-reference record with a null pointer fails this test and ends as a type mismatch,
        // not as a null record.
        if (v->vt == (VT_BYREF | VT_RECORD) && v->byref != nullptr) {
          records_[i] = v->byref;
        } else if (v->vt == VT_EMPTY || v->vt == VT_NULL || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND)) {
          records_[i] = nullptr;
        } else {
          if (argErr) *argErr = Position(params, i);
          hr = DISP_E_TYPEMISMATCH;
        }
        break;
      }
      case 'I':
        // The caller's incoming value is not read; a member that never sets its count sends back
        // 0.
        counts_[i] = 0;
        break;
      case 'V':
        VariantInit(&variants_[i]);
        break;
      default:
        VM_ASSERT(!"unknown argument kind");
        hr = E_INVALIDARG;
        break;
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Invoke calls this after the member has run, even when the member failed, but not when Read
// failed.
void DualArgs::WriteBack(DISPPARAMS* params, VARIANT* result) {
  bool resultTaken = false;
  for (UINT i = 0; i < count_; ++i) {
    VARIANT& arg = params->rgvarg[Position(params, i)];
    if (kinds_[i] == 'I') {
      StoreCount(arg, counts_[i]);
    } else if (kinds_[i] == 'V') {
      if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) {
        VariantClear(arg.pvarVal);
        *arg.pvarVal = variants_[i];
        // The plain struct copy moves ownership of any string or array to the caller; without this
        // flag the destructor would free it a second time.
        handedOver_[i] = true;
      } else if (result != nullptr && !resultTaken) {
        *result = variants_[i];
        handedOver_[i] = true;
        // The result holds one VARIANT, so a further 'V' without a by-reference argument stays
        // here and is cleared by the destructor.
        resultTaken = true;
      }
    }
  }
}

LONG DualArgs::Long(UINT i) const {
  VM_ASSERT(i < count_ && kinds_[i] == 'i');
  return scalars_[i].get().lVal;
}

float DualArgs::Float(UINT i) const {
  VM_ASSERT(i < count_ && kinds_[i] == 'f');
  return scalars_[i].get().fltVal;
}

SAFEARRAY** DualArgs::Array(UINT i) {
  VM_ASSERT(i < count_ && kinds_[i] == 'a');
  // The address is that of this object's own slot, so a SAFEARRAY pointer replaced by the member
  // does not reach the caller.
  return arrays_[i] != nullptr ? &arrays_[i] : nullptr;
}

void* DualArgs::RecordData(UINT i) const {
  VM_ASSERT(i < count_ && kinds_[i] == 'r');
  return records_[i];
}

LONG* DualArgs::OutLong(UINT i) {
  VM_ASSERT(i < count_ && kinds_[i] == 'I');
  return &counts_[i];
}

VARIANT* DualArgs::OutVariant(UINT i) {
  VM_ASSERT(i < count_ && kinds_[i] == 'V');
  return &variants_[i];
}

platwin::DispMember DualDispatchEntry(DISPID id, const char* name, const char* kinds) {
  return platwin::DispMember{id, name, DISPATCH_METHOD, nullptr, static_cast<UINT>(std::strlen(kinds)),
                             &boundary::DispatchedByHand};
}
