// ModelSupport: small pieces the model classes share: bounded reads of their
// stored arrays (a read beyond an array's bounds would grow it), the
// missing-value mark for results that are not finite, the out-of-range error
// with a class's own text, names by number or class value, lists printed a
// fixed number to a line, and the child keys inside a stored part.
#pragma once

#include <functional>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/ChildSlot.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "platwin/types.h"

namespace models {

// The missing-value mark of every cutoff and query.
inline constexpr float kNoValue = 1e38f;
// Entries within this distance of 0.0 count as zero.
inline constexpr float kZeroBand = 1.1920929e-7f;

// Runs `body` and gives its result. The texts and lists built with standard
// containers may fail to allocate: then error 10151 is declared with
// `source` and the result is `failure` (no exception leaves the models).
template <class R, class Body>
R Guarded(const char* source, R failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return failure;
  }
}

// The float array `a` holds, or null when it is no float array (type 9).
NVectorFloat* AsFloats(TagRef* a);
// Number of dimensions of a float or string array; 0 for null or another
// type.
ULONG DimsOf(TagRef* a);
// Size of dimension `dim` of a float or string array; 0 for null, another
// type, or a dimension the array does not have.
ULONG Extent(TagRef* a, ULONG dim);
// Element of a float array at `index` (one index per dimension), or
// `fallback` when there is no array, the number of indices differs from its
// dimensions, or an index lies beyond its bounds. Never grows the array.
float FloatAt(TagRef* a, std::initializer_list<ULONG> index, float fallback);
// Text i (0-based) of a one-dimensional string array; null outside it.
const char* TextAt(TagRef* names, ULONG i);

// `value` as a float result: kNoValue when it is not finite or lies beyond
// the mark in size.
float Bounded(double value);

// A stored count as an unsigned integer: truncated, negative and NaN 0,
// beyond 32 bits the largest.
ULONG ToUnsigned(float value);

// Declares error 20000 (severity 2, `source`) with `format` (one "%i")
// filled with `index`.
void DeclareOutOfRange(const char* source, const char* format, ULONG index);

// A new one-dimensional string array of `count` texts, text i being
// `text(i)` (untagged); null when it cannot be made.
NStringChar* NewNames(ULONG count, const std::function<std::string(ULONG)>& text);
// "%i" of value `v` truncated to an integer.
std::string ValueName(float v);
// The name of 1-based `i` from the names in `slot`; when the slot is empty
// they are made first, `count` of them by `text` (a slot holding names
// keeps them). Null, with error 20000 from `format` and `source`, for i
// outside 1 to the count.
const char* NameOf(ChildSlot* slot, ULONG count, const std::function<std::string(ULONG)>& text, ULONG i,
                   const char* source, const char* format);
// The name of source i of N sources, "1" to "N", made on first use in
// `slot`; error 20000 "Source index (%i) is out of range." outside them.
const char* SourceName(ChildSlot* slot, ULONG n, ULONG i, const char* source);

// The items joined by ", ", `perLine` to a line; lines are separated by
// "\r\n", and with `endLast` the last line ends in "\r\n" too.
std::string JoinLines(const std::vector<std::string>& items, ULONG perLine, bool endLast);
// The name of `value` in a table of `count` names, or "Illegal value=%u".
std::string NameIn(const char* const* names, ULONG count, ULONG value);

// "%.0f (%u)" of each class value with its size, three to a line.
std::string ValueSizeText(const std::vector<float>& values, const std::vector<ULONG>& sizes);
// The class text of a model with GetClassValue and GetClassSize per
// 0-based class: built once (m_bClassTextBuilt) and kept as the model's
// sample count text.
template <class Model>
const char* KeepValueSizeText(Model* m, ULONG count) {
  return Guarded("ModelBase::GetSampleCountText", static_cast<const char*>(nullptr), [&]() -> const char* {
    if (m->m_bClassTextBuilt == 0) {
      std::vector<float> values;
      std::vector<ULONG> sizes;
      for (ULONG c = 0; c < count; ++c) {
        values.push_back(m->GetClassValue(c));
        sizes.push_back(m->GetClassSize(c));
      }
      if (!m->SetSampleCountText(ValueSizeText(values, sizes).c_str())) return nullptr;
      m->m_bClassTextBuilt = 1;
    }
    return m->m_pszSampleCountText;
  });
}
// "Class Variable: %s\r\n", or "Class Variable: Not available\r\n" without
// a name.
bool AppendClassVariable(ByteBuffer* out, const char* name);

// A new duplicate of a float array (untagged); null without one.
NVectorFloat* CopyFloats(TagRef* a);

// The keys of `count` slots as little-endian words at `at`, and back (a key
// read replaces what the slot held).
void StoreKeys(BYTE* at, const ChildSlot* slots, ULONG count);
void LoadKeys(const BYTE* at, ChildSlot* slots, ULONG count);

// A stored byte read back sign-extended into its 32-bit field.
inline ULONG SignExtended(BYTE b) { return static_cast<ULONG>(static_cast<LONG>(static_cast<signed char>(b))); }

}  // namespace models
