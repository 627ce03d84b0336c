// Damaged copies of a data file and the one rule every reader keeps with
// them: a load that answers success holds only values that stand in the
// file, each at its place (a sample of the intact file, in the file's
// order, with every variable it has there), else the load is refused with
// a reason that names the file.
//
// A reader's damage test runs every fixture of its format through
// DamagedCopies and checks each copy with CheckDamagedLoad against the
// intact file's snapshot:
//
//   const TableSnapshot intact = Snapshot(root);
//   for (const DamagedCopy& copy : DamagedCopies(bytes, TextDamage::Whitespace())) {
//     Storage* s; EXTERN_DATA_WAREHOUSE_ID r;
//     const ULONG type = OpenBytes(copy.bytes, name, kType, 0, &s, &r);
//     EXPECT_EQ(CheckDamagedLoad(type != 0, intact, Snapshot(r), name), "") << copy.what;
//     ClearErrors(); Drop(s);
//   }
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/TagRefTypes.h"
#include "interfaces/IShareData.h"

class Forest;

namespace whtest {

// The element types a reader stores values in (the instrument formats keep
// a file's 16-, 32- and 64-bit integers as they are).
inline bool IsNumericArray(ULONG type) {
  switch (type) {
    case TAGREF_TYPE_NVECTOR_SHORT:
    case TAGREF_TYPE_NVECTOR_USHORT:
    case TAGREF_TYPE_NVECTOR_INT:
    case TAGREF_TYPE_NVECTOR_UINT:
    case TAGREF_TYPE_NVECTOR_INT64:
    case TAGREF_TYPE_NVECTOR_FLOAT:
    case TAGREF_TYPE_NVECTOR_DOUBLE:
      return true;
    default:
      return false;
  }
}

// One damaged copy: what was done ("cut at 50 %", "line 12 lost") and its
// bytes.
struct DamagedCopy {
  std::string what;
  std::string bytes;
};

// How a text format's lines and values are told apart, for the line and
// value damages. A binary format passes none (TextDamage{}) and gets cuts
// only.
struct TextDamage {
  bool text = false;
  // The bytes between values on a data line.
  std::string separators;
  // Whether a line (without its line end) is a data line, whose values
  // the damages take out, double or edit. Null: every non-empty line.
  std::function<bool(const std::string&)> isDataLine;
  // Lines at the top that are never data lines (a CSV table's names).
  size_t headerLines = 0;

  // Values separated by blanks and tabs; data lines are those whose first
  // non-blank byte is a digit, a sign or a point.
  static TextDamage Whitespace();
  // Values separated by commas; every line after the first is a data line.
  static TextDamage Comma();
};

// The cuts (at 25, 50, 75, 90 and 99 % of the bytes and one byte short)
// and, for a text format, a data line lost at the end and in the middle, a
// line doubled in the middle, a value taken out of a middle data line and
// one added to it (a copy of its last value). Copies equal to the intact
// bytes are left out.
std::vector<DamagedCopy> DamagedCopies(const std::string& bytes, const TextDamage& damage);

// The values of a data set as a reader leaves them: each block (X, Y, C)
// by variable and sample (floats, doubles and integers alike, as doubles), its
// variable names (texts, or abscissas written as "%.17g"), and the sample
// names.
struct TableSnapshot {
  struct Block {
    bool present = false;
    size_t variables = 0;
    size_t samples = 0;
    std::vector<double> values;  // variable + sample * variables
    std::vector<std::string> names;
  };
  bool present = false;  // a data set with an X block was found
  Block blocks[3];       // X, Y, C
  std::vector<std::string> samples;
  // The sample count of the data set: that of X, or of the first block
  // there is in a table without X.
  size_t SampleCount() const {
    for (const Block& block : blocks) {
      if (block.present) return block.samples;
    }
    return 0;
  }
};

// The data set at `root` (the root itself when labelled edttDATASET, else
// its first edttDATASET child).
TableSnapshot Snapshot(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root);

// "" when `damaged` is faithful to `intact`: every block has the same
// variables (count and names) and its samples are samples of the intact
// table in their order, each equal in every block (bit for bit; a sample
// name where both have one). Else what differs first. Samples of the file
// may be missing (a line lost from a table that declares no count); with
// `repeats` a sample may also stand twice in a row (a line doubled in such
// a table).
std::string Faithful(const TableSnapshot& intact, const TableSnapshot& damaged, bool repeats = false);

// The table without its last sample (in every block and the sample names).
TableSnapshot WithoutLastSample(TableSnapshot table);

// Whether `copy` is `intact` cut inside a line (neither its last byte nor
// the first byte cut off is a line end), and inside a number (both are
// characters of a number: digits, letters, point, sign). A text table
// that declares no count (and any text table, cut inside its last number)
// cannot tell such a cut from a file that ends so: compare its load without
// the last sample.
bool CutInsideALine(const std::string& intact, const std::string& copy);
bool CutInsideANumber(const std::string& intact, const std::string& copy);

// The damage rule for one copy: "" when the load is faithful (loaded
// true), or when it was refused (loaded false) with a pending error of
// severity 2 or more that names the file (`fileName` among its string
// parameters, or within one) and is not a bare refusal (10236 unknown file
// type, 10240 cannot load, 10246 corrupt, 20947 not recognised) when
// `specific` is set. Else what is wrong, with the pending records.
std::string CheckDamagedLoad(bool loaded, const TableSnapshot& intact, const TableSnapshot& damaged,
                             const std::string& fileName, bool specific = true);

// What a text table's layout cannot tell from an intact file: a cut
// inside its last number (any text table); a line lost or doubled when it
// declares no count of lines (`countless`); a cut anywhere inside its last
// line when its lines may end early in missing values (`ragged`).
struct TextTableLayout {
  bool countless = false;
  bool ragged = false;
};

// The damage rule for one copy of a text table, with what its layout
// cannot tell: a load is faithful (with a doubled sample where the table
// is countless, and without its last sample where the copy is cut where
// the layout cannot tell); a refusal names the file in a record whose code
// lies in [firstPlaceCode, lastPlaceCode], the reader's texts that say
// where (a line, or the counts that disagree). "" when the rule holds.
std::string CheckTextTableLoad(const TextTableLayout& layout, const std::string& intactBytes, const DamagedCopy& copy,
                               bool loaded, const TableSnapshot& intact, const TableSnapshot& damaged,
                               const std::string& fileName, ULONG firstPlaceCode, ULONG lastPlaceCode);

}  // namespace whtest
