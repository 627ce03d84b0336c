// Inner loops over contiguous runs of floats shared by Vector and Matrix.
// Sums accumulate in double over four independent partial sums, so the
// loops run at memory speed rather than at the latency of one adder.
#pragma once

#include <cstddef>

namespace fk {

inline double Sum(const float* p, size_t n) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a0 += p[i];
    a1 += p[i + 1];
    a2 += p[i + 2];
    a3 += p[i + 3];
  }
  for (; i < n; ++i) a0 += p[i];
  return (a0 + a1) + (a2 + a3);
}

// Squares are float products, as the element type gives them.
inline double SumOfSquares(const float* p, size_t n) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a0 += p[i] * p[i];
    a1 += p[i + 1] * p[i + 1];
    a2 += p[i + 2] * p[i + 2];
    a3 += p[i + 3] * p[i + 3];
  }
  for (; i < n; ++i) a0 += p[i] * p[i];
  return (a0 + a1) + (a2 + a3);
}

inline void SumAndSquares(const float* p, size_t n, double& sum, double& squares) {
  double s0 = 0, s1 = 0, q0 = 0, q1 = 0;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    float x = p[i], y = p[i + 1];
    s0 += x;
    s1 += y;
    q0 += x * x;
    q1 += y * y;
  }
  for (; i < n; ++i) {
    s0 += p[i];
    q0 += p[i] * p[i];
  }
  sum = s0 + s1;
  squares = q0 + q1;
}

}  // namespace fk
