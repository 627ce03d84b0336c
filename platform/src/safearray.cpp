// SAFEARRAY: a descriptor followed by its bounds (last dimension first, as
// the platform stores them) and a separate data block in which the first
// index varies fastest. A hidden header in front of the descriptor keeps the
// element type, the record information or interface IID.
#include <cstdlib>
#include <cstring>
#include <new>

#include "largeblocks.h"
#include "oleauto_elements.h"
#include "platwin/blocks.h"
#include "platwin/typeinfo.h"

using namespace platwin_detail;

namespace {

// Builds, locks, indexes, copies and destroys SAFEARRAYs whose elements may own resources. The
// creating functions end in create, which allocates header, descriptor and bounds as one block and
// the data as another. Functions that need the element type step back from the descriptor to its
// header through hiddenOf and refuse arrays without one. Index lists become byte offsets in
// offsetOf, and values pass through copyElement and releaseElement, which choose between
// IRecordInfo and the shared element operations. A lock count above zero keeps SafeArrayDestroy
// from freeing the array.
constexpr DWORD kMagic = 0x53414652;  // "RFAS"
// Highest lock count; SafeArrayLock fails with E_UNEXPECTED once it is reached.
constexpr ULONG kMaxLocks = 0xFFFF;

struct Hidden {
  DWORD magic;
  VARTYPE vt;
  // Holds a reference from create until SafeArrayDestroy; null unless the type is VT_RECORD.
  IRecordInfo* record;
  // Set for VT_UNKNOWN and VT_DISPATCH; all zero for other types.
  IID iid;
};
// Keeps the descriptor pointer-aligned behind the hidden header.
constexpr std::size_t kHiddenSize = (sizeof(Hidden) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

Hidden* hiddenOf(SAFEARRAY* psa) {
  constexpr USHORT foreign = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
  // An array with one of these flags lives in storage that create did not allocate, so no header
  // lies in front of it. The flags must be tested before the memory there is read.
  if (!psa || (psa->fFeatures & foreign)) return nullptr;
  auto* h = reinterpret_cast<Hidden*>(reinterpret_cast<char*>(psa) - kHiddenSize);
  return h->magic == kMagic ? h : nullptr;
}

// Bound of dimension `dim` (0-based, first dimension first).
const SAFEARRAYBOUND& boundOf(const SAFEARRAY* psa, UINT dim) { return psa->rgsabound[psa->cDims - 1 - dim]; }

// Total element count, false on overflow of the byte size.
bool elementCount(const SAFEARRAY* psa, std::size_t& count) {
  std::size_t n = 1;
  for (UINT d = 0; d < psa->cDims; ++d) {
    std::size_t e = psa->rgsabound[d].cElements;
    // Testing by division avoids the overflow itself; `e &&` avoids dividing by zero. A dimension
    // of 0 makes the whole count 0.
    if (e && n > SIZE_MAX / e) return false;
    n *= e;
  }
  // Keeps the byte size within half the address range. Bounds of 3 and 4 with 4-byte elements give
  // 12 elements and 48 bytes.
  if (psa->cbElements && n > (SIZE_MAX / 2) / psa->cbElements) return false;
  count = n;
  return true;
}

// Gives 0 when the size overflows, so that loops over the elements do nothing.
std::size_t totalCount(const SAFEARRAY* psa) {
  std::size_t n = 0;
  elementCount(psa, n);
  return n;
}

// FADF_HAVEVARTYPE alone marks the types that own nothing; plat_SafeArrayCreateVectorForOverwrite
// relies on this.
USHORT featuresFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEIID;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEIID;
    case VT_RECORD: return FADF_RECORD;
    default: return FADF_HAVEVARTYPE;
  }
}

// Releases the owned values of every element (the data block stays).
void clearElements(SAFEARRAY* psa, Hidden* h) {
  // An array with no elements has no data block.
  if (!psa->pvData || !h) return;
  std::size_t n = totalCount(psa);
  auto* p = static_cast<char*>(psa->pvData);
  if (h->vt == VT_RECORD) {
    for (std::size_t i = 0; i < n; ++i) h->record->RecordClear(p + i * psa->cbElements);
  } else if (h->vt == VT_BSTR || h->vt == VT_VARIANT || h->vt == VT_UNKNOWN || h->vt == VT_DISPATCH) {
    for (std::size_t i = 0; i < n; ++i) elementClear(h->vt, p + i * psa->cbElements);
  }
}

// Copies one element value into uninitialised storage.
HRESULT copyElement(Hidden* h, void* dst, const void* src, ULONG size) {
  if (h->vt == VT_RECORD) {
    // The storage may hold garbage, as a caller's buffer in SafeArrayGetElement can. Zeroing it
    // gives RecordCopy an empty record to fill instead of stray pointers.
    std::memset(dst, 0, size);
    return h->record->RecordCopy(const_cast<void*>(src), dst);
  }
  return elementCopy(h->vt, dst, src);
}

void releaseElement(Hidden* h, void* p) {
  if (h->vt == VT_RECORD)
    h->record->RecordClear(p);
  else
    elementClear(h->vt, p);
}

// `zeroData` false leaves the data unspecified: only for element types
// that own nothing, whose every element the caller writes.
SAFEARRAY* create(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds, PVOID extra, bool zeroData = true) {
  // cDims is stored in a USHORT, which ends at 0xFFFF.
  if (cDims == 0 || cDims > 0xFFFF || !bounds) return nullptr;
  IRecordInfo* record = nullptr;
  ULONG size = 0;
  if (vt == VT_RECORD) {
    record = static_cast<IRecordInfo*>(extra);
    // The record information alone knows the size of a record; a size of 0 is refused as for any
    // other type.
    if (!record || FAILED(record->GetSize(&size)) || size == 0) return nullptr;
  } else {
    size = elementSize(vt);
    if (size == 0) return nullptr;
  }
  std::size_t bytes = kHiddenSize + offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * cDims;
  // Zeroed memory gives a null pvData, no locks and a null record, which the early returns and
  // SafeArrayDestroy count on.
  auto* block = static_cast<char*>(std::calloc(1, bytes));
  if (!block) return nullptr;
  auto* h = reinterpret_cast<Hidden*>(block);
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHiddenSize);
  h->magic = kMagic;
  h->vt = vt;
  if ((vt == VT_UNKNOWN || vt == VT_DISPATCH))
    h->iid = extra ? *static_cast<const IID*>(extra) : (vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch);
  psa->cDims = USHORT(cDims);
  psa->fFeatures = featuresFor(vt);
  psa->cbElements = size;
  // Reverses the caller's order: with two dimensions bounds[0] goes to rgsabound[1]. boundOf
  // undoes this.
  for (UINT d = 0; d < cDims; ++d) psa->rgsabound[cDims - 1 - d] = bounds[d];
  std::size_t count = 0;
  // Reads cDims, cbElements and the bounds, so it must follow their assignment.
  if (!elementCount(psa, count)) {
    std::free(block);
    return nullptr;
  }
  // An array with no elements is valid and keeps pvData null.
  if (count) {
    // elementCount has checked that count * size does not overflow.
    psa->pvData = platwin::detail::blockAlloc(count * size, zeroData);
    if (!psa->pvData) {
      std::free(block);
      return nullptr;
    }
  }
  // The reference is taken after the last step that can fail, so the failure paths above have
  // nothing to release.
  if (record) {
    record->AddRef();
    h->record = record;
  }
  return psa;
}

// Byte offset of an element; DISP_E_BADINDEX when an index is out of bounds.
HRESULT offsetOf(SAFEARRAY* psa, const LONG* indices, std::size_t& offset) {
  // `stride` is the number of elements between neighbours in the current dimension. With 3
  // elements from 0 and 4 elements from 1, the indices {2, 3} give 2 * 1 + 2 * 3 = 8, or byte 32
  // for 4-byte elements.
  std::size_t linear = 0, stride = 1;
  for (UINT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = boundOf(psa, d);
    // Widened first, because the difference of two LONGs can exceed a LONG.
    long long rel = (long long)indices[d] - b.lLbound;
    // In a dimension without elements every index fails here, so a null pvData is not offset by
    // the callers.
    if (rel < 0 || rel >= (long long)b.cElements) return DISP_E_BADINDEX;
    linear += std::size_t(rel) * stride;
    stride *= b.cElements;
  }
  offset = linear * psa->cbElements;
  return S_OK;
}

}  // namespace

PLATWIN_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) {
  if (vt == VT_RECORD) return nullptr;  // needs its record information: SafeArrayCreateEx
  return create(vt, cDims, bounds, nullptr);
}

// `extra` is the IRecordInfo for VT_RECORD, or an optional pointer to the IID for VT_UNKNOWN and
// VT_DISPATCH. Other types ignore it.
PLATWIN_API SAFEARRAY* SafeArrayCreateEx(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds, PVOID extra) {
  return create(vt, cDims, bounds, extra);
}

PLATWIN_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND b{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &b);
}

PLATWIN_API SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, LONG lowerBound, ULONG elements, PVOID extra) {
  SAFEARRAYBOUND b{elements, lowerBound};
  return create(vt, 1, &b, extra);
}

PLATWIN_API SAFEARRAY* plat_SafeArrayCreateVectorForOverwrite(VARTYPE vt, LONG lowerBound, ULONG elements) {
  // Types whose elements own something must start zeroed.
  if (featuresFor(vt) != FADF_HAVEVARTYPE || vt == VT_RECORD) return nullptr;
  SAFEARRAYBOUND b{elements, lowerBound};
  return create(vt, 1, &b, nullptr, false);
}

PLATWIN_API HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  Hidden* h = hiddenOf(psa);
  if (!h) return E_INVALIDARG;
  // Tested before anything is released, so a locked array stays whole.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  // The elements go first, since clearing them needs both the data block and the record
  // information, which are released next.
  clearElements(psa, h);
  platwin::detail::blockFree(psa->pvData);
  if (h->record) h->record->Release();
  h->magic = 0;
  // The header is the start of the allocated block, so this frees the descriptor and the bounds
  // with it.
  std::free(h);
  return S_OK;
}

PLATWIN_API HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

PLATWIN_API HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

// Success adds a lock that SafeArrayUnaccessData must take back, or SafeArrayDestroy will refuse
// the array. The pointer is null for an array without elements.
PLATWIN_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *data = psa->pvData;
  return S_OK;
}

PLATWIN_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

PLATWIN_API UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

PLATWIN_API UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

PLATWIN_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* lower) {
  if (!psa || !lower) return E_INVALIDARG;
  // Dimensions count from 1 here, while boundOf counts from 0.
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *lower = boundOf(psa, nDim - 1).lLbound;
  return S_OK;
}

// The bound is inclusive: 3 elements from 1 give 3, and an empty dimension from 0 gives -1, one
// below its lower bound.
PLATWIN_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* upper) {
  if (!psa || !upper) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = boundOf(psa, nDim - 1);
  *upper = LONG((long long)b.lLbound + (long long)b.cElements - 1);
  return S_OK;
}

PLATWIN_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
  if (!psa || !vt) return E_INVALIDARG;
  Hidden* h = hiddenOf(psa);
  if (!h) return E_INVALIDARG;
  *vt = h->vt;
  return S_OK;
}

// Hands out the address inside the data block, with no copy, lock or added reference. It needs no
// hidden header.
PLATWIN_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* indices, void** element) {
  if (!psa || !indices || !element) return E_INVALIDARG;
  std::size_t offset = 0;
  HRESULT hr = offsetOf(psa, indices, offset);
  if (FAILED(hr)) return hr;
  *element = static_cast<char*>(psa->pvData) + offset;
  return S_OK;
}

// The caller receives a copy of its own and must release it when the type owns something. What
// `value` held before is overwritten, not released.
PLATWIN_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value) {
  if (!psa || !indices || !value) return E_INVALIDARG;
  Hidden* h = hiddenOf(psa);
  if (!h) return E_INVALIDARG;
  std::size_t offset = 0;
  HRESULT hr = offsetOf(psa, indices, offset);
  if (FAILED(hr)) return hr;
  SafeArrayLock(psa);
  hr = copyElement(h, value, static_cast<char*>(psa->pvData) + offset, psa->cbElements);
  SafeArrayUnlock(psa);
  return hr;
}

PLATWIN_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value) {
  if (!psa || !indices) return E_INVALIDARG;
  Hidden* h = hiddenOf(psa);
  if (!h) return E_INVALIDARG;
  // For these types `value` is the BSTR or interface pointer itself, not its address, so null is a
  // valid element value.
  bool byItself = h->vt == VT_BSTR || h->vt == VT_UNKNOWN || h->vt == VT_DISPATCH;
  if (!value && !byItself) return E_INVALIDARG;
  std::size_t offset = 0;
  HRESULT hr = offsetOf(psa, indices, offset);
  if (FAILED(hr)) return hr;
  // copyElement expects the address of a value, which for these types is the address of the
  // parameter.
  const void* src = byItself ? static_cast<const void*>(&value) : value;
  // Copy first, so that putting an element's own value back stays sound.
  auto* fresh = static_cast<char*>(std::calloc(1, psa->cbElements));
  if (!fresh) return E_OUTOFMEMORY;
  hr = copyElement(h, fresh, src, psa->cbElements);
  if (SUCCEEDED(hr)) {
    SafeArrayLock(psa);
    char* slot = static_cast<char*>(psa->pvData) + offset;
    releaseElement(h, slot);
    // Moves ownership from `fresh` into the slot, so `fresh` is freed below without releasing its
    // contents. If the copy failed, the old element is still in place.
    std::memcpy(slot, fresh, psa->cbElements);
    SafeArrayUnlock(psa);
  }
  std::free(fresh);
  return hr;
}

PLATWIN_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // A null array copies to a null array, and that is a success.
  if (!psa) return S_OK;
  Hidden* h = hiddenOf(psa);
  if (!h) return E_INVALIDARG;
  // Bounds in creation order (first dimension first).
  auto* bounds = new (std::nothrow) SAFEARRAYBOUND[psa->cDims];
  if (!bounds) return E_OUTOFMEMORY;
  // create reverses the bounds again, so the copy stores them just as the source does.
  for (UINT d = 0; d < psa->cDims; ++d) bounds[d] = boundOf(psa, d);
  // Passing the record information or IID gives the copy the same element identity; create takes
  // its own reference to the record. The copy starts unlocked, even if the source is locked.
  SAFEARRAY* copy = create(h->vt, psa->cDims, bounds, h->vt == VT_RECORD ? static_cast<void*>(h->record) : &h->iid);
  delete[] bounds;
  if (!copy) return E_OUTOFMEMORY;
  copy->fFeatures = psa->fFeatures & ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE);
  std::size_t n = totalCount(psa);
  auto* src = static_cast<const char*>(psa->pvData);
  auto* dst = static_cast<char*>(copy->pvData);
  for (std::size_t i = 0; i < n; ++i) {
    HRESULT hr = copyElement(h, dst + i * psa->cbElements, src + i * psa->cbElements, psa->cbElements);
    if (FAILED(hr)) {
      // create zeroed the data, so the elements not yet reached are empty and clearing them does
      // no harm.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *out = copy;
  return S_OK;
}

PLATWIN_API HRESULT SafeArrayGetRecordInfo(SAFEARRAY* psa, IRecordInfo** info) {
  if (!psa || !info) return E_INVALIDARG;
  *info = nullptr;
  Hidden* h = hiddenOf(psa);
  // Arrays of other types have no record information to give.
  if (!h || !h->record) return E_INVALIDARG;
  // This reference belongs to the caller, who must release it; the array keeps its own.
  h->record->AddRef();
  *info = h->record;
  return S_OK;
}
