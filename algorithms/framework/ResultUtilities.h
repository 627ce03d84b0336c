// Small operations shared by the suite's option checks and results writers:
// the probability check, the bad-enumeration error, the time stamp of model
// names, numbered sub-result names and class-index mapping.
#pragma once

#include "platwin/types.h"

class Matrix;
class Vector;
class VmNames;

// True when 0.0001 <= p <= 0.9999 (single precision, inclusive); otherwise
// error 20000 "The modeling probability (%.5f) is not between %.4f and
// %.4f." ("prediction" when forPrediction) and false. Source
// "IsProbabilityOK".
bool IsProbabilityOK(float p, bool forPrediction);

// Error 20060 with `source` ("Source Unknown" when null or empty).
void DeclareBadEnumValue(const char* source);

// A new 64-byte text (i_malloc; the caller frees it with i_free) with the
// local time as "MM/DD/YYYY  hh:mm:ss.mmm"; null when the heap is full.
char* GenTimeStampText();

// A new name list (reference count 0) of `count` names, name i (from 1)
// being `prefix` followed by i in decimal, or the bare number when the
// prefix is null or empty; null when a name cannot be set.
VmNames* GenNumberedNames(ULONG count, const char* prefix);

// Every element of m greater than 0 is taken as a 1-based class index
// (truncated) and replaced by that element of classValues; elements that
// are not above 0 stay, and so do indices beyond the class-value vector.
// False for a null matrix or vector.
bool MapClassIndicesToValues(Matrix* m, Vector* classValues);
