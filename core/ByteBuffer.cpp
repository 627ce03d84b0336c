// ByteBuffer: the growable byte block of the model descriptions, with its
// adaptive growth step and its two stored parts.
#include "core/ByteBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Assert.h"
#include "foundation/StreamProxy.h"

namespace {

// Size of the three 32-bit words that ReadPartEntry and WritePartEntry move behind the 4 bytes of
// the base part.
constexpr ULONG kHeaderBytes = 12;  // capacity, length, append count
constexpr ULONGLONG kMaxBytes = 0xFFFFFFFFull;
// Bounds the growth step: up to 256 appends a step can match the whole new length, after that it
// covers about 256 average appends.
constexpr ULONG kStepAppendsCap = 256;

}  // namespace

ByteBuffer::ByteBuffer() : m_pData(nullptr), m_uCapacity(0), m_uLength(0), m_uAppendCount(0) {
  m_uType = TAGREF_TYPE_BYTE_BUFFER;
  InstallEntries<ByteBuffer>();
}

void ByteBuffer::Clear() {
  m_pData = nullptr;
  m_uCapacity = 0;
  m_uLength = 0;
  m_uAppendCount = 0;
}

// The new count and capacity stay in locals until the block exists, so a failed allocation leaves
// every field as it was. On an empty buffer, 10 bytes give step 10 / 1 x 1 and capacity 10; 20
// more give 30 / 2 x 2 = 30 and capacity 40, so a third append of up to 10 bytes needs no new
// block.
bool ByteBuffer::Append(const void* bytes, ULONG n) {
  if (bytes == nullptr) return false;
  if (n == 0) return true;
  // The count test keeps count + 1 from wrapping to 0, which would then be the divisor of the
  // step.
  if (static_cast<ULONGLONG>(m_uLength) + n > kMaxBytes || m_uAppendCount == 0xFFFFFFFFu) return false;
  const ULONG count = m_uAppendCount + 1;
  const ULONG freeSpace = m_uCapacity - m_uLength;
  if (n > freeSpace) {
    // The division comes first and drops its remainder, so the step never exceeds length + n. At
    // append 300 with a new length of 30000 it is 100 x 256 = 25600.
    ULONGLONG step = (static_cast<ULONGLONG>(m_uLength) + n) / count * std::min(count, kStepAppendsCap);
    // The rounded-down average can be less than what is missing; this lower bound makes the append
    // fit.
    step = std::max<ULONGLONG>(step, n - freeSpace);
    // The grown block always holds length + n (checked above); a step that
    // would pass 32 bits stops at the largest block.
    const ULONG capacity = static_cast<ULONG>(std::min(m_uCapacity + step, kMaxBytes));
    auto* block = static_cast<BYTE*>(TagRefMalloc(capacity));
    if (block == nullptr) return false;
    if (m_uLength > 0) std::memcpy(block, m_pData, m_uLength);
    TagRefFree(m_pData);
    m_pData = block;
    m_uCapacity = capacity;
  }
  VM_ASSERT(m_uCapacity - m_uLength >= n);
  std::memcpy(m_pData + m_uLength, bytes, n);
  m_uLength += n;
  m_uAppendCount = count;
  return true;
}

bool ByteBuffer::AppendText(const char* text) {
  if (text == nullptr) return false;
  const size_t n = std::strlen(text);
  // The length is tested before the cast, which would otherwise cut it to its low 32 bits.
  return n <= kMaxBytes && Append(text, static_cast<ULONG>(n));
}

bool ByteBuffer::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = AppendFormatV(format, args);
  va_end(args);
  return ok;
}

bool ByteBuffer::AppendFormatV(const char* format, va_list args) {
  if (format == nullptr) return false;
  char small[256];
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the same arguments needs this copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return false;
  }
  // n excludes the terminator: 255 characters still fit the local array, 256 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    return Append(small, static_cast<ULONG>(n));
  }
  std::vector<char> large(static_cast<size_t>(n) + 1);
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  return Append(large.data(), static_cast<ULONG>(n));
}

bool ByteBuffer::AppendZero() {
  const BYTE zero = 0;
  return Append(&zero, 1);
}

BYTE* ByteBuffer::GetData(ULONG offset, ULONG* remaining) {
  const bool inside = offset < m_uLength;
  if (remaining != nullptr) *remaining = inside ? m_uLength - offset : 0;
  return inside ? m_pData + offset : nullptr;
}

bool ByteBuffer::DestroyEntry(TagRef* self) {
  auto* b = static_cast<ByteBuffer*>(self);
  TagRefFree(b->m_pData);
  b->Clear();
  return BaseDestroy(self);
}

ULONG ByteBuffer::PartCountEntry(TagRef* self) { return BaseGetPartCount(self) + 1; }

// Part 1 is sized by the length, not the capacity, so the unused tail of the block is not stored.
ULONG ByteBuffer::PartSizeEntry(TagRef* self, ULONG part) {
  const auto* b = static_cast<ByteBuffer*>(self);
  if (part == 0) return 4 + kHeaderBytes;
  return part == 1 ? b->m_uLength : 0;
}

// Part 0 must be read before part 1, which takes its block size and byte count from the fields set
// there.
bool ByteBuffer::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* b = static_cast<ByteBuffer*>(self);
  if (part == 0) {
    if (availableBytes < 4 + kHeaderBytes || !BaseReadPart(self, 0, availableBytes, proxy)) return false;
    ULONG header[3] = {};
    // Growth never takes the capacity beyond twice the length (the step is
    // at most the new length), so a larger stored capacity is damage, and
    // would only make the next part allocate a needless block.
    if (!proxy->ReadU32Array(header, 3) || header[1] > header[0] || header[0] > 2 * static_cast<ULONGLONG>(header[1])) {
      return false;
    }
    // With the old block released and the pointer null, part 1 can be accepted; it refuses a
    // record that already holds data.
    TagRefFree(b->m_pData);
    b->m_pData = nullptr;
    b->m_uCapacity = header[0];
    b->m_uLength = header[1];
    b->m_uAppendCount = header[2];
    return true;
  }
  if (part != 1 || proxy == nullptr || availableBytes < b->m_uLength || b->m_pData != nullptr) return false;
  if (b->m_uCapacity == 0) return true;  // nothing was ever appended
  // The block gets the full stored capacity, so later appends find the same free space as before
  // storing.
  auto* block = static_cast<BYTE*>(TagRefMalloc(b->m_uCapacity));
  if (block == nullptr) return false;
  if (proxy->Read(block, 1, b->m_uLength) != b->m_uLength) {
    TagRefFree(block);
    return false;
  }
  b->m_pData = block;
  return true;
}

bool ByteBuffer::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* b = static_cast<ByteBuffer*>(self);
  if (proxy == nullptr) return false;
  if (part == 0) {
    const ULONG header[3] = {b->m_uCapacity, b->m_uLength, b->m_uAppendCount};
    return BaseWritePart(self, 0, proxy) && proxy->WriteU32Array(header, 3);
  }
  if (part != 1) return false;
  // An empty buffer may have no block, so Write is not called for it.
  return b->m_uLength == 0 || proxy->Write(b->m_pData, 1, b->m_uLength) == b->m_uLength;
}
