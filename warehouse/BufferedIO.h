// BufferedIO: a format base that reads the whole file into one heap block
// and parses it from memory.
//
//   if (!FetchFile()) return false;          // errors already declared
//   while (m_pCursor < m_pEnd) { ... }        // parse
#pragma once

#include <cstdio>

#include "warehouse/BaseIO.h"

class BufferedIO : public BaseIO {
 public:
  explicit BufferedIO(Storage* storage);
  ~BufferedIO() override;

  // Reads the whole file (any old buffer is freed first). Errors, source
  // "Storvik BufferedIO::FetchFile": 10233 without a C stream, 10250 with
  // the file name when the size is not positive, 10240 with the file name
  // when nothing could be read, 10151 when the buffer cannot be had.
  bool FetchFile();
  // The start of a load into a data set: empties the root, which must then
  // be (or become) labelled edttDATASET, and reads the whole file. Without
  // a forest, a root or an open file the load failure is reported with
  // `noFile`, for a root of another label with `wrongLabel`; FetchFile
  // reports its own failures.
  bool StartDataSetLoad(const char* noFile, const char* wrongLabel);
  // Buffer start <= p <= end.
  bool InBuffer(const void* p) const;
  // Frees the buffer.
  void FreeBuffer();
  // The 1-based number of the line of the buffer that `p` lies in (a line
  // ends at a LF, or at a CR not followed by LF), for texts that name it.
  ULONG LineNumberAt(const BYTE* p) const;

  ULONG GetFileSizeLow() const { return m_uFileSizeLow; }
  ULONG GetFileSizeHigh() const { return m_uFileSizeHigh; }
  const BYTE* GetBuffer() const { return m_pBuffer; }
  const BYTE* GetEnd() const { return m_pEnd; }

 protected:
  // How FillBuffer ended.
  enum class FillResult { kFilled, kNoRewind, kNoMemory, kNothingRead };
  // Positions the C stream at 0 and reads `size` bytes into a new
  // zero-filled buffer (an old one is freed first); when something was
  // read the cursor is the buffer start, the end follows the bytes read
  // and the size is their count. Declares no error but Rewind's: the
  // caller reports the others with its own source.
  FillResult FillBuffer(std::FILE* stream, ULONG size);

  ULONG m_uFileSizeLow = 0;
  ULONG m_uFileSizeHigh = 0;
  BYTE* m_pBuffer = nullptr;   // whole file, or null
  BYTE* m_pCursor = nullptr;   // read position
  BYTE* m_pEnd = nullptr;      // one past the last byte read
};
