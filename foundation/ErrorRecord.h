// Internal layout of the error stack's blocks in the error heap, shared by
// the error stack and the log writer of this library. Callers outside the
// foundation library see records only as opaque handles.
#pragma once

#include "platwin/types.h"

namespace errstack {

constexpr ULONG kNewestMarker = 0xF94D656Eu;
constexpr ULONG kLoggedBit = 0x80000000u;

struct Param {
  ULONG type;
  void* value;
  Param* next;
};

struct Record {
  ULONG marker;  // kNewestMarker in the newest record only
  ULONG code;    // bit 31 set once logged
  ULONG severity;
  char* source;
  Param* first;
  Param* last;
  Record* older;
};

// The error heap (heap 4); null when it cannot be had.
HANDLE Heap();
// Puts a block of the error heap on the deferred-free list. The caller holds
// the error-heap lock and error handling is open.
void DeferFree(void* block);
// A copy of `text` in the error heap; null when it cannot be allocated.
char* CopyText(const char* text, SIZE_T maxLength);

}  // namespace errstack
