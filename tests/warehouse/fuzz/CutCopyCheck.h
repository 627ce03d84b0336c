// The property the readers' fuzz targets check beside "no crash": a copy of
// an input cut short that loads holds no value the whole input does not
// hold at that place. A reader that reads past where a file ends fills in
// zeros or shifts what is left. One collection of a load's arrays and one
// loop over the cut copies serve every target; each format gives the cuts
// it can be judged at and the rule its loads keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"

namespace cutcheck {

// One numeric array a load left below its root: its element type, sizes and
// element bytes in storage order (first index fastest).
struct Array {
  ULONG type = 0;
  std::vector<ULONG> sizes;
  std::string bytes;
};

// The numeric arrays below `root`, depth first (payloads a native file
// still holds are read first).
std::vector<Array> ArraysBelow(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root);

// What the arrays of a cut copy that loads must be, against the whole
// input's.
enum class Rule {
  // Arrays of the whole input's types and shapes hold its values (SPC and
  // the instrument spectra: a cut may drop whole spectra or points).
  kSameValuesInSameShapes,
  // As many arrays, each the beginning of the whole input's at its position
  // (AIA, native and model files: a table may end after fewer samples, a
  // signal after fewer points).
  kHeldByWhole,
  // The whole input's arrays exactly (JCAMP-DX, whose end marks and counts
  // leave a cut nothing to load short).
  kEqual,
};
bool Keeps(Rule rule, const std::vector<Array>& cut, const std::vector<Array>& whole);

// How a copy is loaded: the file it is written to, its type and the
// storage flags.
struct CopyLoad {
  FileTypes* types;
  std::string path;
  ULONG type;
  ULONG flags;
};

// Writes the first `size` bytes of `data` to the load's file and opens it;
// its arrays into `arrays` and true when it loads. Error records are
// cleared and the loaded tree removed.
bool LoadArrays(Forest* forest, const CopyLoad& load, const uint8_t* data, size_t size, std::vector<Array>* arrays);

// Loads the copies of the input cut at each of `cuts` (those of 0 bytes or
// the whole length are passed over): null when every copy that loads keeps
// `rule` against `whole`, else what went wrong. The whole input is written
// to the load's file again at the end.
const char* CheckCuts(Forest* forest, const CopyLoad& load, const std::vector<Array>& whole, const uint8_t* data,
                      size_t size, std::initializer_list<size_t> cuts, Rule rule);

}  // namespace cutcheck
