// Message codes that the foundation library declares itself. A code is the
// string-resource identifier of its text in the language modules, so the
// numbers never change; each language module holds a text for every code
// here, whose printf directives take the parameters noted.
#pragma once

#include "platwin/types.h"

enum : ULONG {
  ERR_CODE_DIMENSIONS = 10140,         // dimensions do not match
  ERR_CODE_TRANSPOSED = 10141,         // not possible on a transposed object
  ERR_CODE_HEAP_ALLOCATION = 10151,    // heap allocation failed
  ERR_CODE_TAG_TYPE_MISMATCH = 10156,  // tagged-object type mismatch
  ERR_CODE_TAG_WRONG_TYPE = 10157,     // wrong tagged-object type
  ERR_CODE_INDEX_RANGE = 10158,        // index out of range
  ERR_CODE_PROGRAM_ERROR = 10175,      // program error
  ERR_CODE_TAG_INPUT = 10191,          // invalid tagged-object input parameter
  ERR_CODE_GENERAL = 20000,            // template "%s": one string parameter, the whole message
  ERR_CODE_EXCEPTION = 20997,          // one string parameter: the exception's name
};
