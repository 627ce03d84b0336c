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

// Vectors of the baseline instruction set for the loops whose lanes must be
// spelled out (compares, conversions to double): four floats, two doubles,
// four 32-bit masks; the unaligned views load from any float address.
typedef float F4 __attribute__((vector_size(16)));
typedef double D2 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));
typedef float F4u __attribute__((vector_size(16), aligned(4), may_alias));
typedef float F2u __attribute__((vector_size(8), aligned(4), may_alias));

inline F4 LoadF4(const float* p) { return *reinterpret_cast<const F4u*>(p); }
inline void StoreF4(float* p, F4 v) { *reinterpret_cast<F4u*>(p) = v; }
// Two floats widened to two doubles.
inline D2 LoadD2(const float* p) { return __builtin_convertvector(*reinterpret_cast<const F2u*>(p), D2); }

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

// The eight lanes of a sum of double squares (each element widened before
// it is squared, so every square is exact): Add8 adds the squares of p[0..7];
// the elements after the last whole step go onto Lane0(), and Fold gives the
// total of that and the other lanes, always in the same order.
struct SquareLanes {
  D2 a0 = {0, 0}, a1 = {0, 0}, a2 = {0, 0}, a3 = {0, 0};

  void Add8(const float* p) {
    const D2 x0 = LoadD2(p), x1 = LoadD2(p + 2), x2 = LoadD2(p + 4), x3 = LoadD2(p + 6);
    a0 += x0 * x0;
    a1 += x1 * x1;
    a2 += x2 * x2;
    a3 += x3 * x3;
  }
  double Lane0() const { return a0[0]; }
  double Fold(double s0) const { return ((s0 + a0[1]) + (a1[0] + a1[1])) + ((a2[0] + a2[1]) + (a3[0] + a3[1])); }
};

// Sum of the double squares of p[i], in the lanes of SquareLanes.
inline double SumOfDoubleSquares(const float* p, size_t n) {
  SquareLanes lanes;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) lanes.Add8(p + i);
  double s0 = lanes.Lane0();
  for (; i < n; ++i) s0 += static_cast<double>(p[i]) * p[i];
  return lanes.Fold(s0);
}

// to[i] := (from[i] - offset) / divisor in float (no division when the
// divisor is 1, which gives the same values), and the sum of the double
// squares of the new elements, in the lanes of SumOfDoubleSquares; `to`
// may be `from`.
inline double ShiftScaleSumOfSquares(const float* from, float* to, size_t n, float offset, float divisor) {
  const bool divide = divisor != 1.0f;
  const F4 o = {offset, offset, offset, offset}, d = {divisor, divisor, divisor, divisor};
  SquareLanes lanes;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    F4 u = LoadF4(from + i) - o, v = LoadF4(from + i + 4) - o;
    if (divide) {
      u /= d;
      v /= d;
    }
    StoreF4(to + i, u);
    StoreF4(to + i + 4, v);
    lanes.Add8(to + i);
  }
  double s0 = lanes.Lane0();
  for (; i < n; ++i) {
    to[i] = divide ? (from[i] - offset) / divisor : from[i] - offset;
    s0 += static_cast<double>(to[i]) * to[i];
  }
  return lanes.Fold(s0);
}

// Float bounds [lo, hi] of the doubles within `tol` of `value`: a float x
// lies within the tolerance (in double) exactly when lo <= x <= hi. lo > hi
// when no float does; NaN bounds (a NaN value) admit nothing.
inline void FloatBounds(double value, double tol, float& lo, float& hi) {
  const double a = value - tol, b = value + tol;
  lo = static_cast<float>(a);
  hi = static_cast<float>(b);
  if (std::isnan(a) || std::isnan(b)) return;
  if (static_cast<double>(lo) < a) lo = std::nextafter(lo, HUGE_VALF);
  while (std::isfinite(lo) && static_cast<double>(std::nextafter(lo, -HUGE_VALF)) >= a)
    lo = std::nextafter(lo, -HUGE_VALF);
  if (static_cast<double>(hi) > b) hi = std::nextafter(hi, -HUGE_VALF);
  while (std::isfinite(hi) && static_cast<double>(std::nextafter(hi, HUGE_VALF)) <= b)
    hi = std::nextafter(hi, HUGE_VALF);
}

// Columns read side by side by the multi-column scans: a single stream runs
// at the latency of memory, several at once near its bandwidth.
inline constexpr size_t kScanColumns = 8;

// One scan of `cols` columns of n floats, `ld` floats apart, for the data
// checks: `missing` += the number of elements in [missLo, missHi] or NaN;
// `differs` |= whether any element lies below eqLo or above eqHi (a NaN
// never does).
inline void ScanChecks(const float* p, size_t ld, size_t n, size_t cols, float missLo, float missHi, float eqLo,
                       float eqHi, size_t& missing, bool& differs) {
  const F4 ml = {missLo, missLo, missLo, missLo}, mh = {missHi, missHi, missHi, missHi};
  const F4 el = {eqLo, eqLo, eqLo, eqLo}, eh = {eqHi, eqHi, eqHi, eqHi};
  I4 outside = {0, 0, 0, 0};
  const size_t body = n & ~size_t{3};
  for (size_t c0 = 0; c0 < cols; c0 += kScanColumns) {
    const size_t k = cols - c0 < kScanColumns ? cols - c0 : kScanColumns;
    const float* q = p + c0 * ld;
    // A true compare is -1 in its lane; blocks of at most 2^20 steps per
    // column keep the lane counts from overflowing.
    for (size_t i0 = 0; i0 < body; i0 += size_t{4} << 20) {
      const size_t stop = body - i0 < (size_t{4} << 20) ? body : i0 + (size_t{4} << 20);
      I4 count = {0, 0, 0, 0};
      if (k == kScanColumns) {
        for (size_t i = i0; i < stop; i += 4)
#pragma GCC unroll 8
          for (size_t c = 0; c < kScanColumns; ++c) {
            const F4 x = LoadF4(q + c * ld + i);
            count += ((x >= ml) & (x <= mh)) | (x != x);
            outside |= (x < el) | (x > eh);
          }
      } else {
        for (size_t i = i0; i < stop; i += 4)
          for (size_t c = 0; c < k; ++c) {
            const F4 x = LoadF4(q + c * ld + i);
            count += ((x >= ml) & (x <= mh)) | (x != x);
            outside |= (x < el) | (x > eh);
          }
      }
      missing += static_cast<size_t>(-(static_cast<long long>(count[0]) + count[1] + count[2] + count[3]));
    }
    for (size_t c = 0; c < k; ++c)
      for (size_t i = body; i < n; ++i) {
        const float x = q[c * ld + i];
        missing += ((x >= missLo && x <= missHi) || x != x) ? 1 : 0;
        differs = differs || x < eqLo || x > eqHi;
      }
  }
  differs = differs || (outside[0] | outside[1] | outside[2] | outside[3]) != 0;
}

// sums[c] = the sum (in double) of column c, for `cols` columns of n
// floats `ld` floats apart, read kScanColumns at a time; each column in two
// lanes of Sum's kind (even and odd elements).
inline void SumColumns(const float* p, size_t ld, size_t n, size_t cols, double* sums) {
  const size_t body = n & ~size_t{3};
  for (size_t c0 = 0; c0 < cols; c0 += kScanColumns) {
    const size_t k = cols - c0 < kScanColumns ? cols - c0 : kScanColumns;
    const float* q = p + c0 * ld;
    D2 a[kScanColumns];
    for (size_t c = 0; c < kScanColumns; ++c) a[c] = D2{0, 0};
    if (k == kScanColumns) {
      for (size_t i = 0; i < body; i += 4)
#pragma GCC unroll 8
        for (size_t c = 0; c < kScanColumns; ++c) {
          a[c] += LoadD2(q + c * ld + i);
          a[c] += LoadD2(q + c * ld + i + 2);
        }
    } else {
      for (size_t i = 0; i < body; i += 4)
        for (size_t c = 0; c < k; ++c) {
          a[c] += LoadD2(q + c * ld + i);
          a[c] += LoadD2(q + c * ld + i + 2);
        }
    }
    for (size_t c = 0; c < k; ++c) {
      double s = a[c][0];
      for (size_t i = body; i < n; ++i) s += q[c * ld + i];
      sums[c0 + c] = s + a[c][1];
    }
  }
}

// Per-row reductions across columns: for the k (at most kScanColumns)
// columns cols[0..k-1] of n floats, row i of acc takes column after column
// in that order, exactly as a loop over one row's columns would.
//   AddAbsAcross:     acc[i] += |double(x_c[i])|
//   AddSquaresAcross: acc[i] += double(x_c[i]) * double(x_c[i])
//   MaxAcross:        acc[i] = acc[i] < x_c[i] ? x_c[i] : acc[i]  (std::max)
//   MinAcross:        acc[i] = x_c[i] < acc[i] ? x_c[i] : acc[i]  (std::min)
typedef long long L2 __attribute__((vector_size(16)));
typedef double D2u __attribute__((vector_size(16), aligned(8), may_alias));
inline D2 LoadD2d(const double* p) { return *reinterpret_cast<const D2u*>(p); }
inline void StoreD2d(double* p, D2 v) { *reinterpret_cast<D2u*>(p) = v; }

inline D2 LoadLanes(const double* p) { return LoadD2d(p); }
inline F4 LoadLanes(const float* p) { return LoadF4(p); }
inline void StoreLanes(double* p, D2 v) { StoreD2d(p, v); }
inline void StoreLanes(float* p, F4 v) { StoreF4(p, v); }
// Column elements in the lanes of an accumulator (widened for double).
inline D2 ColumnLanes(const float* p, D2) { return LoadD2(p); }
inline F4 ColumnLanes(const float* p, F4) { return LoadF4(p); }

// acc[i] = step(acc[i], x_c[i]) for c = 0..k-1, a vector of rows a step.
template <class T, class Step>
inline void Across(const float* const* cols, size_t k, size_t n, T* acc, Step step) {
  using V = decltype(LoadLanes(acc));
  constexpr size_t kLanes = sizeof(V) / sizeof(T);
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    V s = LoadLanes(acc + i);
    for (size_t c = 0; c < k; ++c) s = step(s, ColumnLanes(cols[c] + i, s));
    StoreLanes(acc + i, s);
  }
  for (; i < n; ++i) {
    V s = {};
    s[0] = acc[i];
    for (size_t c = 0; c < k; ++c) {
      V x = {};
      x[0] = static_cast<T>(cols[c][i]);
      s = step(s, x);
    }
    acc[i] = s[0];
  }
}

inline void AddAbsAcross(const float* const* cols, size_t k, size_t n, double* acc) {
  const L2 noSign = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  Across(cols, k, n, acc, [noSign](D2 s, D2 x) { return s + reinterpret_cast<D2>(reinterpret_cast<L2>(x) & noSign); });
}

inline void AddSquaresAcross(const float* const* cols, size_t k, size_t n, double* acc) {
  Across(cols, k, n, acc, [](D2 s, D2 x) { return s + x * x; });
}

inline void MaxAcross(const float* const* cols, size_t k, size_t n, float* acc) {
  Across(cols, k, n, acc, [](F4 s, F4 x) { return s < x ? x : s; });
}

inline void MinAcross(const float* const* cols, size_t k, size_t n, float* acc) {
  Across(cols, k, n, acc, [](F4 s, F4 x) { return x < s ? x : s; });
}

// out[i] = (x[i] - off[i]) / d[i] in float; without offsets (off null)
// x[i] / d[i]; with dStep 0 every element divides by d[0]. out may be x.
inline void DivideEach(const float* x, const float* off, const float* d, size_t dStep, float* out, size_t n) {
  const float d0 = dStep == 0 && n > 0 ? d[0] : 0.0f;
  const F4 one = {d0, d0, d0, d0};
  auto divisors = [&](size_t i) { return dStep != 0 ? LoadF4(d + i) : one; };
  size_t i = 0;
  if (off != nullptr) {
    for (; i + 4 <= n; i += 4) StoreF4(out + i, (LoadF4(x + i) - LoadF4(off + i)) / divisors(i));
    for (; i < n; ++i) out[i] = (x[i] - off[i]) / d[i * dStep];
  } else {
    for (; i + 4 <= n; i += 4) StoreF4(out + i, LoadF4(x + i) / divisors(i));
    for (; i < n; ++i) out[i] = x[i] / d[i * dStep];
  }
}

// out[i] = float(double(x[i] - off[i]) / d[i]): the shift in float, the
// division in double; off and dStep as for DivideEach. out may be x.
inline void DivideEachWide(const float* x, const float* off, const double* d, size_t dStep, float* out, size_t n) {
  typedef float F2 __attribute__((vector_size(8)));
  const double d0 = dStep == 0 && n > 0 ? d[0] : 0.0;
  const D2 one = {d0, d0};
  auto divisors = [&](size_t i) { return dStep != 0 ? LoadD2d(d + i) : one; };
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const F4 a = off != nullptr ? LoadF4(x + i) - LoadF4(off + i) : LoadF4(x + i);
    const D2 lo = __builtin_convertvector((F2{a[0], a[1]}), D2) / divisors(i);
    const D2 hi = __builtin_convertvector((F2{a[2], a[3]}), D2) / divisors(i + 2);
    const F2 l = __builtin_convertvector(lo, F2), h = __builtin_convertvector(hi, F2);
    StoreF4(out + i, F4{l[0], l[1], h[0], h[1]});
  }
  for (; i < n; ++i) out[i] = static_cast<float>((off != nullptr ? x[i] - off[i] : x[i]) / d[i * dStep]);
}

// out[i] = x[i] - value (float). out may be x.
inline void SubtractValue(const float* x, float value, float* out, size_t n) {
  const F4 v = {value, value, value, value};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const F4 a = LoadF4(x + i) - v, b = LoadF4(x + i + 4) - v;
    StoreF4(out + i, a);
    StoreF4(out + i + 4, b);
  }
  for (; i < n; ++i) out[i] = x[i] - value;
}

// The index of the first of p[0..n) for which hit(x) holds (n when none);
// `lanes` tests four elements at once (true lanes all ones).
template <class Lanes, class One>
inline size_t FindFirst(const float* p, size_t n, Lanes lanes, One one) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const I4 any = lanes(LoadF4(p + i)) | lanes(LoadF4(p + i + 4)) | lanes(LoadF4(p + i + 8)) | lanes(LoadF4(p + i + 12));
    if ((any[0] | any[1] | any[2] | any[3]) != 0) break;
  }
  for (; i < n; ++i)
    if (one(p[i])) return i;
  return n;
}

// The index of the first element equal to `value` (n when none; a NaN
// value equals nothing).
inline size_t FindEqual(const float* p, size_t n, float value) {
  const F4 v = {value, value, value, value};
  return FindFirst(p, n, [v](F4 x) { return x == v; }, [value](float x) { return x == value; });
}

// The index of the first element that is NaN or infinite (n when none).
inline size_t FindNonFinite(const float* p, size_t n) {
  const float big = 3.40282347e38f;
  const F4 hi = {big, big, big, big}, lo = -hi;
  return FindFirst(p, n, [hi, lo](F4 x) { return (x != x) | (x > hi) | (x < lo); },
                   [](float x) { return !std::isfinite(x); });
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
