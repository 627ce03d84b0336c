// The factor kernels against plain sums in long double, over shapes that
// reach every part of the loops of either lane width (four or eight doubles,
// whichever the processor runs): row counts below, at and past a vector and
// the 256-row blocks of the residual sums, column counts below and past the
// column groups, lane counts below, at and past the tile and kMaxLanes, and
// operands that start off any vector boundary. The instruction set only
// changes the rounding of the double sums, hence the tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "algorithms/regression/factor/FactorKernels.h"

namespace {

// An operand with its own rounding scale: the sum of the magnitudes of the
// terms that make up each result.
struct Expected {
  long double value = 0;
  long double magnitude = 0;
  void Add(long double term) {
    value += term;
    magnitude += std::fabs(term);
  }
};

void ExpectNear(double got, const Expected& e, const char* what, size_t index) {
  const long double tolerance = 1e-13L * (e.magnitude + 1.0L);
  EXPECT_LE(std::fabs(static_cast<long double>(got) - e.value), tolerance) << what << " at " << index;
}

struct Shape {
  size_t n, m;
};

// The float store with leading dimension n + 3, starting one float in, so
// that no column begins on a vector boundary.
struct Data {
  size_t n, m, ld;
  std::vector<float> store;
  const float* x;
  Data(size_t rows, size_t cols, std::mt19937& g) : n(rows), m(cols), ld(rows + 3), store(ld * cols + 1) {
    std::normal_distribution<float> d;
    for (float& v : store) v = d(g);
    x = store.data() + 1;
  }
  float X(size_t i, size_t j) const { return x[i + j * ld]; }
};

std::vector<double> Doubles(size_t count, std::mt19937& g) {
  std::normal_distribution<double> d;
  std::vector<double> v(count + 1);
  for (double& e : v) e = d(g);
  return v;
}

const Shape kShapes[] = {{1, 1}, {3, 2}, {8, 5}, {9, 8}, {17, 9}, {255, 3}, {257, 13}, {600, 17}};
const size_t kLanes[] = {1, 4, 5, 7, 12, 13, 25};

TEST(FactorKernelsTest, ColumnDotsAndProductAreTheirSums) {
  std::mt19937 g(11);
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.n << " x " << s.m);
    Data d(s.n, s.m, g);
    const std::vector<double> vs = Doubles(s.n, g), ws = Doubles(s.m, g);
    const double* v = vs.data() + 1;  // off a vector boundary as well
    const double* w = ws.data() + 1;
    std::vector<double> out(s.m), z(s.n);
    factork::ColumnDots(d.x, d.ld, s.n, s.m, v, out.data());
    factork::Product(d.x, d.ld, s.n, s.m, w, z.data());
    for (size_t j = 0; j < s.m; ++j) {
      Expected e;
      for (size_t i = 0; i < s.n; ++i) e.Add(static_cast<long double>(d.X(i, j)) * v[i]);
      ExpectNear(out[j], e, "X'v", j);
    }
    for (size_t i = 0; i < s.n; ++i) {
      Expected e;
      for (size_t j = 0; j < s.m; ++j) e.Add(static_cast<long double>(d.X(i, j)) * w[j]);
      ExpectNear(z[i], e, "X w", i);
    }
  }
}

TEST(FactorKernelsTest, ProductsWithSeveralVectorsAreTheirSums) {
  std::mt19937 g(12);
  for (const Shape& s : kShapes) {
    for (size_t k : kLanes) {
      SCOPED_TRACE(testing::Message() << s.n << " x " << s.m << ", " << k << " vectors");
      Data d(s.n, s.m, g);
      const size_t ldr = s.n + 1, ldw = s.m + 2, ldh = s.m + 1, ldz = s.n + 2;
      const std::vector<double> rs = Doubles(ldr * k, g), ws = Doubles(ldw * k, g);
      const double* r = rs.data() + 1;
      const double* w = ws.data() + 1;
      std::vector<double> h(ldh * k, -7.0), z(ldz * k, -7.0), t(ldz * k, -7.0);
      factork::MultiColumnDots(d.x, d.ld, s.n, s.m, r, ldr, k, h.data(), ldh);
      factork::MultiProduct(d.x, d.ld, s.n, s.m, w, ldw, k, z.data(), ldz);
      factork::RowProjections(d.x, d.ld, s.n, s.m, w, ldw, k, t.data(), ldz);
      for (size_t f = 0; f < k; ++f) {
        for (size_t j = 0; j < s.m; ++j) {
          Expected e;
          for (size_t i = 0; i < s.n; ++i) e.Add(static_cast<long double>(d.X(i, j)) * r[i + f * ldr]);
          ExpectNear(h[j + f * ldh], e, "X'R", j + f * ldh);
        }
        EXPECT_EQ(h[s.m + f * ldh], -7.0) << "written past the m rows of H";
        for (size_t i = 0; i < s.n; ++i) {
          Expected e;
          for (size_t j = 0; j < s.m; ++j) e.Add(static_cast<long double>(d.X(i, j)) * w[j + f * ldw]);
          ExpectNear(z[i + f * ldz], e, "X W", i + f * ldz);
          EXPECT_EQ(t[i + f * ldz], z[i + f * ldz]) << "the projections are the product";
        }
        EXPECT_EQ(z[s.n + f * ldz], -7.0) << "written past the n rows of Z";
      }
    }
  }
}

TEST(FactorKernelsTest, ResidualSumsOfSquaresAfterEachFactor) {
  std::mt19937 g(13);
  for (const Shape& s : kShapes) {
    for (size_t k : {size_t{1}, size_t{3}, size_t{9}}) {
      for (bool scaled : {false, true}) {
        SCOPED_TRACE(testing::Message() << s.n << " x " << s.m << ", " << k << " factors"
                                        << (scaled ? ", scaled" : ""));
        Data d(s.n, s.m, g);
        const size_t ldt = s.n + 1, ldp = s.m + 1, ldr = s.n + 2;
        const std::vector<double> ts = Doubles(ldt * k, g), ps = Doubles(ldp * k, g);
        std::vector<float> scale(s.m);
        for (size_t j = 0; j < s.m; ++j) scale[j] = 0.5f + 0.25f * static_cast<float>(j % 5);
        std::vector<double> rss(ldr * k, -7.0);
        factork::ResidualSumsOfSquares(d.x, d.ld, s.n, s.m, ts.data(), ldt, ps.data(), ldp, k,
                                       scaled ? scale.data() : nullptr, rss.data(), ldr);
        for (size_t i = 0; i < s.n; ++i) {
          for (size_t a = 1; a <= k; ++a) {
            Expected e;
            for (size_t j = 0; j < s.m; ++j) {
              long double residual = d.X(i, j);
              for (size_t f = 0; f < a; ++f) residual -= static_cast<long double>(ts[i + f * ldt]) * ps[j + f * ldp];
              const long double sc = scaled ? scale[j] : 1.0L;
              e.Add(sc * residual * sc * residual);
            }
            // The residual itself is a difference: its rounding scales with its terms.
            e.magnitude *= 4;
            ExpectNear(rss[i + (a - 1) * ldr], e, "rss", i + (a - 1) * ldr);
          }
        }
        for (size_t a = 0; a < k; ++a) EXPECT_EQ(rss[s.n + a * ldr], -7.0) << "written past the n rows";
      }
    }
  }
}

// The ordered cross products equal the plain loops to the last bit (each a
// double sum in row order, every product rounded before it is added) on
// whichever instruction set runs, for factor counts below, at and past a
// block of eight and column counts below and past every column group.
TEST(FactorKernelsTest, OrderedCrossProductsAreThePlainLoopsBitForBit) {
  std::mt19937 g(29);
  for (const Shape& s : kShapes) {
    for (size_t k : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{17}}) {
      SCOPED_TRACE(testing::Message() << s.n << " x " << s.m << ", " << k << " factors");
      Data d(s.n, s.m, g);
      const size_t ldt = s.n + 5, ldc = s.m + 2;
      std::vector<float> t(ldt * k + 1);
      std::normal_distribution<float> normal;
      for (float& v : t) v = normal(g);
      std::vector<double> ss(s.m + 1, -7.0), c(ldc * k + 1, -7.0);
      factork::OrderedCrossProducts(d.x, d.ld, s.n, s.m, t.data(), ldt, k, ss.data(), c.data(), ldc);
      for (size_t j = 0; j < s.m; ++j) {
        double square = 0.0;
        for (size_t i = 0; i < s.n; ++i) square += static_cast<double>(d.X(i, j)) * d.X(i, j);
        EXPECT_EQ(ss[j], square) << "column " << j;
        for (size_t f = 0; f < k; ++f) {
          double cross = 0.0;
          for (size_t i = 0; i < s.n; ++i) cross += static_cast<double>(t[i + f * ldt]) * d.X(i, j);
          EXPECT_EQ(c[j + f * ldc], cross) << "column " << j << ", factor " << f;
        }
      }
      EXPECT_EQ(ss[s.m], -7.0) << "written past the m columns";
      for (size_t f = 0; f < k; ++f) EXPECT_EQ(c[s.m + f * ldc], -7.0) << "written past the m columns";
    }
  }
}

}  // namespace
