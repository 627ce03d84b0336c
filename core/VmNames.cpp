// VmNames / VmName: sample and variable names kept in a shared NStringChar,
// with lookup, concatenation and archive form.
#include "core/VmNames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/CStringHelpers.h"
#include "core/DataBitmap.h"
#include "core/TaggedStore.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"

namespace {

// A null pointer is lowered to an empty string. The cast to unsigned char matters because
// std::tolower is undefined for negative values, which a plain char above 127 can be.
std::string Lower(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Text of element `pos` of a one-dimensional array: a string element as it
// is (null when empty), a numeric one formatted into `buffer`.
const char* ElementText(NArray* source, ULONG pos, char* buffer, ULONG size) {
  const ULONG index[1] = {pos};
  // Only numeric elements use the buffer; for a string element the returned pointer is the array's
  // own text, so it must be used before the array changes. The high mark is checked first, so a
  // position past the end gives null.
  if (source->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
    if (pos >= source->GetHighMark(0)) return nullptr;
    char** slot = NStringChar::RefIn(source, index, 1);
    return slot ? *slot : nullptr;
  }
  return NStringChar::RepFrom(source, buffer, size, index, 1);
}

// Only a one-dimensional string array that is not an overlay may serve directly as a list's store;
// the sharing constructor copies other one-dimensional string arrays instead.
bool IsOwnStringArray(NArray* a) {
  return a && a->GetType() == TAGREF_TYPE_NSTRING_CHAR && a->GetNumDims() == 1 && !a->IsOverlay();
}

}  // namespace

// ------------------------------------------------------------ construction

bool VmNames::SetStore(NStringChar* store) { return HoldTagged(m_pStore, m_ulTag, store, true); }

// Direct view of the store's pointer table, where a slot may be null for an empty name. Fetch it
// again after a Resize or a write to the store, as RefAt does, rather than keeping an old pointer.
char** VmNames::Slots() const { return m_pStore ? reinterpret_cast<char**>(m_pStore->m_ppTable) : nullptr; }

VmNames::VmNames() : DataType(vtNames) { SetStore(new NStringChar(1, 0)); }

VmNames::VmNames(ULONG count, ULONG base) : DataType(vtNames), m_ulBase(base) { SetStore(new NStringChar(1, count)); }

// Deep copy that takes over the base index as well. If the duplication fails, nothing holds the
// new store yet, so it is deleted here and the list stays without one.
VmNames::VmNames(const VmNames& other) : DataType(vtNames), m_ulBase(other.m_ulBase) {
  if (!other.m_pStore) return;
  NStringChar* copy = new NStringChar(1, 0);
  if (copy && copy->Duplicate(other.m_pStore)) {
    SetStore(copy);
  } else if (copy) {
    copy->DeleteIfUntagged();
  }
}

// With share set, a suitable string array becomes the store itself, so edits show on both sides.
// Other one-dimensional string arrays are duplicated, even when sharing was asked for. Numeric
// arrays are converted only when share is false. In the remaining cases the list has no store:
// Size() is then 0 and Resize creates one on demand.
VmNames::VmNames(NArray* source, ULONG base, bool share) : DataType(vtNames), m_ulBase(base) {
  if (!source) return;
  if (source->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
    NStringChar* s = static_cast<NStringChar*>(source);
    if (share && IsOwnStringArray(s)) {
      SetStore(s);
      return;
    }
    if (s->GetNumDims() != 1) return;
    NStringChar* copy = new NStringChar(1, 0);
    if (copy && copy->Duplicate(s)) SetStore(copy);
    else if (copy) copy->DeleteIfUntagged();
    return;
  }
  if (share || source->GetNumDims() == 0) return;
  ULONG n = source->GetHighMark(0);
  if (!SetStore(new NStringChar(1, n))) return;
  std::vector<char> buffer(4096);
  for (ULONG k = 0; k < n; ++k) {
    // One name is made per index of dimension 0. An array with more dimensions supplies the
    // element whose second index is 0, so a table yields the text of its first column.
    const ULONG index[2] = {k, 0};
    const char* t = NStringChar::RepFrom(source, buffer.data(), 4096, index, source->GetNumDims() > 1 ? 2 : 1);
    SetAt(k, t ? t : "");
  }
}

// The result numbers its names from 1 and is returned without a reference added, unlike the list
// Split returns.
VmNames* VmNames::Concat(ULONG count, NArray* const* sources) {
  VmNames* names = new VmNames(0, 1);
  names->AppendArrays(count, sources);
  return names;
}

void VmNames::AppendArrays(ULONG count, NArray* const* sources) {
  std::vector<char> buffer(1024);
  for (ULONG k = 0; sources && k < count; ++k) {
    NArray* s = sources[k];
    if (!s || s->GetNumDims() != 1) continue;
    // The element count is read once, before the loop. If the source is this list's own store,
    // each Add makes it grow, and a limit read anew would never be reached.
    for (ULONG pos = 0, n = s->GetHighMark(0); pos < n; ++pos) {
      const char* t = ElementText(s, pos, buffer.data(), 1024);
      // An element without text still adds an empty name, so later names keep their place relative
      // to the source elements.
      Add(t ? t : "");
    }
  }
}

VmNames::~VmNames() { DropTagged(m_pStore, m_ulTag); }

// Takes over the names only: the base index of this list stays as it is, whereas the copy
// constructor also copies the base.
VmNames& VmNames::operator=(const VmNames& other) {
  if (this != &other) Copy(other);
  return *this;
}

DataType* VmNames::Instantiate(const BYTE*, const BYTE* data) {
  VmNames* names = new VmNames();
  if (data) names->Restore(data);
  return names;
}

// ----------------------------------------------------------------- archive

ULONG VmNames::GetArchiveSize() {
  // Four bytes for the count, then each name with its terminator; a null slot counts as an empty
  // name of one byte. The names "ab" and "" need 4 + 3 + 1 = 8 bytes. Archive writes exactly this
  // layout, so the two must change together.
  ULONG size = 4;
  for (ULONG k = 0, n = Size(); k < n; ++k) size += static_cast<ULONG>(std::strlen(Slots()[k] ? Slots()[k] : "")) + 1;
  return size;
}

BYTE* VmNames::Archive(ULONG& size) {
  size = GetArchiveSize();
  BYTE* block = static_cast<BYTE*>(i_malloc0(size, nullptr));
  if (!block) {
    size = 0;
    return nullptr;
  }
  ULONG n = Size();
  DT_Write32(block, n);
  BYTE* p = block + 4;
  char** slots = Slots();
  for (ULONG k = 0; k < n; ++k) {
    const char* t = slots[k] ? slots[k] : "";
    size_t len = std::strlen(t) + 1;
    std::memcpy(p, t, len);
    p += len;
  }
  return block;
}

const BYTE* VmNames::Restore(const BYTE* block) {
  if (!block) return nullptr;
  ULONG n = DT_Read32(block);
  if (!m_pStore && !SetStore(new NStringChar(1, 0))) return nullptr;
  // Emptying the list before growing it makes every slot start out new. The loop below depends on
  // that, because it skips empty names and would otherwise leave an old text standing in their
  // place.
  if (!Resize(0) || !Resize(n)) return nullptr;
  const char* p = reinterpret_cast<const char*>(block + 4);
  for (ULONG k = 0; k < n; ++k) {
    if (*p) SetAt(k, p);
    // Steps over the terminator too, so an empty name advances by one byte. After the last name p
    // is the first byte behind the block, which is the return value.
    p += std::strlen(p) + 1;
  }
  return reinterpret_cast<const BYTE*>(p);
}

// Walks the block without building anything and returns its length, or 0 when a terminator is not
// found within the available bytes. Restore has no size argument, so a caller that must check a
// block has to do it here first.
size_t VmNames::ArchiveBlockSize(const BYTE* data, size_t available) {
  if (!data || available < 4) return 0;
  ULONG n = DT_Read32(data);
  size_t pos = 4;
  for (ULONG k = 0; k < n; ++k) {
    const void* nul = pos < available ? std::memchr(data + pos, 0, available - pos) : nullptr;
    if (!nul) return 0;
    pos = static_cast<size_t>(static_cast<const BYTE*>(nul) - data) + 1;
  }
  return pos;
}

// ------------------------------------------------------------------ access

ULONG VmNames::Size() const { return m_pStore ? m_pStore->GetHighMark(0) : 0; }

bool VmNames::Resize(ULONG n) {
  if (!m_pStore && !SetStore(new NStringChar(1, 0))) return false;
  const ULONG marks[1] = {n};
  // Success needs both the store's consent and the size actually reached, since callers write to
  // the new positions right afterwards.
  return m_pStore->SetHighMarks(marks) && Size() == n;
}

// Turns a caller's number into a 0-based position: with base 1 and three names, 1 to 3 become 0 to
// 2. The comparison with the base comes first because the unsigned subtraction would wrap. On
// failure pos is left unset.
bool VmNames::Position(ULONG number, ULONG& pos) const {
  if (number < m_ulBase || number - m_ulBase >= Size()) return false;
  pos = number - m_ulBase;
  return true;
}

char* VmNames::Ref(ULONG number) {
  ULONG pos;
  return Position(number, pos) ? RefAt(pos) : nullptr;
}

bool VmNames::Set(ULONG number, const char* text) {
  ULONG pos;
  return Position(number, pos) && SetAt(pos, text);
}

// The list's own loops address names by position: with a base index near
// the top of the unsigned range, base + position would wrap around.
char* VmNames::RefAt(ULONG pos) {
  if (pos >= Size()) return nullptr;
  char** slots = Slots();
  // An empty slot is given a real empty string first, so callers get a pointer they can read
  // without a null test. The table is fetched again because the write goes through the store.
  // Callers may shorten the text in place but must use SetAt to lengthen it.
  if (!slots[pos]) {
    const ULONG index[1] = {pos};
    m_pStore->SetAt("", index, 1);
    slots = Slots();
  }
  return slots[pos];
}

bool VmNames::SetAt(ULONG pos, const char* text) {
  if (pos >= Size()) return false;
  const ULONG index[1] = {pos};
  return m_pStore->SetAt(text, index, 1);
}

bool VmNames::Add(const char* text) {
  ULONG n = Size();
  return Resize(n + 1) && SetAt(n, text);
}

bool VmNames::Add(VmName* name) { return name && Add(name->Text()); }
bool VmNames::AddCopy(VmName* name) { return Add(name); }

char* VmNames::CharAt(ULONG number, ULONG i) {
  char* t = Ref(number);
  // An offset equal to the length is accepted and gives the terminator.
  if (!t || i > std::strlen(t)) return nullptr;
  return t + i;
}

ULONG VmNames::NameLength(ULONG number) {
  ULONG pos;
  if (!Position(number, pos)) return 0;
  // Reads the slot directly instead of through Ref, so asking for a length does not create a
  // string in an empty slot.
  const char* t = Slots()[pos];
  return t ? static_cast<ULONG>(std::strlen(t)) : 0;
}

bool VmNames::NameTruncate(ULONG number, ULONG maxLength) {
  char* t = Ref(number);
  if (!t) return false;
  if (std::strlen(t) > maxLength) t[maxLength] = '\0';
  return true;
}

// ---------------------------------------------------------------- copying

bool VmNames::Copy(const VmNames& other) { return Copy(other, other.Size()); }

bool VmNames::Copy(const VmNames& other, ULONG count) {
  // Copying a list onto itself can only shorten it; a larger count is cut to the current size.
  if (&other == this) return Resize(std::min(count, Size()));
  count = std::min(count, other.Size());
  if (!Resize(count)) return false;
  char** src = other.Slots();
  for (ULONG k = 0; k < count; ++k)
    if (!SetAt(k, src[k])) return false;
  return true;
}

bool VmNames::Copy(const char* buffer, ULONG count, ULONG stride) {
  if (!buffer) return false;
  // Grows the list when needed but never shrinks it: names beyond count keep their text.
  if (Size() < count && !Resize(count)) return false;
  const char* p = buffer;
  for (ULONG k = 0; k < count; ++k) {
    // A nonzero stride means fixed-width fields: with stride 8 the names start at bytes 0, 8 and
    // 16, and strnlen lets a name fill its field without a terminator. Stride 0 means terminated
    // strings packed one after another.
    if (stride) {
      std::string name(p, strnlen(p, stride));
      if (!SetAt(k, name.c_str())) return false;
      p += stride;
    } else {
      if (!SetAt(k, p)) return false;
      p += std::strlen(p) + 1;
    }
  }
  return true;
}

bool VmNames::Append(const VmNames& other) { return Append(other, other.Size()); }

bool VmNames::Append(const VmNames& other, ULONG count) {
  count = std::min(count, other.Size());
  std::vector<std::string> texts;  // other may be this list
  for (ULONG k = 0; k < count; ++k) texts.emplace_back(other.Slots()[k] ? other.Slots()[k] : "");
  ULONG n = Size();
  if (!Resize(n + count)) return false;
  for (ULONG k = 0; k < count; ++k)
    if (!SetAt(n + k, texts[k].c_str())) return false;
  return true;
}

bool VmNames::MergeCopy(VmNames* other) { return other && Append(*other); }

bool VmNames::CopyCharTruncated(const VmNames& source, ULONG maxLength, char mark) {
  return CopyCharTruncated(source, source.Size(), maxLength, mark);
}

bool VmNames::CopyCharTruncated(const VmNames& source, ULONG count, ULONG maxLength, char mark) {
  if (maxLength == 0) return false;
  count = std::min(count, source.Size());
  std::vector<std::string> texts;
  for (ULONG k = 0; k < count; ++k) {
    std::string t = source.Slots()[k] ? source.Slots()[k] : "";
    // maxLength includes the terminator. With maxLength 5, "abcdefg" is cut to "abcd" and the mark
    // then replaces the last character, giving "abc" plus the mark. A name of exactly four
    // characters is marked as well; shorter ones stay unchanged.
    if (t.size() > maxLength - 1) t.resize(maxLength - 1);
    if (t.size() + 1 >= maxLength && !t.empty()) t.back() = mark;
    texts.push_back(t);
  }
  // All texts were gathered before this Resize, so the source may be this same list.
  if (!Resize(count)) return false;
  for (ULONG k = 0; k < count; ++k)
    if (!SetAt(k, texts[k].c_str())) return false;
  return true;
}

bool VmNames::CopyRange(VmNames* source, ULONG sourceNumber, ULONG destinationNumber, ULONG count) {
  if (!source || sourceNumber < source->m_ulBase || destinationNumber < m_ulBase) return false;
  // Counted in 64 bits: a count near the top of the range must not wrap
  // around and pass the checks.
  unsigned long long from = sourceNumber - source->m_ulBase;
  if (from + count > source->Size()) return false;
  unsigned long long to = destinationNumber - m_ulBase;
  if (to + count > 0xFFFFFFFFull) return false;
  // The texts are collected before anything is written, because source may be this list and the
  // two ranges may overlap. Both range checks are already done, so a rejected call changes
  // nothing.
  std::vector<std::string> texts;
  for (ULONG k = 0; k < count; ++k) {
    const char* t = source->RefAt(static_cast<ULONG>(from + k));
    texts.emplace_back(t ? t : "");
  }
  if (to + count > Size() && !Resize(static_cast<ULONG>(to + count))) return false;
  for (ULONG k = 0; k < count; ++k)
    if (!SetAt(static_cast<ULONG>(to + k), texts[k].c_str())) return false;
  return true;
}

// Both positions are 0-based and ignore the base index. Take a string source of three elements,
// sourcePosition 1 and count 5: two are available, the list grows to hold two, both are copied,
// and the third step finds no text. The result is then false, though the two names stay stored.
bool VmNames::Transfer(NArray* source, ULONG sourcePosition, ULONG destinationPosition, ULONG count) {
  if (!source || source->GetNumDims() != 1) return false;
  // Grow only by what the source can give: the copy ends at its first
  // element without text anyway, and a count near the top of the range must
  // neither wrap around nor make the list grow by billions of empty names.
  ULONG available = source->GetHighMark(0) > sourcePosition ? source->GetHighMark(0) - sourcePosition : 0;
  unsigned long long end = static_cast<unsigned long long>(destinationPosition) + std::min(count, available);
  if (end > 0xFFFFFFFFull) return false;
  if (end > Size() && !Resize(static_cast<ULONG>(end))) return false;
  std::vector<char> buffer(4096);
  for (ULONG k = 0; k < count; ++k) {
    const char* t = ElementText(source, sourcePosition + k, buffer.data(), 4096);
    if (!t) return false;  // an element without text ends the copy
    if (!SetAt(destinationPosition + k, t)) return false;
  }
  return true;
}

// --------------------------------------------------------- list surgery

bool VmNames::Delete(ULONG number, ULONG count) {
  ULONG pos;
  if (!Position(number, pos) || count == 0) return false;
  ULONG n = Size();
  count = std::min(count, n - pos);
  char** slots = Slots();
  for (ULONG k = pos; k < pos + count; ++k) {
    // The strings are freed here and their slots set to null, so the rotation and the following
    // Resize handle no pointer to freed text.
    TagRef::TagRefFree(slots[k]);
    slots[k] = nullptr;
  }
  // Deleting two names at position 1 of A B C D leaves A, two empty slots and D; the rotation
  // makes that A D and two empty slots, which Resize then cuts off. Only pointers move, not text.
  std::rotate(slots + pos, slots + pos + count, slots + n);  // freed slots to the end
  return Resize(n - count);
}

bool VmNames::InsertTexts(ULONG pos, const char* const* texts, ULONG count) {
  ULONG n = Size();
  // A position beyond the end means append.
  if (pos > n) pos = n;
  if (!Resize(n + count)) return false;
  char** slots = Slots();
  // Inserting two names at position 1 of A B C first gives A B C and two empty slots, then A, two
  // empty slots, B C. The loop fills the gap.
  std::rotate(slots + pos, slots + n, slots + n + count);  // the new empty slots to pos
  for (ULONG k = 0; k < count; ++k)
    if (!SetAt(pos + k, texts[k])) return false;
  return true;
}

bool VmNames::Insert(const VmNames& other, ULONG number) {
  // The names are copied first because other may be this list, whose slots are moved by the
  // insertion.
  std::vector<std::string> texts;
  for (ULONG k = 0; k < other.Size(); ++k) texts.emplace_back(other.Slots()[k] ? other.Slots()[k] : "");
  std::vector<const char*> ptrs;
  for (const std::string& t : texts) ptrs.push_back(t.c_str());
  // A number at or below the base inserts at the front.
  ULONG pos = number > m_ulBase ? number - m_ulBase : 0;
  return InsertTexts(pos, ptrs.data(), static_cast<ULONG>(ptrs.size()));
}

bool VmNames::Insert(VmName& name, ULONG number) {
  // The text is copied before the insertion because name may be linked to a position in this list,
  // and that position can hold another name once the slots have moved.
  std::string t = name.Text() ? name.Text() : "";
  const char* p = t.c_str();
  ULONG pos = number > m_ulBase ? number - m_ulBase : 0;
  return InsertTexts(pos, &p, 1);
}

// For the last number this gives the position just past the end, so the names are appended.
bool VmNames::InsertAfter(const VmNames& other, ULONG number) { return Insert(other, number + 1); }

bool VmNames::InsertWithin(const char* text, ULONG number, ULONG offset) {
  ULONG pos;
  if (!Position(number, pos)) return false;
  if (!text) return true;
  // The new text is built in a separate string, since the stored one has no room to grow. An
  // offset equal to the length appends; a larger one fails.
  std::string name = Ref(number);
  if (offset > name.size()) return false;
  name.insert(offset, text);
  return Set(number, name.c_str());
}

bool VmNames::Find(const char* text, ULONG& number, bool caseSensitive) {
  number = m_ulBase;
  return FindNext(text, number, caseSensitive);
}

// The search includes number itself, so to continue after a hit the caller must pass the found
// number plus one. Without a hit number becomes the base plus the size, one past the last name. A
// null text never matches, while an empty text matches an empty slot.
bool VmNames::FindNext(const char* text, ULONG& number, bool caseSensitive) {
  ULONG n = Size();
  ULONG start = number < m_ulBase ? 0 : number - m_ulBase;
  std::string key = caseSensitive ? std::string(text ? text : "") : Lower(text);
  char** slots = Slots();
  for (ULONG k = start; text && k < n; ++k) {
    const char* t = slots[k] ? slots[k] : "";
    if (caseSensitive ? key == t : key == Lower(t)) {
      number = m_ulBase + k;
      return true;
    }
  }
  number = m_ulBase + n;
  return false;
}

VmName* VmNames::GenCopy(ULONG number) {
  const char* t = Ref(number);
  return t ? new VmName(t) : nullptr;
}

// The new name is tied to a position, not to a text: after a sort, insertion or deletion it shows
// whatever name stands there. With weak set it holds no reference, so the list must outlive it.
VmName* VmNames::GenLinked(ULONG number, bool weak) {
  ULONG pos;
  if (!Position(number, pos)) return nullptr;
  return new VmName(this, pos, weak);
}

// Keys must have one entry per name and is altered: the chosen entry becomes the largest value, so
// repeated calls go through the names in ascending key order. Keys 5, 2, 9 give positions 1, 0, 2;
// equal keys go by position. The end is not signalled, so the caller must stop after Size() calls.
const char* VmNames::NextLowest(ULONG* keys) {
  ULONG n = Size();
  if (!keys || n == 0) return nullptr;
  ULONG best = 0;
  for (ULONG k = 1; k < n; ++k)
    if (keys[k] < keys[best]) best = k;
  keys[best] = 0xFFFFFFFFu;
  return RefAt(best);
}

const char* VmNames::RefUnmaskedName(ULONG number, DataBitmap* mask) {
  ULONG pos;
  if (!mask || !Position(number, pos)) return nullptr;
  // Names and bits are matched by position, each counted from its own base, so the two base
  // indexes may differ. A name is returned only where its bit exists and is set.
  ULONG bit = mask->GetBaseIndex() + pos;
  if (!mask->IsBit(bit) || !mask->TestBit(bit)) return nullptr;
  return Ref(number);
}

void VmNames::AddTabTags() {
  for (ULONG k = 0, n = Size(); k < n; ++k) {
    std::string t = RefAt(k);
    // The tag is a tab followed by the name's current number, which stays with the text if the
    // names are reordered later.
    t += "\t" + std::to_string(m_ulBase + k);
    SetAt(k, t.c_str());
  }
}

void VmNames::RemoveTabTags() {
  // Cuts at the last tab only, so a tab that was already in a name before AddTabTags survives. An
  // untagged name containing a tab loses what follows its last one.
  for (ULONG k = 0, n = Size(); k < n; ++k)
    if (char* t = RefAt(k))
      if (char* tab = std::strrchr(t, '\t')) *tab = '\0';
}

bool VmNames::SetNumberRange(ULONG fromNumber, ULONG toNumber, const char* prefix, const char* suffix) {
  if (fromNumber < m_ulBase || fromNumber > toNumber) return false;
  if (toNumber - m_ulBase + 1 > Size() && !Resize(toNumber - m_ulBase + 1)) return false;
  for (ULONG number = fromNumber; number <= toNumber; ++number) {
    std::string t = std::string(prefix ? prefix : "") + std::to_string(number) + (suffix ? suffix : "");
    if (!Set(number, t.c_str())) return false;
    // Needed when toNumber is the largest unsigned value: the increment would wrap to 0 and the
    // loop condition would stay true.
    if (number == toNumber) break;
  }
  return true;
}

void VmNames::SetSerialNames(const char* prefix, ULONG digits, ULONG start) {
  // The width is a minimum: prefix "S", digits 3 and start 8 give S008, S009, S010, and larger
  // numbers are not cut. The limit of 64 keeps the formatted number within the text buffer.
  int width = static_cast<int>(std::min<ULONG>(digits ? digits : 1, 64));
  for (ULONG k = 0, n = Size(); k < n; ++k) {
    char text[128];
    std::snprintf(text, sizeof text, "%.*u", width, start + k);
    std::string t = std::string(prefix ? prefix : "") + text;
    SetAt(k, t.c_str());
  }
}

void VmNames::TrimTrailingZeros() {
  for (ULONG k = 0, n = Size(); k < n; ++k) {
    char* t = RefAt(k);
    char* dot = t ? std::strrchr(t, '.') : nullptr;
    if (!dot) continue;
    // Only zeros behind the last dot are removed, then the dot if nothing is left after it:
    // "1.500" becomes "1.5" and "2.000" becomes "2". A name without a dot, such as "100", is left
    // alone.
    size_t len = std::strlen(t);
    while (len > static_cast<size_t>(dot - t) + 1 && t[len - 1] == '0') t[--len] = '\0';
    if (t[len - 1] == '.') t[len - 1] = '\0';
  }
}

bool VmNames::Slide(ULONG fromNumber, ULONG toNumber, int offset) {
  if (offset == 0) return true;
  ULONG f, l;
  if (fromNumber > toNumber || !Position(fromNumber, f) || !Position(toNumber, l)) return false;
  // lo and hi enclose the moved block and the names it passes over. They are computed in 64 bits
  // so that a negative result shows as such, and a move reaching outside the list is refused.
  long long lo = offset > 0 ? f : static_cast<long long>(f) + offset;
  long long hi = offset > 0 ? static_cast<long long>(l) + offset : l;
  if (lo < 0 || hi >= static_cast<long long>(Size())) return false;
  char** slots = Slots();
  // Sliding positions 1 to 2 of A B C D E by 2 gives lo 1, hi 4 and split 2, so B C D E is rotated
  // to D E B C. For a negative offset the split is the number of names passed over, and these end
  // up behind the block.
  size_t split = offset > 0 ? (l - f + 1) : static_cast<size_t>(-static_cast<long long>(offset));
  std::rotate(slots + lo, slots + lo + split, slots + hi + 1);
  return true;
}

// The first differing characters with different ranks decide. Characters with equal ranks are
// passed over, so two different texts can compare as equal. If one text ends first it is the
// lower: "ab" comes before "abc". Null counts as empty.
int VmNames::CompareNames(const char* a, const char* b) {
  a = a ? a : "";
  b = b ? b : "";
  for (; *a && *b; ++a, ++b) {
    if (*a != *b) {
      int ra = AlphaNumericExpansion(*a), rb = AlphaNumericExpansion(*b);
      if (ra != rb) return ra < rb ? -1 : 1;
    }
  }
  if (*a) return 1;
  if (*b) return -1;
  return 0;
}

void VmNames::SortNames(int sortType) {
  char** slots = Slots();
  ULONG n = Size();
  if (!slots || n < 2) return;
  // Only sortType 1 sorts downwards; other values sort upwards. Names that compare equal keep
  // their order in both directions, and the sort moves pointers, not text.
  bool descending = sortType == 1;
  // A stable sort gives the same order as swapping adjacent names that
  // compare out of order.
  std::stable_sort(slots, slots + n, [descending](const char* x, const char* y) {
    int c = CompareNames(x, y);
    return descending ? c > 0 : c < 0;
  });
}

VmNames* VmNames::Split(ULONG number) {
  ULONG pos;
  if (!Position(number, pos)) return nullptr;
  ULONG n = Size();
  VmNames* tail = new VmNames(0, m_ulBase);
  // The caller receives the tail with a reference already added and must release it. With base 1
  // and five names, Split(3) leaves two names here and returns three, numbered from 1 again.
  tail->AddRef();
  for (ULONG k = pos; k < n; ++k) tail->Add(Slots()[k]);
  Resize(pos);
  return tail;
}

bool VmNames::Swap(ULONG numberA, ULONG numberB) {
  ULONG a, b;
  if (!Position(numberA, a) || !Position(numberB, b)) return false;
  // Exchanges the pointers only, so a text pointer obtained earlier stays with its text, now under
  // the other number.
  std::swap(Slots()[a], Slots()[b]);
  return true;
}

bool VmNames::WriteNamesToFile(const char* path, ULONG maxCount) {
  FILE* f = path ? std::fopen(path, "wt") : nullptr;
  if (!f) return false;
  ULONG n = Size();
  // A maxCount of 0 means all names, as in Report; the header line still gives the full size.
  ULONG count = (maxCount && maxCount < n) ? maxCount : n;
  std::fprintf(f, "# names:%u \t", n);
  std::fprintf(f, "\twriting %i names\n", static_cast<int>(count));
  for (ULONG k = 0; k < count; ++k)
    std::fprintf(f, "%i:\t%s\n", static_cast<int>(m_ulBase + k), Slots()[k] ? Slots()[k] : "");
  std::fclose(f);
  return true;
}

void VmNames::Report(const char* title, ULONG maxCount) {
  ULONG n = Size();
  ULONG count = (maxCount && maxCount < n) ? maxCount : n;
  char line[1100];
  std::snprintf(line, sizeof line, "%s Total names:%u BI:%i ...writing %i names", title ? title : "", n,
                static_cast<int>(m_ulBase), static_cast<int>(count));
  err_PostMessage(line);
  for (ULONG k = 0; k < count; ++k) {
    std::snprintf(line, sizeof line, "Index:%i\t%s", static_cast<int>(m_ulBase + k), Slots()[k] ? Slots()[k] : "");
    err_PostMessage(line);
  }
}

// ------------------------------------------------------------------ VmName

void VmName::DropList() {
  // Only a held reference is released; a weak link is simply forgotten.
  if (m_pList && m_bHoldsList) m_pList->Release();
  m_pList = nullptr;
  m_bHoldsList = false;
  m_ulPosition = 0;
}

void VmName::MakePrivate(const char* text, ULONG base) {
  VmNames* list = new VmNames(1, base);
  list->AddRef();
  // The text is stored in the new list before the old one is dropped, since text may point into
  // the old list and could vanish with it.
  if (text) list->SetAt(0, text);
  DropList();
  m_pList = list;
  m_bHoldsList = true;
  m_ulPosition = 0;
}

VmName::VmName() : DataType(vtVmName) { MakePrivate(nullptr, 0); }

VmName::VmName(const char* text) : DataType(vtVmName) { MakePrivate(text, 0); }

VmName::VmName(VmName* other) : DataType(vtVmName) { MakePrivate(other ? other->Text() : nullptr, 0); }

VmName::VmName(const BYTE*, const BYTE* data) : VmName() {
  if (data) Restore(data);
}

VmName::VmName(VmNames* list, ULONG position, bool weak)
    : DataType(vtVmName), m_pList(list), m_bHoldsList(list && !weak), m_ulPosition(position) {
  if (m_bHoldsList) list->AddRef();
}

VmName::VmName(NStringChar* source, ULONG position, ULONG base) : DataType(vtVmName) {
  // The list is built around source in sharing mode, so setting this name writes into source when
  // it qualifies as a store. The position is 0-based whatever the base.
  VmNames* list = new VmNames(source, base, true);
  list->AddRef();
  m_pList = list;
  m_bHoldsList = true;
  m_ulPosition = position;
}

VmName::~VmName() { DropList(); }

DataType* VmName::Instantiate(const BYTE* kindField, const BYTE* data) { return new VmName(kindField, data); }

// An empty name and a missing one both read as null, which is why the callers put an empty string
// in its place before using it.
const char* VmName::Text() const {
  if (!m_pList) return nullptr;
  const char* t = m_pList->RefAt(m_ulPosition);
  return (t && *t) ? t : nullptr;
}

ULONG VmName::Length() const {
  const char* t = Text();
  return t ? static_cast<ULONG>(std::strlen(t)) : 0;
}

ULONG VmName::SizeOf() const { return Text() ? Length() + 1 : 0; }

bool VmName::Set(const char* text) {
  if (!m_pList) MakePrivate(nullptr, 0);
  return m_pList->SetAt(m_ulPosition, text);
}

bool VmName::Set(const BYTE* bytes, ULONG length) {
  if (!bytes) return Set(static_cast<const char*>(nullptr));
  // The bytes need no terminator, but a zero byte among them ends the name, because the text is
  // passed on as a C string.
  std::string t(reinterpret_cast<const char*>(bytes), length);
  return Set(t.c_str());
}

NStringChar* VmName::SharedData(ULONG& position) const {
  position = m_ulPosition;
  return m_pList ? m_pList->SharedData() : nullptr;
}

bool VmName::Append(char c) {
  // The old text is copied first: Text() points into the very slot that Set replaces. The other
  // Append and MakeSerialName work the same way.
  std::string t = Text() ? Text() : "";
  t.push_back(c);
  return Set(t.c_str());
}

bool VmName::Append(const char* text) {
  std::string t = Text() ? Text() : "";
  t += text ? text : "";
  return Set(t.c_str());
}

bool VmName::Append(int value) { return Append(std::to_string(value).c_str()); }

bool VmName::MakeSerialName(ULONG n) {
  std::string t = Text() ? Text() : "";
  // Everything from the first semicolon on is replaced: "abc;3" with n 5 becomes "abc;5", and with
  // n 0 just "abc".
  size_t semi = t.find(';');
  if (semi != std::string::npos) t.resize(semi);
  if (n != 0) t += ";" + std::to_string(n);
  return Set(t.c_str());
}

bool VmName::isEqual(VmName* other) const {
  if (!other) return false;
  const char* a = Text();
  const char* b = other->Text();
  return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// Twelve bytes of header, the text and its terminator.
ULONG VmName::GetArchiveSize() { return Length() + 13; }

BYTE* VmName::Archive(ULONG& size) {
  size = GetArchiveSize();
  BYTE* block = static_cast<BYTE*>(i_malloc0(size, nullptr));
  if (!block) {
    size = 0;
    return nullptr;
  }
  ULONG len = Length();
  // The stored length includes the terminator, so an empty name is written as 1. The base index
  // and a zero field, which Restore does not read, follow. The terminator itself is not written:
  // it relies on i_malloc0 delivering zeroed memory.
  DT_Write32(block, len + 1);
  DT_Write32(block + 4, m_pList ? m_pList->GetBaseIndex() : 0);
  DT_Write32(block + 8, 0);
  if (len) std::memcpy(block + 12, Text(), len);
  return block;
}

const BYTE* VmName::Restore(const BYTE* block) {
  if (!block) return nullptr;
  ULONG n = DT_Read32(block);
  ULONG base = DT_Read32(block + 4);
  const char* text = reinterpret_cast<const char*>(block + 12);
  // A length of 1 is a terminator alone and gives an empty name. A length of 0 is treated like 1
  // when the end of the block is computed.
  MakePrivate(n > 1 ? text : nullptr, base);
  return block + 12 + (n ? n : 1);
}

size_t VmName::ArchiveBlockSize(const BYTE* data, size_t available) {
  if (!data || available < 13) return 0;
  ULONG n = DT_Read32(data);
  // Compared by subtraction, which cannot wrap because at least 13 bytes are known to be
  // available.
  if (n == 0 || n > available - 12) return 0;
  // The terminator must be the last counted byte and the first zero in the text. For "abc" the
  // length is 4, the zero must be at byte 15, and the result is 16.
  if (data[12 + n - 1] != 0 || std::memchr(data + 12, 0, n) != data + 12 + n - 1) return 0;
  return 12 + static_cast<size_t>(n);
}
