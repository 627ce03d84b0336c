// BrukerOpusIO: OPUS spectrum files (file type 11), read only.
//
// After the magic 0xFEFE0A0A the header gives the directory's offset (u32
// at 12) and its number of 12-byte entries (u32 at 20): block type, length
// in 4-byte words and offset of each block. Three blocks are used, each
// the first of its kind in directory order and each lying wholly inside
// the file: the data block (class 0, spectrum type 4 or 5, bits 0-3 all
// set, bits 17-21 clear; a second one is ignored with warning 10253), the
// status block (class 1, bits 0-1 set, spectrum type 4 or 5) and the
// origin block (class 10); a second status or origin block is ignored with
// a posted message. The parameter blocks are sequences of a 4-byte name,
// a 16-bit value type, 2 further bytes and the value (0 int32, 1 float64,
// 2-4 NUL-terminated text padded to 4 bytes), ended by "END", a type above
// 4 or the block's end; no value or text is read past the block.
//
// From the status block: DPF the data point format (1 float32, the
// default; 2 int32), NPT the number of points (above 0), FXV and LXV the
// first and last x. The data set:
//   edttXVAR_DATA   min(NPT, data block words) x 1 values (NVectorFloat or
//                   NVectorInt)
//     edttVAR_NAMES float64 x values from FXV, adding (LXV - FXV) / (n - 1)
//   edttSAMP_NAMES  the origin block's SNM text, else the file name
//                   without folder and extension
// Errors of the file's content: 10244 (not an OPUS file, unknown data point
// format), 10246 (damaged or incomplete file), 10253 (severity 1, extra data
// block).
#pragma once

#include <string>

#include "warehouse/formats/SpectrumFileIO.h"

class BrukerOpusIO : public SpectrumFileIO {
 public:
  static constexpr ULONG kMagic = 0xFEFE0A0A;
  static constexpr ULONG kHeaderBytes = 24;
  static constexpr ULONG kEntryBytes = 12;
  // The "unset" mark of the first and last x.
  static constexpr double kUnset = 1e308;

  explicit BrukerOpusIO(Storage* storage);

  bool Load(ULONG flags) override;

  // One parameter of a parameter block: its name, value type and where its
  // value lies (for texts, the text without its NUL).
  struct Parameter {
    char name[4];
    USHORT type;
    ULONGLONG value;
    ULONGLONG bytes;
  };

 private:
  struct Block {
    bool found = false;
    ULONGLONG offset = 0;
    ULONGLONG words = 0;
  };

  bool ParseHeader();
  bool ParseDirectory();
  bool CommitSampleName();
  bool ExtractDataFormat();
  bool StoreData();
  // The parameter at `*at` inside a block ending at `end`; false at the end
  // of the sequence. `*at` moves past the parameter.
  bool NextParameter(ULONGLONG* at, ULONGLONG end, Parameter* p) const;
  // Declares error `code` (severity 2) with the source.
  static bool Fail(ULONG code, const char* source);

  Block m_origin, m_status, m_data;
  LONG m_lDataFormat = 1;
  ULONG m_uDisplayDigits = 4;
  LONG m_lPoints = 0;
  double m_dFirstX = kUnset;
  double m_dLastX = kUnset;
};
