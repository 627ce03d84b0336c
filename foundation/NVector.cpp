// NVector: n-dimensional arrays of fixed-size numbers, their element
// conversions and text parsing.
#include "foundation/NVector.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/Assert.h"
#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/StreamProxy.h"

// ---- element class names (error sources) ---------------------------------------

template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_CHAR> {
  // Prefix of the source text in declared errors: the typed Get, Ref and Set build for example
  // "NVectorChar::Get (unsigned long uIndex0, ...)" from it. A new type code needs its own
  // specialization before those templates can be instantiated for it.
  static constexpr const char* kName = "NVectorChar";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_UCHAR> {
  static constexpr const char* kName = "NVectorUChar";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_SHORT> {
  static constexpr const char* kName = "NVectorShort";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_USHORT> {
  static constexpr const char* kName = "NVectorUShort";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_INT> {
  static constexpr const char* kName = "NVectorInt";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_UINT> {
  static constexpr const char* kName = "NVectorUInt";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_INT64> {
  static constexpr const char* kName = "NVectorInt64";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_UINT64> {
  static constexpr const char* kName = "NVectorUInt64";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_FLOAT> {
  static constexpr const char* kName = "NVectorFloat";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_DOUBLE> {
  static constexpr const char* kName = "NVectorDouble";
};
template <>
struct NVectorName<TAGREF_TYPE_NVECTOR_DOUBLE2> {
  // Same element type as NVectorDouble (double) under another type code, so the two are told apart
  // by code and name alone.
  static constexpr const char* kName = "NVectorDouble2";
};

namespace {

// Class header bytes after the NArray header: fill value, element size.
constexpr ULONG kVectorExtraBytes = 12;

// Visits the address of every element of `a` (own data or overlay) in
// row-major physical order; `visit(address)` returns false to stop.
template <class Visit>
void ForEachValue(const NVector* a, Visit visit) {
  // An element without an address is skipped and the walk goes on. On an overlay the addresses lie
  // in the storage of the array it looks at, so a visitor that writes changes that array.
  a->ForEachElement([&](const NArray::Location& where, ULONG) {
    auto* p = static_cast<BYTE*>(a->AddressOf(where));
    return p == nullptr || visit(p);
  });
}

// Reads through memcpy because elements are handed around as raw bytes; this asks nothing of the
// address's alignment and breaks no aliasing rule.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Counterpart of Load. T must be the element type of the array, since sizeof(T) bytes are written
// whatever the array's element size is.
template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Text of the element of a string array (no growth); null when empty or
// outside.
const char* TextAt(NArray* array, const ULONG* index, ULONG count, const char* source) {
  // The cast is valid only after the caller has seen a string type code. The returned text still
  // belongs to the array. A null result needs no special care in the callers, because ParseInteger
  // and ParseReal read null as 0.
  auto* s = static_cast<NString*>(array);
  NArray::Location where{};
  if (!s->Locate(index, count, false, source, &where)) return nullptr;
  void** slot = s->SlotOf(where);
  return slot == nullptr ? nullptr : static_cast<const char*>(*slot);
}

// The array stores its own copy, so the callers can pass a text formatted in a local buffer.
bool SetTextAt(NArray* array, const char* text, const ULONG* index, ULONG count) {
  return static_cast<NString*>(array)->SetAt(text, index, count);
}

// Element address of a numeric array (growing when needed).
void* NumberAt(NArray* array, const ULONG* index, ULONG count, const char* source) {
  // Callers must check the type code first: the cast itself tests nothing, and a string array
  // taken for a number array would be addressed wrongly.
  return static_cast<NVector*>(array)->ElementAt(index, count, source);
}

}  // namespace

// ---- number conversions --------------------------------------------------------

namespace nconv {

// Clamps instead of converting, because a double outside the float range has no defined
// conversion. Infinities end at the limits too, so the result is finite unless the input is NaN,
// which stays NaN.
float NarrowToFloat(double value) {
  if (std::isnan(value)) return static_cast<float>(value);
  if (value > kFloatLimitAsDouble) return kFloatLimit;
  if (value < -kFloatLimitAsDouble) return -kFloatLimit;
  return static_cast<float>(value);
}

// Drops the fraction toward zero (2.9 gives 2, -2.9 gives -2), saturates at both ends and turns
// NaN into 0. The tests must come before the cast, which is undefined for values that do not fit.
LONG TruncToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<LONG>::max();
  if (value <= -2147483648.0) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(value);
}

LONGLONG TruncToInt64(double value) {
  if (std::isnan(value)) return 0;
  // The bound is 2^63 and not the largest LONGLONG, because 2^63 - 1 has no exact double. The next
  // double below 2^63 is 2^63 - 1024, which fits, so whatever passes this test can be cast.
  if (value >= 9223372036854775808.0) return std::numeric_limits<LONGLONG>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<LONGLONG>::min();
  return static_cast<LONGLONG>(value);
}

namespace {
// A fixed set of blanks, independent of the locale. The terminating NUL is not among them, so the
// scan cannot run past the text.
const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  return p;
}

// Decimal (or, for hex texts, binary) exponent of the leading non-zero digit
// of the number text [p, end) (0 when all digits are 0). Used to tell an
// overflow (far above 0) from an underflow (far below).
LONGLONG MagnitudeOf(const char* p, const char* end, bool hex) {
  auto isDigit = [hex](char c) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  // A hex digit is worth four binary places, so the exponent of a hex text is counted in bits:
  // "10" gives (2 - 1) * 4 = 4, and 0x10 is 2^4.
  const LONGLONG perDigit = hex ? 4 : 1;
  LONGLONG leading = 0;  // exponent of the first non-zero digit
  bool found = false;
  bool fraction = false;
  LONGLONG place = 0;  // digits before the point still to come
  for (const char* q = p; q < end && !found; ++q) {
    if (*q == '.') {
      fraction = true;
      continue;
    }
    if (!isDigit(*q)) break;
    // Behind the point the place falls by one per digit, zeros included: in "0.00123" it is -3 on
    // reaching the 1, which is the exponent of 1.23e-3.
    if (fraction) --place;
    if (*q != '0') {
      found = true;
      if (!fraction) {
        // Count the digits before the point from here on.
        for (const char* r = q; r < end && isDigit(*r); ++r) ++place;
        // For "1234.5" the inner loop counts four digits up to the point, so the leading digit has
        // exponent 3. Leading zeros were passed over before the count began, and "001234" gives 3
        // as well.
        leading = (place - 1) * perDigit;
      } else {
        leading = place * perDigit;
      }
    }
  }
  if (!found) return 0;
  // The explicit exponent, saturated.
  const char marker = hex ? 'p' : 'e';
  for (const char* q = p; q < end; ++q) {
    // Subtracting 32 turns the ASCII marker into its capital letter. The first marker found ends
    // the search.
    if (*q != marker && *q != marker - 32) continue;
    const char* r = q + 1;
    bool minus = false;
    if (r < end && (*r == '+' || *r == '-')) minus = *r++ == '-';
    LONGLONG e = 0;
    // Once e has reached 10^12 further digits are read but not added, so an exponent of any length
    // cannot overflow. The callers need just the sign of the sum, which such a cap keeps for any
    // text of realistic length.
    for (; r < end && *r >= '0' && *r <= '9'; ++r) e = e < 1000000000000LL ? e * 10 + (*r - '0') : e;
    // The written exponent is added to the position of the first digit, because neither decides
    // alone: "0.001e400" gives -3 + 400 = 397, an overflow although the digits are small.
    leading += minus ? -e : e;
    break;
  }
  return leading;
}
}  // namespace

// Reads blanks, at most one sign and decimal digits, and stops at the first other character: "
// -42abc" gives -42. Null or a text without digits gives 0, and a number too large for 64 bits
// ends at the nearest limit.
LONGLONG ParseInteger(const char* text) {
  if (text == nullptr) return 0;
  const char* p = SkipBlanks(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate as a negative number so that the minimum fits.
  LONGLONG value = 0;
  const LONGLONG min = std::numeric_limits<LONGLONG>::min();
  bool saturated = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    // Tests before multiplying whether value * 10 - digit would fall below the minimum. With value
    // -922337203685477580, digit 8 passes and gives exactly the minimum; for digit 9 the quotient
    // is -922337203685477579, so the number saturates.
    if (saturated || value < (min + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? min : std::numeric_limits<LONGLONG>::max();
  if (negative) return value;
  // The minimum has no positive counterpart: "9223372036854775808" without a minus arrives here as
  // the minimum, and negating it would overflow, so the largest value is returned.
  return value == min ? std::numeric_limits<LONGLONG>::max() : -value;
}

// Reads a real number at the start of the text and ignores what follows it. std::from_chars does
// the conversion, so the decimal point is '.' in any locale. Blanks, the sign and the "0x" prefix
// are handled here first, because from_chars skips no blanks and takes neither '+' nor "0x".
double ParseReal(const char* text) {
  if (text == nullptr) return 0.0;
  const char* p = SkipBlanks(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // from_chars would accept a minus of its own, so without this test "--5" would be read as 5.
  if (*p == '+' || *p == '-') return 0.0;  // a second sign is no number
  const char* end = p + std::strlen(p);
  double value = 0.0;
  auto format = std::chars_format::general;
  // Hexadecimal reals ("0x1.8p1") as the C library reads them; "0x" with no
  // hex digit after it is the number 0 followed by other text.
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // The characters are tested from left to right and the test stops at the first mismatch, so a
  // short text such as "0" or "0x." is not read beyond its NUL.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      (isHex(p[2]) || (p[2] == '.' && isHex(p[3])))) {
    p += 2;
    format = std::chars_format::hex;
    // The number ends after the hex digits and an exponent made of "p", at
    // most one sign and at least one decimal digit; the parser is given no
    // more than that.
    const char* q = p;
    while (isHex(*q)) ++q;
    if (*q == '.') ++q;
    while (isHex(*q)) ++q;
    if (*q == 'p' || *q == 'P') {
      const char* e = q + 1;
      if (*e == '+' || *e == '-') ++e;
      if (*e >= '0' && *e <= '9') {
        while (*e >= '0' && *e <= '9') ++e;
        // The exponent is taken in only once a digit has been seen: "0x1p+" ends before the p and
        // gives 1, while "0x1.8p1" is used whole and gives 1.5 * 2 = 3.
        q = e;
      }
    }
    end = q;
  }
  const auto result = std::from_chars(p, end, value, format);
  // Returned before the sign is applied, so "-abc" gives 0.0 and not a negative zero.
  if (result.ec == std::errc::invalid_argument) return 0.0;
  // from_chars reports too large and too small with the same code and leaves value unchanged, so
  // the size of the text decides: "1e400" becomes HUGE_VAL and "1e-400" becomes 0. Only the part
  // up to result.ptr is examined, which keeps trailing text out of it.
  if (result.ec == std::errc::result_out_of_range) {
    value = MagnitudeOf(p, result.ptr, format == std::chars_format::hex) > 0 ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

namespace {
// Copies the text that to_chars left in `buffer` to `out` with its NUL.
bool Finish(char* out, ULONG size, const char* buffer, std::to_chars_result r) {
  // to_chars writes no terminator; the length comes from the end pointer and the NUL needs one
  // more byte in `out`. Whenever false is returned, `out` has not been touched.
  if (r.ec != std::errc()) return false;
  const SIZE_T length = static_cast<SIZE_T>(r.ptr - buffer);
  if (length + 1 > size) return false;
  std::memcpy(out, buffer, length);
  out[length] = '\0';
  return true;
}
}  // namespace

// The longest result is "-2147483648", 11 characters, so a caller buffer of 12 bytes holds any
// value.
bool FormatInt(LONG value, char* out, ULONG size) {
  if (out == nullptr) return false;
  char buffer[64];
  return Finish(out, size, buffer, std::to_chars(buffer, buffer + sizeof(buffer), value));
}

bool FormatFloat(float value, char* out, ULONG size) {
  if (out == nullptr) return false;
  const double v = value;
  char buffer[64];
  // Above 999999 the text takes the exponent form: 999999 gives "999999.000000" and 1234567 gives
  // "1.234567e+06". The precision of 6 applies to both forms. NaN fails the comparison and goes
  // the fixed way.
  const auto format = std::fabs(v) > 999999.0 ? std::chars_format::scientific : std::chars_format::fixed;
  return Finish(out, size, buffer, std::to_chars(buffer, buffer + sizeof(buffer), v, format, 6));
}

// As FormatFloat, but with 14 decimals in the exponent form: 1000000 gives "1.00000000000000e+06".
// The fixed form keeps 6 decimals, so 1e-7 becomes "0.000000" and does not survive a round trip
// through text.
bool FormatDouble(double value, char* out, ULONG size) {
  if (out == nullptr) return false;
  // "%f" of a magnitude up to 999999 needs at most 14 characters.
  char buffer[64];
  if (std::fabs(value) > 999999.0) {
    return Finish(out, size, buffer, std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 14));
  }
  return Finish(out, size, buffer, std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6));
}

}  // namespace nconv

// ---- NVector -------------------------------------------------------------------

NVector::NVector(ULONG type, ULONG elementSize, ULONG numDims, const ULONG* highMarks)
    : NArray(numDims), m_Fill{}, m_pData(nullptr), m_uElemSize(elementSize) {
  m_uType = type;
  // Must come before SetHighMarks, which allocates through the m_pReallocate entry.
  InstallArrayEntries<NVector>();
  if (highMarks != nullptr) SetHighMarks(highMarks);
}

NVector::NVector(NVector* parent, const ULONG* ranges, ULONG rangeWords)
    : NArray(0u), m_Fill{}, m_pData(nullptr), m_uElemSize(parent != nullptr ? parent->m_uElemSize : 0) {
  // Type, element size and fill value are taken from the parent before the view is attached. The
  // element size has to match, because AddressOf gives null when it differs from the holder's. The
  // view keeps m_pData null and owns no elements.
  m_uType = parent != nullptr ? parent->m_uType : 0;
  InstallArrayEntries<NVector>();
  if (parent != nullptr) std::memcpy(m_Fill, parent->m_Fill, sizeof(m_Fill));
  AttachOverlay(parent, ranges, rangeWords);
}

void* NVector::AddressOf(const Location& where) const {
  // The holder is the array that owns the storage, which for a view is not this array. Its offset
  // counts elements, not bytes: offset 5 with 8-byte elements lies 40 bytes into the block.
  const auto* holder = static_cast<const NVector*>(where.holder);
  if (holder->m_pData == nullptr || holder->m_uElemSize != m_uElemSize) return nullptr;
  return holder->m_pData + static_cast<SIZE_T>(where.offset) * m_uElemSize;
}

// The lookup may grow the array, and Reallocate then frees the old block. An address obtained
// earlier must not be used after another call of this method.
void* NVector::ElementAt(const ULONG* index, ULONG count, const char* source) {
  Location where{};
  return Locate(index, count, true, source, &where) ? AddressOf(where) : nullptr;
}

// For callers that must not change the shape: an index outside the bounds gives null here instead
// of a larger array.
void* NVector::ElementAtNoGrow(const ULONG* index, ULONG count, const char* source) {
  Location where{};
  return Locate(index, count, false, source, &where) ? AddressOf(where) : nullptr;
}

void* NVector::CurrentElement() const {
  Location where{};
  return LocateCurrent(&where) ? AddressOf(where) : nullptr;
}

bool NVector::Duplicate(NVector* source) {
  static constexpr const char* kSource = "NVector::Duplicate (NVector * pSrc)";
  if (source == this) return true;
  if (source == nullptr || source->m_uType != m_uType || source->m_uElemSize != m_uElemSize) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return false;
  }
  // Refused while views exist, because CopyElements frees the block that they look at. No error is
  // declared in this case.
  if (m_uViewCount > 0) return false;
  return CopyDetached([&] { return CopyElements(source); });
}

bool NVector::CopyElements(NVector* source) {
  // The old elements go first, so a failure further down does not bring them back.
  FreeData();
  if (!AdoptShape(source)) return false;
  std::memcpy(m_Fill, source->m_Fill, sizeof(m_Fill));
  const ULONG count = GetNumElements();
  if (count == 0) return true;
  const ULONGLONG bytes = ULONGLONG{count} * m_uElemSize;
  // The size is computed in 64 bits because the allocator takes a 32-bit count: 0x20000000 doubles
  // need 0x100000000 bytes, which would be cut to 0. Such a size is treated like a failed
  // allocation.
  m_pData = bytes > 0xFFFFFFFFull ? nullptr : static_cast<BYTE*>(TagRefMalloc(static_cast<ULONG>(bytes)));
  if (m_pData == nullptr) {
    // Takes the adopted sizes back, so that the array does not claim elements for which it has no
    // block.
    SetHighMarksPadded(nullptr, 0);
    return false;
  }
  if (!source->IsOverlay()) {
    // With the same shape and row-major order in both arrays one copy of the whole block is
    // enough.
    if (source->m_pData != nullptr) std::memcpy(m_pData, source->m_pData, static_cast<SIZE_T>(bytes));
    return true;
  }
  // The view's physical layout is this array's: copy element by element.
  source->ForEachElement([&](const Location& where, ULONG k) {
    const void* from = source->AddressOf(where);
    // The source position is looked up through its holder, while k, the running number of the
    // visited element, is directly the position in the new block, which has no gaps.
    if (from != nullptr) std::memcpy(m_pData + static_cast<SIZE_T>(k) * m_uElemSize, from, m_uElemSize);
    return true;
  });
  return true;
}

// Overwrites the existing elements; `value` must point to m_uElemSize bytes. SetFillBytes, in
// contrast, changes what later allocations start with and leaves existing elements alone.
void NVector::FillBytes(const void* value) {
  if (value == nullptr) return;
  ForEachValue(this, [&](BYTE* p) {
    std::memcpy(p, value, m_uElemSize);
    return true;
  });
}

void NVector::SetFillBytes(const void* value) {
  // All bytes are cleared first, so a null value means a zero fill and an element shorter than the
  // field leaves no old bytes behind it.
  std::memset(m_Fill, 0, sizeof(m_Fill));
  if (value != nullptr) std::memcpy(m_Fill, value, m_uElemSize <= sizeof(m_Fill) ? m_uElemSize : sizeof(m_Fill));
}

// Copies m_uElemSize raw bytes without conversion, so the caller must supply a value of exactly
// this array's element type. The array may grow for the index.
bool NVector::SetValueAt(const void* value, const ULONG* index, ULONG count) {
  if (value == nullptr) return false;
  void* p = ElementAt(index, count, "NVector::SetValue (void * pVal, ...)");
  if (p == nullptr) return false;
  std::memcpy(p, value, m_uElemSize);
  return true;
}

bool NVector::OverlayAt(NVector* source, const ULONG* origin, ULONG count) {
  if (!CheckPlacedSource(source, count, "NVector::Overlay (NVector * pToCopy, ...)")) return false;
  if (SharesStorageWith(source)) {
    // The source shows elements of this array's own storage (this array
    // itself, or a view on the same block): copying in place would read
    // elements that the copy has already overwritten. Copy from a snapshot.
    NVector* snapshot = new NVector(m_uType, m_uElemSize, 0, nullptr);
    if (snapshot == nullptr) return false;
    const bool ok = snapshot->Duplicate(source) && OverlayAt(snapshot, origin, count);
    // Reached after success and failure alike, so the snapshot does not outlive the call.
    snapshot->DeleteIfUntagged();
    return ok;
  }
  return ForEachPlaced(source, origin, [&](const Location& from, const Location& to) {
    // Both addresses are looked up per element, since source and target may each be views with a
    // layout of their own.
    const void* pa = source->AddressOf(from);
    void* pb = AddressOf(to);
    if (pa != nullptr && pb != nullptr) std::memmove(pb, pa, m_uElemSize);
  });
}

bool NVector::SwapAt(const ULONG* a, const ULONG* b, ULONG count) {
  static constexpr const char* kSource = "NVector::Swap (unsigned long uIndexA0, ...)";
  if (count != m_uNumDims) {
    err_DeclareCode(kSource, ERR_CODE_DIMENSIONS);
    return false;
  }
  // Neither lookup may grow the array: growth for the second index would free the block that pa
  // points into.
  void* pa = ElementAtNoGrow(a, count, kSource);
  void* pb = ElementAtNoGrow(b, count, kSource);
  if (pa == nullptr || pb == nullptr) {
    err_DeclareCode(kSource, ERR_CODE_INDEX_RANGE);
    return false;
  }
  // Relies on elements of at most 8 bytes; a larger element type needs a larger buffer. The two
  // index lists may name the same element, which is why the middle copy is a memmove.
  BYTE t[8];
  std::memcpy(t, pa, m_uElemSize);
  std::memmove(pa, pb, m_uElemSize);
  std::memcpy(pb, t, m_uElemSize);
  return true;
}

// ---- entries -----------------------------------------------------------------

bool NVector::ReallocateEntry(NArray* self) { return Reallocate(self, true); }

// Installed by ShapeForOverwrite for the length of one call. The new block holds arbitrary bytes
// until the caller has written them.
bool NVector::ReallocateForOverwriteEntry(NArray* self) { return Reallocate(self, false); }

// Shapes an array whose elements the caller is about to write completely, saving the zero fill.
// The shortcut needs an array without a block, an all-zero fill value and the usual entry;
// otherwise this is a plain SetHighMarks. After the shortcut the elements must be written before
// they are read.
bool NVector::ShapeForOverwrite(const ULONG* marks) {
  bool zeroFill = true;
  for (ULONG i = 0; i < m_uElemSize; ++i) zeroFill = zeroFill && m_Fill[i] == 0;
  if (m_pData != nullptr || !zeroFill || m_pReallocate != &ReallocateEntry) return SetHighMarks(marks);
  m_pReallocate = &ReallocateForOverwriteEntry;
  const bool ok = SetHighMarks(marks);
  // Put back whether or not the allocation worked; a later growth through the other entry would
  // leave its new elements unset.
  m_pReallocate = &ReallocateEntry;
  return ok;
}

// Brings the array to the sizes passed in m_pCurIndex: allocate, fill, copy what both shapes
// share, free the old block, then record the new sizes. Each failure returns before the old block
// is touched, so the array keeps its elements and shape.
bool NVector::Reallocate(NArray* self, bool zeroFill) {
  auto* v = static_cast<NVector*>(self);
  if (!v->CanReshape()) return false;
  const ULONG* wanted = v->m_pCurIndex;
  const ULONG size = v->m_uElemSize;
  const ULONGLONG count = v->CountOf(wanted);
  if (v->m_uNumDims == 0 && count > 1) return false;
  const ULONGLONG bytes = count * size;
  if (bytes > 0xFFFFFFFFull) return false;
  BYTE* data = nullptr;
  // A shape without elements allocates nothing; data stays null and the old block is simply
  // released below.
  if (bytes > 0) {
    // Only a block that nothing is copied into may skip the zero fill.
    VM_ASSERT(zeroFill || v->m_pData == nullptr);
    data = static_cast<BYTE*>(zeroFill ? TagRefMalloc(static_cast<ULONG>(bytes))
                                       : TagRefMallocForOverwrite(static_cast<ULONG>(bytes)));
    if (data == nullptr) return false;
    // The block from TagRefMalloc is already zero, so the fill loop runs only for another fill
    // value. In the overwrite case the fill value is known to be zero, as ShapeForOverwrite has
    // tested it.
    bool zeroFilled = true;
    for (ULONG i = 0; i < size; ++i) zeroFilled = zeroFilled && v->m_Fill[i] == 0;
    if (!zeroFilled) {
      for (ULONGLONG k = 0; k < count; ++k) std::memcpy(data + k * size, v->m_Fill, size);
    }
  }
  if (data != nullptr && v->m_pData != nullptr) {
    // Rows have to be moved one by one because offsets depend on the sizes: going from 2 x 3 to 3
    // x 4, element (1, 0) moves from offset 3 to offset 4. The inner count is the row length in
    // elements and hides the outer total. Elements outside the old shape keep the fill value.
    v->ForEachCommonRow(wanted, [&](ULONG from, ULONG to, ULONG count) {
      std::memcpy(data + static_cast<SIZE_T>(to) * size, v->m_pData + static_cast<SIZE_T>(from) * size,
                  static_cast<SIZE_T>(count) * size);
    });
  }
  TagRefFree(v->m_pData);
  v->m_pData = data;
  // Recorded last, because the row copy above still needs the old sizes.
  std::memcpy(v->m_pHighMarks, wanted, v->DimWords() * sizeof(ULONG));
  return true;
}

void NVector::FreeData() {
  TagRefFree(m_pData);
  // Null is the sign for "no stored elements" that Count, the part entries and Reallocate test.
  // The sizes are left as they are, so the caller has to bring them in line.
  m_pData = nullptr;
}

bool NVector::DestroyEntry(TagRef* self) {
  auto* v = static_cast<NVector*>(self);
  // The elements are released through a callback, so that DestroyWithData decides when this
  // happens in the teardown.
  return DestroyWithData(self, [v] { v->FreeData(); });
}

ULONG NVector::PartSizeEntry(TagRef* self, ULONG part) {
  auto* v = static_cast<NVector*>(self);
  // Must report what WritePartEntry writes: 12 extra header bytes (8 of fill value, 4 of element
  // size) and a data part that is empty when there is no block.
  return v->StoredPartSize(part, kVectorExtraBytes, [v] { return v->m_pData == nullptr ? 0 : v->DataBytes(); });
}

bool NVector::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* v = static_cast<NVector*>(self);
  // The order, fill value before element size, is the one ReadPartEntry expects. The elements
  // follow as the plain bytes of the block, without conversion.
  return v->WriteStoredPart(
      part, proxy, [&] { return proxy->Write(v->m_Fill, 1, 8) == 8 && proxy->WriteU32(v->m_uElemSize); },
      [&] {
        const ULONG bytes = v->m_pData == nullptr ? 0 : v->DataBytes();
        return bytes == 0 || proxy->Write(v->m_pData, 1, bytes) == bytes;
      });
}

bool NVector::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* v = static_cast<NVector*>(self);
  return v->ReadStoredPart(
      part, availableBytes, kVectorExtraBytes, proxy, [v] { v->FreeData(); },
      [&] {
        // Read into locals first, so that a short read or a foreign element size leaves the
        // array's own fill value unchanged.
        BYTE fill[8];
        ULONG elementSize = 0;
        if (proxy->Read(fill, 1, 8) != 8 || !proxy->ReadU32(&elementSize)) return false;
        // The element size belongs to the class and is not taken from the stream; data written
        // with another size is refused.
        if (elementSize != v->m_uElemSize) return false;
        std::memcpy(v->m_Fill, fill, sizeof(fill));
        // Checked in 64 bits before the data part is read, so that the byte count used there
        // cannot wrap.
        return ULONGLONG{v->GetNumElements()} * v->m_uElemSize <= 0xFFFFFFFFull;
      },
      [&](ULONG available) {
        // The stored block must be exactly the elements.
        const ULONG bytes = v->DataBytes();
        if (available != bytes) return false;
        if (bytes == 0) return true;
        // Read straight into the new block, which the read fills whole.
        v->m_pData = static_cast<BYTE*>(TagRefMallocForOverwrite(bytes));
        // After a short read the block stays in m_pData although the result is false; it still
        // belongs to the array and goes with FreeData.
        return v->m_pData != nullptr && proxy->Read(v->m_pData, 1, bytes) == bytes;
      });
}

bool NVector::FinalizeReadEntry(TagRef* self) {
  auto* v = static_cast<NVector*>(self);
  return v->FinalizeWithData(v->m_pData != nullptr);
}

// ---- typed operations ------------------------------------------------------------

template <class T, ULONG Code>
T NVectorTyped<T, Code>::GetAt(const ULONG* index, ULONG count) {
  // Built once for each instantiation, on the first call.
  static const std::string source = std::string(NVectorName<Code>::kName) + "::Get (unsigned long uIndex0, ...)";
  // The type code can differ from the class: a constructor given a wrong source sets it to none.
  // Without this test the bytes would be read as T regardless.
  if (m_uType != Code) {
    err_DeclareCode(source.c_str(), ERR_CODE_TAG_TYPE_MISMATCH);
    return T{};
  }
  // Reading may grow the array, and a new element then yields the fill value. A failure returns
  // zero, which looks the same as a stored zero.
  const void* p = ElementAt(index, count, source.c_str());
  return p == nullptr ? T{} : Load<T>(p);
}

template <class T, ULONG Code>
T* NVectorTyped<T, Code>::RefAt(const ULONG* index, ULONG count) {
  static const std::string source = std::string(NVectorName<Code>::kName) + "::Ref (unsigned long uIndex0, ...)";
  if (m_uType != Code) {
    err_DeclareCode(source.c_str(), ERR_CODE_TAG_TYPE_MISMATCH);
    return nullptr;
  }
  // Points into the element block and is good until the next reallocation.
  return static_cast<T*>(ElementAt(index, count, source.c_str()));
}

template <class T, ULONG Code>
bool NVectorTyped<T, Code>::SetAt(T value, const ULONG* index, ULONG count) {
  static const std::string source = std::string(NVectorName<Code>::kName) + "::Set (value, ...)";
  if (m_uType != Code) {
    err_DeclareCode(source.c_str(), ERR_CODE_TAG_TYPE_MISMATCH);
    return false;
  }
  void* p = ElementAt(index, count, source.c_str());
  if (p == nullptr) return false;
  Store<T>(p, value);
  return true;
}

template <class T, ULONG Code>
bool NVectorTyped<T, Code>::Contains(T value) const {
  return Count(value) > 0;
}

template <class T, ULONG Code>
ULONG NVectorTyped<T, Code>::Count(T value) const {
  // The loop reads m_pData directly, which an overlay does not have, so an overlay yields 0
  // whatever it shows. Contains follows the same rule.
  if (IsOverlay() || m_pData == nullptr || m_uType != Code) return 0;
  const ULONG n = GetNumElements();
  ULONG found = 0;
  for (ULONG k = 0; k < n; ++k) found += Load<T>(m_pData + static_cast<SIZE_T>(k) * sizeof(T)) == value ? 1 : 0;
  return found;
}

// Walks with ForEachValue and therefore works on overlays too, unlike Count. The first element
// sets both results; without elements the result is false and the caller's variables stay
// unchanged.
template <class T, ULONG Code>
bool NVectorTyped<T, Code>::MinMax(T& minimum, T& maximum) {
  bool first = true;
  if (m_uType != Code) return false;
  ForEachValue(this, [&](BYTE* p) {
    const T v = Load<T>(p);
    if (first || v < minimum) minimum = v;
    if (first || v > maximum) maximum = v;
    first = false;
    return true;
  });
  return !first;
}

template <class T, ULONG Code>
ULONG NVectorReal<T, Code>::CountNear(T value, T tolerance) const {
  if (this->IsOverlay() || this->m_pData == nullptr || this->m_uType != Code) return 0;
  const ULONG n = this->GetNumElements();
  ULONG found = 0;
  for (ULONG k = 0; k < n; ++k) {
    const T x = Load<T>(this->m_pData + static_cast<SIZE_T>(k) * sizeof(T));
    // Both ends belong to the range: value 1 with tolerance 0.5 counts 0.5 and 1.5. NaN fails the
    // comparisons and is not counted.
    found += (value - tolerance <= x && x <= value + tolerance) ? 1 : 0;
  }
  return found;
}

template <class T, ULONG Code>
bool NVectorReal<T, Code>::ContainsNear(T value, T tolerance) const {
  return CountNear(value, tolerance) > 0;
}

// The template bodies are in this source file, so other sources can link only against the
// instantiations listed here. A new element type needs a line here as well as an NVectorName.
template class NVectorTyped<signed char, TAGREF_TYPE_NVECTOR_CHAR>;
template class NVectorTyped<unsigned char, TAGREF_TYPE_NVECTOR_UCHAR>;
template class NVectorTyped<SHORT, TAGREF_TYPE_NVECTOR_SHORT>;
template class NVectorTyped<USHORT, TAGREF_TYPE_NVECTOR_USHORT>;
template class NVectorTyped<LONG, TAGREF_TYPE_NVECTOR_INT>;
template class NVectorTyped<ULONG, TAGREF_TYPE_NVECTOR_UINT>;
template class NVectorTyped<LONGLONG, TAGREF_TYPE_NVECTOR_INT64>;
template class NVectorTyped<ULONGLONG, TAGREF_TYPE_NVECTOR_UINT64>;
template class NVectorTyped<float, TAGREF_TYPE_NVECTOR_FLOAT>;
template class NVectorTyped<double, TAGREF_TYPE_NVECTOR_DOUBLE>;
template class NVectorTyped<double, TAGREF_TYPE_NVECTOR_DOUBLE2>;
template class NVectorReal<float, TAGREF_TYPE_NVECTOR_FLOAT>;
template class NVectorReal<double, TAGREF_TYPE_NVECTOR_DOUBLE>;
template class NVectorReal<double, TAGREF_TYPE_NVECTOR_DOUBLE2>;

// ---- NVectorUShort ---------------------------------------------------------------

USHORT NVectorUShort::GetFrom(NArray* array, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorUShort::Get (unsigned long uIndex0, ...)";
  if (array == nullptr) return 0;
  switch (array->GetType()) {
    case TAGREF_TYPE_NVECTOR_USHORT: {
      const void* p = NumberAt(array, index, count, kSource);
      return p == nullptr ? 0 : Load<USHORT>(p);
    }
    case TAGREF_TYPE_NVECTOR_FLOAT: {
      const void* p = NumberAt(array, index, count, kSource);
      // Truncates and keeps the low 16 bits, so values wrap instead of saturating: 65537.0 gives 1
      // and -1.0 gives 65535. The step through 64 bits keeps the conversion defined for large and
      // negative values.
      return p == nullptr ? 0 : static_cast<USHORT>(static_cast<ULONGLONG>(nconv::TruncToInt64(Load<float>(p))) & 0xFFFFu);
    }
    default:
      err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
      return 0;
  }
}

// ---- NVectorInt ------------------------------------------------------------------

NVectorInt::NVectorInt(NVectorInt* source) : NVectorInt() {
  if (source == nullptr || source->GetType() != TAGREF_TYPE_NVECTOR_INT) {
    // With the type code cleared, later typed calls on this object declare a type mismatch instead
    // of working on an array that was never filled.
    m_uType = TAGREF_TYPE_NONE;
    err_DeclareCode("NVectorInt::NVectorInt (NVectorInt *)", ERR_CODE_TAG_TYPE_MISMATCH);
    return;
  }
  Duplicate(source);
}

// Goes by the array's type code and not by the static class, so the same call reads integers,
// floats and texts. An index outside the bounds can grow a numeric array, whereas a string array
// is left as it is and gives 0.
LONG NVectorInt::GetFrom(NArray* array, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorInt::Get (unsigned long uIndex0, ...)";
  if (array == nullptr) return 0;
  switch (array->GetType()) {
    case TAGREF_TYPE_NVECTOR_INT: {
      const void* p = NumberAt(array, index, count, kSource);
      return p == nullptr ? 0 : Load<LONG>(p);
    }
    case TAGREF_TYPE_NVECTOR_FLOAT: {
      const void* p = NumberAt(array, index, count, kSource);
      return p == nullptr ? 0 : nconv::TruncToInt32(Load<float>(p));
    }
    case TAGREF_TYPE_NSTRING_CHAR: {
      const LONGLONG v = nconv::ParseInteger(TextAt(array, index, count, kSource));
      // The text is parsed in 64 bits and then limited: "3000000000" gives 2147483647. A fraction
      // is cut off because parsing stops at the point, so "12.7" gives 12.
      return v > std::numeric_limits<LONG>::max()   ? std::numeric_limits<LONG>::max()
             : v < std::numeric_limits<LONG>::min() ? std::numeric_limits<LONG>::min()
                                                    : static_cast<LONG>(v);
    }
    default:
      err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
      return 0;
  }
}

bool NVectorInt::SetInto(NArray* array, LONG value, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorInt::Set (int iVal, ...)";
  if (array == nullptr) return false;
  switch (array->GetType()) {
    case TAGREF_TYPE_NVECTOR_INT: {
      void* p = NumberAt(array, index, count, kSource);
      if (p != nullptr) Store<LONG>(p, value);
      return p != nullptr;
    }
    case TAGREF_TYPE_NVECTOR_FLOAT: {
      void* p = NumberAt(array, index, count, kSource);
      // A float holds integers exactly up to 2^24; beyond that the value is rounded, and 16777217
      // is stored as 16777216.
      if (p != nullptr) Store<float>(p, static_cast<float>(value));
      return p != nullptr;
    }
    case TAGREF_TYPE_NSTRING_CHAR: {
      char text[32];
      return nconv::FormatInt(value, text, sizeof(text)) && SetTextAt(array, text, index, count);
    }
    default:
      err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
      return false;
  }
}

LONG* NVectorInt::RefIn(NArray* array, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorInt::Ref (unsigned long uIndex0, ...)";
  if (array == nullptr) return nullptr;
  // No conversion is possible here as in GetFrom, because the caller receives a pointer to the
  // stored LONG itself.
  if (array->GetType() != TAGREF_TYPE_NVECTOR_INT) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return nullptr;
  }
  return static_cast<LONG*>(NumberAt(array, index, count, kSource));
}

bool NVectorInt::FlipSignAt(const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorInt::FlipSign (unsigned long uIndex0, ...)";
  if (GetType() != TAGREF_TYPE_NVECTOR_INT) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return false;
  }
  void* p = ElementAt(index, count, kSource);
  if (p == nullptr) return false;
  const LONG v = Load<LONG>(p);
  // The smallest LONG cannot be negated within 32 bits; it stays as it is and the result is false.
  if (v == std::numeric_limits<LONG>::min()) return false;
  Store<LONG>(p, -v);
  return true;
}

ULONG NVectorInt::CountPositive() {
  // The largest ULONG stands for "not applicable" and must be tested before the result is used as
  // a count.
  if (GetType() != TAGREF_TYPE_NVECTOR_INT || m_uNumDims != 1) return 0xFFFFFFFFu;
  ULONG n = 0;
  ForEachValue(this, [&](BYTE* p) {
    n += Load<LONG>(p) > 0 ? 1 : 0;
    return true;
  });
  return n;
}

bool NVectorInt::Report(const char* path, ULONG maxCount) {
  if (path == nullptr) return false;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  // With several dimensions the file receives just this notice, and the result is still true: true
  // means that the file was opened, not that values were written.
  if (m_uNumDims > 1) {
    std::fprintf(f, "NVectorInt has more than 1 dimension (%u); write another Report method!", m_uNumDims);
  } else {
    const ULONG size = GetNumElements();
    // A maxCount of 0 means no limit; a limit above the size has no effect.
    const ULONG n = maxCount != 0 && maxCount < size ? maxCount : size;
    std::fprintf(f, "writing %u NVectorInt values from %p which has size %u \n", n, static_cast<void*>(this), size);
    ULONG k = 0;
    ForEachValue(this, [&](BYTE* p) {
      // Returning false ends the walk, so a large array is not visited beyond the limit.
      if (k >= n) return false;
      std::fprintf(f, "idx %u:\t %i \n", k, Load<LONG>(p));
      ++k;
      return true;
    });
  }
  std::fclose(f);
  return true;
}

// ---- NVectorFloat ----------------------------------------------------------------

NVectorFloat::NVectorFloat(NVectorFloat* source, ULONG mode, const ULONG* ranges, ULONG rangeWords) : NVectorFloat() {
  static constexpr const char* kSource = "NVectorFloat::NVectorFloat (NVectorFloat *, unsigned long, ...)";
  if (source == nullptr || source->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) {
    m_uType = TAGREF_TYPE_NONE;
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return;
  }
  if (mode == 1) {
    Duplicate(source);
  } else if (mode == 2) {
    // The view carries its own copy of the fill value, which AttachOverlay is not relied on to
    // set. Mode 1 needs no such line because CopyElements copies it.
    std::memcpy(m_Fill, source->m_Fill, sizeof(m_Fill));
    AttachOverlay(source, ranges, rangeWords);
  } else {
    err_DeclareCode(kSource, ERR_CODE_TAG_INPUT);
  }
}

float NVectorFloat::GetFrom(NArray* array, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorFloat::Get (unsigned long uIndex0, ...)";
  if (array == nullptr) return 0.0f;
  const ULONG type = array->GetType();
  // Parsed as a double and then clamped, so "1e300" gives kFloatLimit and not infinity.
  if (type == TAGREF_TYPE_NSTRING_CHAR) return nconv::NarrowToFloat(nconv::ParseReal(TextAt(array, index, count, kSource)));
  // The type has to be settled before NumberAt, which casts without a test and may grow the array.
  // It also means that the default branch below can only be a double.
  if (type != TAGREF_TYPE_NVECTOR_FLOAT && type != TAGREF_TYPE_NVECTOR_USHORT && type != TAGREF_TYPE_NVECTOR_INT &&
      type != TAGREF_TYPE_NVECTOR_DOUBLE) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return 0.0f;
  }
  const void* p = NumberAt(array, index, count, kSource);
  if (p == nullptr) return 0.0f;
  switch (type) {
    case TAGREF_TYPE_NVECTOR_FLOAT:
      return Load<float>(p);
    case TAGREF_TYPE_NVECTOR_USHORT:
      return static_cast<float>(Load<USHORT>(p));
    case TAGREF_TYPE_NVECTOR_INT:
      return static_cast<float>(Load<LONG>(p));
    default:
      return nconv::NarrowToFloat(Load<double>(p));
  }
}

bool NVectorFloat::SetInto(NArray* array, float value, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorFloat::Set (float fVal, ...)";
  if (array == nullptr) return false;
  const ULONG type = array->GetType();
  if (type == TAGREF_TYPE_NSTRING_CHAR) {
    char text[64];
    return nconv::FormatFloat(value, text, sizeof(text)) && SetTextAt(array, text, index, count);
  }
  // The list is shorter than in GetFrom: an NVectorUShort can be read as float but not written
  // through this method.
  if (type != TAGREF_TYPE_NVECTOR_FLOAT && type != TAGREF_TYPE_NVECTOR_INT && type != TAGREF_TYPE_NVECTOR_DOUBLE) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return false;
  }
  void* p = NumberAt(array, index, count, kSource);
  if (p == nullptr) return false;
  if (type == TAGREF_TYPE_NVECTOR_FLOAT) {
    Store<float>(p, value);
  } else if (type == TAGREF_TYPE_NVECTOR_INT) {
    // The fraction is lost and large values stop at the LONG limits: 2.9 is stored as 2.
    Store<LONG>(p, nconv::TruncToInt32(value));
  } else {
    Store<double>(p, static_cast<double>(value));
  }
  return true;
}

float* NVectorFloat::RefIn(NArray* array, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorFloat::Ref (unsigned long uIndex0, ...)";
  if (array == nullptr) return nullptr;
  if (array->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return nullptr;
  }
  return static_cast<float*>(NumberAt(array, index, count, kSource));
}

// The result tells whether at least one element was NaN. On a view the replacement goes into the
// storage that it shows.
bool NVectorFloat::ReplaceNaN(float value) {
  if (GetType() != TAGREF_TYPE_NVECTOR_FLOAT) return false;
  bool replaced = false;
  ForEachValue(this, [&](BYTE* p) {
    if (std::isnan(Load<float>(p))) {
      Store<float>(p, value);
      replaced = true;
    }
    return true;
  });
  return replaced;
}

float* NVectorFloat::FindNear(float value, float tolerance) {
  // The search begins at the current traversal position, that element included, and needs a
  // traversal started by the caller. After a hit the traversal stays there, so the caller has to
  // advance it before searching on, or the same element is found again.
  if (GetType() != TAGREF_TYPE_NVECTOR_FLOAT || !TraversalActive()) return nullptr;
  do {
    auto* p = static_cast<float*>(CurrentElement());
    if (p != nullptr) {
      const float x = Load<float>(p);
      if (value - tolerance <= x && x <= value + tolerance) return p;
    }
  } while (TraversalNext());
  return nullptr;
}

// Searches the part of the array selected by `fixed`, which must have one entry per dimension. The
// method runs a traversal of its own, so the caller needs none.
bool NVectorFloat::ContainsNearAtList(float value, float tolerance, const ULONG* fixed, ULONG count) {
  if (GetType() != TAGREF_TYPE_NVECTOR_FLOAT || count != m_uNumDims) return false;
  if (!TraversalBegin(nullptr, m_uNumDims == 0 ? nullptr : fixed)) return false;
  bool found = false;
  do {
    const auto* p = static_cast<const float*>(CurrentElement());
    if (p != nullptr) {
      const float x = Load<float>(p);
      found = value - tolerance <= x && x <= value + tolerance;
    }
  } while (!found && TraversalNext());
  // Closes the traversal begun above after a hit as well as after a miss, which is why the loop
  // ends through `found` and not with a return.
  TraversalEnd();
  return found;
}

// ---- NVectorDouble ---------------------------------------------------------------

double NVectorDouble::GetFrom(NArray* array, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorDouble::Get (unsigned long uIndex0, ...)";
  if (array == nullptr) return 0.0;
  const ULONG type = array->GetType();
  // Not limited to the float range: "1e400" gives HUGE_VAL here, where NVectorFloat would give
  // kFloatLimit.
  if (type == TAGREF_TYPE_NSTRING_CHAR) return nconv::ParseReal(TextAt(array, index, count, kSource));
  if (type != TAGREF_TYPE_NVECTOR_DOUBLE && type != TAGREF_TYPE_NVECTOR_INT && type != TAGREF_TYPE_NVECTOR_FLOAT) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return 0.0;
  }
  const void* p = NumberAt(array, index, count, kSource);
  if (p == nullptr) return 0.0;
  if (type == TAGREF_TYPE_NVECTOR_DOUBLE) return Load<double>(p);
  // Exact for any value, as a double holds all 32-bit integers; the float in the next line widens
  // exactly too.
  if (type == TAGREF_TYPE_NVECTOR_INT) return Load<LONG>(p);
  return Load<float>(p);
}

bool NVectorDouble::SetInto(NArray* array, double value, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorDouble::Set (float fVal, ...)";
  if (array == nullptr) return false;
  const ULONG type = array->GetType();
  if (type == TAGREF_TYPE_NSTRING_CHAR) {
    char text[64];
    // The text form decides the precision that remains: 0.1 is stored as "0.100000", and anything
    // beyond the sixth decimal is gone for magnitudes up to 999999.
    return nconv::FormatDouble(value, text, sizeof(text)) && SetTextAt(array, text, index, count);
  }
  if (type != TAGREF_TYPE_NVECTOR_DOUBLE && type != TAGREF_TYPE_NVECTOR_INT && type != TAGREF_TYPE_NVECTOR_FLOAT) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return false;
  }
  void* p = NumberAt(array, index, count, kSource);
  if (p == nullptr) return false;
  if (type == TAGREF_TYPE_NVECTOR_DOUBLE) {
    Store<double>(p, value);
  } else if (type == TAGREF_TYPE_NVECTOR_INT) {
    Store<LONG>(p, nconv::TruncToInt32(value));
  } else {
    // Clamped at the float limits, so a large finite double does not become infinite in the array.
    Store<float>(p, nconv::NarrowToFloat(value));
  }
  return true;
}

double* NVectorDouble::RefIn(NArray* array, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NVectorDouble::Ref (unsigned long uIndex0, ...)";
  if (array == nullptr) return nullptr;
  // An NVectorDouble2 array is refused as well, although it also holds doubles, because the type
  // code is compared and not the element type.
  if (array->GetType() != TAGREF_TYPE_NVECTOR_DOUBLE) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return nullptr;
  }
  return static_cast<double*>(NumberAt(array, index, count, kSource));
}
