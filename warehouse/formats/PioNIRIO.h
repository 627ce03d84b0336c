// PioNIRIO: PE NIR spectrum files (file type 14), read only.
//
// A text header of 20 lines, then float32 values (little-endian):
//   line 1  starts with "PE NIR"
//   line 2  description (its first 50 characters, blanks cut at both ends)
//   line 4  first x, line 5 last x ("%f")
//   line 7  number of variables n ("%u", not 0)
// The values start after the line feed that ends line 20; all n must lie
// in the file. One sample (X n x 1, float32), a float32 x axis accumulated
// from the first x by (last x - first x) / (n - 1), and the sample name of
// the file, followed by " [description]" when there is one.
#pragma once

#include <string>

#include "warehouse/formats/SpectrumFileIO.h"

class PioNIRIO : public SpectrumFileIO {
 public:
  static constexpr size_t kMaxDescription = 50;
  static constexpr int kHeaderLines = 20;

  explicit PioNIRIO(Storage* storage);

  bool Load(ULONG flags) override;

 private:
  bool ParseHeader();
  bool ParseData();
  bool MakeNames();

  std::string m_description;
  float m_fFirstX = 0;
  float m_fLastX = 0;
  ULONG m_uCount = 0;
  ULONGLONG m_uData = 0;  // offset of the first value
};
