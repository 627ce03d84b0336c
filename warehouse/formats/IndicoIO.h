// IndicoIO: Indico spectrum files (file type 8), read only.
//
// Header (little-endian), data from byte 484:
//   0-2      "as6"
//   191-194  first x (float32)
//   195-198  x step (float32)
//   199      data format: 0 float32, 1 32-bit signed integer, 2 float64
//   204-205  number of points (unsigned 16-bit)
// One sample of n points (X n x 1 of the format's element type), a float32
// x axis accumulated from the first x by the step, and a sample name from
// the file name (after its last folder separator, cut at its first '.';
// "<unknown>" without a file name).
#pragma once

#include <string>

#include "warehouse/formats/SpectrumFileIO.h"

class IndicoIO : public SpectrumFileIO {
 public:
  static constexpr ULONG kDataStart = 484;

  explicit IndicoIO(Storage* storage);

  bool Load(ULONG flags) override;

  // The sample name of a file path as this format names it.
  static std::string IndicoSampleName(const char* path);

 private:
  bool ParseHeader();
  bool ExtractXData();
  bool GenerateBaseNames();

  float m_fFirstX = 0;
  float m_fStep = 0;
  BYTE m_bFormat = 0;
  USHORT m_uPoints = 0;
};
