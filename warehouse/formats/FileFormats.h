// FileFormats: the table of the warehouse's file-format classes, one line
// per format: its file type (EXTERN_FILE_TYPE_TAG), the maker of its format
// object, and whether it reads and writes files of that type.
//
// The storage makes the format object of a file type through this table
// (Storage::StartIO; tests may replace a maker with Storage::SetFormatMaker).
// A new format class lives in warehouse/formats/ and joins with one line in
// FileFormats.cpp. The table names each class's maker, which is also what
// brings the class into every program that carries the warehouse: the
// library is static, and the linker leaves out an object file that nothing
// refers to. A file type without a line has no format class: the storage
// reports error 10236 for it.
#pragma once

#include <span>

#include "platwin/types.h"

class BaseIO;
class Storage;

struct FileFormat {
  ULONG type;                         // EXTERN_FILE_TYPE_TAG
  BaseIO* (*make)(Storage* storage);  // null when the object cannot be made
  bool reads;                         // Load understands files of the type
  bool writes;                        // Save writes them
};

// The table, in ascending file type.
std::span<const FileFormat> FileFormatTable();
// The line of a file type; null when the type has no format class.
const FileFormat* FindFileFormat(ULONG type);
