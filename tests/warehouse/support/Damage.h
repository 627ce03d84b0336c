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

#include "interfaces/IShareData.h"

class Forest;

namespace whtest {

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
  // The sample count of the data set (that of X).
  size_t SampleCount() const { return blocks[0].samples; }
};

// The data set at `root` (the root itself when labelled edttDATASET, else
// its first edttDATASET child).
TableSnapshot Snapshot(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root);

// "" when `damaged` is faithful to `intact`: every block has the same
// variables (count and names) and its samples are samples of the intact
// table in their order, each equal in every block (bit for bit; a sample
// name where both have one). Else what differs first.
std::string Faithful(const TableSnapshot& intact, const TableSnapshot& damaged);

// The damage rule for one copy: "" when the load is faithful (loaded
// true), or when it was refused (loaded false) with a pending error of
// severity 2 or more that names the file (`fileName` among its string
// parameters, or within one) and is not a bare refusal (10236 unknown file
// type, 10240 cannot load, 10246 corrupt, 20947 not recognised) when
// `specific` is set. Else what is wrong, with the pending records.
std::string CheckDamagedLoad(bool loaded, const TableSnapshot& intact, const TableSnapshot& damaged,
                             const std::string& fileName, bool specific = true);

}  // namespace whtest
