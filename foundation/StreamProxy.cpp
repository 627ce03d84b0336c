// StreamProxy: the stream wrapper through which tagged records read and
// write their parts, with little-endian word helpers.
#include "foundation/StreamProxy.h"

#include <bit>

#include "foundation/ErrorStack.h"
#include "foundation/LittleEndian.h"
#include "foundation/MessageCodes.h"

// The three entries are set even for a null stream, so later calls through the table still reach
// functions that test m_pStream.
StreamProxy::StreamProxy(std::FILE* stream)
    : m_pStream(stream), m_pClose(&FileClose), m_pRead(&FileRead), m_pWrite(&FileWrite) {
  if (stream == nullptr) {
    err_Declare("Stream Proxy constructor", ERR_SEV_CRITICAL, ERR_CODE_PROGRAM_ERROR, 0);
  }
}

bool StreamProxy::FileClose(StreamProxy* self) {
  // From here on FileRead and FileWrite return 0; the caller still has to close the file itself.
  self->m_pStream = nullptr;
  return true;
}

SIZE_T StreamProxy::FileRead(StreamProxy* self, void* buffer, SIZE_T size, SIZE_T count) {
  if (self->m_pStream == nullptr || buffer == nullptr) return 0;
  return std::fread(buffer, size, count, self->m_pStream);
}

SIZE_T StreamProxy::FileWrite(StreamProxy* self, const void* data, SIZE_T size, SIZE_T count) {
  if (self->m_pStream == nullptr || data == nullptr) return 0;
  return std::fwrite(data, size, count, self->m_pStream);
}

bool StreamProxy::ReadU32Array(ULONG* values, SIZE_T count) {
  if (count == 0) return true;
  // After a short read the words that did arrive stay in values, so a caller must not use the
  // array on false.
  if (Read(values, sizeof(ULONG), count) != count) return false;
  if constexpr (std::endian::native != std::endian::little) {
    // Converts in place: on a big-endian host the file bytes 01 00 00 00 arrive as 0x01000000 and
    // become 1.
    for (SIZE_T i = 0; i < count; ++i) values[i] = le_Load32(reinterpret_cast<const BYTE*>(values + i));
  }
  return true;
}

bool StreamProxy::WriteU32Array(const ULONG* values, SIZE_T count) {
  if constexpr (std::endian::native == std::endian::little) {
    // Memory already has the file's byte order, so the whole array goes out in one call.
    return count == 0 || Write(values, sizeof(ULONG), count) == count;
  } else {
    for (SIZE_T i = 0; i < count; ++i) {
      BYTE word[4];
      le_Store32(word, values[i]);
      // A failure here leaves the earlier words already written to the stream.
      if (Write(word, sizeof(word), 1) != 1) return false;
    }
    return true;
  }
}
