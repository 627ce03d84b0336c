// ModelChecks: the counts and choices of a model record read from a file,
// checked against what the file can hold and the kinds that exist, before a
// reader of the model is sized by them.
//
// A model file is input from elsewhere: one changed byte in a count would
// otherwise size a text, a list of names or a loop by billions (the
// included-X map holds one character per X variable, the names of the
// sources of a curve-resolution model one text per factor). A record read
// from a file is therefore refused when
//  - its kind is none that a record of its type holds (the algorithm kinds
//    table);
//  - a count or a choice, read as the signed 32-bit word it is stored as, is
//    negative (no model counts beyond 2^31 of anything);
//  - the total X count exceeds eight per byte of the file (each X variable
//    takes at least one bit of the file: its mark entry or its values);
//  - the factor count exceeds one per four bytes of the file (each factor
//    takes at least one stored float);
//  - an X exclusion mark is held whose length differs from a non-zero total
//    X count.
//  - a constraint flag of an ALS model is other than 0 or 1 (the writer
//    stores each as one of them).
// The checks cover the record's sub-records (the components of a
// regression, the class models of SIMCA). What they cannot see is a changed
// value that stays plausible: a count moved by a few, or any bit inside a
// stored float.
#pragma once

#include "models/ModelBase.h"

namespace models {

// The name of the first field of `model` (a model record or a model
// holder's model) that contradicts a file of `fileBytes` bytes, such as
// "total X count" or "kind"; null when every field fits.
const char* ContradictedField(TagRef* model, ULONGLONG fileBytes);

}  // namespace models
