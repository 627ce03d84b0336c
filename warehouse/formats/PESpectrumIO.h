// PESpectrumIO: PE spectrum files (file type 12), read only, in two
// layouts.
//
// PEPE: the magic "PEPE", a header up to byte 44, then blocks of a signed
// 16-bit tag, a signed 32-bit size and that many bytes of contents (whose
// first 2 bytes are passed over): 0x8B72 first and last x (float64), 0x8B74
// step (float64), 0x8B75 number of points (int32), 0x8B7C the data (an
// int32 whose low 16 bits, signed, give its byte size, then float64
// values), tag 120 a container whose contents are blocks; the texts
// (0x8B77, 0x8B78, 0x8B7D, 0x8B81: a 16-bit length of at most 255, then the
// characters) and every other block are passed over. Every content lies in its block, and
// the number of points within the data. The x axis (float64) runs from the
// first x by the step while it does not pass the last x (1e-9 allowed), at
// most one x a value.
//
// Old layout, read as lines: a first word on line 3, then the line "#GR";
// two lines after it the scale, offset, first x, step, number of points
// and the value 8, one a line; then the line "#DATA", after which the
// points follow as int32 values (X = value x scale + offset, float64; the
// x axis float32 accumulated from the first x).
//
// Loading needs the key "Common Files" of "Velmarin Locations" in
// "Velmarin.ini": the folder is put first on the "Path" of the process.
// The sample name is the file name with its extension.
#pragma once

#include <string>
#include <string_view>

#include "warehouse/formats/SpectrumFileIO.h"

class PESpectrumIO : public SpectrumFileIO {
 public:
  static constexpr ULONG kBlocksStart = 44;

  explicit PESpectrumIO(Storage* storage);

  bool Load(ULONG flags) override;

  // The first word of a line: blanks, tabs and double quotes skipped, up to
  // ',', CR, NUL or the line end, inner double quotes made '_'.
  static std::string WordOf(std::string_view line);

 private:
  bool LoadDataSet();
  bool PutFolderOnPath();
  bool ParseData();
  bool ParseOldHeader();
  bool ParseOldData();
  // The start of the line after the one at `p`; null (and the failure
  // reported) when that line has no line feed.
  const BYTE* NextLine(const BYTE* p);

  double m_dFirstX = 0;
  double m_dLastX = 0;
  double m_dStep = 0;
  double m_dScale = 0;
  double m_dOffset = 0;
  LONG m_lPoints = 0;
  const BYTE* m_pData = nullptr;
};
