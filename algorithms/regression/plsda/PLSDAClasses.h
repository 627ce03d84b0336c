// PLSDAClasses: what the PLS-DA run and predict objects share: the
// best-factor vector of a summary request (ManageBestI) and the
// misclassification count of class lists.
#pragma once

#include "platwin/oleauto.h"
#include "platwin/types.h"

class CALSET;
class Matrix;
class Vector;

namespace plsda {

// A summary request's best factor counts: a null array changes nothing;
// otherwise it must hold one entry per class (else error 20000 "The BestI
// vector size does not match the number of classes.", source `source`),
// each at least 1 (capped at the factors extracted), which stay in force.
// On failure no count changes.
bool ManageBestI(CALSET* set, SAFEARRAY** besti, ULONG classes, const char* source);

// A table of `cols` columns by `rows` rows, all 0, in which every sample i
// adds 1 to (column(i), row(i)); rows and columns out of range are
// skipped. A new matrix (reference count 0), null when the heap is full.
template <class ColumnOf, class RowOf>
Matrix* CountTable(ULONG cols, ULONG rows, ULONG samples, ColumnOf&& columnOf, RowOf&& rowOf);

// The first class of sample i's list in a class-list table (0: none).
float FirstListed(Matrix* lists, ULONG i);

}  // namespace plsda

#include <new>

#include "core/Held.h"
#include "core/Matrix.h"

template <class ColumnOf, class RowOf>
Matrix* plsda::CountTable(ULONG cols, ULONG rows, ULONG samples, ColumnOf&& columnOf, RowOf&& rowOf) {
  numerics::Held<Matrix> table(new (std::nothrow) Matrix(cols, rows));
  if (!table || table->GetRows() != rows || table->GetCols() != cols) return nullptr;
  for (ULONG i = 1; i <= samples; ++i) {
    const ULONG c = columnOf(i), r = rowOf(i);
    if (c >= 1 && c <= cols && r >= 1 && r <= rows) table->Set(c, r, table->Get(c, r) + 1.0f);
  }
  return table.release();
}
