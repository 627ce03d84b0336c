// Little-endian words on a C stream, for the native project file's tables.
#pragma once

#include <cstdio>

#include "foundation/LittleEndian.h"
#include "platwin/platwin.h"

namespace filewords {

inline void Put32(BYTE* p, ULONG v) { le_Store32(p, v); }
inline void Put64(BYTE* p, ULONGLONG v) { le_Store64(p, v); }
inline ULONG Get32(const BYTE* p) { return le_Load32(p); }
inline ULONGLONG Get64(const BYTE* p) { return le_Load64(p); }

// Whole-count transfers: true only when every byte moved.
inline bool ReadBytes(std::FILE* f, void* out, size_t n) { return n == 0 || std::fread(out, n, 1, f) == 1; }
inline bool WriteBytes(std::FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, n, 1, f) == 1; }

inline bool Read32(std::FILE* f, ULONG* v) {
  BYTE b[4];
  if (!ReadBytes(f, b, 4)) return false;
  *v = Get32(b);
  return true;
}
inline bool Write32(std::FILE* f, ULONG v) {
  BYTE b[4];
  Put32(b, v);
  return WriteBytes(f, b, 4);
}

}  // namespace filewords
