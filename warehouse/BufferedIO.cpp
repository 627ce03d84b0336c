// BufferedIO: a format base that reads the whole file into one heap block
// for parsing from memory.
#include "warehouse/BufferedIO.h"

#include <cstdio>

#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/MessageCodes.h"
#include "warehouse/WarehouseCodes.h"

BufferedIO::BufferedIO(Storage* storage) : BaseIO(storage) {}

BufferedIO::~BufferedIO() { FreeBuffer(); }

// Clearing all three pointers together stops a parse loop on m_pCursor < m_pEnd at once, and a
// second call cannot free the same block twice.
void BufferedIO::FreeBuffer() {
  i_free(m_pBuffer);
  m_pBuffer = nullptr;
  m_pCursor = nullptr;
  m_pEnd = nullptr;
}

bool BufferedIO::FetchFile() {
  static const char kSource[] = "Storvik BufferedIO::FetchFile";
  // Done before the checks, so a failed fetch leaves no bytes of an earlier file behind.
  FreeBuffer();
  std::FILE* stream = GetStream();
  if (stream == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  const char* name = GetFileName() != nullptr ? GetFileName() : "";
  const LONGLONG size = GetFileSize();
  if (size <= 0) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_MISSING_OR_EMPTY, 1, ERR_PARAM_STRING, name);
    return false;
  }
  // Blocks are addressed with 32-bit sizes.
  if (size >= 0xFFFFFFFFLL) {
    // The largest size that gets past this test is 4294967294, so the cast to ULONG below loses
    // nothing.
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_OBJECT_TOO_LARGE, 0);
    return false;
  }
  switch (FillBuffer(stream, static_cast<ULONG>(size))) {
    case FillResult::kFilled:
      return true;
    case FillResult::kNoMemory:
      err_Declare(kSource, ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
      return false;
    case FillResult::kNothingRead:
      err_Declare(kSource, ERR_SEV_ERROR, DWERR_CANNOT_LOAD, 1, ERR_PARAM_STRING, name);
      return false;
    case FillResult::kNoRewind:
      // Rewind has already declared its own error, so a second one here would only double it.
      break;
  }
  return false;
}

BufferedIO::FillResult BufferedIO::FillBuffer(std::FILE* stream, ULONG size) {
  FreeBuffer();
  if (!Rewind(0)) return FillResult::kNoRewind;
  m_pBuffer = static_cast<BYTE*>(i_malloc0(size, nullptr));
  if (m_pBuffer == nullptr) return FillResult::kNoMemory;
  const size_t read = std::fread(m_pBuffer, 1, size, stream);
  if (read == 0) {
    FreeBuffer();
    return FillResult::kNothingRead;
  }
  m_pCursor = m_pBuffer;
  // The end follows the bytes read, not the size asked for: if 80 of 100 bytes arrive, the end is
  // m_pBuffer + 80 and the size 80.
  m_pEnd = m_pBuffer + read;
  m_uFileSizeLow = static_cast<ULONG>(read);
  m_uFileSizeHigh = 0;
  return FillResult::kFilled;
}

bool BufferedIO::StartDataSetLoad(const char* noFile, const char* wrongLabel) {
  if (GetForest() == nullptr || GetRoot() == 0) {
    ReportLoadFailure(noFile);
    return false;
  }
  // The root is emptied before the stream and label checks, so a load that fails there has still
  // removed the old content.
  ClearRoot();
  if (GetStream() == nullptr) {
    ReportLoadFailure(noFile);
    return false;
  }
  if (EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportLoadFailure(wrongLabel);
    return false;
  }
  return FetchFile();
}

ULONG BufferedIO::LineNumberAt(const BYTE* p) const {
  ULONG line = 1;
  for (const BYTE* q = m_pBuffer; q != nullptr && q < p && q < m_pEnd; ++q) {
    if (*q == '\n' || (*q == '\r' && (q + 1 >= m_pEnd || q[1] != '\n'))) ++line;
  }
  return line;
}

bool BufferedIO::InBuffer(const void* p) const {
  const BYTE* b = static_cast<const BYTE*>(p);
  return m_pBuffer != nullptr && b >= m_pBuffer && b <= m_pEnd;
}
