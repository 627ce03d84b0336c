// The archive block of a data object as a byte vector, for the tests of
// the buffers and value types.
#pragma once

#include <vector>

#include "core/DataType.h"

inline std::vector<BYTE> ArchiveOf(DataType& d) {
  ULONG size = 0;
  BYTE* block = d.Archive(size);
  std::vector<BYTE> bytes(block, block + size);
  d.FreeArchive(block);
  return bytes;
}
