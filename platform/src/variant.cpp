// VARIANT: init, clear, deep copy and the conversions between numbers,
// booleans and texts; plus the element helpers that SAFEARRAYs and records
// share with it.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "oleauto_elements.h"

namespace platwin_detail {

// Size in bytes of one element, where 0 means the type cannot be an element. isValidType builds on
// this table, so adding a type here also makes VARIANTs and arrays of it valid.
ULONG elementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// Releases what the slot at p owns. The slot is read with memcpy, so p needs no particular
// alignment for strings and interface pointers.
void elementClear(VARTYPE vt, void* p) {
  switch (vt) {
    case VT_BSTR: {
      BSTR b;
      std::memcpy(&b, p, sizeof b);
      SysFreeString(b);
      // Zeroing the slot makes a second clear harmless, because the freed pointer is no longer
      // there to be freed again.
      std::memset(p, 0, sizeof b);
      break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* u;
      std::memcpy(&u, p, sizeof u);
      if (u) u->Release();
      std::memset(p, 0, sizeof u);
      break;
    }
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(p)); break;
    default: break;
  }
}

// Writes an independently owned copy into dst. The old contents of dst are not released, so a slot
// that still owns something must go through elementClear first.
HRESULT elementCopy(VARTYPE vt, void* dst, const void* src) {
  switch (vt) {
    case VT_BSTR: {
      BSTR b;
      std::memcpy(&b, src, sizeof b);
      BSTR copy = nullptr;
      if (b) {
        // The length is passed in bytes, so embedded zero characters and an odd trailing byte
        // survive the copy.
        copy = SysAllocStringByteLen(reinterpret_cast<const char*>(b), SysStringByteLen(b));
        if (!copy) {
          // A failed copy leaves a null string in dst, so the slot can still be cleared later.
          std::memset(dst, 0, sizeof copy);
          return E_OUTOFMEMORY;
        }
      }
      std::memcpy(dst, &copy, sizeof copy);
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* u;
      std::memcpy(&u, src, sizeof u);
      // Interface pointers are shared, not cloned: the copy holds its own reference, which
      // elementClear gives back.
      if (u) u->AddRef();
      std::memcpy(dst, &u, sizeof u);
      return S_OK;
    }
    case VT_VARIANT: {
      auto* d = static_cast<VARIANT*>(dst);
      // VariantCopy clears its destination first, so raw memory must become a valid empty VARIANT
      // before the call, or stray bytes would be taken for an owned value.
      VariantInit(d);
      return VariantCopy(d, static_cast<const VARIANT*>(src));
    }
    default: {
      ULONG size = elementSize(vt);
      if (!size) return DISP_E_BADVARTYPE;
      std::memcpy(dst, src, size);
      return S_OK;
    }
  }
}

}  // namespace platwin_detail

using namespace platwin_detail;

namespace {

// Types a VARIANT can carry by value here (VT_RECORD needs two pointers and
// does not fit into 16 bytes).
bool isValueType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    // Both have element size 0, so the default case would refuse them although a VARIANT may hold
    // them.
    case VT_NULL: return true;
    // elementSize gives 8 for this type, so without this case it would pass by value. It remains
    // valid as an array element or behind VT_BYREF.
    case VT_CY: return false;
    default: return elementSize(vt) != 0;
  }
}

// Accepts a base type with optional VT_ARRAY and VT_BYREF flags. The array test comes first, so a
// reference to an array is judged by its element type.
bool isValidType(VARTYPE vt) {
  VARTYPE base = vt & VT_TYPEMASK;
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  if (vt & VT_ARRAY) return base != VT_EMPTY && base != VT_NULL && elementSize(base) != 0;
  // A reference is just one pointer, so VT_RECORD is allowed here although it is refused by value.
  if (vt & VT_BYREF) return base != VT_EMPTY && base != VT_NULL && (elementSize(base) != 0 || base == VT_RECORD);
  return isValueType(base);
}

// A value in one of the three shapes that conversions go through.
struct Scalar {
  // kind tells which one of the fields below is meaningful; the others keep their defaults.
  enum Kind { Empty, Signed, Unsigned, Real, Boolean, Text } kind = Empty;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  bool b = false;
  // Points at the source VARIANT's own string: it must not be freed here, and the source must stay
  // uncleared while the Scalar is in use.
  BSTR text = nullptr;  // borrowed
};

// Reads the source value (through one level of VT_BYREF).
HRESULT readScalar(const VARIANT* src, Scalar& s) {
  // The mask drops VT_ARRAY as well, so arrays have to be turned away before this call, as
  // VariantChangeType does.
  VARTYPE vt = src->vt & VT_TYPEMASK;
  // The value members share storage in a union, so the address of llVal serves for every type read
  // below.
  const void* p = (src->vt & VT_BYREF) ? src->byref : static_cast<const void*>(&src->llVal);
  if ((src->vt & VT_BYREF) && !p) return E_INVALIDARG;
  // The argument only supplies the type: its size decides how many bytes are copied from p.
  auto get = [p](auto sample) {
    decltype(sample) v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (vt) {
    case VT_EMPTY: s.kind = Scalar::Empty; return S_OK;
    case VT_I1: s.kind = Scalar::Signed; s.i = get(CHAR()); return S_OK;
    case VT_I2: s.kind = Scalar::Signed; s.i = get(SHORT()); return S_OK;
    case VT_I4:
    case VT_INT: s.kind = Scalar::Signed; s.i = get(LONG()); return S_OK;
    case VT_I8: s.kind = Scalar::Signed; s.i = get(LONGLONG()); return S_OK;
    case VT_UI1: s.kind = Scalar::Unsigned; s.u = get(BYTE()); return S_OK;
    case VT_UI2: s.kind = Scalar::Unsigned; s.u = get(USHORT()); return S_OK;
    case VT_UI4:
    case VT_UINT: s.kind = Scalar::Unsigned; s.u = get(ULONG()); return S_OK;
    case VT_UI8: s.kind = Scalar::Unsigned; s.u = get(ULONGLONG()); return S_OK;
    case VT_R4: s.kind = Scalar::Real; s.d = get(FLOAT()); return S_OK;
    case VT_R8:
    case VT_DATE: s.kind = Scalar::Real; s.d = get(DOUBLE()); return S_OK;
    // Any nonzero value counts as true, so a stored 1 later converts to -1 like VARIANT_TRUE.
    case VT_BOOL: s.kind = Scalar::Boolean; s.b = get(VARIANT_BOOL()) != 0; return S_OK;
    case VT_BSTR: s.kind = Scalar::Text; s.text = get(BSTR()); return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Text of a BSTR as 8-bit ASCII; false when it holds anything else.
bool asciiOf(BSTR text, std::string& out) {
  UINT n = SysStringLen(text);
  out.clear();
  for (UINT k = 0; k < n; ++k) {
    // An embedded zero is refused because the C parsing functions would stop there and silently
    // ignore the rest.
    if (text[k] == 0 || text[k] > 0x7F) return false;
    out.push_back(char(text[k]));
  }
  return true;
}

bool equalsNoCase(const std::string& a, const char* b) {
  // With equal lengths established, the loop can index b without running past its end.
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::tolower((unsigned char)a[k]) != std::tolower((unsigned char)b[k])) return false;
  return true;
}

// Parses a number text in the "C" locale (surrounding blanks allowed).
// Integer texts are kept exact; DISP_E_OVERFLOW for integers beyond 64 bits,
// DISP_E_TYPEMISMATCH for anything that is not a number.
HRESULT parseNumber(BSTR text, Scalar& s) {
  std::string t;
  if (!asciiOf(text, t)) return DISP_E_TYPEMISMATCH;
  std::size_t a = t.find_first_not_of(" \t");
  std::size_t b = t.find_last_not_of(" \t");
  // An empty or blank text is an error, whereas a VT_EMPTY source converts to 0. Past this check t
  // has at least one character, so t[0] is valid.
  if (a == std::string::npos) return DISP_E_TYPEMISMATCH;
  t = t.substr(a, b - a + 1);
  std::size_t k = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // A lone sign has k equal to the size and so is not an integer; it falls through to strtod,
  // which consumes nothing and is rejected by the end check.
  bool digitsOnly = k < t.size() && t.find_first_not_of("0123456789", k) == std::string::npos;
  // The C functions set errno on a range error but do not reset it on success, so an old ERANGE
  // would look like an overflow.
  errno = 0;
  char* end = nullptr;
  if (digitsOnly) {
    // Negatives need their own branch, since strtoull would wrap "-5" to a huge positive number.
    // Other integers go unsigned, which keeps texts up to 18446744073709551615 exact.
    if (t[0] == '-') {
      s.kind = Scalar::Signed;
      s.i = std::strtoll(t.c_str(), &end, 10);
    } else {
      s.kind = Scalar::Unsigned;
      s.u = std::strtoull(t.c_str() + k, &end, 10);
    }
    return errno == ERANGE ? DISP_E_OVERFLOW : S_OK;
  }
  // Only decimal notation: no hexadecimal floats, infinities or NaNs.
  if (t.find_first_not_of("0123456789.eE+-", 0) != std::string::npos) return DISP_E_TYPEMISMATCH;
  s.kind = Scalar::Real;
  s.d = std::strtod(t.c_str(), &end);
  // The character filter still lets through texts such as "1.2.3" or "1e"; strtod stops early on
  // them, so end falls short of the text's end.
  if (end != t.c_str() + t.size()) return DISP_E_TYPEMISMATCH;
  // ERANGE is also possible for underflow; only an infinite result is an error, so tiny numbers
  // are accepted as zero or close to it.
  if (errno == ERANGE && std::isinf(s.d)) return DISP_E_OVERFLOW;
  return S_OK;
}

// Converts a number-like scalar to a signed or unsigned integer in
// [lo, hi], rounding reals half to even.
template <typename T>
HRESULT toInteger(const Scalar& s, T& out) {
  using L = std::numeric_limits<T>;
  switch (s.kind) {
    case Scalar::Empty: out = 0; return S_OK;
    // True therefore gives 255 in an unsigned 8-bit field and 65535 in an unsigned 16-bit one.
    case Scalar::Boolean: out = s.b ? T(-1) : T(0); return S_OK;  // VARIANT_TRUE truncated to the type
    case Scalar::Signed:
      if constexpr (L::is_signed) {
        if (s.i < (long long)L::min() || s.i > (long long)L::max()) return DISP_E_OVERFLOW;
      } else {
        if (s.i < 0 || (unsigned long long)s.i > (unsigned long long)L::max()) return DISP_E_OVERFLOW;
      }
      out = T(s.i);
      return S_OK;
    case Scalar::Unsigned:
      if (s.u > (unsigned long long)L::max()) return DISP_E_OVERFLOW;
      out = T(s.u);
      return S_OK;
    case Scalar::Real: {
      // Rounding comes before the range check: 2.5 gives 2 and 3.5 gives 4, while -0.5 becomes
      // zero and so still fits an unsigned type.
      double r = std::nearbyint(s.d);  // default rounding: half to even
      // NaN compares false with both bounds and would otherwise reach the cast, which is undefined
      // for it.
      if (std::isnan(r)) return DISP_E_OVERFLOW;
      // Compare against the bounds as doubles; 2^63 and 2^64 are exact.
      double lo = (double)L::min();
      // One past the maximum: 128 for a signed 8-bit type, so 127.4 fits but 127.5 rounds to 128
      // and overflows. For 64-bit types the maximum itself is not exact as a double.
      double hiExclusive = std::ldexp(1.0, L::digits);
      if (r < lo || r >= hiExclusive) return DISP_E_OVERFLOW;
      out = T(r);
      return S_OK;
    }
    case Scalar::Text: {
      Scalar n;
      HRESULT hr = parseNumber(s.text, n);
      if (FAILED(hr)) return hr;
      // Recurses once at most, because parseNumber yields Signed, Unsigned or Real but not Text.
      // "300" for an unsigned 8-bit target thus overflows in the Unsigned case.
      return toInteger(n, out);
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT toReal(const Scalar& s, double& out) {
  switch (s.kind) {
    case Scalar::Empty: out = 0; return S_OK;
    case Scalar::Boolean: out = s.b ? -1.0 : 0.0; return S_OK;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Scalar::Signed: out = double(s.i); return S_OK;
    case Scalar::Unsigned: out = double(s.u); return S_OK;
    case Scalar::Real: out = s.d; return S_OK;
    case Scalar::Text: {
      Scalar n;
      HRESULT hr = parseNumber(s.text, n);
      if (FAILED(hr)) return hr;
      return toReal(n, out);
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT toBool(const Scalar& s, bool& out) {
  switch (s.kind) {
    case Scalar::Empty: out = false; return S_OK;
    case Scalar::Boolean: out = s.b; return S_OK;
    case Scalar::Signed: out = s.i != 0; return S_OK;
    case Scalar::Unsigned: out = s.u != 0; return S_OK;
    // No rounding takes place here, so 0.5 is true although toInteger would make it 0.
    case Scalar::Real: out = s.d != 0; return S_OK;
    case Scalar::Text: {
      std::string t;
      if (asciiOf(s.text, t)) {
        if (equalsNoCase(t, "True")) return out = true, S_OK;
        if (equalsNoCase(t, "False")) return out = false, S_OK;
      }
      Scalar n;
      HRESULT hr = parseNumber(s.text, n);
      // A number too large to represent is certainly not zero, so overflow counts as true; other
      // parse errors are passed on.
      if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? (out = true, S_OK) : hr;
      return toBool(n, out);
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT toText(const Scalar& s, VARTYPE srcType, USHORT flags, BSTR& out) {
  char buf[64];
  switch (s.kind) {
    // Gives an allocated string of length 0, not a null one.
    case Scalar::Empty: buf[0] = 0; break;
    case Scalar::Boolean:
      std::snprintf(buf, sizeof buf, "%s", (flags & VARIANT_ALPHABOOL) ? (s.b ? "True" : "False") : (s.b ? "-1" : "0"));
      break;
    case Scalar::Signed: std::snprintf(buf, sizeof buf, "%lld", s.i); break;
    case Scalar::Unsigned: std::snprintf(buf, sizeof buf, "%llu", s.u); break;
    // Floats and doubles both arrive as double, so srcType picks the precision. A float 0.1
    // printed with fifteen digits would show 0.100000001490116; seven digits give 0.1.
    case Scalar::Real:
      if (srcType == VT_DATE) return DISP_E_TYPEMISMATCH;  // calendar texts are not supported
      // Seven significant digits for floats, fifteen for doubles.
      std::snprintf(buf, sizeof buf, (srcType == VT_R4) ? "%.7G" : "%.15G", s.d);
      break;
    case Scalar::Text: {
      out = SysAllocStringByteLen(reinterpret_cast<const char*>(s.text), SysStringByteLen(s.text));
      // A null result is a failure only when there was a source string to copy.
      return (out || !s.text) ? S_OK : E_OUTOFMEMORY;
    }
  }
  std::size_t n = std::strlen(buf);
  out = SysAllocStringLen(nullptr, UINT(n));
  if (!out) return E_OUTOFMEMORY;
  // Widening character by character is enough, since the formatted text is plain ASCII.
  for (std::size_t k = 0; k < n; ++k) out[k] = OLECHAR(buf[k]);
  return S_OK;
}

// Builds the converted value into `out` (already initialised as empty).
HRESULT convert(const VARIANT* src, USHORT flags, VARTYPE vt, VARIANT& out) {
  Scalar s;
  HRESULT hr = readScalar(src, s);
  if (FAILED(hr)) return hr;
  VARTYPE srcType = src->vt & VT_TYPEMASK;
  // T is deduced from the field passed in, so each case below is checked against the range of its
  // own member.
  auto integer = [&](auto& field) { return toInteger(s, field); };
  out.vt = vt;
  switch (vt) {
    case VT_I1: hr = integer(out.cVal); break;
    case VT_UI1: hr = integer(out.bVal); break;
    case VT_I2: hr = integer(out.iVal); break;
    case VT_UI2: hr = integer(out.uiVal); break;
    case VT_I4: hr = integer(out.lVal); break;
    case VT_INT: hr = integer(out.intVal); break;
    case VT_UI4: hr = integer(out.ulVal); break;
    case VT_UINT: hr = integer(out.uintVal); break;
    case VT_I8: hr = integer(out.llVal); break;
    case VT_UI8: hr = integer(out.ullVal); break;
    case VT_R8:
    case VT_DATE: hr = toReal(s, out.dblVal); break;
    case VT_R4: {
      double d = 0;
      hr = toReal(s, d);
      // Casting a finite double beyond the float range is undefined, so 1e39 is reported as
      // overflow. Infinities and NaN pass through as floats.
      if (SUCCEEDED(hr) && std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
      if (SUCCEEDED(hr)) out.fltVal = float(d);
      break;
    }
    case VT_BOOL: {
      bool b = false;
      hr = toBool(s, b);
      out.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    }
    case VT_BSTR: out.bstrVal = nullptr; hr = toText(s, srcType, flags, out.bstrVal); break;
    default: hr = DISP_E_TYPEMISMATCH; break;
  }
  // A failed conversion leaves no owned data in out, so going back to VT_EMPTY lets the caller
  // drop it without clearing.
  if (FAILED(hr)) out.vt = VT_EMPTY;
  return hr;
}

}  // namespace

// Overwrites without releasing anything, so it is meant for fresh memory or for contents already
// released.
PLATWIN_API void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

PLATWIN_API HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // An unknown type is left untouched, as there is no telling what it owns.
  if (!isValidType(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt & VT_ARRAY) {
    // With VT_BYREF the data belongs to someone else, so only the reference is forgotten.
    if (!(v->vt & VT_BYREF)) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      // Returning before VariantInit keeps the array reachable when it could not be destroyed.
      if (FAILED(hr)) return hr;
    }
  } else if (!(v->vt & VT_BYREF)) {
    elementClear(v->vt, &v->llVal);
  }
  VariantInit(v);
  return S_OK;
}

PLATWIN_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Without this check, clearing dest would destroy the value about to be copied.
  if (dest == src) return S_OK;
  if (!isValidType(src->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  // For VT_BYREF this bitwise copy is the whole job: both VARIANTs then refer to the same data.
  // Owned values are replaced by real copies below.
  VARIANT copy = *src;
  if ((src->vt & VT_ARRAY) && !(src->vt & VT_BYREF)) {
    hr = SafeArrayCopy(src->parray, &copy.parray);
  } else if (!(src->vt & VT_BYREF)) {
    hr = elementCopy(src->vt, &copy.llVal, &src->llVal);
    // elementCopy reports DISP_E_BADVARTYPE for these two because their size is 0, but they have
    // no data to copy.
    if (src->vt == VT_EMPTY || src->vt == VT_NULL) hr = S_OK;
  }
  // dest was already cleared, so on failure it stays VT_EMPTY and its former value is gone.
  if (FAILED(hr)) return hr;
  *dest = copy;
  return S_OK;
}

PLATWIN_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!isValidType(src->vt) || !isValidType(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr;
  // The flags are compared too, so arrays of the same type and VT_NULL to VT_NULL are plain
  // copies, while a VT_BYREF source goes on to be converted or refused.
  if (src->vt == vt) {
    hr = VariantCopy(&result, src);
  } else if (vt == VT_EMPTY || vt == VT_NULL || src->vt == VT_NULL || (vt & VT_ARRAY) || (src->vt & VT_ARRAY)) {
    hr = DISP_E_TYPEMISMATCH;
  } else {
    hr = convert(src, flags, vt, result);
  }
  // dest has not been touched yet, so a failed conversion keeps its old value.
  if (FAILED(hr)) return hr;
  // dest may be src: clear only once the result is complete.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest could not be cleared and will not take over the result, so its string, array or
    // reference must be released here.
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  // The bitwise assignment handed ownership to dest, so result must not be cleared as well.
  return S_OK;
}
