// Tests of the singular value decomposition against LAPACK references and
// matrices of known singular values, with its rank and error rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include "NumericsTestUtil.h"
#include "core/SVD.h"

namespace {
using namespace numtest;
#include "fixtures/svd.inc"
#include "fixtures/gasoline_svd.inc"
#include "fixtures/leading_svd.inc"

class SvdTest : public ErrorScopeTest {};

// |cosine| between column c of m and a reference column.
double AbsCosine(Matrix* m, ULONG c, const double* ref, ULONG n) {
  double dot = 0.0, a = 0.0, b = 0.0;
  for (ULONG r = 1; r <= n; ++r) {
    const double x = m->Get(c, r);
    dot += x * ref[r - 1];
    a += x * x;
    b += ref[r - 1] * ref[r - 1];
  }
  return std::fabs(dot) / std::sqrt(a * b);
}

TEST_F(SvdTest, MatchesLapackOnTestMatrices) {
  for (const SvdCase& k : kSvdCases) {
    SCOPED_TRACE(k.name);
    MatrixRef x = FromColumns(k.rows, k.cols, k.x);
    SVD svd(x.get(), k.factors);
    ASSERT_TRUE(svd.Run(false));
    const ULONG f = k.factors;
    ASSERT_EQ(svd.GetU()->GetCols(), f);
    ASSERT_EQ(svd.GetU()->GetRows(), k.rows);
    ASSERT_EQ(svd.GetV()->GetCols(), f);
    ASSERT_EQ(svd.GetV()->GetRows(), k.cols);
    ASSERT_EQ(svd.GetS()->GetCols(), f);
    const double s1 = k.s[0];
    // Singular values to float precision relative to the largest.
    for (ULONG i = 1; i <= f; ++i) EXPECT_NEAR(svd.GetS()->Get(i, i), k.s[i - 1], 2e-6 * s1) << "s" << i;
    // Subspaces: each vector whose singular value stands apart from its
    // neighbours and from zero matches the reference up to sign.
    for (ULONG i = 1; i <= f; ++i) {
      const double s = k.s[i - 1];
      const double prev = i > 1 ? k.s[i - 2] : 1e300;
      const ULONG count = k.rows < k.cols ? k.rows : k.cols;
      const double next = i < count ? k.s[i] : -1e300;
      if (s < 1e-5 * s1 || prev - s < 1e-3 * s1 || s - next < 1e-3 * s1) continue;
      EXPECT_GT(AbsCosine(svd.GetU(), i, k.u + (i - 1) * k.rows, k.rows), 1.0 - 1e-5) << "u" << i;
      EXPECT_GT(AbsCosine(svd.GetV(), i, k.v + (i - 1) * k.cols, k.cols), 1.0 - 1e-5) << "v" << i;
    }
    double total = 0.0;
    for (ULONG i = 0; i < (k.rows < k.cols ? k.rows : k.cols); ++i) total += k.s[i] * k.s[i];
    EXPECT_NEAR(svd.GetTotalVar(), total, 1e-5 * total);
  }
}

// Columns of a rows x k matrix with orthonormal columns, from pseudo-random
// values by modified Gram-Schmidt in double, done twice for orthogonality
// to working precision. Column-major, leading dimension rows.
std::vector<double> OrthonormalColumns(ULONG rows, ULONG k, unsigned seed) {
  std::vector<double> q(static_cast<size_t>(rows) * k);
  unsigned s = seed;
  for (double& v : q) {
    s = s * 1103515245u + 12345u;
    v = static_cast<double>((s >> 8) & 0xFFFF) / 32768.0 - 1.0;
  }
  for (int pass = 0; pass < 2; ++pass)
    for (ULONG j = 0; j < k; ++j) {
      double* qj = q.data() + static_cast<size_t>(j) * rows;
      for (ULONG i = 0; i < j; ++i) {
        const double* qi = q.data() + static_cast<size_t>(i) * rows;
        double dot = 0.0;
        for (ULONG r = 0; r < rows; ++r) dot += qi[r] * qj[r];
        for (ULONG r = 0; r < rows; ++r) qj[r] -= dot * qi[r];
      }
      double norm = 0.0;
      for (ULONG r = 0; r < rows; ++r) norm += qj[r] * qj[r];
      norm = std::sqrt(norm);
      for (ULONG r = 0; r < rows; ++r) qj[r] /= norm;
    }
  return q;
}

// Matrices large enough for every blocked stage of the decomposition (the
// reduction's panels, the block reflections, the batches of rotations and
// the chunks of left vectors), built as X = Q1 diag(s) Q2' from orthonormal
// Q1, Q2 and the singular values s = k, k - 1, ..., 1 (well apart, so that
// each vector is determined up to sign).
TEST_F(SvdTest, LargeMatricesWithKnownSingularValues) {
  struct Case {
    ULONG rows, cols, factors;
  } cases[] = {{520, 300, 280}, {300, 520, 0}, {129, 130, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    const ULONG k = c.rows < c.cols ? c.rows : c.cols;
    const ULONG f = c.factors == 0 ? k : c.factors;
    const std::vector<double> q1 = OrthonormalColumns(c.rows, k, 7 + c.rows);
    const std::vector<double> q2 = OrthonormalColumns(c.cols, k, 11 + c.cols);
    // Q1 holds the singular values in scrambled order (i * 37 mod k), so
    // that the decomposition meets them out of order.
    std::vector<double> sigma(k);
    for (ULONG i = 0; i < k; ++i) sigma[i] = static_cast<double>((i * 37u) % k + 1);
    MatrixRef x = Own(new Matrix(c.cols, c.rows));
    std::vector<double> scaled(static_cast<size_t>(c.rows) * k);
    for (ULONG i = 0; i < k; ++i)
      for (ULONG r = 0; r < c.rows; ++r) scaled[i * c.rows + r] = q1[i * c.rows + r] * sigma[i];
    for (ULONG col = 0; col < c.cols; ++col) {
      std::vector<double> acc(c.rows, 0.0);
      for (ULONG i = 0; i < k; ++i) {
        const double w = q2[i * c.cols + col];
        for (ULONG r = 0; r < c.rows; ++r) acc[r] += scaled[i * c.rows + r] * w;
      }
      float* dst = x->ColPtr(col + 1);
      for (ULONG r = 0; r < c.rows; ++r) dst[r] = static_cast<float>(acc[r]);
    }

    SVD svd(x.get(), c.factors);
    ASSERT_TRUE(svd.Run(false));
    EXPECT_EQ(err_IsError(), nullptr);
    ASSERT_EQ(svd.GetS()->GetCols(), f);
    ASSERT_EQ(svd.GetU()->GetRows(), c.rows);
    ASSERT_EQ(svd.GetV()->GetRows(), c.cols);
    for (ULONG i = 1; i <= f; ++i) {
      // The i-th largest value is k - i + 1; its vectors are the columns of
      // Q1 and Q2 that carry it.
      const double expected = static_cast<double>(k - i + 1);
      EXPECT_NEAR(svd.GetS()->Get(i, i), expected, 2e-6 * k) << "s" << i;
      ULONG source = 0;
      while (sigma[source] != expected) ++source;
      EXPECT_GT(AbsCosine(svd.GetU(), i, q1.data() + source * c.rows, c.rows), 1.0 - 1e-6) << "u" << i;
      EXPECT_GT(AbsCosine(svd.GetV(), i, q2.data() + source * c.cols, c.cols), 1.0 - 1e-6) << "v" << i;
    }
    // The kept vectors are orthonormal.
    for (Matrix* m : {svd.GetU(), svd.GetV()})
      for (ULONG i = 1; i <= f; i += 7)
        for (ULONG j = i; j <= f; j += 5) {
          double dot = 0.0;
          for (ULONG r = 1; r <= m->GetRows(); ++r) dot += static_cast<double>(m->Get(i, r)) * m->Get(j, r);
          EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
        }
    double total = 0.0;
    for (double v : sigma) total += v * v;
    EXPECT_NEAR(svd.GetTotalVar(), total, 1e-5 * total);
  }
}

TEST_F(SvdTest, PseudoInverseMatchesLapack) {
  for (const SvdCase& k : kSvdCases) {
    SCOPED_TRACE(k.name);
    MatrixRef x = FromColumns(k.rows, k.cols, k.x);
    const ULONG count = k.rows < k.cols ? k.rows : k.cols;
    ULONG significant = 0;
    for (ULONG i = 0; i < count; ++i)
      if (k.s[i] > 1e-7 * k.s[0]) ++significant;
    if (k.factors < significant) continue;  // a truncated model has another inverse
    SVD svd(x.get(), k.factors);
    MatrixRef p = Own(svd.GetPInv(1e-7f));  // runs the decomposition itself
    ASSERT_TRUE(p);
    ASSERT_EQ(p->GetCols(), k.rows);
    ASSERT_EQ(p->GetRows(), k.cols);
    double largest = 0.0;
    for (ULONG i = 0; i < k.rows * k.cols; ++i) largest = std::fmax(largest, std::fabs(k.pinv[i]));
    for (ULONG c = 1; c <= k.rows; ++c)
      for (ULONG r = 1; r <= k.cols; ++r)
        EXPECT_NEAR(p->Get(c, r), k.pinv[(c - 1) * k.cols + (r - 1)], 2e-5 * largest) << c << "," << r;
  }
}

TEST_F(SvdTest, ReconstructionAndProjections) {
  const SvdCase& k = kSvdCases[0];  // spectra, all factors kept
  MatrixRef x = FromColumns(k.rows, k.cols, k.x);
  SVD svd(x.get(), 0);
  ASSERT_TRUE(svd.Run(false));
  const ULONG f = svd.GetS()->GetCols();
  ASSERT_EQ(f, k.cols);
  const double scale = std::sqrt(svd.GetTotalVar());

  MatrixRef res = Own(new Matrix(x.get()));
  ASSERT_TRUE(svd.GetBestiRes(res.get(), 0));
  EXPECT_LT(std::sqrt(res->SumOfSquaresD()), 1e-5 * scale);

  MatrixRef proj = Own(svd.GetBestiSRes(x.get(), 0));
  ASSERT_TRUE(proj);
  MatrixRef scores = Own(svd.GetBestiScores(2));
  ASSERT_EQ(scores->GetCols(), 2u);
  MatrixRef yh = Own(svd.Getyh(x.get()));  // X V = U S
  MatrixRef uy = Own(svd.GetUY(x.get()));  // U' X = S V'
  ASSERT_TRUE(yh && uy);
  for (ULONG r = 1; r <= k.rows; ++r)
    for (ULONG c = 1; c <= k.cols; ++c) EXPECT_NEAR(proj->Get(c, r), x->Get(c, r), 1e-5 * scale);
  for (ULONG i = 1; i <= 2; ++i) {
    const float s = svd.GetS()->Get(i, i);
    for (ULONG r = 1; r <= k.rows; ++r) {
      EXPECT_FLOAT_EQ(scores->Get(i, r), svd.GetU()->Get(i, r) * s);
      EXPECT_NEAR(yh->Get(i, r), scores->Get(i, r), 1e-5 * scale);
    }
    for (ULONG c = 1; c <= k.cols; ++c) EXPECT_NEAR(uy->Get(c, i), s * svd.GetV()->Get(i, c), 1e-5 * scale);
  }

  // Two factors: the residual is orthogonal to the kept loadings.
  MatrixRef res2 = Own(new Matrix(x.get()));
  ASSERT_TRUE(svd.GetBestiRes(res2.get(), 2));
  for (ULONG i = 1; i <= 2; ++i)
    for (ULONG r = 1; r <= k.rows; ++r) {
      double dot = 0.0;
      for (ULONG c = 1; c <= k.cols; ++c) dot += static_cast<double>(res2->Get(c, r)) * svd.GetV()->Get(i, c);
      EXPECT_NEAR(dot, 0.0, 1e-5 * scale);
    }
}

// The first parameter of the newest error.
std::string FirstStringParam() {
  void* value = nullptr;
  if (!err_GetParam(err_IsError(), value, 0)) return "<none>";
  return static_cast<const char*>(value);
}

TEST_F(SvdTest, ConstantMatricesFailWith20901) {
  MatrixRef one = Make(1, 1, {4.5f});
  SVD a(one.get(), 1);
  EXPECT_FALSE(a.Run(false));
  ExpectNewestError(20901, 2, "SVD::Run");
  void* value = nullptr;
  ULONG type = 0;
  ASSERT_TRUE(err_GetParamType(err_IsError(), type, 0));
  EXPECT_EQ(type, static_cast<ULONG>(ERR_PARAM_DOUBLE));
  ASSERT_TRUE(err_GetParam(err_IsError(), value, 0));
  EXPECT_EQ(*static_cast<double*>(value), 4.5);  // the value of element (1, 1)
  EXPECT_EQ(a.GetRank(0.0f), 0u);
  ClearErrors();
  MatrixRef same = Make(3, 2, {2, 2, 2, 2, 2, 2});
  SVD b(same.get(), 2);
  EXPECT_FALSE(b.Run(true));
  EXPECT_EQ(LastErrorCode(), 20901u);
  EXPECT_FALSE(b.IsComputed());
}

TEST_F(SvdTest, WideInputMatchesTransposedTallInput) {
  MatrixRef wide = Random(3, 5, 21);
  MatrixRef tall = Own(new Matrix(wide.get()));
  ASSERT_TRUE(tall->Transpose());
  SVD w(wide.get(), 3), t(tall.get(), 3);
  ASSERT_TRUE(w.Run(false));
  ASSERT_TRUE(t.Run(false));
  EXPECT_TRUE(w.IsTransposed());
  ASSERT_EQ(w.GetU()->GetCols(), 3u);
  ASSERT_EQ(w.GetU()->GetRows(), 3u);
  ASSERT_EQ(w.GetV()->GetCols(), 3u);
  ASSERT_EQ(w.GetV()->GetRows(), 5u);
  for (ULONG i = 1; i <= 3; ++i) {
    EXPECT_EQ(w.GetS()->Get(i, i), t.GetS()->Get(i, i));
    for (ULONG r = 1; r <= 3; ++r) EXPECT_EQ(w.GetU()->Get(i, r), t.GetV()->Get(i, r));
    for (ULONG r = 1; r <= 5; ++r) EXPECT_EQ(w.GetV()->Get(i, r), t.GetU()->Get(i, r));
  }
}

TEST_F(SvdTest, SingularValuesDescendNonNegativeWithVectorsPermutedAlike) {
  // Columns scaled so that the decomposition meets its values out of order.
  MatrixRef x = Make(5, 4, {0.1f, 9, -3, 0.5f, 0.2f, -8, 3, 0.4f, 0.1f, 7, 2, -0.6f, 0.3f, 9, -2, 0.5f, -0.2f, 8, 3, 0.7f});
  SVD svd(x.get(), 4);
  ASSERT_TRUE(svd.Run(false));
  for (ULONG i = 1; i <= 4; ++i) {
    EXPECT_GE(svd.GetS()->Get(i, i), 0.0f);
    if (i > 1) {
      EXPECT_LE(svd.GetS()->Get(i, i), svd.GetS()->Get(i - 1, i - 1));
    }
  }
  // U S V' restores X only when U and V columns follow the same order.
  for (ULONG r = 1; r <= 5; ++r)
    for (ULONG c = 1; c <= 4; ++c) {
      double s = 0.0;
      for (ULONG i = 1; i <= 4; ++i)
        s += static_cast<double>(svd.GetU()->Get(i, r)) * svd.GetS()->Get(i, i) * svd.GetV()->Get(i, c);
      EXPECT_NEAR(s, x->Get(c, r), 1e-5);
    }
}

TEST_F(SvdTest, RankDeficientConditionAndRank) {
  MatrixRef x = Make(3, 2, {1, 0, 2, 0, 3, 0});  // second column all zero
  SVD svd(x.get(), 2);
  ASSERT_TRUE(svd.Run(false));
  EXPECT_EQ(svd.GetS()->Get(2, 2), 0.0f);
  EXPECT_EQ(svd.GetConditionNumber(), 1e38f);
  EXPECT_EQ(svd.GetRank(0.0f), 1u);

  SVD checked(x.get(), 2);
  EXPECT_FALSE(checked.Run(true));
  EXPECT_TRUE(checked.IsComputed());  // the results stay
  void* rec = err_IsError();
  ASSERT_NE(rec, nullptr);
  ULONG code = 0;
  err_GetCode(rec, code);
  EXPECT_EQ(code, 20000u);
  void* value = nullptr;
  ASSERT_TRUE(err_GetParam(rec, value, 0));
  EXPECT_STREQ(static_cast<const char*>(value), "Matrix is close to singular; condition number > 1.00e+12");
}

TEST_F(SvdTest, ConditionMessageNamesTheLimit) {
  // Singular values 1e7 and about 1e-6: condition number about 1e13; the
  // message names the limit that was passed, not the number itself.
  MatrixRef x = Make(2, 2, {1e7f, 0, 0, 1e-6f});
  SVD svd(x.get(), 2);
  EXPECT_FALSE(svd.Run(true));
  void* value = nullptr;
  ASSERT_TRUE(err_GetParam(err_IsError(), value, 0));
  EXPECT_STREQ(static_cast<const char*>(value), "Matrix is close to singular; condition number > 1.00e+12");
  ClearErrors();
  MatrixRef fine = Make(2, 2, {3, 0, 0, 1});
  SVD ok(fine.get(), 2);
  EXPECT_TRUE(ok.Run(true));
  EXPECT_FLOAT_EQ(ok.GetConditionNumber(), 3.0f);
}

TEST_F(SvdTest, RankUsesRelativeThreshold) {
  MatrixRef x = Make(3, 3, {1, 0, 0, 0, 1e-3f, 0, 0, 0, 1e-13f});
  SVD svd(x.get(), 3);
  ASSERT_TRUE(svd.Run(false));
  EXPECT_EQ(svd.GetRank(0.0f), 2u);    // 1e-13 is below 1e-12
  EXPECT_EQ(svd.GetRank(1e-2f), 1u);   // 1e-3 is below 1e-2
  EXPECT_EQ(svd.GetRank(1e-4f), 2u);
}

TEST_F(SvdTest, FactorCountZeroOrTooLargeMeansAll) {
  MatrixRef x = Random(6, 4, 8);
  SVD svd(x.get(), 3);
  ASSERT_TRUE(svd.Run(false));
  MatrixRef a = Own(svd.GetBestiScores(0)), b = Own(svd.GetBestiScores(4)), c = Own(svd.GetBestiScores(2));
  EXPECT_EQ(a->GetCols(), 3u);
  EXPECT_EQ(b->GetCols(), 3u);
  EXPECT_EQ(c->GetCols(), 2u);
  EXPECT_EQ(a->GetRows(), 6u);
  // A factor count above min(rows, columns) keeps min(rows, columns).
  SVD wide(x.get(), 9);
  ASSERT_TRUE(wide.Run(false));
  EXPECT_EQ(wide.GetS()->GetCols(), 4u);
  EXPECT_EQ(wide.GetU()->GetCols(), 4u);
}

TEST_F(SvdTest, TotalVarianceBeyondTheFloatRangeIsMissing) {
  MatrixRef x = Make(2, 1, {3e19f, 4e19f});  // sum of squares 2.5e39
  SVD svd(x.get(), 1);
  ASSERT_TRUE(svd.Run(false));
  EXPECT_FLOAT_EQ(svd.GetS()->Get(1, 1), 5e19f);
  EXPECT_EQ(svd.GetTotalVar(), 1e38f);
}

TEST_F(SvdTest, BestFactorCountOfRankOneData) {
  // One strong factor plus small noise.
  MatrixRef x = Random(20, 6, 99);
  for (ULONG r = 1; r <= 20; ++r)
    for (ULONG c = 1; c <= 6; ++c) x->Set(c, r, static_cast<float>(r) * static_cast<float>(c) + 1e-3f * x->Get(c, r));
  SVD svd(x.get(), 6);
  ASSERT_TRUE(svd.Run(false));
  EXPECT_EQ(svd.GetBesti(NOSCALE, -1.0, false), 1u);
  EXPECT_EQ(svd.GetBesti(NOSCALE, -1.0, true), 1u);
}

// A row whose reflection grows beyond the float range fails the reduction:
// column 1 reflects (2e38, 0, 0) onto (-2e38, 0, 0), and the row step then
// restores the element (f - g) scale = -2 x 2e38.
TEST_F(SvdTest, OverflowInTheReductionFailsWith10178) {
  MatrixRef x = Make(3, 2, {1, 2e38f, 0, 0, 0, 0});
  SVD svd(x.get(), 2);
  EXPECT_FALSE(svd.Run(false));
  ExpectNewestError(10178, 2, "SVD::BidiagonalForm");
  EXPECT_FALSE(svd.IsComputed());
  EXPECT_EQ(svd.GetRank(0.0f), 0u);
  // The same shape with ordinary values decomposes.
  ClearErrors();
  MatrixRef fine = Make(3, 2, {1, 2, 0, 0, 0, 0});
  SVD ok(fine.get(), 2);
  EXPECT_TRUE(ok.Run(false));
}

TEST_F(SvdTest, ValuesThatAreNotFiniteFail) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    MatrixRef x = Random(5, 3, 4);
    x->Set(2, 4, bad);
    SVD svd(x.get(), 3);
    EXPECT_FALSE(svd.Run(false));
    ExpectNewestError(20000, 2, "SVD::Run");
    EXPECT_EQ(FirstStringParam(), "SVD of a matrix holding values that are not finite numbers");
    EXPECT_FALSE(svd.IsComputed());
    ClearErrors();
  }
}

// With the sweep limit lowered to one, the values that need more sweeps are
// reported as a warning; the run itself succeeds.
TEST_F(SvdTest, SingularValuesBeyondTheSweepLimitAreReported) {
  MatrixRef x = Random(12, 8, 31);
  SVD full(x.get(), 8);
  ASSERT_TRUE(full.Run(false));
  EXPECT_EQ(err_IsError(), nullptr);  // 100 sweeps are plenty

  SVD limited(x.get(), 8);
  limited.SetSweepLimit(1);
  ASSERT_TRUE(limited.Run(false));
  EXPECT_TRUE(limited.IsComputed());
  ExpectNewestError(20000, 1, "SVD::Run");
  const std::string text = FirstStringParam();
  unsigned count = 0;
  char rest[64] = {};
  ASSERT_EQ(std::sscanf(text.c_str(), "SVD: %u singular value(s) did not converge within 1 QR sweeps%63s", &count, rest),
            1)
      << text;
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, 8u);
}

TEST_F(SvdTest, CopiesAreIndependentOfTheDecomposition) {
  MatrixRef x = Random(7, 4, 12);
  SVD svd(x.get(), 3);
  ASSERT_TRUE(svd.Run(false));
  MatrixRef u = Own(svd.GenU()), v = Own(svd.GenV()), s = Own(svd.GenS());
  ASSERT_TRUE(u && v && s);
  EXPECT_NE(u.get(), svd.GetU());
  EXPECT_EQ(u->GetCols(), 3u);
  EXPECT_EQ(u->GetRows(), 7u);
  EXPECT_EQ(v->GetRows(), 4u);
  EXPECT_EQ(s->Get(2, 2), svd.GetS()->Get(2, 2));
  u->Set(1, 1, 99.0f);
  EXPECT_NE(svd.GetU()->Get(1, 1), 99.0f);
}

// ---- Leading factors only ----------------------------------------------------

// The gasoline spectra (tests/data/core/gasoline.csv without the octane) as
// floats, samples as rows.
MatrixRef GasolineX() {
  const char* root = std::getenv("VELMARIN_TESTDATA");
  std::ifstream in(std::string(root ? root : "tests/data") + "/core/gasoline.csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> values;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) values.push_back(std::strtod(field.c_str(), nullptr));
    if (values.size() == kGasolineCols + 1) rows.push_back(values);
  }
  MatrixRef x = Own(new Matrix(kGasolineCols, static_cast<ULONG>(rows.size())));
  for (ULONG r = 1; r <= rows.size(); ++r)
    for (ULONG c = 1; c <= kGasolineCols; ++c) x->Set(c, r, static_cast<float>(rows[r - 1][c]));
  return x;
}

// Every kept factor of `got` equals the reference (singular values s, left
// vectors u and right vectors v, factor after factor, column-major): values
// to 1e-5 of the largest, vector elements to 1e-5, up to one sign per factor.
void ExpectFactors(const SVD& got, ULONG f, const double* s, const double* u, ULONG rows, const double* v, ULONG cols) {
  ASSERT_EQ(got.GetS()->GetCols(), f);
  ASSERT_EQ(got.GetU()->GetRows(), rows);
  ASSERT_EQ(got.GetV()->GetRows(), cols);
  for (ULONG i = 1; i <= f; ++i) {
    EXPECT_NEAR(got.GetS()->Get(i, i), s[i - 1], 1e-5 * s[0]) << "s" << i;
    const double* ui = u + (i - 1) * rows;
    const double* vi = v + (i - 1) * cols;
    double dot = 0.0;
    for (ULONG r = 1; r <= cols; ++r) dot += got.GetV()->Get(i, r) * vi[r - 1];
    const double sign = dot < 0.0 ? -1.0 : 1.0;
    double worst = 0.0;
    for (ULONG r = 1; r <= rows; ++r) worst = std::max(worst, std::fabs(got.GetU()->Get(i, r) - sign * ui[r - 1]));
    for (ULONG r = 1; r <= cols; ++r) worst = std::max(worst, std::fabs(got.GetV()->Get(i, r) - sign * vi[r - 1]));
    EXPECT_LT(worst, 1e-5) << "factor " << i;
  }
}

// The same comparison against another decomposition of the same matrix.
void ExpectFactors(const SVD& got, const SVD& ref, ULONG f) {
  const ULONG rows = ref.GetU()->GetRows(), cols = ref.GetV()->GetRows();
  std::vector<double> s(f), u(static_cast<size_t>(rows) * f), v(static_cast<size_t>(cols) * f);
  for (ULONG i = 1; i <= f; ++i) {
    s[i - 1] = ref.GetS()->Get(i, i);
    for (ULONG r = 1; r <= rows; ++r) u[(i - 1) * rows + r - 1] = ref.GetU()->Get(i, r);
    for (ULONG r = 1; r <= cols; ++r) v[(i - 1) * cols + r - 1] = ref.GetV()->Get(i, r);
  }
  ExpectFactors(got, f, s.data(), u.data(), rows, v.data(), cols);
}

// numpy's full SVD of the gasoline spectra (fixtures/make_gasoline_svd.py):
// a wide matrix with one dominant factor and close ones after it.
TEST_F(SvdTest, LeadingFactorsOfGasolineEqualNumpysFullDecomposition) {
  MatrixRef x = GasolineX();
  ASSERT_EQ(x->GetRows(), kGasolineRows);
  SVD leading(x.get(), kGasolineFactors);
  ASSERT_TRUE(leading.RunLeading(false));
  EXPECT_EQ(err_IsError(), nullptr);
  EXPECT_TRUE(leading.IsTransposed());
  EXPECT_GT(leading.GetIterations(), 0);
  ExpectFactors(leading, kGasolineFactors, kGasolineS, kGasolineU, kGasolineRows, kGasolineV, kGasolineCols);
  double total = 0.0;
  for (ULONG c = 1; c <= kGasolineCols; ++c)
    for (ULONG r = 1; r <= kGasolineRows; ++r) total += static_cast<double>(x->Get(c, r)) * x->Get(c, r);
  EXPECT_NEAR(leading.GetTotalVar(), total, 1e-6 * total);

  // The full decomposition agrees, and is what RunCheapest takes for a
  // matrix this narrow.
  SVD cheapest(x.get(), kGasolineFactors);
  ASSERT_TRUE(cheapest.RunCheapest(false));
  EXPECT_EQ(cheapest.GetIterations(), 0);
  ExpectFactors(cheapest, kGasolineFactors, kGasolineS, kGasolineU, kGasolineRows, kGasolineV, kGasolineCols);
}

// Twenty latent factors of falling spread plus noise, tall and wide: the
// leading ten equal the full decomposition's, and RunCheapest iterates.
TEST_F(SvdTest, LeadingFactorsEqualTheFullDecompositionOnRankTwentyPlusNoise) {
  constexpr ULONG kSamples = 1600, kVariables = 320, kLatent = 20, kKept = 10;
  uint64_t state = 99;
  auto normal = [&state]() {
    auto uniform = [&state]() {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    const double a = uniform(), b = uniform();
    return std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b);
  };
  std::vector<double> t(kSamples * kLatent), p(kVariables * kLatent);
  for (ULONG k = 0; k < kLatent; ++k)
    for (ULONG r = 0; r < kSamples; ++r) t[k * kSamples + r] = 5.0 * std::pow(0.85, k) * normal();
  for (double& value : p) value = normal();
  MatrixRef tall = Own(new Matrix(kVariables, kSamples));
  for (ULONG c = 0; c < kVariables; ++c)
    for (ULONG r = 0; r < kSamples; ++r) {
      double value = 0.1 * normal();
      for (ULONG k = 0; k < kLatent; ++k) value += t[k * kSamples + r] * p[k * kVariables + c];
      tall->Set(c + 1, r + 1, static_cast<float>(value));
    }
  MatrixRef wide = Own(new Matrix(tall.get()));
  ASSERT_TRUE(wide->Transpose());
  for (Matrix* x : {tall.get(), wide.get()}) {
    SCOPED_TRACE(x == tall.get() ? "tall" : "wide");
    SVD full(x, kKept), cheapest(x, kKept);
    ASSERT_TRUE(full.Run(false));
    ASSERT_TRUE(cheapest.RunCheapest(false));
    EXPECT_EQ(err_IsError(), nullptr);
    EXPECT_GT(cheapest.GetIterations(), 0);
    EXPECT_LT(cheapest.GetIterations(), 10);  // converged, not stopped
    ExpectFactors(cheapest, full, kKept);
    // A shared X read in place gives the same values as the copy, and so
    // does the full decomposition of a shared X.
    SVD shared(x, kKept, true), sharedFull(x, kKept, true);
    ASSERT_TRUE(shared.RunCheapest(false));
    ASSERT_TRUE(sharedFull.Run(false));
    EXPECT_EQ(shared.IsTransposed(), cheapest.IsTransposed());
    for (Matrix* (SVD::*part)() const : {&SVD::GetU, &SVD::GetV, &SVD::GetS}) {
      Matrix* a = (shared.*part)();
      Matrix* b = (cheapest.*part)();
      Matrix* c = (sharedFull.*part)();
      Matrix* d = (full.*part)();
      ASSERT_TRUE(a->GetCols() == b->GetCols() && a->GetRows() == b->GetRows());
      ASSERT_TRUE(c->GetCols() == d->GetCols() && c->GetRows() == d->GetRows());
      for (ULONG col = 1; col <= a->GetCols(); ++col)
        for (ULONG r = 1; r <= a->GetRows(); ++r) {
          ASSERT_EQ(a->Get(col, r), b->Get(col, r));
          ASSERT_EQ(c->Get(col, r), d->Get(col, r));
        }
    }
    EXPECT_NEAR(cheapest.GetTotalVar(), full.GetTotalVar(), 1e-6 * full.GetTotalVar());
    EXPECT_EQ(cheapest.GetBesti(MCENTER, full.GetTotalVar(), true), full.GetBesti(MCENTER, full.GetTotalVar(), true));
  }
}

// RunLeading refuses what Run refuses, with the same errors, and keeps its
// results when only the condition check fails.
TEST_F(SvdTest, LeadingFactorsRefuseWhatTheFullDecompositionRefuses) {
  MatrixRef constant = Make(3, 2, {2, 2, 2, 2, 2, 2});
  SVD a(constant.get(), 2);
  EXPECT_FALSE(a.RunLeading(false));
  ExpectNewestError(20901, 2, "SVD::Run");
  EXPECT_FALSE(a.IsComputed());
  ClearErrors();

  MatrixRef bad = Random(5, 3, 4);
  bad->Set(2, 4, std::numeric_limits<float>::quiet_NaN());
  SVD b(bad.get(), 3);
  EXPECT_FALSE(b.RunLeading(false));
  ExpectNewestError(20000, 2, "SVD::Run");
  EXPECT_EQ(FirstStringParam(), "SVD of a matrix holding values that are not finite numbers");
  EXPECT_FALSE(b.IsComputed());
  ClearErrors();

  MatrixRef huge = Make(3, 2, {1, 2e38f, 0, 0, 0, 0});
  SVD h(huge.get(), 2);
  EXPECT_FALSE(h.RunLeading(false));
  ExpectNewestError(10178, 2, "SVD::Run");
  EXPECT_FALSE(h.IsComputed());
  ClearErrors();

  MatrixRef deficient = Make(3, 2, {1, 0, 2, 0, 3, 0});  // second column all zero
  SVD c(deficient.get(), 2);
  EXPECT_FALSE(c.RunLeading(true));
  EXPECT_TRUE(c.IsComputed());
  EXPECT_EQ(LastErrorCode(), 20000u);
  EXPECT_NEAR(c.GetS()->Get(1, 1), std::sqrt(14.0), 1e-5);
  EXPECT_EQ(c.GetS()->Get(2, 2), 0.0f);
  EXPECT_EQ(c.GetRank(0.0f), 1u);
}

// ---- Leading factors against numpy, whatever the spectrum ----------------------

// The tables of fixtures/make_leading_svd.py, built the same way: latent
// scores of the given spreads times normal loadings, column offsets
// 1 + c / cols when asked, plus normal noise; rounded to float.
struct LeadingTable {
  const char* name;
  uint64_t seed;
  std::vector<double> spreads;
  double noise;
  bool offsets;
  const double* s;  // numpy's leading singular values
};

MatrixRef BuildLeadingTable(const LeadingTable& table) {
  const ULONG rows = kLeadingRows, cols = kLeadingCols;
  uint64_t state = table.seed;
  auto uniform = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  auto normal = [&uniform]() {
    const double a = uniform(), b = uniform();
    return std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b);
  };
  const size_t latent = table.spreads.size();
  std::vector<double> t(latent * rows), p(latent * cols);
  for (size_t k = 0; k < latent; ++k)
    for (ULONG r = 0; r < rows; ++r) t[k * rows + r] = table.spreads[k] * normal();
  for (double& value : p) value = normal();
  MatrixRef x = Own(new Matrix(cols, rows));
  for (ULONG c = 0; c < cols; ++c) {
    const double offset = table.offsets ? 1.0 + static_cast<double>(c) / cols : 0.0;
    for (ULONG r = 0; r < rows; ++r) {
      double value = offset + table.noise * normal();
      for (size_t k = 0; k < latent; ++k) value += t[k * rows + r] * p[k * cols + c];
      x->Set(c + 1, r + 1, static_cast<float>(value));
    }
  }
  return x;
}

// |x - projection of x on columns `from`..`to` of basis| (x: n values,
// basis: column-major matrix of unit columns, 1-based columns).
double DistanceFromSpan(const std::vector<double>& x, Matrix* basis, ULONG from, ULONG to) {
  std::vector<double> rest(x);
  const ULONG n = basis->GetRows();
  for (ULONG c = from; c <= to; ++c) {
    double dot = 0.0;
    for (ULONG r = 1; r <= n; ++r) dot += basis->Get(c, r) * x[r - 1];
    for (ULONG r = 1; r <= n; ++r) rest[r - 1] -= dot * basis->Get(c, r);
  }
  double sum = 0.0;
  for (double value : rest) sum += value * value;
  return std::sqrt(sum);
}

// Every kept factor of `got` equals the full decomposition to 1e-5 of the
// largest singular value: the singular values numpy's, the scores s_i u_i
// and the scaled loadings s_i v_i those of `full` (all factors) up to sign,
// or within the span of full's vectors whose singular values lie within
// that tolerance of s_i.
void ExpectLeadingFactors(const SVD& got, const SVD& full, const double* numpyS, ULONG f) {
  const double s1 = numpyS[0], tolerance = 1e-5 * s1;
  ASSERT_EQ(got.GetS()->GetCols(), f);
  const ULONG all = full.GetS()->GetCols();
  for (ULONG i = 1; i <= f; ++i) {
    const double s = got.GetS()->Get(i, i);
    EXPECT_NEAR(s, numpyS[i - 1], tolerance) << "singular value " << i;
    EXPECT_NEAR(full.GetS()->Get(i, i), numpyS[i - 1], 2e-6 * s1) << "full decomposition's singular value " << i;
    ULONG from = i, to = i;
    while (from > 1 && full.GetS()->Get(from - 1, from - 1) - s <= tolerance) --from;
    while (to < all && s - full.GetS()->Get(to + 1, to + 1) <= tolerance) ++to;
    for (Matrix* (SVD::*part)() const : {&SVD::GetU, &SVD::GetV}) {
      Matrix* mine = (got.*part)();
      std::vector<double> scaled(mine->GetRows());
      for (ULONG r = 1; r <= mine->GetRows(); ++r) scaled[r - 1] = s * mine->Get(i, r);
      EXPECT_LT(DistanceFromSpan(scaled, (full.*part)(), from, to), tolerance)
          << (part == &SVD::GetU ? "scores " : "loadings ") << i << " (tied with " << from << ".." << to << ")";
    }
  }
}

struct LeadingCase {
  const LeadingTable* table;
  ULONG kept;
  bool wide;
};

// Well separated factors, rank five plus noise with 10 and 20 kept factors
// (the noise factors in clusters of nearly equal singular values), a flat
// noise spectrum; tall and wide. RunLeading must match numpy whatever the
// spectrum, converging or else finishing with the full decomposition, on
// X'X as on X.
TEST_F(SvdTest, LeadingFactorsEqualNumpysFullDecompositionWhateverTheSpectrum) {
  std::vector<double> falling;
  for (int k = 0; k < 12; ++k) falling.push_back(20.0 * std::pow(0.75, k));
  const LeadingTable separated{"well separated", 11, falling, 0.01, false, kSeparatedS};
  const LeadingTable rankFive{"rank five plus noise", 12, {3.0, 2.0, 1.4, 1.0, 0.6}, 0.1, true, kRankFiveS};
  const LeadingTable flat{"flat noise", 13, {}, 0.1, false, kFlatNoiseS};
  const LeadingCase cases[] = {
      {&separated, 10, false}, {&rankFive, 10, false}, {&rankFive, 20, false},
      {&flat, 10, false},      {&rankFive, 10, true},  {&flat, 10, true},
  };
  for (const LeadingCase& c : cases) {
    SCOPED_TRACE(std::string(c.table->name) + ", " + std::to_string(c.kept) + " kept, " + (c.wide ? "wide" : "tall"));
    MatrixRef x = BuildLeadingTable(*c.table);
    if (c.wide) {
      ASSERT_TRUE(x->Transpose());
    }
    SVD full(x.get(), 0);
    ASSERT_TRUE(full.Run(false));
    for (bool share : {false, true})
      for (bool gram : {true, false}) {
        SCOPED_TRACE(std::string(share ? "shared" : "copied") + (gram ? ", on X'X where it may" : ", on X"));
        SVD leading(x.get(), c.kept, share);
        leading.SetGramRoad(gram);
        ASSERT_TRUE(leading.RunLeading(false));
        EXPECT_EQ(err_IsError(), nullptr);
        EXPECT_EQ(leading.IsTransposed(), c.wide);
        EXPECT_GT(leading.GetIterations(), 0);
        ExpectLeadingFactors(leading, full, c.table->s, c.kept);
      }
  }
}

// A run that has not converged within its iteration limit finishes with the
// full decomposition: the same factors as Run, never the unconverged ones.
TEST_F(SvdTest, LeadingFactorsNotConvergedWithinTheLimitAreTheFullDecompositions) {
  const LeadingTable flat{"flat noise", 13, {}, 0.1, false, kFlatNoiseS};
  MatrixRef x = BuildLeadingTable(flat);
  for (bool gram : {true, false}) {
    SCOPED_TRACE(gram ? "on X'X" : "on X");
    SVD unlimited(x.get(), 10);
    unlimited.SetGramRoad(gram);
    ASSERT_TRUE(unlimited.RunLeading(false));
    ASSERT_GT(unlimited.GetIterations(), 1);
    SVD limited(x.get(), 10), full(x.get(), 10);
    limited.SetGramRoad(gram);
    limited.SetIterationLimit(1);
    ASSERT_TRUE(limited.RunLeading(false));
    EXPECT_EQ(limited.GetIterations(), 1);
    ASSERT_TRUE(full.Run(false));
    for (Matrix* (SVD::*part)() const : {&SVD::GetU, &SVD::GetV, &SVD::GetS}) {
      Matrix* a = (limited.*part)();
      Matrix* b = (full.*part)();
      ASSERT_TRUE(a->GetCols() == b->GetCols() && a->GetRows() == b->GetRows());
      for (ULONG col = 1; col <= a->GetCols(); ++col)
        for (ULONG r = 1; r <= a->GetRows(); ++r) ASSERT_EQ(a->Get(col, r), b->Get(col, r));
    }
    EXPECT_EQ(limited.GetTotalVar(), full.GetTotalVar());
  }
}

}  // namespace
