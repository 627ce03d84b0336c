// NetCdfHeader: a look at the header of a netCDF classic file (formats 1, 2
// and 5: "CDF" and the version byte) before the netCDF library opens it.
//
// The library allocates what a header announces (the entries of each list,
// the dimension ids of each variable, names and attribute values) before it
// finds that the file cannot hold them, so a damaged header of a few bytes
// can ask it for gigabytes. The walk here checks every count and length of
// the header against the bytes that are left in the file, without reading
// more than the header, and refuses names longer than 256 characters and
// variables of more than 1024 dimensions: the library copies a name or a
// variable's dimension ids whole into its caller's buffer, which the
// interface sizes by those limits. A file of another kind (netCDF-4, or no
// netCDF file at all) is left to the library.
#pragma once

#include <cstdio>

#include "platwin/types.h"

enum class NetCdfHeaderKind {
  kNotClassic,  // not a classic file: the library decides
  kClassic,     // a classic header that fits its file
  kDamaged,     // a classic header that announces more than the file holds
};

// Reads from the start of the stream (its position is left anywhere).
NetCdfHeaderKind CheckNetCdfHeader(std::FILE* stream, ULONGLONG fileSize);
