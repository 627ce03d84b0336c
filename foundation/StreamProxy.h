// StreamProxy: the object through which the ReadPart and WritePart entries of
// a tagged record (TagRef.h) read and write their bytes.
//
// It wraps an open C runtime stream in a table of three operations (close,
// read, write), so that record classes never see the file itself. The file
// stays the caller's: Close only forgets the stream.
//
// Read and Write return the number of complete elements transferred, as fread
// and fwrite do; callers compare it with the count asked for (single values
// as one element of their size, arrays as `count` elements). Short transfers
// are reported only through that count.
//
// Byte order: records write their 32-bit words little-endian. The helpers
// ReadU32 / WriteU32 (and the array forms) do that on any host and are what
// record classes should use for their integer fields.
#pragma once

#include <cstdio>

#include "platwin/types.h"

class StreamProxy {
 public:
  using CloseEntry = bool (*)(StreamProxy* self);
  using ReadEntry = SIZE_T (*)(StreamProxy* self, void* buffer, SIZE_T size, SIZE_T count);
  using WriteEntry = SIZE_T (*)(StreamProxy* self, const void* data, SIZE_T size, SIZE_T count);

  // A null stream declares error 10175 (severity 3, source "Stream Proxy
  // constructor") and leaves the proxy without a stream; reads and writes
  // then transfer nothing.
  explicit StreamProxy(std::FILE* stream);
  StreamProxy(const StreamProxy&) = delete;
  StreamProxy& operator=(const StreamProxy&) = delete;

  // Forgets the stream (does not close the file); true.
  bool Close() { return m_pClose(this); }
  SIZE_T Read(void* buffer, SIZE_T size, SIZE_T count) { return m_pRead(this, buffer, size, count); }
  SIZE_T Write(const void* data, SIZE_T size, SIZE_T count) { return m_pWrite(this, data, size, count); }

  std::FILE* GetStream() const { return m_pStream; }

  // Little-endian 32-bit words; true when every word was transferred.
  bool ReadU32(ULONG* value) { return ReadU32Array(value, 1); }
  bool WriteU32(ULONG value) { return WriteU32Array(&value, 1); }
  bool ReadU32Array(ULONG* values, SIZE_T count);
  bool WriteU32Array(const ULONG* values, SIZE_T count);

  // Fields in order: the stream and the three entries.
  std::FILE* m_pStream;
  CloseEntry m_pClose;
  ReadEntry m_pRead;
  WriteEntry m_pWrite;

 private:
  static bool FileClose(StreamProxy* self);
  static SIZE_T FileRead(StreamProxy* self, void* buffer, SIZE_T size, SIZE_T count);
  static SIZE_T FileWrite(StreamProxy* self, const void* data, SIZE_T size, SIZE_T count);
};
