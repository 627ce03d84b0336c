// Helpers shared by the numerics tests: matrices from row-major literals
// and pseudo-random ones, over the shared test support.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "tests/support/FoundationTestSupport.h"

namespace numtest {

// The numerics tests use the shared test support unqualified.
using namespace testsupport;

// Owns one reference on a data object.
using MatrixRef = Released<Matrix>;
using VectorRef = Released<Vector>;

// Takes a reference on a fresh object (count 0).
inline MatrixRef Own(Matrix* m) {
  if (m) m->AddRef();
  return MatrixRef(m);
}
inline VectorRef Own(Vector* v) {
  if (v) v->AddRef();
  return VectorRef(v);
}

// A matrix of `rows` x `cols` (mathematical shape) from row-major values.
inline MatrixRef Make(ULONG rows, ULONG cols, std::initializer_list<float> values) {
  Matrix* m = new Matrix(cols, rows);
  auto it = values.begin();
  for (ULONG r = 1; r <= rows; ++r)
    for (ULONG c = 1; c <= cols; ++c) m->Set(c, r, *it++);
  return Own(m);
}

inline MatrixRef FromColumns(ULONG rows, ULONG cols, const float* columnMajor) {
  Matrix* m = new Matrix(cols, rows);
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r) m->Set(c, r, columnMajor[(c - 1) * rows + (r - 1)]);
  return Own(m);
}

inline VectorRef MakeVector(std::initializer_list<float> values) {
  Vector* v = new Vector(static_cast<ULONG>(values.size()));
  ULONG i = 1;
  for (float x : values) v->Set(i++, x);
  return Own(v);
}

// Deterministic pseudo-random matrix in [-1, 1).
inline MatrixRef Random(ULONG rows, ULONG cols, unsigned seed) {
  Matrix* m = new Matrix(cols, rows);
  unsigned s = seed;
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r) {
      s = s * 1103515245u + 12345u;
      m->Set(c, r, static_cast<float>((s >> 8) & 0xFFFF) / 32768.0f - 1.0f);
    }
  return Own(m);
}

}  // namespace numtest
