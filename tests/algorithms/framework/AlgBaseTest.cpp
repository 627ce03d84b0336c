// AlgBase: the input checks with their messages, the factor matrices, and the
// shared numeric operations against independent numpy/scipy values
// (fixtures/make_algbase_reference.py -> fixtures/algbase_reference.inc).
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "core/DataBitmap.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/State.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

#include "fixtures/algbase_reference.inc"

using numerics::Held;
using AlgBaseTest = testsupport::ErrorScopeTest;

// A matrix from its values given column after column.
Matrix* MakeMatrix(ULONG cols, ULONG rows, const double* values) {
  // Value (c, r) is read from index (c - 1) * rows + r - 1: with 3 rows, column 2 starts at index
  // 3. The caller takes over the new matrix, usually in a Held.
  Matrix* m = new Matrix(cols, rows);
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r) m->Set(c, r, static_cast<float>(values[(c - 1) * rows + r - 1]));
  return m;
}
// The list must hold cols * rows values; its length is not compared with the shape.
Matrix* MakeMatrix(ULONG cols, ULONG rows, std::initializer_list<double> values) {
  std::vector<double> v(values);
  return MakeMatrix(cols, rows, v.data());
}
// Elements are numbered from 1, so the index starts there and ends at the list's length.
Vector* MakeVector(std::initializer_list<double> values) {
  Vector* v = new Vector(static_cast<ULONG>(values.size()));
  ULONG i = 1;
  for (double x : values) v->Set(i++, static_cast<float>(x));
  return v;
}

// The expected values lie column after column, as in MakeMatrix, and the tolerance is absolute. A
// failing ASSERT leaves only this helper; the calling test goes on.
void ExpectMatrixNear(Matrix* got, ULONG cols, ULONG rows, const double* expected, double tol) {
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->GetCols(), cols);
  ASSERT_EQ(got->GetRows(), rows);
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r)
      EXPECT_NEAR(got->Get(c, r), expected[(c - 1) * rows + r - 1], tol) << "at (" << c << ", " << r << ")";
}

// ---- Checks ----------------------------------------------------------------------

struct CheckCase {
  // Shown through SCOPED_TRACE, so that a failure names its row of the table.
  const char* name;
  ULONG cols, rows;
  std::vector<double> values;  // column after column; empty: a null matrix
  ULONG code;                  // 0: accepted
  int param;                   // expected integer parameter, -1 for none
};

TEST_F(AlgBaseTest, CheckXDataRefusesInOrder) {
  // Written as a double and narrowed to float by MakeMatrix, which gives the same float as the
  // literal 1e38f.
  const double kMiss = 1e38;
  const CheckCase cases[] = {
      {"null", 0, 0, {}, ALGERR_NO_X_DATA, -1},
      {"missing", 2, 2, {1, 2, kMiss, 4}, ALGERR_X_MISSING_VALUES, -1},
      {"one row, one column", 1, 1, {5}, ALGERR_TOO_FEW_ROWS, 2},  // rows are tested first
      {"one row", 3, 1, {1, 2, 3}, ALGERR_TOO_FEW_ROWS, 2},
      {"one column", 1, 3, {1, 2, 3}, ALGERR_TOO_FEW_COLUMNS, 2},
      {"constant", 2, 3, {4, 4, 4, 4, 4, 4}, ALGERR_X_CONSTANT, -1},
      {"good", 2, 2, {1, 2, 3, 4}, 0, -1},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ClearErrors();
    AlgBase base;
    // An empty value list stands for no matrix at all, so the null row of the table reaches
    // CheckXData as a null pointer.
    Held<Matrix> X(c.values.empty() ? nullptr : MakeMatrix(c.cols, c.rows, c.values.data()));
    const bool ok = base.CheckXData(X.get());
    EXPECT_EQ(ok, c.code == 0);
    if (c.code == 0) {
      EXPECT_FALSE(testsupport::HasAnyError());
      continue;
    }
    // A fatal failure inside the helper would return only from the helper; the wrapper ends the
    // test as well, before the error's parameters are read.
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(c.code, 2, "AlgBase::CheckXData"));
    const testsupport::ErrorSeen e = testsupport::FindError(c.code);
    if (c.param >= 0) {
      EXPECT_EQ(e.types, "i");
      ASSERT_EQ(e.words.size(), 1u);
      // The parameter is 2 for a matrix with one row or one column, so it is not the count that
      // was found.
      EXPECT_EQ(static_cast<int>(e.words[0]), c.param);
    } else {
      EXPECT_EQ(e.types, "");
    }
    EXPECT_EQ(testsupport::PendingErrors().size(), 1u);  // declared once
  }
}

// Every element is scanned, wherever it sits among the columns read side by
// side and the rows left over after whole vectors; the tolerance of the
// constant test (1e-24) is kept exactly, also near zero.
TEST_F(AlgBaseTest, CheckXDataScansEveryElement) {
  const float kMiss = 1e38f;
  // Neither size is a multiple of 4 or 8: 13 columns are 8 + 5 and 11 rows are 8 + 3, so a scan
  // working in such groups has a remainder both ways.
  const ULONG cols = 13, rows = 11;
  struct Spot {
    ULONG col, row;
  };
  // With groups of eight, (8, 8) is the last element of the first block, (9, 1) opens the first
  // column after it, and (13, 11) is the very last element of the matrix.
  const Spot spots[] = {{1, 2}, {8, 8}, {9, 1}, {13, 11}, {12, 9}};
  struct Kind {
    const char* name;
    float base, value;
    ULONG code;  // 0: accepted
  };
  // The tolerance is probed around 0 because floats near 4 lie about 4.8e-7 apart and could not
  // differ by as little as 1e-24. Near 0 the values 1e-25 and 2e-24 fall on either side of it.
  const Kind kinds[] = {
      {"missing", 4.0f, kMiss, ALGERR_X_MISSING_VALUES},
      {"not a number", 4.0f, std::numeric_limits<float>::quiet_NaN(), ALGERR_X_MISSING_VALUES},
      {"one different value", 4.0f, 4.001f, 0},
      {"within the tolerance of zero", 0.0f, 1e-25f, ALGERR_X_CONSTANT},
      {"beyond the tolerance of zero", 0.0f, 2e-24f, 0},
  };
  for (const Kind& k : kinds)
    for (const Spot& at : spots) {
      SCOPED_TRACE(std::string(k.name) + " at column " + std::to_string(at.col) + ", row " + std::to_string(at.row));
      testsupport::ClearErrors();
      Held<Matrix> X(new Matrix(cols, rows));
      for (ULONG c = 1; c <= cols; ++c)
        for (ULONG r = 1; r <= rows; ++r) X->Set(c, r, k.base);
      // Only this one element departs from the base value, so the verdict depends on the scan
      // reaching it.
      X->Set(at.col, at.row, k.value);
      AlgBase base;
      EXPECT_EQ(base.CheckXData(X.get()), k.code == 0);
      if (k.code != 0) {
        ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(k.code, 2, "AlgBase::CheckXData"));
      }
    }
}

TEST_F(AlgBaseTest, CheckYData) {
  AlgBase base;
  EXPECT_FALSE(base.CheckYData(nullptr));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_NO_Y_DATA, 2, "AlgBase::CheckYData"));
  testsupport::ClearErrors();
  // A matrix without any elements is refused with the same code as a null pointer.
  Held<Matrix> empty(new Matrix());
  EXPECT_FALSE(base.CheckYData(empty.get()));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_NO_Y_DATA, 2, "AlgBase::CheckYData"));
  testsupport::ClearErrors();
  Held<Matrix> missing(MakeMatrix(1, 3, {1, 1e38, 2}));
  EXPECT_FALSE(base.CheckYData(missing.get()));
  // The refusal, then how many values are missing and where the first lies.
  EXPECT_EQ(testsupport::FindError(ALGERR_Y_MISSING_VALUES).source, "AlgBase::CheckYData");
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_MISSING_AT_SAMPLE, 2, "AlgBase::CheckYData"));
  // The words are the number of missing values and the first sample that has one: one value, at
  // sample 2.
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_AT_SAMPLE).words, (std::vector<unsigned long long>{1, 2}));
  testsupport::ClearErrors();
  Held<Matrix> constant(MakeMatrix(1, 3, {2, 2, 2}));  // a constant y is the caller's affair
  EXPECT_TRUE(base.CheckYData(constant.get()));
  EXPECT_FALSE(testsupport::HasAnyError());
}

// The first missing value is the first in sample order: sample 2's at
// variable 3 comes before sample 3's at variable 1; the variable is named
// as the caller numbers it (here every column after the first is one
// further on), and a NaN counts as missing.
TEST_F(AlgBaseTest, WhereMissingNamesTheFirstInSampleOrderAndTheCallersVariable) {
  constexpr double M = 1e38;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values run down the columns, so the gaps are at column 1 sample 3, column 2 sample 4 (the
  // NaN) and column 3 sample 2. Reading sample by sample meets column 3 first, although it comes
  // last in the list.
  Held<Matrix> x(MakeMatrix(3, 4, {1, 2, M, 4, /**/ 5, 6, 7, nan, /**/ 9, M, 11, 12}));
  DeclareWhereMissing("test", x.get(), 1e38f, [](ULONG column) { return column == 1 ? 1 : column + 1; });
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_MISSING_AT_CELL, 2, "test"));
  // Three values are missing, the first at sample 2, and the mapping turns column 3 into variable
  // 3 + 1 = 4.
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_AT_CELL).words, (std::vector<unsigned long long>{3, 2, 4}));
  testsupport::ClearErrors();
  Held<Matrix> clean(MakeMatrix(2, 2, {1, 2, 3, 4}));
  // Without a mapping argument the call still works, and a matrix with nothing missing declares no
  // error.
  DeclareWhereMissing("test", clean.get(), 1e38f);
  EXPECT_FALSE(testsupport::HasAnyError());
}

TEST_F(AlgBaseTest, IsValidationOK) {
  AlgBase base;
  EXPECT_FALSE(base.IsValidationOK(nullptr));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_NO_LEAVEOUT_VECTOR, 2, "CLS::IsValidationOK"));
  testsupport::ClearErrors();

  // The gaps are at positions 2, 4 and 6. The reported word is therefore a count, 3, and cannot be
  // mistaken for the first position, 2.
  Held<Vector> three(MakeVector({1, 1e38, 2, 1e38, 3, 1e38}));
  EXPECT_FALSE(base.IsValidationOK(three.get()));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_LEAVEOUT_MISSING, 2, "AlgBase"));
  const testsupport::ErrorSeen e = testsupport::FindError(ALGERR_LEAVEOUT_MISSING);
  EXPECT_EQ(e.types, "u");
  ASSERT_EQ(e.words.size(), 1u);
  EXPECT_EQ(e.words[0], 3u);
  testsupport::ClearErrors();

  // A leave-out vector needs at least two different values; repeats are fine, as {1, 2, 1, 2}
  // below shows.
  Held<Vector> constant(MakeVector({2, 2, 2, 2}));
  EXPECT_FALSE(base.IsValidationOK(constant.get()));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_LEAVEOUT_CONSTANT, 2, "AlgBase"));
  testsupport::ClearErrors();

  Held<Vector> good(MakeVector({1, 2, 1, 2}));
  EXPECT_TRUE(base.IsValidationOK(good.get()));
  EXPECT_FALSE(testsupport::HasAnyError());
}

TEST_F(AlgBaseTest, CheckXColumnInvariance) {
  AlgBase base;
  // Columns 2 and 3 are constant.
  Held<Matrix> X(MakeMatrix(3, 4, {1, 2, 3, 4, 5, 5, 5, 5, 0, 0, 0, 0}));
  // Neither choice divides by a measure of a column's spread, so constant columns do no harm and
  // are accepted without a message.
  for (SCALING s : {NOSCALE, MCENTER}) {
    EXPECT_TRUE(base.CheckXColumnInvariance(s, X.get())) << s;
    EXPECT_FALSE(testsupport::HasAnyError());
  }
  // The same matrix is refused under each of these scalings. The errors are cleared on every pass
  // so that one scaling's message cannot satisfy the check of the next.
  for (SCALING s : {AUTOSCALE, RANGESCALE, VNORMALIZE, PARETO}) {
    testsupport::ClearErrors();
    EXPECT_FALSE(base.CheckXColumnInvariance(s, X.get())) << s;
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(kErrConstantColumns, 2, "AlgBase::CheckXColumnInvariance"));
    const testsupport::ErrorSeen e = testsupport::FindError(kErrConstantColumns);
    EXPECT_EQ(e.types, "uu");
    ASSERT_EQ(e.words.size(), 2u);
    EXPECT_EQ(e.words[0], 4u);  // rows
    // All constant columns are counted, not just the first one met: both the column of fives and
    // the column of zeros.
    EXPECT_EQ(e.words[1], 2u);  // constant columns
  }
  testsupport::ClearErrors();
  Held<Matrix> good(MakeMatrix(2, 2, {1, 2, 3, 4}));
  EXPECT_TRUE(base.CheckXColumnInvariance(AUTOSCALE, good.get()));
}

TEST_F(AlgBaseTest, CVarIsOK) {
  AlgBase base;
  EXPECT_FALSE(base.CVarIsOK(nullptr));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_MISSING_OBJECT, 2, "CVarIsOK"));
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).param, "The Class vector");
  testsupport::ClearErrors();

  // Unlike CheckYData, which uses one code for both, this check tells an empty vector from a null
  // one.
  Held<Vector> empty(new Vector());
  EXPECT_FALSE(base.CVarIsOK(empty.get()));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_EMPTY_CLASS_VECTOR, 2, "CVarIsOK"));
  testsupport::ClearErrors();

  Held<Vector> missing(MakeVector({1, 0, 1e38}));  // missing values are reported before the 0
  EXPECT_FALSE(base.CVarIsOK(missing.get()));
  EXPECT_EQ(testsupport::FindError(ALGERR_HAS_MISSING_VALUES).source, "CVarIsOK");
  EXPECT_EQ(testsupport::FindError(ALGERR_HAS_MISSING_VALUES).param, "The Class vector");
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_MISSING_AT_SAMPLE, 2, "CVarIsOK"));
  // One value is missing, and the first lies at sample 3. The 0 at sample 2 plays no part in this
  // report.
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_AT_SAMPLE).words, (std::vector<unsigned long long>{1, 3}));
  testsupport::ClearErrors();

  Held<Vector> zero(MakeVector({1, 2, 0}));
  EXPECT_FALSE(base.CVarIsOK(zero.get()));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_CLASS_VALUE_ZERO, 2, "CVarIsOK"));
  testsupport::ClearErrors();

  // Only 0 is barred as a class value; a negative one such as -3 is accepted.
  Held<Vector> good(MakeVector({1, 2, -3}));
  EXPECT_TRUE(base.CVarIsOK(good.get()));
  EXPECT_FALSE(testsupport::HasAnyError());
}

// ---- Factor matrices --------------------------------------------------------------

// Scores T (2 factors x 3 samples), loadings P (2 factors x 4 variables).
constexpr double kT[] = {1, 2, 3, 0.5, -1, 2};
// Factor 1 has the loadings 1, 0, 2, -1 and factor 2 has 0.5, 1, 0, 3. Together with kT they give
// the expected values of the reconstruction tests.
constexpr double kP[] = {1, 0, 2, -1, 0.5, 1, 0, 3};

// T P' (4 columns x 3 rows) with the first k factors.
double Reconstructed(ULONG k, ULONG c, ULONG r) {
  // For k = 2 at column 1, row 1 the sum is 1 * 1 + 0.5 * 0.5 = 1.25. With k = 0 the loop does not
  // run and the result is 0.
  double s = 0;
  for (ULONG f = 0; f < k; ++f) s += kT[f * 3 + r - 1] * kP[f * 4 + c - 1];
  return s;
}

TEST_F(AlgBaseTest, ReconstructionResidualsAndScores) {
  AlgBase base;
  EXPECT_EQ(base.GenXReconstructed(1, false), nullptr);  // nothing held yet
  Held<Matrix> T(MakeMatrix(2, 3, kT));
  Held<Matrix> P(MakeMatrix(2, 4, kP));
  base.SetScores(T.get());
  base.SetLoadings(P.get());
  EXPECT_EQ(base.GetScoresRef(), T.get());
  // SetScores shares the matrix and adds a reference instead of copying it, which the pointer
  // comparison above confirms.
  EXPECT_EQ(T->GetRefCount(), 2u);  // the test's and the base's

  // Zero factors is a valid request: it gives a full-size matrix of zeros and not a null pointer.
  for (ULONG k : {0u, 1u, 2u}) {
    SCOPED_TRACE(k);
    Held<Matrix> R(base.GenXReconstructed(k, false));
    ASSERT_TRUE(R);
    ASSERT_EQ(R->GetCols(), 4u);
    ASSERT_EQ(R->GetRows(), 3u);
    for (ULONG c = 1; c <= 4; ++c)
      for (ULONG r = 1; r <= 3; ++r) EXPECT_FLOAT_EQ(R->Get(c, r), Reconstructed(k, c, r));
  }
  EXPECT_EQ(base.GenXReconstructed(3, false), nullptr);  // more factors than held

  // Residuals of an X and the unscaled residual sum of squares.
  std::vector<double> xv(12);
  // The values rise from -1 to 1.75 in steps of 0.25, all exact in float, so X itself adds no
  // rounding to the comparison.
  for (ULONG i = 0; i < 12; ++i) xv[i] = 0.25 * i - 1;
  Held<Matrix> X(MakeMatrix(4, 3, xv.data()));
  Held<Vector> scale(MakeVector({1, 2, 0.5, 3}));
  Held<Matrix> E(base.GenXResiduals(X.get(), 1, false));
  ASSERT_TRUE(E);
  double expectedSS = 0;
  for (ULONG c = 1; c <= 4; ++c) {
    double colSS = 0;
    for (ULONG r = 1; r <= 3; ++r) {
      const double e = X->Get(c, r) - Reconstructed(1, c, r);
      EXPECT_FLOAT_EQ(E->Get(c, r), e);
      colSS += e * e;
    }
    // Undoing the scaling multiplies each residual by its column's scale, so the column's sum of
    // squares grows by the scale squared: column 2, with scale 2, counts four times.
    expectedSS += scale->Get(c) * scale->Get(c) * colSS;
  }
  EXPECT_NEAR(base.GetUnscaledResidualSS(1, X.get(), scale.get()), expectedSS, 1e-5 * expectedSS);
  Held<Vector> shortScale(MakeVector({1, 2}));
  // A scale vector that does not cover the 4 columns gives the huge value 1e308, so a caller has
  // to look for that value and not for zero or a negative number.
  EXPECT_EQ(base.GetUnscaledResidualSS(1, X.get(), shortScale.get()), 1e308);

  // The first k score columns; a copy for all of them.
  Held<Matrix> first(base.GetScores(1, false));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetCols(), 1u);
  for (ULONG r = 1; r <= 3; ++r) EXPECT_EQ(first->Get(1, r), T->Get(1, r));
  Held<Matrix> all(base.GetScores(2, false));
  ASSERT_TRUE(all);
  // Asking for all the columns gives a matrix of its own, so changing the result cannot change the
  // scores the base holds.
  EXPECT_NE(all.get(), T.get());
  EXPECT_EQ(all->Get(2, 3), T->Get(2, 3));
  EXPECT_EQ(base.GetScores(3, false), nullptr);
  EXPECT_EQ(base.GetScores(1, true), nullptr);  // no projected scores

  // Replacing the scores drops the cached transpose.
  Held<Matrix> T2(MakeMatrix(2, 3, {2, 4, 6, 1, -2, 4}));
  // The base lets go of the old scores when new ones are set, which leaves the test's own
  // reference as the only one on T.
  base.SetScores(T2.get());
  EXPECT_EQ(T->GetRefCount(), 1u);
  Held<Matrix> R2(base.GenXReconstructed(2, false));
  ASSERT_TRUE(R2);
  // T2 is T doubled. At column 3, row 2 the old scores give 2 * 2 + (-1) * 0 = 4, so the new ones
  // must give 8; a transpose kept from T would still give 4.
  EXPECT_FLOAT_EQ(R2->Get(3, 2), 2 * Reconstructed(2, 3, 2));
}

TEST_F(AlgBaseTest, ProjectionAndProductSlots) {
  AlgBase base;
  Held<Matrix> X(MakeMatrix(2, 3, {1, 2, 3, 4, 5, 6}));
  Held<Matrix> W(MakeMatrix(1, 2, {1, -1}));
  // Each sample is its first variable minus its second: 1 - 4, 2 - 5 and 3 - 6, which is -3
  // throughout.
  ASSERT_TRUE(base.ProjectX(X.get(), W.get()));
  Matrix* Tp = base.GetProjectedScores();
  ASSERT_NE(Tp, nullptr);
  ASSERT_EQ(Tp->GetCols(), 1u);
  for (ULONG r = 1; r <= 3; ++r) EXPECT_FLOAT_EQ(Tp->Get(1, r), -3.0f);
  Held<Matrix> bad(MakeMatrix(1, 3, {1, 1, 1}));
  EXPECT_FALSE(base.ProjectX(X.get(), bad.get()));  // 2 columns against 3 rows
  // A refused projection leaves the earlier result in place, so the pointer fetched before the
  // failed call still holds for the step below.
  EXPECT_EQ(base.GetProjectedScores(), Tp);         // kept

  base.SetLoadings(W.get());
  // No ordinary scores have been set yet, so a result here can come only from the projected ones.
  // With loadings 1 and -1, the score -3 gives -3 and 3.
  Held<Matrix> R(base.GenXReconstructed(1, true));  // from the projected scores
  ASSERT_TRUE(R);
  EXPECT_FLOAT_EQ(R->Get(1, 1), -3.0f);
  EXPECT_FLOAT_EQ(R->Get(2, 1), 3.0f);

  // The same product as the projection above, this time stored as the ordinary scores.
  ASSERT_TRUE(base.SetScoresFromProduct(X.get(), W.get()));
  ASSERT_NE(base.GetScoresRef(), nullptr);
  EXPECT_FLOAT_EQ(base.GetScoresRef()->Get(1, 2), -3.0f);
  // Kept for comparing addresses: after the refused product the base must still hold this very
  // object, not an equal or emptied one.
  Matrix* kept = base.GetScoresRef();
  testsupport::ClearErrors();
  EXPECT_FALSE(base.SetScoresFromProduct(X.get(), bad.get()));
  EXPECT_EQ(base.GetScoresRef(), kept);  // nothing stored on failure
}

TEST_F(AlgBaseTest, OwnsTheEngineAuthority) {
  const int32_t table[] = {-1, 6, 1, STATE_TABLE_END, 0, 0};
  State* state = new State(2, table, nullptr);
  StateAuthority* engine = state->GenAuthority(0);
  StateAuthority* host = state->GenAuthority(1);
  ASSERT_NE(engine, nullptr);
  {
    AlgBase base;
    // From here on the base owns this handle, so the test must not delete it; only the host handle
    // is deleted at the end.
    base.SetStateAuthority(engine);
    EXPECT_EQ(base.GetStateAuthority(), engine);
    EXPECT_EQ(base.GetMissingValue(), 1e38f);
  }  // the base deletes the engine's handle; the host's keeps the State
  // A state change made through the host handle after the base is gone shows that the State
  // outlived the engine's handle.
  EXPECT_EQ(host->ChangeState(6), 6);
  delete host;
}

// ---- Free operations ---------------------------------------------------------------

TEST_F(AlgBaseTest, GetNumValidationPasses) {
  // The three different values 7, 2 and 5 make three passes; the repeated 7 adds none.
  Held<Vector> classes(MakeVector({7, 2, 7, 5}));
  struct Case {
    ULONG method, samples, leaveOut;
    Vector* classes;
    ULONG passes;
  } cases[] = {
      {CROSS, 10, 3, nullptr, 4},   {STEP, 9, 3, nullptr, 3},   {CROSS, 10, 1, nullptr, 10},
      {STEP, 10, 10, nullptr, 1},   {CROSS, 10, 0, nullptr, 0}, {CLASSVAR, 4, 0, classes.get(), 3},
      {CLASSVAR, 4, 0, nullptr, 0}, {NOVAL, 10, 3, nullptr, 0}, {7, 10, 3, nullptr, 0},
  };
  // The count of passes is rounded up: 10 samples leaving out 3 need 4 passes, the last with a
  // single sample, while 9 need exactly 3. A leave-out count of 0, a missing class vector, NOVAL
  // and the method number 7 all give 0.
  for (const Case& c : cases)
    EXPECT_EQ(GetNumValidationPasses(c.method, c.samples, c.leaveOut, c.classes), c.passes)
        << c.method << " " << c.samples << " " << c.leaveOut;
}

TEST_F(AlgBaseTest, T2CutoffMatchesScipy) {
  for (const T2Case& c : kT2Cases) {
    const float got = ComputeT2Cutoff(static_cast<float>(c.p), c.n, c.k);
    // The F quantile is searched to about four significant digits.
    EXPECT_NEAR(got, c.limit, 1e-3 * c.limit) << c.p << " " << c.n << " " << c.k;
  }
  // The limit rests on an F distribution with n - k degrees of freedom, so with no more samples
  // than factors there is none, and 0 is returned.
  EXPECT_EQ(ComputeT2Cutoff(0.95f, 5, 5), 0.0f);  // n = k
  EXPECT_EQ(ComputeT2Cutoff(0.95f, 3, 5), 0.0f);
}

TEST_F(AlgBaseTest, QThetasAndCutoffMatchNumpy) {
  struct Case {
    const char* name;
    ULONG rows, cols;
    const double* E;
    const double* thetas;
    double q95, q99;
  } cases[] = {
      {"tall", kTallRows, kTallCols, kTallE, kTallThetas, kTallQ95[0], kTallQ99[0]},
      {"wide", kWideRows, kWideCols, kWideE, kWideThetas, kWideQ95[0], kWideQ99[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held<Matrix> E(MakeMatrix(c.cols, c.rows, c.E));
    Held<Vector> th(GenQCutoffThetas(E.get()));
    ASSERT_TRUE(th);
    ASSERT_EQ(th->Size(), 3u);
    // The thetas are sums of first, second and third powers of eigenvalues and can differ widely
    // in size, so each tolerance is scaled by its own theta.
    for (ULONG i = 1; i <= 3; ++i) EXPECT_NEAR(th->Get(i), c.thetas[i - 1], 1e-5 * std::fabs(c.thetas[i - 1]));
    // Against scipy's exact normal quantile: the core's NormInv is a closed
    // form good to about 1e-3, which the limit inherits.
    EXPECT_NEAR(ComputeQCutoff(th.get(), 0.95f), c.q95, 3e-3 * c.q95);
    EXPECT_NEAR(ComputeQCutoff(th.get(), 0.99f), c.q99, 3e-3 * c.q99);
    // With the core's quantile the limit is the Jackson-Mudholkar formula in
    // its usual form, theta1 (z sqrt(2 theta2 h0^2) / theta1 + 1 +
    // theta2 h0 (h0 - 1) / theta1^2)^(1 / h0).
    for (float p : {0.9f, 0.95f, 0.99f}) {
      // Taking the quantile from the same function cancels its error, which lets the tolerance
      // drop from 3e-3 to 1e-5 and puts the rest of the formula to the test.
      const double z = NormInv(p, 0.0f, 1.0f);
      const double t1 = th->Get(1), t2 = th->Get(2), t3 = th->Get(3);
      const double h0 = 1 - 2 * t1 * t3 / (3 * t2 * t2);
      const double q = t1 * std::pow(z * std::sqrt(2 * t2 * h0 * h0) / t1 + 1 + t2 * h0 * (h0 - 1) / (t1 * t1), 1 / h0);
      EXPECT_NEAR(ComputeQCutoff(th.get(), p), q, 1e-5 * q) << p;
    }
    // The same thetas as column 2 of a matrix.
    Held<Matrix> M(MakeMatrix(2, 3, {0, 0, 0, th->Get(1), th->Get(2), th->Get(3)}));
    // Exact equality is asked for because the same three floats go in; only the place they are
    // read from differs.
    EXPECT_EQ(ComputeQCutoff(M.get(), 0.95f, 2), ComputeQCutoff(th.get(), 0.95f));
    EXPECT_EQ(ComputeQCutoff(M.get(), 0.95f, 1), 0.0f);  // theta1 of 0
    EXPECT_EQ(ComputeQCutoff(M.get(), 0.95f, 3), 0.0f);  // no such column
  }
  Held<Matrix> oneRow(MakeMatrix(3, 1, {1, 2, 3}));
  EXPECT_EQ(GenQCutoffThetas(oneRow.get()), nullptr);  // n - 1 = 0 refused
  EXPECT_EQ(GenQCutoffThetas(nullptr), nullptr);
}

TEST_F(AlgBaseTest, QCutoffDegenerateCasesGiveZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    double t1, t2, t3;
    float p;
  } cases[] = {
      {"theta1 zero", 0, 1, 1, 0.95f},        {"theta1 not a number", nan, 1, 1, 0.95f},
      {"theta2 zero", 1, 0, 1, 0.95f},        {"h0 zero", 1, 1, 1.5, 0.95f},  // 1 - 2 * 1.5 / 3 = 0
      {"non-positive base", 1, 1, 0, 0.05f},                                  // h0 = 1, base = z sqrt(2) + 1 < 0
      {"no quantile", 1, 1, 0.5, 1.5f},                                       // p outside (0, 1)
      {"negative theta1", -1, 1, 0.1, 0.95f},
  };
  // The 0 must come out even where the formula could still be evaluated: for the negative theta1,
  // h0 is 1 + 0.2 / 3, about 1.07, and yet no limit is given.
  for (const Case& c : cases) {
    Held<Vector> th(MakeVector({c.t1, c.t2, c.t3}));
    const float q = ComputeQCutoff(th.get(), c.p);
    EXPECT_EQ(q, 0.0f) << c.name;
  }
  // Three thetas are needed; a vector of two gives 0 as well.
  Held<Vector> two(MakeVector({1, 2}));
  EXPECT_EQ(ComputeQCutoff(two.get(), 0.95f), 0.0f);
}

TEST_F(AlgBaseTest, IsConditionOK) {
  struct Case {
    std::vector<double> v;
    bool ok;
  } cases[] = {
      {{1, 2, 3}, true},    {{1e-30, 1}, false}, {{1e-20, 1e5}, false},  // ratio 1e25
      {{1e-20, 1e3}, true}, {{0, 5}, false},     {{-1e-25, 3}, false},  {{4}, true},
  };
  // A ratio of 1e23 between last and first value passes and 1e25 does not, so the bound lies
  // between them. A first value of zero or below is refused whatever the ratio, and a single
  // positive value passes.
  for (const Case& c : cases) {
    Held<Vector> v(new Vector(static_cast<ULONG>(c.v.size())));
    for (ULONG i = 0; i < c.v.size(); ++i) v->Set(i + 1, static_cast<float>(c.v[i]));
    EXPECT_EQ(IsConditionOK(v.get()), c.ok) << c.v[0] << " .. " << c.v.back();
  }
  Held<Vector> empty(new Vector());
  // An empty vector and a null pointer both count as a bad condition, so a caller needs no check
  // of its own beforehand.
  EXPECT_FALSE(IsConditionOK(empty.get()));
  EXPECT_FALSE(IsConditionOK(nullptr));
}

TEST_F(AlgBaseTest, ScoresContributionMatchesNumpy) {
  Held<Matrix> X(MakeMatrix(4, 7, kContribX));
  Held<Matrix> P(MakeMatrix(2, 4, kContribP));
  Held<Matrix> T(MakeMatrix(2, 7, kContribT));
  Held<Vector> eig(new Vector(2));
  eig->Set(1, static_cast<float>(kContribEig[0]));
  eig->Set(2, static_cast<float>(kContribEig[1]));
  Held<Matrix> C(GenScoresContribution(X.get(), P.get(), T.get(), eig.get(), 2, 7));
  // The tolerance is absolute, 2e-5 * 20 = 4e-4, and the same for all 28 elements.
  ExpectMatrixNear(C.get(), 4, 7, kContribExpected, 2e-5 * 20);
  // A zero eigenvalue is refused only when its factor is among those asked for: with two factors
  // the call gives null, with one it succeeds.
  eig->Set(2, 0.0f);
  EXPECT_EQ(GenScoresContribution(X.get(), P.get(), T.get(), eig.get(), 2, 7), nullptr);
  Held<Matrix> one(GenScoresContribution(X.get(), P.get(), T.get(), eig.get(), 1, 7));  // only factor 1 used
  ASSERT_TRUE(one);
}

TEST_F(AlgBaseTest, GenFullWidthMatrix) {
  Held<Matrix> M(MakeMatrix(3, 2, {1, 2, 3, 4, 5, 6}));
  // The bitmap covers the full width of 5 variables, and its 3 clear bits have to match the 3
  // columns of M.
  Held<DataBitmap> bits(new DataBitmap(5, false, 1));
  bits->SetBit(2);
  bits->SetBit(4);  // variables 2 and 4 excluded
  Held<Matrix> W(GenFullWidthMatrix(bits.get(), M.get(), -1.0f));
  // The columns of M keep their order and go to variables 1, 3 and 5, while the excluded variables
  // 2 and 4 take the fill value -1 in every row.
  const double expected[] = {1, 2, -1, -1, 3, 4, -1, -1, 5, 6};
  ExpectMatrixNear(W.get(), 5, 2, expected, 0);
  // With no bitmap nothing is excluded, so the result has the same shape and values as M but is a
  // separate matrix.
  Held<Matrix> copy(GenFullWidthMatrix(nullptr, M.get(), 0.0f));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), M.get());
  const double same[] = {1, 2, 3, 4, 5, 6};
  ExpectMatrixNear(copy.get(), 3, 2, same, 0);
  EXPECT_EQ(GenFullWidthMatrix(bits.get(), nullptr, 0.0f), nullptr);
}

TEST_F(AlgBaseTest, FactorProductAndResiduals) {
  // A and B as transposes: A = T' (3 columns, 2 factor rows), B = P' (4 x 2).
  Held<Matrix> T(MakeMatrix(2, 3, kT));
  Held<Matrix> P(MakeMatrix(2, 4, kP));
  // The free functions want the factors along the rows, so the scores and loadings are transposed
  // first; passed as they stand, the shapes would mean something else.
  Held<Matrix> A(T->GenTrueTranspose());
  Held<Matrix> B(P->GenTrueTranspose());
  Held<Matrix> R(GenFactorProduct(2, A.get(), B.get()));
  ASSERT_TRUE(R);
  ASSERT_EQ(R->GetCols(), 4u);
  ASSERT_EQ(R->GetRows(), 3u);
  for (ULONG c = 1; c <= 4; ++c)
    for (ULONG r = 1; r <= 3; ++r) EXPECT_FLOAT_EQ(R->Get(c, r), Reconstructed(2, c, r));
  // Only two factor rows are there, so asking for three is refused, not cut down to two.
  EXPECT_EQ(GenFactorProduct(3, A.get(), B.get()), nullptr);

  Held<Matrix> X(MakeMatrix(4, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  // With X all ones, the expected residual is simply 1 minus the one-factor reconstruction.
  Held<Matrix> E(GenXResiduals(X.get(), 1, A.get(), B.get()));
  ASSERT_TRUE(E);
  for (ULONG c = 1; c <= 4; ++c)
    for (ULONG r = 1; r <= 3; ++r) EXPECT_FLOAT_EQ(E->Get(c, r), 1 - Reconstructed(1, c, r));
  // Three columns do not match the four variables in B, and the mismatch gives null.
  Held<Matrix> wrong(MakeMatrix(3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(GenXResiduals(wrong.get(), 1, A.get(), B.get()), nullptr);

  // A sum of 1e38 or more takes the value written before it.
  Held<Matrix> big(MakeMatrix(2, 1, {1e30, 2}));  // rows 1 x 2 columns: A(1, 1) = 1e30, A(1, 2) = 2
  Held<Matrix> b(MakeMatrix(1, 1, {1e9}));
  Held<Matrix> Rb(GenFactorProduct(1, big.get(), b.get()));
  ASSERT_TRUE(Rb);
  // The columns of A are the samples, so its two columns become the two rows of the product.
  ASSERT_EQ(Rb->GetRows(), 2u);
  EXPECT_EQ(Rb->Get(1, 1), 0.0f);  // 1e39: nothing written before it
  // An overflow in one sample does not spread: the next one still gets its own sum, 2 * 1e9.
  EXPECT_EQ(Rb->Get(1, 2), 2e9f);
}

TEST_F(AlgBaseTest, ColumnMeanStdDevAndScaleColumns) {
  Held<Matrix> X(MakeMatrix(4, 7, kContribX));
  Held<Matrix> M(GenColumnMeanStdDev(X.get()));
  ASSERT_TRUE(M);
  ASSERT_EQ(M->GetCols(), 4u);
  ASSERT_EQ(M->GetRows(), 2u);
  for (ULONG c = 1; c <= 4; ++c) {
    // Row 1 of the result holds the means and row 2 the standard deviations, one column for each
    // variable.
    EXPECT_NEAR(M->Get(c, 1), kMeans[c - 1], 1e-6);
    EXPECT_NEAR(M->Get(c, 2), kStdDevs[c - 1], 1e-6);
  }
  Held<Matrix> oneRow(MakeMatrix(2, 1, {1, 2}));
  // A single row has no spread to estimate, so no matrix is returned, not even one with the means
  // alone.
  EXPECT_EQ(GenColumnMeanStdDev(oneRow.get()), nullptr);
  testsupport::ClearErrors();

  // The factors include a negative one and a zero: column 3 changes sign and column 4 becomes all
  // zeros, without being treated as an error.
  Held<Vector> v(MakeVector({2, 0.5, -1, 0}));
  Held<Matrix> S(ScaleColumns(X.get(), v.get()));
  ASSERT_TRUE(S);
  for (ULONG c = 1; c <= 4; ++c)
    for (ULONG r = 1; r <= 7; ++r) EXPECT_EQ(S->Get(c, r), X->Get(c, r) * v->Get(c));
  Held<Vector> shortV(MakeVector({1, 2}));
  // The vector needs a factor for each of the four columns; one that is too short is refused as a
  // whole and no column is scaled.
  EXPECT_EQ(ScaleColumns(X.get(), shortV.get()), nullptr);
}

}  // namespace
