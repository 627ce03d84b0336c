// VariMax: the four kinds of rotation of the gasoline and wine loadings
// against a numpy transcription (fixtures/make_pca_reference.py) and, for
// the raw and normalised kinds, R's stats::varimax
// (fixtures/make_varimax_reference.R); degenerate pairs and rows; a
// rotated count above 255.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/classification/pca/VariMax.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "interfaces/IDoPCA.h"
#include "tests/algorithms/classification/pca/PcaReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using pcaref::Values;
using VariMaxTest = testsupport::ErrorScopeTest;

// One row of the parameter table below. The label and the kind are both pasted into the fixture
// keys, while the scaling is used only to prepare X.
struct RotationCase {
  const char* label;  // "<set>-<q>"
  SCALING scaling;
  // Printed as a number in the fixture key, so the values of RAW, NORMAL_ROT, WEIGHTED_ROT and
  // WEIGHTED_NORMAL must stay those the fixture was written with.
  int kind;
};

// "gasoline-5" gives "gasoline". A label without a hyphen comes back whole, because substr takes
// npos as "to the end".
std::string SetOf(const char* label) {
  const std::string l(label);
  return l.substr(0, l.find('-'));
}

// The loadings and eigenvalues of the first K factors of a set from the
// fixture, its preprocessed X, and the rotation made on them.
struct Rotation {
  // Does the whole rotation during construction, so a test only reads the results. A missing
  // fixture line gives an empty vector, and the at() calls then throw rather than read past its
  // end.
  Rotation(const RotationCase& c) : X(pcaref::LoadSet(SetOf(c.label))) {
    const std::string set = SetOf(c.label);
    const std::string prefix = "vm " + std::string(c.label) + " " + std::to_string(c.kind) + " ";
    // Four numbers: K, the rotated count q, the expected number of sweeps, and a flag that is 0
    // where there is no comparison with R.
    shape = Values(prefix + "shape");
    K = static_cast<ULONG>(shape.at(0));
    q = static_cast<ULONG>(shape.at(1));
    // The centre and scale vectors are needed only for the call. What the rotation uses afterwards
    // is X, now preprocessed.
    Held<Vector> centre(new Vector()), scale(new Vector());
    ColScaleData(c.scaling, X.get(), centre.get(), scale.get());
    const ULONG p = X->GetCols();
    // Matrix takes columns first, then rows: a factor is a column and a variable a row, as in
    // Set(a, j).
    L.reset(new Matrix(K, p));
    eig.reset(new Matrix(3, K));
    // The eigenvalue and loading keys carry the set alone, so "wine-4" and "wine-2" start from the
    // same unrotated factors and differ in how many they use.
    const auto& e = Values(set + " eigenvalues");
    for (ULONG a = 1; a <= K; ++a) {
      const auto& column = Values(set + " loading " + std::to_string(a));
      for (ULONG j = 1; j <= p; ++j) L->Set(a, j, static_cast<float>(column.at(j - 1)));
      eig->Set(1, a, static_cast<float>(e.at(a - 1)));
    }
    varimax.SetX(X.get());
    varimax.SetLoadings(L.get());
    varimax.SetEigenvalues(eig.get());
    // The first q of the K factors are to be rotated; p is the number of variables, the row count
    // of L.
    varimax.SetOptions(c.kind, q, p, K);
    // Kept in a member because the ASSERT macros cannot be used in a constructor; each test checks
    // it before reading results.
    ok = varimax.Run();
    // Only the key prefix is stored; the tests append "eigenvalues" or "loading 1" to find the
    // expected values.
    expected = prefix;
  }
  Held<Matrix> X, L, eig;
  std::vector<double> shape;
  ULONG K = 0, q = 0;
  // Declared after X, L and eig, so it is destroyed before the matrices whose pointers it was
  // given.
  VariMax varimax;
  bool ok = false;
  std::string expected;
};

// The scaling is not part of the fixture key. Changing it here would compare against numbers made
// from a differently prepared X, without any missing-key failure.
const RotationCase kCases[] = {
    {"gasoline-5", MCENTER, RAW},          {"gasoline-5", MCENTER, NORMAL_ROT},
    {"gasoline-5", MCENTER, WEIGHTED_ROT}, {"gasoline-5", MCENTER, WEIGHTED_NORMAL},
    {"wine-4", AUTOSCALE, RAW},            {"wine-4", AUTOSCALE, NORMAL_ROT},
    {"wine-4", AUTOSCALE, WEIGHTED_ROT},   {"wine-4", AUTOSCALE, WEIGHTED_NORMAL},
    {"wine-2", AUTOSCALE, RAW},            {"wine-2", AUTOSCALE, NORMAL_ROT},
    {"wine-2", AUTOSCALE, WEIGHTED_ROT},   {"wine-2", AUTOSCALE, WEIGHTED_NORMAL},
};

class VariMaxReferenceTest : public VariMaxTest, public ::testing::WithParamInterface<RotationCase> {};

// Columns are compared in place and with their signs: both computations start from the same
// loadings, so no matching is needed here.
TEST_P(VariMaxReferenceTest, EqualsTheTranscription) {
  Rotation r(GetParam());
  ASSERT_TRUE(r.ok) << testsupport::DescribeErrors();
  // The sweep count is compared too, since a rotation that stops short of the optimum depends on
  // how many sweeps were made.
  EXPECT_EQ(r.varimax.GetSweeps(), static_cast<ULONG>(r.shape.at(2)));
  Matrix* W = r.varimax.GetRotatedLoadings();
  Matrix* Z = r.varimax.GetRotatedScores();
  Matrix* E = r.varimax.GetRotatedEigenvalues();
  ASSERT_TRUE(W && Z && E);
  ASSERT_EQ(W->GetCols(), r.K);
  ASSERT_EQ(Z->GetCols(), r.K);
  ASSERT_EQ(Z->GetRows(), r.X->GetRows());
  ASSERT_EQ(E->GetCols(), 3u);
  const auto& eig = Values(r.expected + "eigenvalues");
  for (ULONG a = 1; a <= r.K; ++a) {
    const auto& column = Values(r.expected + "loading " + std::to_string(a));
    ASSERT_EQ(column.size(), W->GetRows());
    for (ULONG j = 1; j <= W->GetRows(); ++j)
      ASSERT_NEAR(W->Get(a, j), column[j - 1], 1e-5) << "loading " << a << " variable " << j;
    EXPECT_NEAR(E->Get(1, a), eig.at(a - 1), 1e-5 * eig.at(a - 1)) << "eigenvalue " << a;
    // Ties the two outputs together: a rotated eigenvalue is the sum of squares of its column of
    // rotated scores.
    EXPECT_NEAR(E->Get(1, a), Z->ColSumOfSquares(a), 1e-5 * eig.at(a - 1));
    if (a > r.q) {
      // The tail is the unrotated factors, exactly.
      for (ULONG j = 1; j <= W->GetRows(); ++j) EXPECT_EQ(W->Get(a, j), r.L->Get(a, j));
      EXPECT_EQ(E->Get(1, a), r.eig->Get(1, a));
    } else if (GetParam().kind == WEIGHTED_ROT) {
      EXPECT_NEAR(W->ColSumOfSquares(a), 1.0, 1e-5);
    }
  }
}

// R rotates to convergence: where the sweeps reached it (the transcription
// swept to the end differs by less than 1e-3), the rotated loadings are R's
// up to the order and sign of the columns.
TEST_P(VariMaxReferenceTest, ConvergedRawAndNormalRotationsEqualR) {
  const RotationCase& c = GetParam();
  Rotation r(c);
  ASSERT_TRUE(r.ok);
  // The fourth shape number decides this per case, so the skip follows the fixture and not the
  // kind.
  if (r.shape.at(3) == 0) GTEST_SKIP() << "R has no weighted kinds, and these sweeps stop short of the optimum";
  Matrix* W = r.varimax.GetRotatedLoadings();
  // Marks the columns of W already paired, so that one column cannot stand for two of R's.
  std::vector<bool> used(r.q, false);
  for (ULONG a = 1; a <= r.q; ++a) {
    const auto& R = Values("vmr " + std::string(c.label) + " " + std::to_string(c.kind) + " loading " +
                               std::to_string(a),
                           "varimax_r_reference.txt");
    ASSERT_EQ(R.size(), W->GetRows());
    // Larger than any expected deviation: if no free column comes close, the check below fails.
    // match stays 0 for "none", as b counts from 1.
    double best = 1e9;
    ULONG match = 0;
    for (ULONG b = 1; b <= r.q; ++b) {
      if (used[b - 1]) continue;
      for (double sign : {1.0, -1.0}) {
        double worst = 0.0;
        // The distance of two columns is their largest single deviation, so one wrong variable is
        // enough to reject a pairing.
        for (ULONG j = 1; j <= W->GetRows(); ++j) worst = std::max(worst, std::fabs(sign * W->Get(b, j) - R[j - 1]));
        if (worst < best) {
          best = worst;
          match = b;
        }
      }
    }
    EXPECT_LT(best, 1e-3) << "R's column " << a;
    if (match) used[match - 1] = true;
  }
}

// Test names may not hold a hyphen, so "wine-4" becomes "wineq4", followed by an underscore and
// the number of the kind.
INSTANTIATE_TEST_SUITE_P(Kinds, VariMaxReferenceTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = std::string(info.param.label) + "_" + std::to_string(info.param.kind);
  name[name.find('-')] = 'q';
  return name;
});

// ---- Degenerate inputs ---------------------------------------------------------------------

TEST_F(VariMaxTest, PairWithoutDirectionStaysUnrotated) {
  const float zero[4] = {0, 0, 0, 0};
  // Start values opposite to the expected 1 and 0, so a PairAngle that left its outputs untouched
  // would fail.
  double c = 0.0, s = 1.0;
  VariMax::PairAngle(zero, zero, 4, c, s);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(s, 0.0);
  const float x[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  VariMax::PairAngle(x, x, 4, c, s);
  EXPECT_TRUE(std::isfinite(c) && std::isfinite(s));
}

// Identical and empty columns and a variable without loadings: every kind
// gives finite numbers, and the empty row stays empty.
TEST_F(VariMaxTest, EmptyColumnsAndRowsStayFinite) {
  const ULONG p = 5, K = 3, n = 4;
  Held<Matrix> X(new Matrix(p, n)), L(new Matrix(K, p)), eig(new Matrix(3, K));
  for (ULONG j = 1; j <= p; ++j)
    for (ULONG i = 1; i <= n; ++i) X->Set(j, i, static_cast<float>(i * j % 3) - 1.0f);
  // Stops at 4 to leave variable 5 without loadings; its zero length is the case a normalising
  // rotation must not divide by.
  for (ULONG j = 1; j <= 4; ++j) {
    L->Set(1, j, 0.5f);
    L->Set(2, j, 0.5f);  // the same as column 1
  }
  // Column 3 and row 5 are all 0.
  for (ULONG a = 1; a <= K; ++a) eig->Set(1, a, 1.0f);
  for (int kind : {RAW, NORMAL_ROT}) {
    VariMax v;
    v.SetX(X.get());
    v.SetLoadings(L.get());
    v.SetEigenvalues(eig.get());
    v.SetOptions(kind, K, p, K);
    ASSERT_TRUE(v.Run()) << kind;
    Matrix* W = v.GetRotatedLoadings();
    for (ULONG a = 1; a <= K; ++a) {
      for (ULONG j = 1; j <= p; ++j) EXPECT_TRUE(std::isfinite(W->Get(a, j))) << kind << " " << a << "," << j;
      EXPECT_EQ(W->Get(a, 5), 0.0f);
      EXPECT_TRUE(std::isfinite(v.GetRotatedEigenvalues()->Get(1, a)));
    }
  }
}

// With one rotated factor there is no pair to turn, so the result must equal the input exactly,
// not just within a tolerance.
TEST_F(VariMaxTest, OneRotatedFactorLeavesTheLoadings) {
  Rotation r({"wine-4", AUTOSCALE, RAW});
  VariMax v;
  v.SetX(r.X.get());
  v.SetLoadings(r.L.get());
  v.SetEigenvalues(r.eig.get());
  v.SetOptions(RAW, 1, r.X->GetCols(), r.K);
  ASSERT_TRUE(v.Run());
  for (ULONG a = 1; a <= r.K; ++a)
    for (ULONG j = 1; j <= r.X->GetCols(); ++j) EXPECT_EQ(v.GetRotatedLoadings()->Get(a, j), r.L->Get(a, j));
}

// 257 rotated factors: the count is not cut to 8 bits (which would leave 1,
// and nothing rotated).
TEST_F(VariMaxTest, RotatedCountAbove255IsKeptWhole) {
  const ULONG p = 300, K = 257, n = 3;
  Held<Matrix> X(new Matrix(p, n)), L(new Matrix(K, p)), eig(new Matrix(3, K));
  unsigned state = 99u;
  for (ULONG a = 1; a <= K; ++a) {
    eig->Set(1, a, 1.0f);
    for (ULONG j = 1; j <= p; ++j) {
      state = state * 1103515245u + 12345u;
      // Takes 16 middle bits of the generator's state, giving values from -0.5 up to just below
      // 0.5. The fixed seed repeats the same loadings in each run.
      L->Set(a, j, static_cast<float>((state >> 8) & 0xFFFF) / 65536.0f - 0.5f);
    }
  }
  VariMax v;
  v.SetX(X.get());
  v.SetLoadings(L.get());
  v.SetEigenvalues(eig.get());
  v.SetOptions(RAW, K, p, K);
  ASSERT_TRUE(v.Run());
  double moved = 0.0;
  // Looks at column 257, the last one, which can move only if the whole count reached the
  // rotation.
  for (ULONG j = 1; j <= p; ++j) moved += std::fabs(v.GetRotatedLoadings()->Get(K, j) - L->Get(K, j));
  EXPECT_GT(moved, 1e-3);
}

}  // namespace
