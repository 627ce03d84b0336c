// GWavIO: Guided Wave spectrum files (file type 16), read only.
//
// Line 1 names the variant: from its first '1', past the rest of that
// word and the separators after it, the rest of the line up to its CR is
// one of DF1A, DF3A, DF4A, WS1A (text data) or DF1B, DF3B, DF4B, WS1B
// (binary data). Header lines follow, each an integer code ("%i") and a
// value after separators: 802 first x, 804 last x, 806 x step, 812 number
// of points ("%d"); 402 and 430 are texts; the line of code 9999 ends the
// header, and the line after it is passed over. A step of 0 or not a
// number is 1; without a number of points (or with 0) it is
// trunc(|trunc(last x - first x)| / step) + 1.
//
// The data hold exactly that number of points (a line lost, doubled or
// added would shift the values after it on the computed axis, and a cut
// file holds fewer), each text line its one value (DF4A: its four fields
// and a whole number), and the last text line ends with its line end;
// otherwise the load is refused naming the file and the line or the
// counts. Blank lines after the last value are no data.
//
// Data, n points as one sample:
//   DF1A, WS1A, DF3A  one value a line ("%e"); float32 X
//   DF4A              rows "field field name value": row i (1 .. n-1) from
//                     data line i, the name and integer value (atoi);
//                     float64 X whose row 0 stays 0 with an empty name
//   DF1B, WS1B, DF3B  float32 values from the first even offset of the data
//   DF4B              6 bytes passed over before each float32 value
// The x axis (edttXVAR_DATA/edttVAR_NAMES) is float32 (i x step + first x)
// for DF1A, WS1A, DF1B and WS1B, zeros for DF3A, DF3B and DF4B, and the row
// names for DF4A. The sample name is the file name without folder and
// extension.
#pragma once

#include <vector>

#include "warehouse/formats/SpectrumFileIO.h"

class NStringChar;
class NVectorDouble;
class NVectorFloat;

class GWavIO : public SpectrumFileIO {
 public:
  enum Variant : ULONG { kNone = 0, kDF1A, kDF3A, kDF4A, kWS1A, kDF1B, kDF3B, kDF4B, kWS1B };

  explicit GWavIO(Storage* storage);

  bool Load(ULONG flags) override;

 private:
  bool DetermineFileType(const BYTE** next);
  bool ParseHeader();
  bool ProcessData();
  bool GetAsciiData(NVectorFloat* x, NVectorFloat* axis, const std::vector<const BYTE*>& lines);
  bool GetNamedData(NVectorDouble* x, NStringChar* names, const std::vector<const BYTE*>& lines);
  void GetBinaryData(NVectorFloat* x, NVectorFloat* axis, ULONG n);
  bool CreateSampleName();
  // The starts of the data lines: from the start of the data to the last
  // line that holds anything.
  std::vector<const BYTE*> DataLines() const;
  // The float32 x of point i for the variants with a computed axis.
  float AxisValue(ULONG i) const { return static_cast<float>(i) * m_fStep + m_fFirstX; }

  Variant m_variant = kNone;
  float m_fFirstX = 0;
  float m_fLastX = 0;
  float m_fStep = 0;
  LONG m_lPoints = 0;
  const BYTE* m_pData = nullptr;  // the first data line, or byte
};
