// Inner loops over contiguous runs of floats shared by Vector and Matrix.
//
// Each loop handles several elements per step in independent lanes (eight
// partial sums for the reductions, so that several vector additions are in
// flight at once), so that the compiler turns it into vector instructions and the column operations run at memory speed rather
// than at the latency of one adder. Sums accumulate in double; squares are
// float products, as the element type gives them.
#pragma once

#include <cmath>
#include <cstddef>

namespace fk {

inline double Sum(const float* p, size_t n) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0, a7 = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    a0 += p[i];
    a1 += p[i + 1];
    a2 += p[i + 2];
    a3 += p[i + 3];
    a4 += p[i + 4];
    a5 += p[i + 5];
    a6 += p[i + 6];
    a7 += p[i + 7];
  }
  for (; i < n; ++i) a0 += p[i];
  return ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7));
}

inline double SumOfSquares(const float* p, size_t n) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0, a7 = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    a0 += p[i] * p[i];
    a1 += p[i + 1] * p[i + 1];
    a2 += p[i + 2] * p[i + 2];
    a3 += p[i + 3] * p[i + 3];
    a4 += p[i + 4] * p[i + 4];
    a5 += p[i + 5] * p[i + 5];
    a6 += p[i + 6] * p[i + 6];
    a7 += p[i + 7] * p[i + 7];
  }
  for (; i < n; ++i) a0 += p[i] * p[i];
  return ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7));
}

// p[i] += value.
inline void Add(float* p, size_t n, float value) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    p[i] += value;
    p[i + 1] += value;
    p[i + 2] += value;
    p[i + 3] += value;
  }
  for (; i < n; ++i) p[i] += value;
}

// p[i] *= value (float products).
inline void Scale(float* p, size_t n, float value) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    p[i] *= value;
    p[i + 1] *= value;
    p[i + 2] *= value;
    p[i + 3] *= value;
  }
  for (; i < n; ++i) p[i] *= value;
}

// Whether any float product p[i] * value is at least `limit`. When none is,
// no exact (double) product reaches `limit` either, since rounding to float
// keeps the order, and each float product equals the exact product rounded.
inline bool AnyProductAtLeast(const float* p, size_t n, float value, float limit) {
  int c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    c0 |= p[i] * value >= limit;
    c1 |= p[i + 1] * value >= limit;
    c2 |= p[i + 2] * value >= limit;
    c3 |= p[i + 3] * value >= limit;
  }
  for (; i < n; ++i) c0 |= p[i] * value >= limit;
  return (c0 | c1 | c2 | c3) != 0;
}

// Smallest and largest of the elements that are neither `missing` nor NaN
// (the first of equal values wins). False, lo and hi untouched, when every
// element is missing or NaN.
inline bool RangePresent(const float* p, size_t n, float missing, float& lo, float& hi) {
  bool found = false;
  for (size_t i = 0; i < n; ++i) {
    float x = p[i];
    if (x == missing || std::isnan(x)) continue;
    if (!found || x < lo) lo = x;
    if (!found || x > hi) hi = x;
    found = true;
  }
  return found;
}

}  // namespace fk
