// HPWavIO: HP/Agilent UV-Vis spectrum files (file type 10), read only.
//
// Comma-separated fields with quoted texts. A field runs from the next
// character that is not a blank or line end up to a comma (which it takes)
// or a line feed; trailing line feeds, carriage returns, blanks, double
// quotes and commas are cut from it. Layout:
//   line 1      exactly 3 commas and 6 double quotes; the first field, the
//               file-type indicator, is 1 or 11
//   line 2      the header x step, first field; the rest of the line (and
//               for indicator 11 two more lines) and the next line are
//               passed over
//   fields      Y value, Y name (after its opening quote), mode (0 or 1),
//               number of values n, number of axis points p
//   mode 1      a line of p axis values, then n / p spectra, a line of p
//               values each, then a line of the n mod p values left over
//               (not read)
//   mode 0      first x, last x, then n values; when the line of the first
//               value has no comma, one value a line
// n and p are refused when negative or larger than the rest of the file
// could hold (a field takes at least a byte), p when 0 in mode 1, and so
// is an n that makes no spectrum. An empty value field is the missing value
// 1e38.
//
// The data hold what the header counts, each line read as a line: a line
// of another number of values (empty ones after the last a line holds are
// none), values short of n or beyond it, and a last line without its line
// end (a cut file) are refused, naming the file and the line or counts.
// Blank lines between and after the data lines are none.
//
// The data set: edttXVAR_DATA float64 (p x n/p, or n x 1), its
// edttVAR_NAMES float32 (the p axis values, or first x plus the step, which
// is the header step or, when that is 0 or not a number,
// (last x - first x) / (n - 1), accumulated in single precision);
// edttYVAR_DATA float32 1 x samples holding the Y value, with the Y name,
// when the name is not empty; edttSAMP_NAMES the file name without folder
// and extension, followed by "%03u" sample numbers when there are several.
#pragma once

#include <string_view>

#include "warehouse/formats/SpectrumFileIO.h"

class HPWavIO : public SpectrumFileIO {
 public:
  explicit HPWavIO(Storage* storage);

  bool Load(ULONG flags) override;

 private:
  bool VerifyFileType();
  bool LoadDataSet();
  // The next field; false at the end of the buffer or for an empty field.
  // m_pField and m_field keep where it began and its text.
  bool NextField(std::string_view* field);
  // A value field; the missing value when there is none.
  double NextValue();
  // A field without its trailing line ends, blanks, quotes and commas.
  static std::string_view Trimmed(std::string_view text);
  // Passes over blanks and line ends; whether the end of the file follows.
  bool AtEnd();
  // The fields from the cursor to the end of the file.
  ULONG FieldsLeft();
  // The next line that holds anything (m_pLine): its fields, separated by
  // commas, are counted (empty ones beyond `expected` left out) and, when
  // there are `expected`, read into `values` (an empty field is the
  // missing value). -1 when only blanks and line ends are left.
  LONG ReadLine(ULONG expected, double* values);

  LONG m_lIndicator = 0;
  const BYTE* m_pField = nullptr;
  std::string_view m_field;
  const BYTE* m_pLine = nullptr;
};
