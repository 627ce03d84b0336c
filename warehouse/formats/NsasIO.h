// NsasIO: NSAS sample files (file type 20) and their ".CN" constituent
// companion, read only.
//
// The main file is a run of sample records: a 128-byte header (little-
// endian) and the record's points as float32 values, padded to a multiple
// of 128 bytes.
//   2-3    sample number, 1-based (unsigned 16-bit; 0 is refused)
//   4-12   sample name (trailing blanks cut; the name ends at byte 13)
//   14-15  number of points
//   16-17  first x, 18-19 last x (unsigned 16-bit)
//   30-31  number of constituents (taken from the first record)
// The first record fixes the number of points of X; sample numbers may
// leave gaps, which stay zero with empty names. The x axis (float64) runs
// from the last record's first x to its last x.
//
// The companion ("<name>.CN", loaded again through the storage with load
// option kConstituents on this same object) holds up to 38 10-byte
// constituent names in its first 384 bytes, then one 128-byte record a
// sample whose first values (at most 32) are the constituent values. A
// companion shorter than its name block, or one that lacks a sample's
// values, fails the load naming the file and what it lacks (10300, 10301,
// "... LoadConstituents (file corrupt)").
#pragma once

#include "warehouse/formats/SpectrumFileIO.h"

class NsasIO : public SpectrumFileIO {
 public:
  // The load option of the companion pass.
  static constexpr ULONG kConstituents = 2;
  static constexpr ULONG kRecord = 128;
  static constexpr ULONG kNamesSize = 384;
  static constexpr ULONG kMaxConstituents = kRecord / 4;
  // Largest X a file may ask for, in bytes.
  static constexpr ULONGLONG kMaxDataBytes = 256ull << 20;

  explicit NsasIO(Storage* storage);

  bool Load(ULONG flags) override;

 private:
  bool LoadDataSet();
  bool LoadConstituents();

  USHORT m_uConstituents = 0;  // from the main file's first record
  ULONG m_uSamples = 0;        // samples of the X last loaded
};
