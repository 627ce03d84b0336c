// RecordMakers: the makers of empty tagged records by type code, through
// which a reader of stored records (the native project file) recreates each
// object from the type code it was stored with.
//
// Each layer that defines record classes lists them in one table beside
// those classes, one line per class (or per family of consecutive codes),
// and registers that table through a function of its own, once:
//   foundation  RegisterFoundationRecords()  (foundation/RecordMakers.cpp)
//   warehouse   RegisterWarehouseRecords()   (warehouse/WarehouseRecords.cpp)
// models/ and later layers do the same (RegisterModelRecords() ...), and
// the registration of the program that carries them calls their function;
// the warehouse's registration calls those of the layers it carries, and
// the native reader runs it before it recreates anything. A new record
// kind is therefore one line in its layer's table. Registration is an
// explicit call rather than a static initialiser because the layers are
// static libraries: the linker leaves out an object file that nothing
// refers to, initialiser and all.
//
// A code belongs to one table: registering a code that already has a maker
// keeps the first maker and reports false. Tests and tools may replace or
// remove a single maker at run time (SetRecordMaker).
#pragma once

#include <cstddef>

#include "platwin/types.h"

class TagRef;

// Maker of an empty record of a type code (null when it cannot be made).
using RecordMaker = TagRef* (*)(ULONG type);

// One line of a layer's table: the codes first..last are made by `maker`.
struct RecordKind {
  ULONG first;
  ULONG last;
  RecordMaker maker;
};

// The maker of a record class with a default constructor.
template <class T>
TagRef* MakeRecordOf(ULONG) {
  return new T;  // TagRef's operator new gives null when the heap is full
}

// Registers every code of the table; false when some code already had a
// maker (that code keeps it; the others are registered).
bool RegisterRecordKinds(const RecordKind* kinds, size_t count);
template <size_t N>
bool RegisterRecordKinds(const RecordKind (&kinds)[N]) {
  return RegisterRecordKinds(kinds, N);
}

// The maker of a type code (null when none); SetRecordMaker replaces it (null
// removes it) and returns the previous one.
RecordMaker GetRecordMaker(ULONG type);
RecordMaker SetRecordMaker(ULONG type, RecordMaker maker);

// Registers the foundation's record classes (numeric and string arrays, mark
// arrays, the origin stamp) on the first call; the result of that call.
bool RegisterFoundationRecords();
