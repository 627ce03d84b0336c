// VariableNames: the names the table writers (ASCII, CSV, Excel) write for
// one block of a data set. A block's VAR_NAMES record is either a list of
// texts, written as it is, or the block's axis values (a one-dimensional
// array of numbers: the abscissas an instrument reader gives its variables,
// such as wavelengths or retention times), each written as the shortest
// text that reads back as the same number.
#pragma once

#include <string>
#include <vector>

#include "platwin/types.h"

class NStringChar;
class TagRef;

class VariableNames {
 public:
  enum class Outcome {
    kNone,        // the block has no names record
    kRead,        // names or axis values of every variable
    kNotNames,    // neither a one-dimensional text list nor one of numbers
    kWrongCount,  // another length than the block's variable count
  };

  // Takes the block's names record `record` (null: none) for `count`
  // variables. Only kRead leaves names to write.
  Outcome Read(TagRef* record, ULONG count);

  bool Present() const { return m_pList != nullptr || !m_values.empty(); }
  // The name of variable i (0-based), or null when it has none.
  const char* At(ULONG i) const;

 private:
  NStringChar* m_pList = nullptr;
  std::vector<std::string> m_values;
};

// The shortest "%.<p>g" text of an axis value that reads back as the same
// float (`single`: a value held as a float) or as the same double to 15
// significant digits (what a double's sums and steps keep exactly).
std::string AxisValueText(double value, bool single);
