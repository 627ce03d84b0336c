// Message codes that only the data warehouse declares: one definition of
// each, for every file of warehouse/ and warehouse/formats/.
//
// For the other warehouse files (forest, collections, CoForest, format
// classes): include this header instead of keeping local constants. Codes the
// foundation library declares as well (10151 heap allocation, 10175 program
// error, 20000 general failure, 10156-10158 tagged objects ...) come from
// foundation/MessageCodes.h (ERR_CODE_*) and are not repeated here.
//
// A code is the string-resource identifier of its text in the language
// modules (language/strings_*.inc); the comment of each code names the
// parameters its error record carries, as tests/language/message_params.inc
// lists them. A new code needs all three lines.
#pragma once

#include "platwin/types.h"

enum : ULONG {
  DWERR_FILE_LOCKED = 10043,            // file in use by another program (string: file name)
  DWERR_WINDOWS_EXCEPTION = 10070,      // exception inside a warehouse method (string: its name)
  DWERR_HEAP_CREATE = 10150,            // the heap cannot be created
  DWERR_OBJECT_TOO_LARGE = 10152,       // object too large (e.g. a file beyond 32-bit sizes)
  DWERR_TAG_RELEASE = 10155,            // releasing a tagged object failed
  DWERR_OPERATION_FAILED = 10160,       // warehouse operation failed
  DWERR_TARGET_NOT_FOUND = 10161,       // target not found in the warehouse
  DWERR_CALLBACK_NOT_FOUND = 10162,     // interface not in the callback list
  DWERR_CORRUPTED = 10163,              // data infrastructure corrupted
  DWERR_BUFFER_TOO_SMALL = 10164,       // input buffer too small for the result
  DWERR_MISSING_PARAMETER = 10166,      // missing input parameter (string: its name)
  DWERR_INDEX_NOT_UNIQUE = 10168,       // node index must be unique among siblings
  DWERR_FOREIGN_COLLECTION = 10169,     // collection not of this container
  DWERR_MEMBER_NAME_TAKEN = 10170,      // new name conflicts with a member's name
  DWERR_MEMBER_NOT_FOUND = 10171,       // member not found in the collection
  DWERR_NAME_EXISTS = 10172,            // an object of that name exists (string: the name)
  DWERR_NEIGHBOUR_NOT_FOUND = 10173,    // neighbour for positioning not found
  DWERR_BASE_CALLED = 10203,            // a BaseIO operation the format class lacks was called
  DWERR_BAD_CONSTRUCTION = 10232,       // storage without forest or root (pointer: forest, unsigned: root)
  DWERR_NO_STORAGE_OPEN = 10233,        // no persistent storage (file) open
  DWERR_CANNOT_CLOSE = 10234,           // cannot close the file (string: file name)
  DWERR_ALREADY_OPEN = 10235,           // the file is already open (string: file name)
  DWERR_UNKNOWN_FILE_TYPE = 10236,      // unknown file type
  DWERR_FILE_EXISTS = 10237,            // the file exists (string: file name)
  DWERR_CREATE_FAILED = 10238,          // creating the file failed (string: file name)
  DWERR_CANNOT_OPEN = 10239,            // cannot open the file (string: file name)
  DWERR_CANNOT_LOAD = 10240,            // cannot load the file (string: file name)
  DWERR_CANNOT_SAVE = 10241,            // cannot save the file (string: file name)
  DWERR_INVALID_STORAGE = 10242,        // invalid storage identifier
  DWERR_STORAGE_ERROR = 10243,          // storage error (stream positioning, failed fetch)
  DWERR_WRONG_FILE_TYPE = 10244,        // wrong file type
  DWERR_FILE_VERSION = 10245,           // unsupported file version
  DWERR_FILE_CORRUPT = 10246,           // the file is corrupt
  DWERR_FILE_LAYOUT = 10247,            // unsupported file layout
  DWERR_READ_FAILED = 10248,            // reading failed (strings: file name, system text)
  DWERR_READ_ONLY = 10249,              // the file is read-only
  DWERR_MISSING_OR_EMPTY = 10250,       // the file is missing or empty (string: file name)
  DWERR_NO_EXTENSION = 10251,           // the file name has no extension
};
