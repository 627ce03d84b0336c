// BrimIO: Brimrose spectrum files (file type 18), read only.
//
// A 4-byte signature tells the header generation (1: 0x0D0C10FF, 2:
// 0x0BA7133C, 3: 0x0BA71348); the header of the generation's size follows
// (284, 508 or 846 bytes), then per sample a sub-header (90, 128 or 152
// bytes) and the sample's values, one float32 per variable. The header
// holds the numbers of variables and samples, the count of Y variables
// with a table of their names (15-byte records), and the first x and the x
// step (float32, in generation 3 unsigned 16-bit); the sub-header the
// sample name and the sample's Y values. Names are NUL-terminated text cut
// at the end of their record (a Y name at 15 bytes, a sample name where
// the sub-header's Y values begin). Y counts beyond the table (10 in
// generation 1, 20 otherwise) count as 0. The whole body, samples x
// (sub-header + 4 x variables) bytes, must lie inside the file before
// anything is made. The data set:
//   edttXVAR_DATA   float32 variables x samples
//     edttVAR_NAMES float32 x values from the first x by the step
//   edttSAMP_NAMES  the sample names
//   edttYVAR_DATA   float32 Y count x samples (when the count is above 0)
//     edttVAR_NAMES the Y names
#pragma once

#include "warehouse/formats/SpectrumFileIO.h"

class BrimIO : public SpectrumFileIO {
 public:
  // What a generation's header and sub-header hold where (offsets in the
  // header count from the first byte after the signature).
  struct Layout {
    ULONG signature;
    ULONG headerBytes;
    ULONG variablesAt, samplesAt;
    ULONG yCountAt;
    int yCountKind;  // 0 u16, 1 signed byte, 2 byte
    ULONG yCountLimit;
    ULONG firstXAt, stepAt;
    bool integerAxis;  // first x and step are u16 (else float32)
    ULONG yNamesAt;
    ULONG subHeaderBytes;
    ULONG sampleNameAt, yValuesAt;
  };
  static constexpr ULONG kYNameBytes = 15;

  explicit BrimIO(Storage* storage);

  bool Load(ULONG flags) override;

 private:
  bool DetermineFileType();
  bool ParseHeader();
  bool ParseData();
  bool ParseSubHeader(ULONG sample, ULONGLONG at, ULONG samples);
  bool CreateXNames();

  const Layout* m_pLayout = nullptr;
  ULONG m_uVariables = 0;
  ULONG m_uSamples = 0;
  ULONG m_uYCount = 0;
  float m_fFirstX = 0;
  float m_fStep = 0;
  ULONGLONG m_uBody = 0;  // offset of the first sub-header
};
