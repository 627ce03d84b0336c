// Tests of the column loops whose lanes are spelled out: the searches for a
// value and for a value that is not finite, and the per-row reductions and
// divisions across columns, against one element at a time, at every
// position of runs that end inside and after the vector steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/FloatKernels.h"

namespace {

constexpr size_t kLengths[] = {0, 1, 3, 4, 15, 16, 17, 33, 64, 65};

TEST(FloatKernelsTest, SearchesFindTheFirstHitAtEveryPosition) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (size_t n : kLengths) {
    std::vector<float> p(n, 1.5f);
    EXPECT_EQ(fk::FindEqual(p.data(), n, 1e38f), n);
    EXPECT_EQ(fk::FindNonFinite(p.data(), n), n);
    for (size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(::testing::Message() << n << " elements, hit at " << at);
      std::vector<float> q(p);
      q[at] = 1e38f;
      if (at + 1 < n) q[n - 1] = 1e38f;  // a later hit is not the first
      EXPECT_EQ(fk::FindEqual(q.data(), n, 1e38f), at);
      EXPECT_EQ(fk::FindNonFinite(q.data(), n), n);  // 1e38 is finite
      for (float bad : {inf, -inf, nan}) {
        q[at] = bad;
        EXPECT_EQ(fk::FindNonFinite(q.data(), n), at);
      }
      EXPECT_EQ(fk::FindEqual(q.data(), n, nan), n);  // NaN equals nothing
    }
  }
}

TEST(FloatKernelsTest, RowReductionsAndDivisionsAcrossColumnsMatchOneRowAtATime) {
  for (size_t n : kLengths) {
    SCOPED_TRACE(n);
    constexpr size_t kCols = 5;
    std::vector<std::vector<float>> cols(kCols, std::vector<float>(n));
    for (size_t c = 0; c < kCols; ++c)
      for (size_t i = 0; i < n; ++i)
        cols[c][i] = static_cast<float>(std::sin(1.3 * (c * n + i) + 0.2) * std::pow(10.0, static_cast<double>(i % 5) - 2));
    const float* ptrs[kCols];
    for (size_t c = 0; c < kCols; ++c) ptrs[c] = cols[c].data();
    std::vector<double> abs(n, 0.5), squares(n, 0.25);
    std::vector<float> mx(n, -1e38f), mn(n, 1e38f);
    fk::AddAbsAcross(ptrs, kCols, n, abs.data());
    fk::AddSquaresAcross(ptrs, kCols, n, squares.data());
    fk::MaxAcross(ptrs, kCols, n, mx.data());
    fk::MinAcross(ptrs, kCols, n, mn.data());
    std::vector<float> off(n), narrow(n), byNarrow(n), byWide(n), byOneNarrow(n), byOneWide(n);
    for (size_t i = 0; i < n; ++i) {
      double a = 0.5, s = 0.25;
      float hi = -1e38f, lo = 1e38f;
      for (size_t c = 0; c < kCols; ++c) {
        a += std::fabs(static_cast<double>(cols[c][i]));
        s += static_cast<double>(cols[c][i]) * cols[c][i];
        hi = std::max(hi, cols[c][i]);
        lo = std::min(lo, cols[c][i]);
      }
      EXPECT_EQ(abs[i], a) << i;
      EXPECT_EQ(squares[i], s) << i;
      EXPECT_EQ(mx[i], hi) << i;
      EXPECT_EQ(mn[i], lo) << i;
      off[i] = lo;
      narrow[i] = hi - lo;
    }
    // Float divisors give the double quotient rounded to float.
    const float x0 = 3.0f;
    const double one = 7.0;
    fk::DivideEach(cols[0].data(), off.data(), narrow.data(), 1, byNarrow.data(), n);
    fk::DivideEachWide(cols[0].data(), off.data(), abs.data(), 1, byWide.data(), n);
    fk::DivideEach(cols[1].data(), nullptr, &x0, 0, byOneNarrow.data(), n);
    fk::DivideEachWide(cols[1].data(), nullptr, &one, 0, byOneWide.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const float shifted = cols[0][i] - off[i];
      EXPECT_EQ(byNarrow[i], static_cast<float>(shifted / static_cast<double>(narrow[i]))) << i;
      EXPECT_EQ(byWide[i], static_cast<float>(shifted / abs[i])) << i;
      EXPECT_EQ(byOneNarrow[i], static_cast<float>(cols[1][i] / static_cast<double>(x0))) << i;
      EXPECT_EQ(byOneWide[i], static_cast<float>(cols[1][i] / one)) << i;
    }
  }
}

}  // namespace
