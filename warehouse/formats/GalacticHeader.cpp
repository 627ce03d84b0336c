// GalacticHeader: the SPC main header and log block kept in the warehouse,
// its field accessors, the log it grows on each save and its stored part.
#include "warehouse/formats/GalacticHeader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/LittleEndian.h"
#include "foundation/StreamProxy.h"
#include "foundation/TagRefTypes.h"

namespace {

constexpr ULONG kVersion = 8;
constexpr ULONG kResolutionAt = 36;
constexpr ULONG kResolutionBytes = 9;
constexpr ULONG kPeakPointAt = 54;
constexpr ULONG kCommentAt = 88;
constexpr ULONG kCommentBytes = 160;  // comment and axis labels
constexpr ULONG kLogOffsetAt = 248;
constexpr ULONG kWPlanesAt = 316;
constexpr ULONG kWIncrementAt = 320;
constexpr ULONG kMemoryStep = 4096;

// The field is cleared first, so a shorter text leaves no tail of the former one, and text must
// not point into the field. One byte is held back for the closing zero: a field of 9 bytes takes
// at most 8 characters.
void CopyText(BYTE* field, ULONG bytes, const char* text) {
  std::memset(field, 0, bytes);
  if (text == nullptr) return;
  const size_t n = std::min<size_t>(std::strlen(text), bytes - 1);
  std::memcpy(field, text, n);
}

}  // namespace

GalacticHeader::GalacticHeader() : m_bHeader{}, m_Log{} {
  m_uType = TAGREF_TYPE_SPC_HEADER;
  m_uVersion = kVersion;
  InstallEntries<GalacticHeader>();
}

void GalacticHeader::SetHeader(const GalacticHeader& other) { SetHeaderBytes(other.m_bHeader); }

// A null source or the record's own bytes change nothing. Any other source must have 512 readable
// bytes that do not overlap the header. The log slot is not touched.
void GalacticHeader::SetHeaderBytes(const BYTE* bytes) {
  if (bytes != nullptr && bytes != m_bHeader) std::memcpy(m_bHeader, bytes, kHeaderBytes);
}

ULONG GalacticHeader::GetPointCount() const { return le_Load32(m_bHeader + 4); }
void GalacticHeader::SetPointCount(ULONG count) { le_Store32(m_bHeader + 4, count); }
double GalacticHeader::GetFirstX() const { return std::bit_cast<double>(le_Load64(m_bHeader + 8)); }
double GalacticHeader::GetLastX() const { return std::bit_cast<double>(le_Load64(m_bHeader + 16)); }

void GalacticHeader::SetXRange(double first, double last) {
  le_Store64(m_bHeader + 8, std::bit_cast<ULONGLONG>(first));
  le_Store64(m_bHeader + 16, std::bit_cast<ULONGLONG>(last));
}

ULONG GalacticHeader::GetSubfileCount() const { return le_Load32(m_bHeader + 24); }
void GalacticHeader::SetSubfileCount(ULONG count) { le_Store32(m_bHeader + 24, count); }

void GalacticHeader::SetPeakPoint(USHORT point) {
  m_bHeader[kPeakPointAt] = static_cast<BYTE>(point);
  m_bHeader[kPeakPointAt + 1] = static_cast<BYTE>(point >> 8);
}

ULONG GalacticHeader::GetLogOffset() const { return le_Load32(m_bHeader + kLogOffsetAt); }
void GalacticHeader::SetLogOffset(ULONG offset) { le_Store32(m_bHeader + kLogOffsetAt, offset); }
ULONG GalacticHeader::GetWPlaneCount() const { return le_Load32(m_bHeader + kWPlanesAt); }
void GalacticHeader::SetWPlaneCount(ULONG count) { le_Store32(m_bHeader + kWPlanesAt, count); }
float GalacticHeader::GetWIncrement() const { return std::bit_cast<float>(le_Load32(m_bHeader + kWIncrementAt)); }

void GalacticHeader::SetWIncrement(float increment) {
  le_Store32(m_bHeader + kWIncrementAt, std::bit_cast<ULONG>(increment));
}

ULONG GalacticHeader::GetDate() const { return le_Load32(m_bHeader + 32); }

void GalacticHeader::SetDateBits(ULONG shift, ULONG width, ULONG value) {
  // The width must stay below 32 for the shift to be defined. For the month (shift 16, width 4)
  // the mask is 0xF0000: a value of 12 sets 0xC0000, and 17 is cut to 1.
  const ULONG mask = ((1u << width) - 1) << shift;
  le_Store32(m_bHeader + 32, (GetDate() & ~mask) | ((value << shift) & mask));
}

void GalacticHeader::SetResolution(const char* text) { CopyText(m_bHeader + kResolutionAt, kResolutionBytes, text); }
void GalacticHeader::SetComment(const char* text) { CopyText(m_bHeader + kCommentAt, kCommentBytes, text); }

// ---- log block ----------------------------------------------------------------------

bool GalacticHeader::AttachLog(NVectorChar* log) {
  // On failure the block is disposed of here, so a caller that gets false must not use or delete
  // it.
  if (!m_Log.Attach(log)) {
    log->DeleteIfUntagged();
    return false;
  }
  return true;
}

// The new block is filled before the slot changes, so the bytes may come from the log now held. A
// null pointer is accepted with size 0, which gives an empty log.
bool GalacticHeader::SetLogFromMemory(const BYTE* bytes, ULONG size) {
  if (bytes == nullptr && size > 0) return false;
  auto* log = new NVectorChar(1, size);
  if (log == nullptr) return false;
  if (log->GetHighMark(0) != size) {
    log->DeleteIfUntagged();
    return false;
  }
  if (size > 0) std::memcpy(log->GetData(), bytes, size);
  if (!AttachLog(log)) return false;
  // Any value but 0 tells the child entries that a log exists. The true file position is known
  // only while a file is written, and GalacticIO::WriteLog sets it then.
  SetLogOffset(1);
  return true;
}

bool GalacticHeader::AppendLog(const char* text, ULONG length) {
  if (text == nullptr && length > 0) return false;
  NVectorChar* log = GetLog();
  if (log == nullptr || log->GetNumDims() != 1) {
    BYTE words[kLogHeaderBytes] = {};
    // Data size and text offset both start at 64, the end of the header words. The memory size
    // stays 0 here and is raised by the loop below.
    le_Store32(words, kLogHeaderBytes);
    le_Store32(words + 8, kLogHeaderBytes);
    if (!SetLogFromMemory(words, kLogHeaderBytes)) return false;
    log = GetLog();
  }
  const ULONG old = log->GetHighMark(0);
  // The two size words take 8 bytes, so a shorter block cannot be updated. The sum is formed in 64
  // bits, so it cannot wrap before it is compared.
  if (old < 8 || static_cast<ULONGLONG>(old) + length > 0x7FFFFFFFull) return false;
  if (length > 0 && !log->SetHighMarks(old + length)) return false;
  // Taken after SetHighMarks because growing may move the block.
  BYTE* data = log->GetData();
  if (data == nullptr) return false;
  if (length > 0) std::memcpy(data + old, text, length);
  le_Store32(data, le_Load32(data) + length);
  // The memory size goes up in whole steps until it exceeds the block.
  const ULONG bytes = old + length;
  // A new log with 100 characters has 164 bytes, so the size goes from 0 to 4096. A block of
  // exactly 4096 bytes gets 8192, since the size must exceed it.
  ULONGLONG memory = le_Load32(data + 4);
  while (memory <= bytes) memory += kMemoryStep;
  le_Store32(data + 4, static_cast<ULONG>(memory));
  SetLogOffset(1);
  return true;
}

GalacticHeader::Snapshot GalacticHeader::TakeSnapshot() const {
  Snapshot snapshot;
  std::memcpy(snapshot.header, m_bHeader, kHeaderBytes);
  if (const NVectorChar* log = GetLog(); log != nullptr) {
    const BYTE* data = static_cast<const BYTE*>(const_cast<NVectorChar*>(log)->GetData());
    // An empty log and no log both leave this vector empty; hasLog tells them apart for Restore.
    snapshot.log.assign(data, data + log->GetNumElements());
    snapshot.hasLog = true;
  }
  return snapshot;
}

// The log is put back before the header bytes, because SetLogFromMemory sets the log offset field
// to 1. Copying the header last brings back the offset that the snapshot holds.
bool GalacticHeader::Restore(const Snapshot& snapshot) {
  bool ok = true;
  if (snapshot.hasLog) {
    ok = SetLogFromMemory(snapshot.log.data(), static_cast<ULONG>(snapshot.log.size()));
  } else {
    m_Log.Release();
  }
  SetHeaderBytes(snapshot.header);
  return ok;
}

// ---- entries --------------------------------------------------------------------------

bool GalacticHeader::DestroyEntry(TagRef* self) {
  static_cast<GalacticHeader*>(self)->m_Log.Release();
  return BaseDestroy(self);
}

ULONG GalacticHeader::PartSizeEntry(TagRef* self, ULONG part) {
  // The 4 bytes after the header are the key of the log block. WritePartEntry must write exactly
  // what is counted here.
  return part == 0 ? BaseGetPartSize(self, 0) + kHeaderBytes + 4 : 0;
}

bool GalacticHeader::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* h = static_cast<GalacticHeader*>(self);
  if (part != 0 || proxy == nullptr || availableBytes < 4 + kHeaderBytes) return false;
  // The header is read into a local buffer first, so a read that fails leaves the record's own
  // bytes as they were.
  BYTE bytes[kHeaderBytes];
  if (!BaseReadPart(self, 0, availableBytes, proxy) || proxy->Read(bytes, 1, kHeaderBytes) != kHeaderBytes) {
    return false;
  }
  ULONG key = 0;
  if (availableBytes >= 4 + kHeaderBytes + 4 && !proxy->ReadU32(&key)) return false;
  std::memcpy(h->m_bHeader, bytes, kHeaderBytes);
  // Without a log offset the record has no child to hand the key to.
  h->m_Log.SetStoredKey(h->GetLogOffset() != 0 ? key : 0);
  return true;
}

bool GalacticHeader::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* h = static_cast<GalacticHeader*>(self);
  if (part != 0 || proxy == nullptr) return false;
  ULONG key = 0;
  if (h->GetLogOffset() != 0) {
    // The key is checked before anything is written, so a log without one fails the part with no
    // bytes in the stream.
    if (!SlotsHaveKeys(&h->m_Log, 1, "GalacticHeader::WritePart [child key]")) return false;
    key = h->m_Log.KeyToWrite();
  }
  return BaseWritePart(self, 0, proxy) && proxy->Write(h->m_bHeader, 1, kHeaderBytes) == kHeaderBytes &&
         proxy->WriteU32(key);
}

// The count follows the log offset field, not the slot, so a log that is announced but absent
// still counts as one child. GetChildEntry and WritePartEntry test the same field and must stay in
// step with this.
ULONG GalacticHeader::ChildCountEntry(TagRef* self) {
  return static_cast<GalacticHeader*>(self)->GetLogOffset() != 0 ? 1 : 0;
}

TagRef* GalacticHeader::GetChildEntry(TagRef* self, ULONG index) {
  auto* h = static_cast<GalacticHeader*>(self);
  return index == 0 && h->GetLogOffset() != 0 ? h->m_Log.Child() : nullptr;
}

bool GalacticHeader::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  auto* h = static_cast<GalacticHeader*>(self);
  // GetLog hands the slot's content out as an NVectorChar, so no other type may get in.
  if (index != 0 || child == nullptr || child->GetType() != TAGREF_TYPE_NVECTOR_CHAR) return false;
  return h->m_Log.Attach(child);
}
