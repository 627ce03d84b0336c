// Little-endian words in byte buffers, at any alignment and on any host.
// Every stored format of the system keeps its 32- and 64-bit integers in
// this order; the readers and writers of all layers use these helpers.
#pragma once

#include "platwin/types.h"

inline ULONG le_Load32(const BYTE* p) {
  return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
         static_cast<ULONG>(p[3]) << 24;
}

inline void le_Store32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline ULONGLONG le_Load64(const BYTE* p) {
  return static_cast<ULONGLONG>(le_Load32(p)) | static_cast<ULONGLONG>(le_Load32(p + 4)) << 32;
}

inline void le_Store64(BYTE* p, ULONGLONG v) {
  le_Store32(p, static_cast<ULONG>(v));
  le_Store32(p + 4, static_cast<ULONG>(v >> 32));
}
