// Message codes declared by the node forest, the named collections and the
// warehouse object. Their texts live in the language modules.
#pragma once

#include "platwin/types.h"

enum : ULONG {
  DWERR_WINDOWS_EXCEPTION = 10070,   // exception inside a warehouse method ('%s': its name)
  DWERR_HEAP_CREATE = 10150,         // the heap cannot be created
  DWERR_HEAP_ALLOCATION = 10151,     // heap allocation failed
  DWERR_TAG_RELEASE = 10155,         // releasing a tagged object failed
  DWERR_OPERATION_FAILED = 10160,    // warehouse operation failed
  DWERR_TARGET_NOT_FOUND = 10161,    // target not found in the warehouse
  DWERR_CALLBACK_NOT_FOUND = 10162,  // interface not in the callback list
  DWERR_CORRUPTED = 10163,           // data infrastructure corrupted
  DWERR_BUFFER_TOO_SMALL = 10164,    // input buffer too small for the result
  DWERR_MISSING_PARAMETER = 10166,   // missing input parameter '%s'
  DWERR_INDEX_NOT_UNIQUE = 10168,    // node index must be unique among siblings
  DWERR_FOREIGN_COLLECTION = 10169,  // collection not of this container
  DWERR_MEMBER_NAME_TAKEN = 10170,   // new name conflicts with a member's name
  DWERR_MEMBER_NOT_FOUND = 10171,    // member not found in the collection
  DWERR_NAME_EXISTS = 10172,         // an object named '%s' already exists
  DWERR_NEIGHBOUR_NOT_FOUND = 10173, // neighbour for positioning not found
  DWERR_NO_STORAGE_OPEN = 10233,     // no persistent storage open
  DWERR_INVALID_STORAGE = 10242,     // invalid storage identifier
  DWERR_STORAGE_ERROR = 10243,       // unknown storage error
};
