// Orthogonal signal correction: DOSC on the centred gasoline spectra and
// octane against a double-precision numpy transcription
// (fixtures/make_nipals_dosc_reference.py -> fixtures/dosc_reference.inc),
// DOSCPdt reapplying the stored correction, and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/factor/DOSC.h"
#include "algorithms/regression/factor/DOSCPdt.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

#include "tests/algorithms/regression/fixtures/dosc_reference.inc"

using numerics::Held;
using DOSCTest = testsupport::ErrorScopeTest;

struct Gasoline {
  Matrix* X = nullptr;  // 401 columns x 60 rows, mean-centred
  Matrix* y = nullptr;  // octane, one column, mean-centred
};

Gasoline ReadGasoline() {
  Gasoline g;
  const std::vector<std::vector<float>>& rows = algtest::LoadGasolineTable().rows;
  if (rows.empty()) return g;
  const ULONG n = static_cast<ULONG>(rows.size()), m = static_cast<ULONG>(rows[0].size() - 1);
  g.X = new Matrix(m, n);
  g.y = new Matrix(1, n);
  for (ULONG r = 1; r <= n; ++r) {
    g.y->Set(1, r, rows[r - 1][0]);
    for (ULONG c = 1; c <= m; ++c) g.X->Set(c, r, rows[r - 1][c]);
  }
  g.X->ColMeanCenter();
  g.y->ColMeanCenter();
  return g;
}

// M (cols x rows) against `expected` given column after column: every
// element within `rel` of the largest expected magnitude of its column.
void ExpectNear(Matrix* M, ULONG cols, ULONG rows, const double* expected, double rel, const char* what) {
  ASSERT_NE(M, nullptr) << what;
  ASSERT_EQ(M->GetCols(), cols) << what;
  ASSERT_EQ(M->GetRows(), rows) << what;
  ULONG bad = 0;
  double worst = 0;
  for (ULONG c = 1; c <= cols; ++c) {
    const double* e = expected + (c - 1) * rows;
    double largest = 0;
    for (ULONG r = 0; r < rows; ++r) largest = std::max(largest, std::fabs(e[r]));
    for (ULONG r = 1; r <= rows; ++r) {
      const double d = std::fabs(M->Get(c, r) - e[r - 1]) / largest;
      worst = std::max(worst, d);
      if (d > rel && ++bad <= 5)
        ADD_FAILURE() << what << " (" << c << ", " << r << "): " << M->Get(c, r) << " vs " << e[r - 1];
    }
  }
  EXPECT_EQ(bad, 0u) << what << ": worst relative difference " << worst;
}

TEST_F(DOSCTest, GasolineEqualsTheTranscription) {
  Gasoline g = ReadGasoline();
  Held<Matrix> X(g.X), y(g.y);
  ASSERT_TRUE(X);
  Held<Matrix> original(new Matrix(X.get()));
  DOSC dosc(kDoscComponents, static_cast<float>(kDoscTolerance));
  Held<Matrix> corrected(dosc.Run(X.get(), y.get()));
  ASSERT_TRUE(corrected) << testsupport::DescribeErrors();
  ExpectNear(corrected.get(), 401, 60, kDoscCorrected, 2e-5, "corrected X");
  ExpectNear(dosc.GetScores(), kDoscComponents, 60, kDoscT, 1e-6, "T");
  ExpectNear(dosc.GetLoadings(), kDoscComponents, 401, kDoscP, 1e-6, "P");
  // W = X+ Tz passes through the smallest kept singular values (about 1e-3
  // of the largest), which magnify the single-precision rounding of X; the
  // corrected X is a small remainder of X.
  ExpectNear(dosc.GetWeights(), kDoscComponents, 401, kDoscW, 2e-5, "W");
  // The input is left alone.
  for (ULONG c = 1; c <= 401; c += 40) EXPECT_EQ(X->Get(c, 7), original->Get(c, 7));
}

TEST_F(DOSCTest, NegativeToleranceIsItsMagnitude) {
  Gasoline g = ReadGasoline();
  Held<Matrix> X(g.X), y(g.y);
  DOSC a(2, 1e-4f), b(2, -1e-4f);
  EXPECT_EQ(b.GetTolerance(), 1e-4f);
  Held<Matrix> ca(a.Run(X.get(), y.get()));
  Held<Matrix> cb(b.Run(X.get(), y.get()));
  ASSERT_TRUE(ca);
  ASSERT_TRUE(cb);
  for (ULONG c = 1; c <= 401; ++c)
    for (ULONG r = 1; r <= 60; ++r) ASSERT_EQ(ca->Get(c, r), cb->Get(c, r));
}

TEST_F(DOSCTest, VectorResponseAndDifferentResponsesDiffer) {
  Gasoline g = ReadGasoline();
  Held<Matrix> X(g.X), y(g.y);
  Held<Vector> yv(new Vector(60));
  Held<Vector> other(new Vector(60));
  for (ULONG r = 1; r <= 60; ++r) {
    yv->Set(r, y->Get(1, r));
    other->Set(r, static_cast<float>((r % 7) - 3));
  }
  DOSC a(2, 1e-4f), b(2, 1e-4f), c(2, 1e-4f);
  Held<Matrix> fromMatrix(a.Run(X.get(), y.get()));
  Held<Matrix> fromVector(b.Run(X.get(), yv.get()));
  Held<Matrix> fromOther(c.Run(X.get(), other.get()));
  ASSERT_TRUE(fromMatrix);
  ASSERT_TRUE(fromVector);
  ASSERT_TRUE(fromOther);
  double diff = 0;
  for (ULONG col = 1; col <= 401; ++col)
    for (ULONG r = 1; r <= 60; ++r) {
      ASSERT_EQ(fromMatrix->Get(col, r), fromVector->Get(col, r));
      diff = std::max(diff, static_cast<double>(std::fabs(fromMatrix->Get(col, r) - fromOther->Get(col, r))));
    }
  EXPECT_GT(diff, 1e-3);  // each response gets its own corrected X
}

TEST_F(DOSCTest, PdtReappliesTheCorrection) {
  Gasoline g = ReadGasoline();
  Held<Matrix> X(g.X), y(g.y);
  DOSC dosc(2, 1e-4f);
  Held<Matrix> corrected(dosc.Run(X.get(), y.get()));
  ASSERT_TRUE(corrected);
  DOSCPdt pdt;
  Held<Matrix> again(pdt.Apply(X.get(), dosc.GetWeights(), dosc.GetLoadings()));
  ASSERT_TRUE(again);
  EXPECT_EQ(pdt.GetNumComponents(), 2u);
  ASSERT_NE(pdt.GetScores(), nullptr);
  // S = X W is the calibration's T, and the corrected X is the same.
  for (ULONG f = 1; f <= 2; ++f)
    for (ULONG r = 1; r <= 60; ++r)
      EXPECT_NEAR(pdt.GetScores()->Get(f, r), dosc.GetScores()->Get(f, r),
                  1e-5 * (1 + std::fabs(dosc.GetScores()->Get(f, r))));
  for (ULONG c = 1; c <= 401; ++c)
    for (ULONG r = 1; r <= 60; ++r) ASSERT_NEAR(again->Get(c, r), corrected->Get(c, r), 1e-6);
  // Shapes that do not agree give no result and leave the scores alone.
  Matrix* scores = pdt.GetScores();
  Held<Matrix> narrow(new Matrix(2, 100));
  EXPECT_EQ(pdt.Apply(X.get(), narrow.get(), dosc.GetLoadings()), nullptr);
  EXPECT_EQ(pdt.GetScores(), scores);
  EXPECT_EQ(pdt.Apply(nullptr, dosc.GetWeights(), dosc.GetLoadings()), nullptr);
}

TEST_F(DOSCTest, FailuresGiveNullAndStoreNothing) {
  Gasoline g = ReadGasoline();
  Held<Matrix> X(g.X), y(g.y);
  DOSC dosc(2, 1e-4f);
  EXPECT_EQ(dosc.Run(nullptr, y.get()), nullptr);
  EXPECT_EQ(dosc.Run(X.get(), static_cast<Matrix*>(nullptr)), nullptr);
  Held<Matrix> shortY(new Matrix(1, 10));
  EXPECT_EQ(dosc.Run(X.get(), shortY.get()), nullptr);
  // y = 0: its projection is 0 and has no pseudo-inverse to speak of.
  Held<Matrix> zero(new Matrix(1, 60));
  EXPECT_EQ(dosc.Run(X.get(), zero.get()), nullptr);
  // More components than Z has factors: NIPALS fails.
  Held<Matrix> tiny(new Matrix(4, 5));
  for (ULONG c = 1; c <= 4; ++c)
    for (ULONG r = 1; r <= 5; ++r) tiny->Set(c, r, static_cast<float>(c == r ? 1 : 0));
  Held<Matrix> ty(new Matrix(1, 5));
  ty->Set(1, 1, 1.0f);
  DOSC many(5, 1e-4f);
  EXPECT_EQ(many.Run(tiny.get(), ty.get()), nullptr);
  EXPECT_EQ(dosc.GetWeights(), nullptr);
  EXPECT_EQ(dosc.GetLoadings(), nullptr);
  EXPECT_EQ(dosc.GetScores(), nullptr);
  EXPECT_EQ(many.GetScores(), nullptr);
  // T'T that cannot be inverted: X = diag(3, 2, 1, 0.5) over 5 samples and
  // y = sample 1, so Z is X without its first row and the NIPALS scores of
  // Z hold +1e-24 for sample 1; a tolerance that keeps only the first
  // singular value (direction: sample 1) makes T = X X+ Tz of that size, and
  // T'T underflows to 0.
  Held<Matrix> diag(new Matrix(4, 5));
  const float d[] = {3, 2, 1, 0.5f};
  for (ULONG c = 1; c <= 4; ++c) diag->Set(c, c, d[c - 1]);
  Held<Matrix> e1(new Matrix(1, 5));
  e1->Set(1, 1, 1.0f);
  DOSC rankOne(2, 0.9f);
  testsupport::ClearErrors();
  EXPECT_EQ(rankOne.Run(diag.get(), e1.get()), nullptr);
  EXPECT_EQ(rankOne.GetWeights(), nullptr);
  EXPECT_EQ(rankOne.GetLoadings(), nullptr);
  EXPECT_EQ(rankOne.GetScores(), nullptr);
  EXPECT_TRUE(testsupport::HasError(kErrSingular, "Matrix::Invert ()")) << testsupport::DescribeErrors();
  // The same data with every singular value kept is corrected.
  DOSC all(2, 1e-4f);
  Held<Matrix> fine(all.Run(diag.get(), e1.get()));
  ASSERT_TRUE(fine) << testsupport::DescribeErrors();
  EXPECT_NEAR(fine->Get(1, 1), 3.0f, 1e-5);  // the part along y stays
  EXPECT_NEAR(fine->Get(2, 2), 0.0f, 1e-5);  // the two orthogonal components go
  EXPECT_NEAR(fine->Get(3, 3), 0.0f, 1e-5);
  EXPECT_NEAR(fine->Get(4, 4), 0.5f, 1e-5);
  testsupport::ClearErrors();
}

}  // namespace
