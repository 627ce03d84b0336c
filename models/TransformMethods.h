// The preprocessing methods of the table models/TransformMethods.def as
// codes: how many there are, and whether a code is one of them. The
// recipe record (TransformOptions) and the engine (algorithms/framework/
// transform/Transform) expand the same table for their own columns.
#pragma once

#include <iterator>

#include "interfaces/TransformOpts.h"

// The codes of the table, in its order.
inline constexpr ULONG kTransformMethodList[] = {
#define TRANSFORM_METHOD(code, name, textId, parameters, check, needs, apply) code,
#include "models/TransformMethods.def"
#undef TRANSFORM_METHOD
};

// Number of method codes (they run from 1 to this).
inline constexpr ULONG kTransformMethodCodes = static_cast<ULONG>(std::size(kTransformMethodList));

// Row code - 1 of any table expanded from the .def is the method `code`.
constexpr bool TransformMethodsRunFromOne() {
  for (ULONG i = 0; i < kTransformMethodCodes; ++i)
    if (kTransformMethodList[i] != i + 1) return false;
  return true;
}
static_assert(TransformMethodsRunFromOne(), "TransformMethods.def lists the codes from 1 in order, without gaps");

// Whether `code` is a method of the table (codes outside it are skipped).
constexpr bool IsTransformMethod(LONGLONG code) { return code >= 1 && code <= kTransformMethodCodes; }
