// Developer text dumps of matrices, vectors, bitmaps and mark arrays; they
// never affect results and ignore every failure.
#include "core/DebugDump.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/DataBitmap.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/NMark.h"
#include "platwin/win32.h"

namespace {

// The number of items to write: all of them for a limit of 0 or one above
// the count.
ULONG Written(ULONG limit, ULONG available) { return (limit == 0 || limit > available) ? available : limit; }

// One value as the dumps write it, between the texts that surround it.
void WriteValue(std::FILE* f, float value, const char* fixed, const char* exponent) {
  std::fprintf(f, value >= 1.0f && value < 1000.0f ? fixed : exponent, static_cast<double>(value));
}

int AsInt(ULONG v) { return static_cast<int>(v); }

// A dump file, replaced; closed with the object.
using DumpFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
DumpFile Open(const char* path) { return DumpFile(path ? plat_fopen(path, "wt") : nullptr, &std::fclose); }

}  // namespace

void WriteMatrixToFile(const char* path, Matrix* matrix, ULONG maxCols) {
  const DumpFile file = Open(path);
  std::FILE* f = file.get();
  if (!f) return;
  const ULONG rows = matrix ? matrix->GetRows() : 0, cols = matrix ? matrix->GetCols() : 0;
  const ULONG written = Written(maxCols, cols);
  std::fprintf(f, "# rows: %i \t# cols: %i ", AsInt(rows), AsInt(cols));
  std::fprintf(f, "\twriting %i cols\n", AsInt(written));
  for (ULONG r = 1; r <= rows; ++r) {
    std::fprintf(f, "row %i:\t", AsInt(r));
    for (ULONG c = 1; c <= written; ++c) WriteValue(f, matrix->Get(c, r), " %f \t", " %e \t");
    std::fputc('\n', f);
  }
}

void WriteVectorToFile(const char* path, Vector* vector, ULONG maxRows) {
  const DumpFile file = Open(path);
  std::FILE* f = file.get();
  if (!f) return;
  const ULONG size = vector ? vector->Size() : 0;
  const ULONG written = Written(maxRows, size);
  std::fprintf(f, "vector has # rows: %i \t", AsInt(size));
  std::fprintf(f, "\twriting %i rows\n", AsInt(written));
  for (ULONG i = 1; i <= written; ++i) {
    std::fprintf(f, "row %i:\t", AsInt(i));
    WriteValue(f, vector->Get(i), " %f \n", " %e \n");
  }
}

void WriteBitmapToFile(const char* path, DataBitmap* bitmap, ULONG maxBits) {
  const DumpFile file = Open(path);
  std::FILE* f = file.get();
  if (!f) return;
  const ULONG bits = bitmap ? bitmap->NumBits() : 0, base = bitmap ? bitmap->GetBaseIndex() : 0;
  const ULONG written = Written(maxBits, bits);
  std::fprintf(f, "# bits: %i baseindex:%i \t", AsInt(bits), AsInt(base));
  std::fprintf(f, "\twriting %i bits\n", AsInt(written));
  if (bitmap) {
    bitmap->SetBaseIndex(1);
    for (ULONG i = 1; i <= written; ++i) std::fprintf(f, "bit %i:\t %i \n", AsInt(i), bitmap->TestBit(i) ? 1 : 0);
    bitmap->SetBaseIndex(base);
  }
}

void WriteNMarkToFile(const char* path, NMark* marks, ULONG maxCount) {
  const DumpFile file = Open(path);
  std::FILE* f = file.get();
  if (!f) return;
  const ULONG dims = marks ? marks->GetNumDims() : 0, size1 = marks ? marks->GetHighMark(0) : 0;
  // Entries along the first dimension exist only when no other dimension
  // is empty (reading one would grow the array).
  bool entries = dims > 0;
  for (ULONG d = 1; d < dims; ++d) entries = entries && marks->GetHighMark(d) > 0;
  const ULONG written = entries ? Written(maxCount, size1) : 0;
  std::fprintf(f, "#dims:%i Size1:%i \t", AsInt(dims), AsInt(size1));
  std::fprintf(f, "\twriting %i bits from 1st dim\n", AsInt(written));
  std::vector<ULONG> index(dims, 0);
  for (ULONG i = 0; i < written; ++i) {
    index[0] = i;
    std::fprintf(f, "idx %i:\t %i \n", AsInt(i), AsInt(marks->GetAt(index.data(), dims) & 0xFF));
  }
}
