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
//
// The walk also gives what a reader needs to know before any value is read:
// where it stopped on a damaged header (and whether the file simply ended
// there), and where each variable's values lie, so that a variable that
// reaches past the end of the file (a file cut short; the library would
// read its missing bytes as zeros) is refused.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platwin/types.h"

enum class NetCdfHeaderKind {
  kNotClassic,  // not a classic file: the library decides
  kClassic,     // a classic header that fits its file
  kDamaged,     // a classic header that announces more than the file holds
};

// Where a variable's values lie: from `begin`, `bytes` long (for a record
// variable, up to the end of its last record).
struct NetCdfExtent {
  std::string name;
  ULONGLONG begin = 0;
  ULONGLONG bytes = 0;
};

struct NetCdfHeaderFacts {
  // kDamaged: the byte where the walk stopped, and whether it stopped for
  // want of bytes (the file ends inside its header: it needs at least
  // `needed` bytes).
  ULONGLONG damagedAt = 0;
  bool cut = false;
  ULONGLONG needed = 0;
  // kClassic: every variable that holds values, in the header's order.
  std::vector<NetCdfExtent> variables;
};

// Reads from the start of the stream (its position is left anywhere).
NetCdfHeaderKind CheckNetCdfHeader(std::FILE* stream, ULONGLONG fileSize, NetCdfHeaderFacts* facts = nullptr);
// The first variable of a classic file that reaches past `fileSize`; null
// when all lie inside it.
const NetCdfExtent* VariableBeyondEnd(const NetCdfHeaderFacts& facts, ULONGLONG fileSize);
