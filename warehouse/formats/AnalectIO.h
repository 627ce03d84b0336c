// AnalectIO: Analect spectrum files (file type 9), read only.
//
// The file is a chain of elements, each a 16-byte element header and its
// contents: bytes 0-3 the offset of the next element from the start of the
// file (0 for the last), bytes 8-11 a size or count word, byte 14 the kind
// (1 data, 2 header, 6 the first element), byte 15 1 in the first element.
// The chain is followed from the first element's next offset, forward only
// (an offset at or before the current element, or one whose element header
// is not inside the file, ends the load), up to the first header and data
// elements.
//
// The header element's contents (at least 898 bytes, its size word at
// least 898) hold the number of points n (u32 at 8), the first and last x
// (float32 at 56 and 60) and the data format (u16 at 138): 1 int16, 2
// int32, 3 int64, 4 float32, 5 float64. The data element's contents hold
// the n values, all of which must lie inside the file. The data set:
//   edttXVAR_DATA   n x 1 values of the data format's type (NVectorShort,
//                   NVectorInt, NVectorInt64, NVectorFloat, NVectorDouble)
//     edttVAR_NAMES n float32 x values from the first x, adding
//                   (last - first) / (n - 1) in single precision
//   edttSAMP_NAMES  the file name without folder and extension
#pragma once

#include "warehouse/formats/SpectrumFileIO.h"

class AnalectIO : public SpectrumFileIO {
 public:
  // Size of the header element's contents.
  static constexpr ULONG kHeaderBytes = 898;

  explicit AnalectIO(Storage* storage);

  bool Load(ULONG flags) override;

 private:
  bool LoadDataSet();
};
