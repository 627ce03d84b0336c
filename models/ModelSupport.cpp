// ModelSupport: bounded array reads, result bounds, range errors, names,
// list layout and stored child keys shared by the model classes.
#include "models/ModelSupport.h"

#include <cmath>
#include <cstdio>

#include "foundation/ErrorStack.h"
#include "foundation/LittleEndian.h"
#include "foundation/MessageCodes.h"

namespace models {

NVectorFloat* AsFloats(TagRef* a) {
  // The key test must precede GetType: a slot whose child is still unread yields a stored key in
  // place of an object, and that must not be dereferenced.
  return a != nullptr && !TagRef::IsStoredKey(a) && a->GetType() == TAGREF_TYPE_NVECTOR_FLOAT
             ? static_cast<NVectorFloat*>(a)
             : nullptr;
}

namespace {

NArray* AsArray(TagRef* a) {
  if (a == nullptr || TagRef::IsStoredKey(a)) return nullptr;
  const ULONG type = a->GetType();
  return type == TAGREF_TYPE_NVECTOR_FLOAT || type == TAGREF_TYPE_NSTRING_CHAR ? static_cast<NArray*>(a) : nullptr;
}

}  // namespace

ULONG DimsOf(TagRef* a) {
  NArray* array = AsArray(a);
  return array != nullptr ? array->GetNumDims() : 0;
}

ULONG Extent(TagRef* a, ULONG dim) {
  NArray* array = AsArray(a);
  return array != nullptr && dim < array->GetNumDims() ? array->GetHighMark(dim) : 0;
}

float FloatAt(TagRef* a, std::initializer_list<ULONG> index, float fallback) {
  NVectorFloat* v = AsFloats(a);
  // The index count must match exactly, so the loop below never asks for a dimension the array
  // lacks.
  if (v == nullptr || v->GetNumDims() != index.size()) return fallback;
  ULONG d = 0;
  for (ULONG i : index) {
    // Each index is checked against its own dimension. In a 3 by 4 array {2, 3} passes, while {2,
    // 4} returns the fallback.
    if (i >= v->GetHighMark(d++)) return fallback;
  }
  const std::vector<ULONG> at(index);
  const auto* e = static_cast<const float*>(v->ElementAtNoGrow(at.data(), static_cast<ULONG>(at.size()), nullptr));
  return e != nullptr ? *e : fallback;
}

const char* TextAt(TagRef* names, ULONG i) {
  if (names == nullptr || TagRef::IsStoredKey(names) || names->GetType() != TAGREF_TYPE_NSTRING_CHAR) return nullptr;
  auto* n = static_cast<NStringChar*>(names);
  // Only inside the array's bounds: a read beyond them would grow it.
  if (n->GetNumDims() != 1 || i >= n->GetHighMark(0)) return nullptr;
  char** slot = NStringChar::RefIn(n, &i, 1);
  return slot != nullptr ? *slot : nullptr;
}

float Bounded(double value) {
  // The size is compared in double, before narrowing, so 1e39 never reaches the float cast. A
  // large negative value such as -2e38 also becomes the positive mark.
  return std::isfinite(value) && std::fabs(value) < static_cast<double>(kNoValue) ? static_cast<float>(value)
                                                                                  : kNoValue;
}

ULONG ToUnsigned(float value) {
  // The negated comparison also catches NaN. The upper limit rounds to 2^32 as a float, so
  // whatever passes it fits the cast; 2.9 gives 2.
  return !(value > 0.0f) ? 0 : value >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<ULONG>(value);
}

void DeclareOutOfRange(const char* source, const char* format, ULONG index) {
  char text[96];
  // The cast matches "%i", so an index above 2147483647 prints as negative; text beyond 95
  // characters is cut off.
  std::snprintf(text, sizeof text, format, static_cast<int>(index));
  err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
}

NStringChar* NewNames(ULONG count, const std::function<std::string(ULONG)>& text) {
  auto* names = new NStringChar(1, count);
  if (names == nullptr) return nullptr;
  // A refused Set and a failed allocation both end as false here, so the partly filled array is
  // dropped below instead of leaking.
  const bool ok = Guarded("NStringChar::Set", false, [&] {
    for (ULONG i = 0; i < count; ++i) {
      if (!names->Set(text(i).c_str(), i)) return false;
    }
    return names->GetHighMark(0) == count;
  });
  if (!ok) {
    names->DeleteIfUntagged();
    return nullptr;
  }
  return names;
}

std::string ValueName(float v) {
  // Truncated toward zero; values beyond the integers saturate, NaN gives 0.
  const double t = std::trunc(static_cast<double>(v));
  // NaN is the one value unequal to itself. Both limits are tested before the cast because
  // converting a double outside the int range is undefined; -2.7 gives -2.
  const int i = !(t == t) ? 0 : t >= 2147483647.0 ? 2147483647 : t <= -2147483648.0 ? (-2147483647 - 1)
                                                                                    : static_cast<int>(t);
  return std::to_string(i);
}

const char* NameOf(ChildSlot* slot, ULONG count, const std::function<std::string(ULONG)>& text, ULONG i,
                   const char* source, const char* format) {
  // The names are built only once; on later calls `count` and `text` have no effect. If Attach
  // fails the new array is still untagged and is deleted here.
  if (slot->Object() == nullptr) {
    NStringChar* names = NewNames(count, text);
    if (names != nullptr && !slot->Attach(names)) names->DeleteIfUntagged();
  }
  // The limit is the length of the array actually held, not `count`. After a failed build it is 0,
  // so any index is reported as out of range. Testing for 0 first also keeps i - 1 from wrapping.
  if (i == 0 || i > Extent(slot->Object(), 0)) {
    DeclareOutOfRange(source, format, i);
    return nullptr;
  }
  return TextAt(slot->Object(), i - 1);
}

const char* SourceName(ChildSlot* slot, ULONG n, ULONG i, const char* source) {
  // NewNames passes 0-based positions, hence k + 1: text 0 is "1".
  return NameOf(slot, n, [](ULONG k) { return std::to_string(static_cast<int>(k + 1)); }, i, source,
                "Source index (%i) is out of range.");
}

std::string JoinLines(const std::vector<std::string>& items, ULONG perLine, bool endLast) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes before an item, chosen by its position. With three to a line, items 1 and
    // 2 follow a comma, item 3 starts a new line and item 0 gets nothing. `perLine` must not be 0,
    // since it is the divisor.
    if (i % perLine != 0) {
      text += ", ";
    } else if (i != 0) {
      text += "\r\n";
    }
    text += items[i];
  }
  if (endLast && !items.empty()) text += "\r\n";
  return text;
}

std::string NameIn(const char* const* names, ULONG count, ULONG value) {
  // Entries below `count` must not be null, because a std::string is built from them.
  return value < count ? std::string(names[value]) : "Illegal value=" + std::to_string(value);
}

std::string ValueSizeText(const std::vector<float>& values, const std::vector<ULONG>& sizes) {
  std::vector<std::string> entries;
  // The longest entry fits: a sign and 39 digits for the largest float, 10 digits for the size,
  // and 3 characters of punctuation make 53 plus the terminator.
  char entry[64];
  // The shorter list sets the number of entries. Value 2.0 with size 15 gives "2 (15)".
  for (size_t c = 0; c < values.size() && c < sizes.size(); ++c) {
    std::snprintf(entry, sizeof entry, "%.0f (%u)", static_cast<double>(values[c]), static_cast<unsigned>(sizes[c]));
    entries.push_back(entry);
  }
  return JoinLines(entries, 3, false);
}

bool AppendClassVariable(ByteBuffer* out, const char* name) {
  return name != nullptr ? out->AppendFormat("Class Variable: %s\r\n", name)
                         : out->AppendText("Class Variable: Not available\r\n");
}

NVectorFloat* CopyFloats(TagRef* a) {
  NVectorFloat* source = AsFloats(a);
  if (source == nullptr) return nullptr;
  auto* copy = new NVectorFloat;
  // A failed duplicate is deleted here, so the caller gets either a complete copy or null.
  if (copy != nullptr && !copy->Duplicate(source)) {
    copy->DeleteIfUntagged();
    copy = nullptr;
  }
  return copy;
}

void StoreKeys(BYTE* at, const ChildSlot* slots, ULONG count) {
  // Slot i occupies bytes 4i to 4i + 3, so the caller must provide 4 * count bytes; LoadKeys
  // relies on the same layout.
  for (ULONG i = 0; i < count; ++i) le_Store32(at + 4 * i, slots[i].KeyToWrite());
}

void LoadKeys(const BYTE* at, ChildSlot* slots, ULONG count) {
  for (ULONG i = 0; i < count; ++i) slots[i].SetStoredKey(le_Load32(at + 4 * i));
}

}  // namespace models
