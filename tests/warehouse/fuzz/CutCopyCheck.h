// The property the binary readers' fuzz targets check beside "no crash":
// a copy of an input cut short that loads holds no value the whole input
// does not hold at that place. A reader that reads past where a file ends
// fills in zeros or shifts what is left; such a load keeps the shapes of
// the whole input's arrays but not their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"

namespace cutcheck {

// Loads the input (already written to `path`) as `type`, then its copies
// cut at half and one byte short (written to `path` in turn): null when
// every cut copy is refused, loads arrays of other shapes (fewer samples,
// another count of points) or loads the very values of the input; else
// what went wrong. Error records are cleared after each load.
const char* CheckCuts(Forest* forest, FileTypes* types, const std::string& path, ULONG type, const uint8_t* data,
                      size_t size);

}  // namespace cutcheck
