// TableNames: the names the table writers (ASCII, CSV, Excel) write for
// the variables of one block of a data set or for its samples. A names
// record is either a list of texts, written as it is, or a one-dimensional
// array of numbers (the axis an instrument reader gives its variables, such
// as wavelengths or retention times, or the z values of an SPC file's
// spectra), each written as the shortest text that reads back as the same
// number.
#pragma once

#include <string>
#include <vector>

#include "platwin/types.h"

class BaseIO;
class NStringChar;
class TagRef;

class TableNames {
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
  // Read for a writer: true for names or none; otherwise false with the
  // save refused through `io` (10310 with `shapeSource` for a record that
  // holds neither texts nor numbers, 10241 with `countSource` for another
  // length).
  bool Take(const BaseIO& io, TagRef* record, ULONG count, const char* shapeSource, const char* countSource);
  // The length of a one-dimensional record (0 for anything else).
  static ULONG LengthOf(TagRef* record);

  bool Present() const { return m_pList != nullptr || !m_values.empty(); }
  // The name of variable i (0-based), or null when it has none.
  const char* At(ULONG i) const;

 private:
  NStringChar* m_pList = nullptr;
  std::vector<std::string> m_values;
};

// The shortest "%.<p>g" text of an axis value that reads back as the same
// float (`single`: a value held as a float) or as the same double to 15
// significant digits (what a double's sums and steps keep exactly), in
// plain decimals for magnitudes from 1e-4 to 1e15.
std::string AxisValueText(double value, bool single);
