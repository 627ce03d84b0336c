// ByteBuffer: a growable block of bytes as a tagged record (type code 40),
// used for the descriptive texts that travel with models.
//
//   ByteBuffer* text = new ByteBuffer;           // check for null
//   text->AppendText("PCA (v. 5.00)\r\n");       // one append each
//   text->AppendFormat("  Total: %u\r\n", 12u);
//   ULONG n = 0; const BYTE* p = text->GetData(0, &n);
//
// Growth adapts to the average append: when an append does not fit, the
// capacity grows by ((length + n) / appends) x min(appends, 256), at least by
// what is missing. Sizes are reckoned in 64 bits: an append that would take
// the length beyond 32 bits is refused, never wrapped to a smaller block.
//
// Stored parts (little-endian):
//   part 0: version, capacity, length, append count (4 + 12 bytes);
//   part 1: the length bytes of the data.
// A stored length above the stored capacity is refused, and so is a stored
// capacity above twice the length, which growth never reaches.
#pragma once

#include <cstdarg>

#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "platwin/types.h"

class StreamProxy;

class ByteBuffer : public TagRef {
 public:
  // No data, capacity, length or appends.
  ByteBuffer();

  // The four fields become 0 without freeing the block: the caller that
  // took the block (GetData(0, ...)) owns it from then on and frees it with
  // TagRef::TagRefFree.
  void Clear();
  // Appends n bytes; false for null bytes, when the length would pass 32
  // bits, or when the block cannot grow (error 10151 declared; nothing
  // changes then). n = 0 is true at once and counts no append.
  bool Append(const void* bytes, ULONG n);
  // Appends the characters of a text (without its terminator) as one
  // append; false for null.
  bool AppendText(const char* text);
  // Appends a formatted text (printf directives) as one append.
  bool AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool AppendFormatV(const char* format, va_list args);
  // Appends one zero byte (the end of a text).
  bool AppendZero();

  // The data from `offset` and the number of bytes from there to the
  // length; null and 0 when offset is not below the length.
  BYTE* GetData(ULONG offset, ULONG* remaining);
  ULONG GetLength() const { return m_uLength; }
  ULONG GetCapacity() const { return m_uCapacity; }
  ULONG GetAppendCount() const { return m_uAppendCount; }

  // ---- entries ----
  static bool DestroyEntry(TagRef* self);
  static ULONG PartCountEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);

  // ---- fields after the TagRef fields ----
  BYTE* m_pData;  // TagRefMalloc block of m_uCapacity bytes, or null
  ULONG m_uCapacity;
  ULONG m_uLength;       // bytes in use; never above m_uCapacity
  ULONG m_uAppendCount;  // number of non-empty appends
};
