// ChemStationHeader: the fixed header of a ChemStation file kept as a byte
// buffer record, its bounded big-endian fields and its texts.
#include "warehouse/formats/ChemStationHeader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/TagRefTypes.h"

namespace {

// Keeps a file header as raw bytes and reads or writes its fields in place. The file type, parsed
// from digits at the start of the buffer and cached in m_uFileType, has to be read or set before a
// field can be reached. The accessors go through Field, which hands out a pointer only when the
// requested bytes lie inside the header. Numbers are big-endian, while two-byte text is
// little-endian.
constexpr ULONG kFirstRead = 512;
// GetText writes two NULs after the text, so m_Text must hold at least 1022 + 2 = 1024 bytes.
constexpr ULONG kTextLimit = 1022;  // bytes a text getter copies at most

}  // namespace

ChemStationHeader::ChemStationHeader() : m_Text{}, m_uFileType(0) {
  m_uType = TAGREF_TYPE_CHEMSTATION_HEADER;
  InstallEntries<ChemStationHeader>();
  Resize(kOldBytes);
}

// A failed allocation leaves the record as it was. On success the buffer moves, so pointers from
// Field are stale afterwards, and bytes added by growing are not cleared here.
bool ChemStationHeader::Resize(ULONG bytes) {
  if (m_uLength == bytes && m_uCapacity == bytes) return true;
  auto* block = static_cast<BYTE*>(TagRefMalloc(bytes));
  if (block == nullptr) return false;
  if (m_pData != nullptr) std::memcpy(block, m_pData, std::min(m_uLength, bytes));
  TagRefFree(m_pData);
  m_pData = block;
  m_uCapacity = bytes;
  m_uLength = bytes;
  m_uAppendCount = 1;
  return true;
}

bool ChemStationHeader::Read(std::FILE* stream) {
  m_uFileType = 0;
  if (stream == nullptr || !Resize(kOldBytes) || std::fread(m_pData, 1, kFirstRead, stream) != kFirstRead) {
    return false;
  }
  // The size is asked for after the first 512 bytes are in, because the type digits lie among
  // them. Resize keeps those bytes, and the second read goes on behind them.
  const ULONG rest = HeaderBytes() - kFirstRead;
  if (!Resize(kFirstRead + rest)) return false;
  return std::fread(m_pData + kFirstRead, 1, rest, stream) == rest;
}

ULONG ChemStationHeader::GetFileType() {
  if (m_uFileType != 0 || m_pData == nullptr || m_uLength < 4) return m_uFileType;
  ULONG type = 0;
  // Parsing stops at the first byte that is not a digit: '8', '1', NUL gives 81. The length in
  // byte 0 is not consulted, and a result of 0 is parsed again on the next call.
  for (ULONG i = 1; i <= 3 && m_pData[i] >= '0' && m_pData[i] <= '9'; ++i) type = type * 10 + (m_pData[i] - '0');
  m_uFileType = type;
  return type;
}

bool ChemStationHeader::SetFileType(ULONG type) {
  if (type == 0 || type > 999) return false;
  if (!Resize(type >= 100 ? kNewBytes : kOldBytes)) return false;
  char digits[8];
  const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(type));
  // Clearing removes the digits of an earlier, longer type: writing 81 over 130 would otherwise
  // leave '8', '1', '0' and read back as 810.
  std::memset(m_pData, 0, 4);
  m_pData[0] = static_cast<BYTE>(n);
  std::memcpy(m_pData + 1, digits, static_cast<size_t>(n));
  m_uFileType = type;
  return true;
}

BYTE* ChemStationHeader::Field(ULONG offset, ULONG width) {
  VM_ASSERT(m_uLength <= m_uCapacity);
  if (GetFileType() == 0 || m_pData == nullptr) return nullptr;
  // The 64-bit sum keeps an offset near 0xFFFFFFFF from wrapping round to a small end that would
  // pass.
  const ULONGLONG end = static_cast<ULONGLONG>(offset) + width;
  return end <= HeaderBytes() && end <= m_uLength ? m_pData + offset : nullptr;
}

double ChemStationHeader::GetDouble(ULONG offset) {
  const BYTE* p = Field(offset, 8);
  return p != nullptr ? std::bit_cast<double>(bigendian::Load64(p)) : 0.0;
}

float ChemStationHeader::GetFloat(ULONG offset) {
  const BYTE* p = Field(offset, 4);
  return p != nullptr ? std::bit_cast<float>(bigendian::Load32(p)) : 0.0f;
}

LONG ChemStationHeader::GetInt(ULONG offset) {
  const BYTE* p = Field(offset, 4);
  return p != nullptr ? static_cast<LONG>(bigendian::Load32(p)) : 0;
}

bool ChemStationHeader::SetDouble(ULONG offset, double value) {
  BYTE* p = Field(offset, 8);
  if (p != nullptr) bigendian::Store64(p, std::bit_cast<ULONGLONG>(value));
  return p != nullptr;
}

bool ChemStationHeader::SetFloat(ULONG offset, float value) {
  BYTE* p = Field(offset, 4);
  if (p != nullptr) bigendian::Store32(p, std::bit_cast<ULONG>(value));
  return p != nullptr;
}

bool ChemStationHeader::SetInt(ULONG offset, LONG value) {
  BYTE* p = Field(offset, 4);
  if (p != nullptr) bigendian::Store32(p, static_cast<ULONG>(value));
  return p != nullptr;
}

bool ChemStationHeader::SetByte(ULONG offset, BYTE value) {
  BYTE* p = Field(offset, 1);
  if (p != nullptr) *p = value;
  return p != nullptr;
}

const char* ChemStationHeader::GetText(ULONG offset, ULONG* bytes) {
  if (bytes != nullptr) *bytes = 0;
  const bool wide = IsNewFormat();
  if (wide && offset < kFirstNewText) return nullptr;
  const BYTE* p = Field(offset, 1);
  if (p == nullptr) return nullptr;
  // As much of the text as the header holds, at most 1022 bytes.
  const ULONG wanted = static_cast<ULONG>(*p) * (wide ? 2 : 1);
  // This cannot wrap, as Field has just shown that the byte at offset lies inside both limits.
  const ULONG held = std::min(HeaderBytes(), m_uLength) - offset - 1;
  const ULONG n = std::min({wanted, held, kTextLimit});
  std::memcpy(m_Text, p + 1, n);
  m_Text[n] = '\0';
  m_Text[n + 1] = '\0';
  if (bytes != nullptr) *bytes = n;
  // The result points into m_Text, so the next GetText or GetWideText call can overwrite it.
  return m_Text;
}

const char16_t* ChemStationHeader::GetWideText(ULONG offset, ULONG* chars) {
  if (chars != nullptr) *chars = 0;
  if (!IsNewFormat()) return nullptr;
  ULONG bytes = 0;
  if (GetText(offset, &bytes) == nullptr) return nullptr;
  // Characters are read whole: an odd last byte is left out.
  const ULONG count = bytes / 2;
  // With 7 bytes the count is 3, and the NUL pair goes to bytes 6 and 7, over the odd byte.
  m_Text[2 * count] = '\0';
  m_Text[2 * count + 1] = '\0';
  if (chars != nullptr) *chars = count;
  // The area holds little-endian characters; on this little-endian host they
  // are the characters themselves.
  static_assert(std::endian::native == std::endian::little);
  return reinterpret_cast<const char16_t*>(m_Text);
}

bool ChemStationHeader::SetText(ULONG offset, const char* text, ULONG maximum) {
  if (text == nullptr) text = "";
  if (maximum == 0 || maximum > 256 || (IsNewFormat() && offset < kFirstNewText)) return false;
  const ULONG count = static_cast<ULONG>(std::min<size_t>(std::strlen(text) + 1, maximum));
  BYTE* p = Field(offset, count + 1);
  if (p == nullptr) return false;
  // maximum includes the NUL, and its limit of 256 keeps this length within one byte: "ABC" gives
  // count 4 and length 3.
  p[0] = static_cast<BYTE>(count - 1);
  std::memset(p + 1, 0, count);
  std::memcpy(p + 1, text, std::min<size_t>(std::strlen(text), count));
  return true;
}

bool ChemStationHeader::SetWideText(ULONG offset, const char16_t* text, ULONG maximum, ULONG room) {
  if (text == nullptr) text = u"";
  if (maximum == 0 || maximum > 256 || offset < kFirstNewText) return false;
  size_t length = 0;
  while (text[length] != 0) ++length;
  const ULONG count = static_cast<ULONG>(std::min<size_t>(length + 1, maximum));
  // The length byte counts the characters; the NUL after them is left out
  // when they fill the field.
  const ULONG units = std::min(count, std::max<ULONG>(room, count - 1));
  // For "ABC" with a maximum of 10, count is 4: a room of 3 gives 3 units and 7 bytes, a room of 4
  // or more gives 4 units and 9 bytes. room decides on the last unit alone; a long text is
  // shortened by maximum.
  BYTE* p = Field(offset, 1 + 2 * units);
  if (p == nullptr) return false;
  p[0] = static_cast<BYTE>(count - 1);
  for (ULONG i = 0; i < units; ++i) {
    const char16_t c = i < length ? text[i] : 0;
    p[1 + 2 * i] = static_cast<BYTE>(c);
    p[2 + 2 * i] = static_cast<BYTE>(c >> 8);
  }
  return true;
}

bool ChemStationHeader::FinalizeReadEntry(TagRef* self) {
  auto* h = static_cast<ChemStationHeader*>(self);
  // The buffer may hold another header after a read, so the cached type is dropped and parsed
  // again on demand.
  h->m_uFileType = 0;
  return BaseFinalizeRead(self);
}
