// Result selectors as rows: each run and predict class of the suite lists
// the tables its GetResultMatrix hands out as a table of rows (selector
// value, shape, source), and one getter reads them, instead of a switch
// per class. A row's source is a plain function (a lambda without capture)
// of the class's own reading context, e.g. for a per-Y table of a factor
// regression:
//
//   struct PerY { PLSCALSET* set; PLS* c; ULONG j; };
//   constexpr ResultRow<PerY> kPerYRows[] = {
//     {plsPerY_Eigenvalues, "A x 1", [](PerY& r) -> Matrix* { return r.c->GenEigenvalueTable(); }},
//     {plsPerY_Loadings,    "p x A", [](PerY& r) -> Matrix* { return r.c->GetV(); }},
//   };
//   numerics::Held<Matrix> table;
//   if (!ReadResultRow(kPerYRows, which, context, table, "CCoPLS GetResultMatrix")) ...
//
// A source returns either a new matrix (reference count 0) or one that its
// owner holds; the getter takes a counted reference either way, so a new
// table is freed with the holder and a held one is left to its owner. A
// source that gives null either declared why (a failure) or has no table
// to give (an empty result, e.g. the correction tables of a run without
// one); the class decides what null means for it.
#pragma once

#include <cstddef>
#include <span>

#include "algorithms/framework/ResultUtilities.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/Assert.h"
#include "platwin/types.h"

template <class Context>
struct ResultRow {
  // The selector value (an enumerator of the class's result enumeration).
  LONG index;
  // The table's shape, rows by columns in the result's own terms (n
  // samples, p variables, A factors, ...): documentation for the host
  // guide and the tests.
  const char* shape;
  // The table, or null (see above).
  Matrix* (*source)(Context& context);
};

// The row of `which`, or null when the table has none.
template <class Context>
constexpr const ResultRow<Context>* FindResultRow(std::span<const ResultRow<Context>> rows, LONG which) {
  for (const ResultRow<Context>& row : rows)
    if (row.index == which) return &row;
  return nullptr;
}
template <class Context, std::size_t N>
constexpr const ResultRow<Context>* FindResultRow(const ResultRow<Context> (&rows)[N], LONG which) {
  return FindResultRow(std::span<const ResultRow<Context>>(rows), which);
}

// The one getter of the result rows: the table of `which` into `table`.
// An unknown selector declares the bad-enumeration error (20060) with
// `badEnumSource` and gives false; otherwise true, with `table` holding
// the row's table (or null, as the row's source gave it).
template <class Context>
bool ReadResultRow(std::span<const ResultRow<Context>> rows, LONG which, Context& context,
                   numerics::Held<Matrix>& table, const char* badEnumSource) {
  const ResultRow<Context>* row = FindResultRow(rows, which);
  if (row == nullptr) {
    DeclareBadEnumValue(badEnumSource);
    return false;
  }
  VM_ASSERT(row->source != nullptr);
  table.reset(row->source(context));
  return true;
}
template <class Context, std::size_t N>
bool ReadResultRow(const ResultRow<Context> (&rows)[N], LONG which, Context& context, numerics::Held<Matrix>& table,
                   const char* badEnumSource) {
  return ReadResultRow(std::span<const ResultRow<Context>>(rows), which, context, table, badEnumSource);
}
