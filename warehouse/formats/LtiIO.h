// LtiIO: LTI spectrum blocks (file type 17) and their ".ING" ingredient
// companion, read only.
//
// Main file (little-endian), data from byte 209:
//   0-1  number of samples, 2-3 number of points (neither may be 0)
//   4-7  first x (float32)
//   8    low 4 bits: range code giving the x span
//        (0 1200, 1 600, 2 400, 3 200, 4 900, 5 800, 6 400, 7 450, else 0)
// then samples x points float32 values, sample after sample. The x axis is
// float32, accumulated from the first x by span / (points - 1).
//
// The companion ("<name>.ING", loaded again through the storage with load
// option kIngredients on this same object):
//   0-1    number of ingredients k (Y takes the first 10 at most)
//   2-201  10 name records of 20 bytes (names of at most 19 characters)
//   202-   a record a sample: a 30-byte name (at most 29 characters), then
//          k float32 values
// Its sample names replace those of the data set.
#pragma once

#include "warehouse/formats/SpectrumFileIO.h"

class LtiIO : public SpectrumFileIO {
 public:
  // The load option of the companion pass.
  static constexpr ULONG kIngredients = 1;
  static constexpr ULONG kDataStart = 209;
  static constexpr ULONGLONG kMaxDataBytes = 16777216;
  static constexpr ULONG kMaxIngredients = 10;
  static constexpr ULONG kIngredientData = 202;

  explicit LtiIO(Storage* storage);

  bool Load(ULONG flags) override;

  // The x span of a range code (its low 4 bits).
  static float SpanOf(BYTE code);

 private:
  bool LoadDataSet();
  // The refusal of a file whose type the storage guessed: the bare load
  // failure, which leaves the file to the next candidate type.
  bool RefuseGuess();
  bool ParseData();
  bool MakeVarNames();
  bool LoadIngredients();

  ULONG m_uSamples = 0;  // of the X last loaded
  ULONG m_uPoints = 0;
  bool m_bGuessed = false;  // the storage detected the type (kStorageDetectedFlag)
};
