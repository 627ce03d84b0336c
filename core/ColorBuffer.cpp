// ColorBuffer: colour lists built from colour names or archives, with their
// list operations and archive.
#include "core/ColorBuffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/HeapLib.h"

namespace {

// Builds a list of colour values from text such as "/RED/BLUE" or from an archive block, and lets
// the list be edited and archived again. Two lengths matter throughout: m_ulCount is the number of
// elements the base buffer provides, and m_ulTotal is how many of them are in use, kept at or
// below the count. Add and Insert obtain space through MakeRoom before they write.
struct NamedColour {
  const char* name;
  ULONG colour;
};

// Searched in this order; no name begins with another one.
constexpr NamedColour kColours[] = {
    {"RED", ColorBuffer::Rgb(255, 0, 0)},          {"GREEN", ColorBuffer::Rgb(0, 255, 0)},
    {"BLUE", ColorBuffer::Rgb(0, 0, 255)},         {"YELLOW", ColorBuffer::Rgb(255, 255, 0)},
    {"CYAN", ColorBuffer::Rgb(0, 255, 255)},       {"MAGENTA", ColorBuffer::Rgb(255, 0, 255)},
    {"WHITE", ColorBuffer::Rgb(255, 255, 255)},    {"BLACK", ColorBuffer::Rgb(0, 0, 0)},
    {"GRAY", ColorBuffer::Rgb(192, 192, 192)},     {"DARKRED", ColorBuffer::Rgb(128, 0, 0)},
    {"DARKGREEN", ColorBuffer::Rgb(0, 128, 0)},    {"DARKBLUE", ColorBuffer::Rgb(0, 0, 128)},
    {"BROWN", ColorBuffer::Rgb(128, 128, 0)},      {"DARKCYAN", ColorBuffer::Rgb(0, 128, 128)},
    {"DARKMAGENTA", ColorBuffer::Rgb(128, 0, 128)}, {"DARKGRAY", ColorBuffer::Rgb(128, 128, 128)},
    {"ORANGE", ColorBuffer::Rgb(255, 192, 128)},
};

constexpr const char* kSrcAdd = "ColorBuffer::Add (unsigned long)";
constexpr const char* kSrcInsert = "ColorBuffer::Insert (unsigned long, unsigned long)";
constexpr const char* kSrcSet = "ColorBuffer::Set (unsigned long, unsigned long)";

}  // namespace

ColorBuffer::ColorBuffer() : Buffer<ULONG>() { SetVarType(vtColorBuffer); }

ColorBuffer::ColorBuffer(ULONG count, ULONG base, ULONG, ULONG grow)
    : Buffer<ULONG>(count, base, grow), m_ulSecond(grow) {
  SetVarType(vtColorBuffer);
}

ColorBuffer::ColorBuffer(const ColorBuffer& src)
    : Buffer<ULONG>(src), m_ulTotal(src.m_ulTotal), m_ulSecond(src.m_ulSecond) {
  SetVarType(vtColorBuffer);
  if (m_ulTotal > m_ulCount) m_ulTotal = m_ulCount;  // the array could not be copied
}

ColorBuffer::ColorBuffer(const char* text) : Buffer<ULONG>(1, 0, 1) {
  SetVarType(vtColorBuffer);
  if (text) ParseNames(text, std::strlen(text));
}

ColorBuffer::ColorBuffer(const char* text, size_t length) : Buffer<ULONG>(1, 0, 1) {
  SetVarType(vtColorBuffer);
  if (!text) return;
  ParseNames(text, length);
  // Names are tried first; only when they yield no colour are the same bytes taken as an archive.
  // All restored elements then count as used, whatever total the block recorded.
  if (m_ulTotal == 0 && Restore(reinterpret_cast<const BYTE*>(text), length)) m_ulTotal = m_ulCount;
}

ColorBuffer::ColorBuffer(const BYTE*, const BYTE* data) : Buffer<ULONG>() {
  SetVarType(vtColorBuffer);
  if (data) Restore(data);
}

DataType* ColorBuffer::Instantiate(const BYTE* kindField, const BYTE* data) {
  return new ColorBuffer(kindField, data);
}

void ColorBuffer::ParseNames(const char* text, size_t length) {
  if (length == 0 || text[0] != '/') return;
  size_t pos = 0;
  while (pos < length) {
    // Text after an unknown name is skipped up to the next slash, so "/RED/XX/BLUE" gives red and
    // blue.
    if (text[pos++] != '/') continue;
    for (const NamedColour& c : kColours) {
      size_t n = std::strlen(c.name);
      // The remaining length is compared first, because the text need not end in a NUL. Only the
      // start has to match: "/REDDISH" also gives red.
      if (length - pos >= n && std::memcmp(text + pos, c.name, n) == 0) {
        if (!Add(c.colour)) return;
        pos += n;
        break;
      }
    }
  }
}

// ----------------------------------------------------------------- archive

ULONG ColorBuffer::GetArchiveSize() {
  // Based on the element count, not the used total: 3 elements need 20 + 12 = 32 bytes. The 64-bit
  // sum cannot wrap, and an oversized result is capped.
  unsigned long long need = 20ull + 4ull * m_ulCount;
  return need > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(need);
}

BYTE* ColorBuffer::Archive(ULONG& size) {
  BYTE* block = NewArchiveBlock(size);
  if (!block) return nullptr;
  WriteBuffer(block, 20);
  DT_Write32(block + 12, m_ulTotal);
  DT_Write32(block + 16, m_ulSecond);
  return block;
}

const BYTE* ColorBuffer::Restore(const BYTE* block) {
  const BYTE* end = RestoreBuffer(block, 20);
  if (!end) return nullptr;
  // Limited to the elements actually restored, so a larger recorded total cannot reach past the
  // array.
  m_ulTotal = std::min(DT_Read32(block + 12), m_ulCount);
  m_ulSecond = DT_Read32(block + 16);
  return end;
}

size_t ColorBuffer::ArchiveBlockSize(const BYTE* data, size_t available) {
  if (!data || available < 20) return 0;
  ULONG count = DT_Read32(data);
  unsigned long long need = 20ull + 4ull * count;
  // A block with count 3 needs 32 bytes, so 31 available gives 0, as does a recorded total of 4.
  if (need > available || DT_Read32(data + 12) > count) return 0;
  return static_cast<size_t>(need);
}

// ------------------------------------------------------------------ colours

bool ColorBuffer::Resize(ULONG n) {
  bool grew = Buffer<ULONG>::Resize(n);
  // Shrinking below the used total drops the colours at the end.
  m_ulTotal = std::min(m_ulTotal, m_ulCount);
  return grew;
}

bool ColorBuffer::Copy(const ColorBuffer& src) {
  if (&src == this) return true;
  if (!Buffer<ULONG>::Copy(src)) return false;
  m_ulTotal = std::min(src.m_ulTotal, m_ulCount);
  m_ulSecond = src.m_ulSecond;
  return true;
}

void ColorBuffer::Initialize() {
  // Elements and allocation stay, so later additions overwrite the old colours from the start.
  m_ulTotal = 0;
  m_ulSecond = 0;
}

bool ColorBuffer::SetTotal(ULONG n) {
  // The count is compared as well, so a resize that ends at another size is a failure and the
  // total stays unchanged.
  if (n > m_ulCount && (!Buffer<ULONG>::Resize(n) || m_ulCount != n)) return false;
  if (n && !m_pArray && !Validate()) return false;
  m_ulTotal = n;
  return true;
}

ULONG ColorBuffer::operator[](ULONG i) const {
  ULONG total = std::min(m_ulTotal, m_ulCount);
  if (total == 0 || !m_pArray) return 0;
  // Indices wrap around the used colours: with 3 in use, index 4 gives element 1. The zero test
  // above also prevents a division by zero.
  return m_pArray[i % total];
}

bool ColorBuffer::MakeRoom() {
  if (m_ulTotal >= m_ulCount) {
    unsigned long long n = static_cast<unsigned long long>(m_ulCount) + m_ulGrow;
    // A growth step of 0 means a full list cannot grow. The sum is formed in 64 bits so that the
    // limit check sees its true value.
    if (m_ulGrow == 0 || n > kMaxCount || !Buffer<ULONG>::Resize(static_cast<ULONG>(n))) return false;
  }
  return m_pArray || Validate();
}

bool ColorBuffer::Add(ULONG colour) {
  if (!MakeRoom()) {
    Buffer_IndexError(kSrcAdd);
    return false;
  }
  m_pArray[m_ulTotal++] = colour;
  return true;
}

bool ColorBuffer::Insert(ULONG i, ULONG colour) {
  // An index equal to the total appends. A larger one is refused before MakeRoom can grow the
  // array.
  if (i > m_ulTotal || !MakeRoom()) {
    Buffer_IndexError(kSrcInsert);
    return false;
  }
  std::memmove(m_pArray + i + 1, m_pArray + i, 4 * static_cast<size_t>(m_ulTotal - i));
  m_pArray[i] = colour;
  ++m_ulTotal;
  return true;
}

void ColorBuffer::Delete(ULONG i) {
  if (i >= m_ulTotal || !m_pArray) return;
  ULONG gone = m_pArray[i];
  std::memmove(m_pArray + i, m_pArray + i + 1, 4 * static_cast<size_t>(m_ulTotal - i - 1));
  // The removed colour is parked just behind the used part: deleting index 0 of A, B, C leaves B,
  // C in use with A after them, and SetTotal(3) would bring it back as the last one.
  m_pArray[--m_ulTotal] = gone;
}

ULONG ColorBuffer::Set(ULONG i, ULONG colour) {
  if (i >= m_ulTotal || !m_pArray) {
    Buffer_IndexError(kSrcSet);
    // Zero may also be a legitimate former colour, so the result alone does not reveal a failure.
    return 0;
  }
  ULONG former = m_pArray[i];
  m_pArray[i] = colour;
  return former;
}
