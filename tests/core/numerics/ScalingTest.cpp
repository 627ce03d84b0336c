// Tests of column scaling, residuals, reconstructions, variance tables,
// class information, correlation and the bootstrap factor count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "NumericsTestUtil.h"
#include "core/Scaling.h"
#include "platwin/win32.h"

namespace {
using namespace numtest;
#include "fixtures/bootstrap.inc"

// Checks the column scaling functions and the matrix statistics built around them, using small
// matrices whose results can be worked out by hand or recomputed in double. The scaling tests walk
// the choices from NOSCALE up to MAX_SCALING and follow one path: empty vectors are filled by the
// scaling call, then handed back to undo or repeat it. A vector that already holds values is
// applied as given, so whether a test starts with an empty or a filled vector decides which path
// it exercises. Failure tests read the recorded error, and those that provoke several in a row
// clear it in between.
class ScalingTest : public ErrorScopeTest {};

// Column mean and sample standard deviation computed independently.
void MeanSd(Matrix* x, ULONG c, double& mean, double& sd) {
  // Elements are addressed column first and row second, both counted from 1, here and in the tests
  // below.
  const ULONG n = x->GetRows();
  mean = 0.0;
  for (ULONG r = 1; r <= n; ++r) mean += x->Get(c, r);
  mean /= n;
  double ss = 0.0;
  for (ULONG r = 1; r <= n; ++r) ss += (x->Get(c, r) - mean) * (x->Get(c, r) - mean);
  // Divides by n - 1, so at least two rows are needed; a single row would give 0 / 0.
  sd = std::sqrt(ss / (n - 1));
}

// Make takes rows before columns and the values row by row, so column 2 is 200, 180, 260, 210,
// 190. Tests call this twice when they need one matrix to scale and an equal one to compare with.
// No column is constant, so the dividing choices succeed on it.
MatrixRef Data() {
  return Make(5, 3, {1.5f, 200, -3, 2.5f, 180, -1, 0.5f, 260, 4, 3.0f, 210, 2, 1.0f, 190, -2});
}

TEST_F(ScalingTest, ScaleThenUnscaleRestoresEveryChoice) {
  for (int choice = NOSCALE; choice < MAX_SCALING; ++choice) {
    SCOPED_TRACE(choice);
    MatrixRef x = Data(), original = Data();
    VectorRef off = Own(new Vector()), div = Own(new Vector());
    // The vectors start empty, which asks for them to be computed. They come back with one entry
    // per column even for NOSCALE, and the unscaling below depends on them.
    ASSERT_TRUE(ColScaleData(static_cast<SCALING>(choice), x.get(), off.get(), div.get()));
    EXPECT_EQ(off->Size(), 3u);
    EXPECT_EQ(div->Size(), 3u);
    ASSERT_TRUE(ColUnscaleData(static_cast<SCALING>(choice), x.get(), off.get(), div.get()));
    for (ULONG r = 1; r <= 5; ++r)
      for (ULONG c = 1; c <= 3; ++c)
        EXPECT_NEAR(x->Get(c, r), original->Get(c, r), 1e-5 * (1.0 + std::fabs(original->Get(c, r))));
  }
}

// Vectors that do not fit X are refused before anything changes, for
// every choice that uses them (NOSCALE uses none, MCENTER no divisors,
// VNORMALIZE no offsets).
TEST_F(ScalingTest, UnscalingWithVectorsOfAnotherSizeLeavesDataUnchanged) {
  // The two flags say which vectors a choice reads when unscaling. A vector that is not read may
  // be too short or null without making the call fail.
  struct {
    SCALING choice;
    bool usesOffsets, usesDivisors;
  } cases[] = {{NOSCALE, false, false},  {AUTOSCALE, true, true},   {MCENTER, true, false},
               {RANGESCALE, true, true}, {VNORMALIZE, false, true}, {PARETO, true, true}};
  VectorRef off = MakeVector({1, 2, 3}), div = MakeVector({2, 2, 2});
  VectorRef shortOff = MakeVector({1, 2}), shortDiv = MakeVector({2, 2});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    // Each call spoils one vector and keeps the other fitting, so a refusal can be traced to that
    // vector. A null offsets vector counts as a misfit just like a short one.
    const struct {
      Vector *offsets, *divisors;
      bool misfit;
    } calls[] = {{shortOff.get(), div.get(), c.usesOffsets},
                 {nullptr, div.get(), c.usesOffsets},
                 {off.get(), shortDiv.get(), c.usesDivisors}};
    for (const auto& call : calls) {
      MatrixRef x = Data(), original = Data();
      // For MCENTER, for example, the two calls with bad offsets must return false, while the one
      // with short divisors must succeed.
      EXPECT_EQ(ColUnscaleData(c.choice, x.get(), call.offsets, call.divisors), !call.misfit);
      // An accepted call may have changed x, so the comparison with the original applies to
      // refused calls alone.
      if (!call.misfit) continue;
      for (ULONG r = 1; r <= 5; ++r)
        for (ULONG col = 1; col <= 3; ++col) EXPECT_EQ(x->Get(col, r), original->Get(col, r));
    }
  }
}

TEST_F(ScalingTest, OffsetsAndDivisorsOfEachChoice) {
  // Stays unscaled, so the expected statistics do not depend on the matrix the call has modified.
  MatrixRef ref = Data();
  for (int choice = NOSCALE; choice < MAX_SCALING; ++choice) {
    SCOPED_TRACE(choice);
    MatrixRef x = Data();
    VectorRef off = Own(new Vector()), div = Own(new Vector());
    ASSERT_TRUE(ScaleMatrixByColumns(static_cast<SCALING>(choice), x.get(), off.get(), div.get()));
    for (ULONG c = 1; c <= 3; ++c) {
      double mean, sd;
      MeanSd(ref.get(), c, mean, sd);
      // The start values lie outside the range of the data, so the first row replaces both.
      double lo = 1e30, hi = -1e30;
      for (ULONG r = 1; r <= 5; ++r) {
        lo = std::fmin(lo, ref->Get(c, r));
        hi = std::fmax(hi, ref->Get(c, r));
      }
      // Offset 0 and divisor 1 are the neutral values expected in the vectors where a choice does
      // not use them. Column 1 has mean 1.7, minimum 0.5 and maximum 3, so RANGESCALE gives offset
      // 0.5 and divisor 2.5 and turns its first value 1.5 into 0.4.
      double o = 0.0, d = 1.0;
      switch (choice) {
        case AUTOSCALE: o = mean; d = sd; break;
        case MCENTER: o = mean; break;
        case RANGESCALE: o = lo; d = hi - lo; break;
        // Divides by the standard deviation without centering, so the offset stays 0.
        case VNORMALIZE: d = sd; break;
        // The divisor is the square root of the standard deviation, a milder scaling than
        // AUTOSCALE.
        case PARETO: o = mean; d = std::sqrt(sd); break;
        default: break;
      }
      EXPECT_NEAR(off->Get(c), o, 1e-5 * (1 + std::fabs(o)));
      EXPECT_NEAR(div->Get(c), d, 1e-5 * (1 + std::fabs(d)));
      for (ULONG r = 1; r <= 5; ++r)
        EXPECT_NEAR(x->Get(c, r), (ref->Get(c, r) - o) / d, 1e-5 * (1 + std::fabs((ref->Get(c, r) - o) / d)));
    }
  }
}

// The sum of squares reported with the scaling is that of the scaled
// elements (NOSCALE with computed vectors leaves X alone and reports -1);
// shapes with columns beyond the ones read side by side and rows left over
// after whole vectors.
TEST_F(ScalingTest, SumOfSquaresOfTheScaledElements) {
  struct Shape {
    ULONG rows, cols;
  };
  const Shape shapes[] = {{5, 3}, {11, 13}, {2, 9}, {37, 17}};
  for (const Shape& shape : shapes)
    for (int choice = NOSCALE; choice < MAX_SCALING; ++choice) {
      SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + ", choice " +
                   std::to_string(choice));
      const unsigned seed = 7 + shape.cols;
      // The same seed gives both matrices the same values; x is scaled and ref keeps the input for
      // the checks below.
      MatrixRef x = Random(shape.rows, shape.cols, seed), ref = Random(shape.rows, shape.cols, seed);
      for (ULONG c = 1; c <= shape.cols; ++c)  // offsets far from zero
        for (ULONG r = 1; r <= shape.rows; ++r) {
          x->Set(c, r, x->Get(c, r) + 10.0f * c);
          ref->Set(c, r, ref->Get(c, r) + 10.0f * c);
        }
      VectorRef off = Own(new Vector()), div = Own(new Vector());
      double ss = 0.0;
      ASSERT_TRUE(ScaleMatrixByColumns(static_cast<SCALING>(choice), x.get(), off.get(), div.get(), &ss));
      // Summed in double from the scaled floats as stored in x. The tight relative tolerance of
      // 1e-12 therefore holds only if the reported sum is also taken from the rounded elements and
      // not from unrounded intermediate values.
      double expected = 0.0;
      for (ULONG c = 1; c <= shape.cols; ++c)
        for (ULONG r = 1; r <= shape.rows; ++r) expected += static_cast<double>(x->Get(c, r)) * x->Get(c, r);
      if (choice == NOSCALE) {
        // -1 marks that no sum was computed, as a real sum of squares cannot be negative.
        EXPECT_EQ(ss, -1.0);
      } else {
        EXPECT_NEAR(ss, expected, 1e-12 * expected);
      }
      // Each scaled element is the float (x - offset) / divisor.
      for (ULONG c = 1; c <= shape.cols; ++c) {
        double mean, sd;
        MeanSd(ref.get(), c, mean, sd);
        if (choice == MCENTER) {
          EXPECT_NEAR(off->Get(c), mean, 1e-6 * std::fabs(mean));
        }
        // Compared exactly, using the returned vectors and not the independent mean, so a rounding
        // difference in the vectors themselves does not matter here. The formula also holds for
        // NOSCALE, whose vectors hold 0 and 1.
        for (ULONG r = 1; r <= shape.rows; ++r)
          EXPECT_EQ(x->Get(c, r), (ref->Get(c, r) - off->Get(c)) / div->Get(c)) << "at (" << c << ", " << r << ")";
      }
      // The same vectors given again report the sum of their application.
      MatrixRef again = Random(shape.rows, shape.cols, seed);
      for (ULONG c = 1; c <= shape.cols; ++c)
        for (ULONG r = 1; r <= shape.rows; ++r) again->Set(c, r, again->Get(c, r) + 10.0f * c);
      double ss2 = 0.0;
      // The vectors are filled by now, so they count as given. That is why NOSCALE reports a real
      // sum here, although the first call with empty vectors reported -1.
      ASSERT_TRUE(ColScaleData(static_cast<SCALING>(choice), again.get(), off.get(), div.get(), &ss2));
      EXPECT_NEAR(ss2, expected, 1e-12 * expected);
    }
}

TEST_F(ScalingTest, GivenVectorsAreReusedEvenWithoutScaling) {
  MatrixRef x = Data();
  VectorRef off = MakeVector({1, 100, 0}), div = MakeVector({2, 10, -1});
  // NOSCALE does not switch off vectors that are already filled. The first row 1.5, 200, -3
  // becomes (1.5 - 1) / 2 = 0.25, (200 - 100) / 10 = 10 and (-3 - 0) / -1 = 3, which also shows
  // that a negative divisor is accepted.
  ASSERT_TRUE(ScaleMatrixByColumns(NOSCALE, x.get(), off.get(), div.get()));
  EXPECT_FLOAT_EQ(x->Get(1, 1), 0.25f);
  EXPECT_FLOAT_EQ(x->Get(2, 1), 10.0f);
  EXPECT_FLOAT_EQ(x->Get(3, 1), 3.0f);
  EXPECT_EQ(off->Get(2), 100.0f);  // untouched
}

TEST_F(ScalingTest, NoScaleWithoutVectorsLeavesDataAlone) {
  MatrixRef x = Data();
  ASSERT_TRUE(ScaleMatrixByColumns(NOSCALE, x.get(), nullptr, nullptr));
  EXPECT_EQ(x->Get(2, 3), 260.0f);
  // 6 lies just past the last valid choice and must be refused even though no vectors are passed.
  EXPECT_FALSE(ScaleMatrixByColumns(static_cast<SCALING>(6), x.get(), nullptr, nullptr));
}

TEST_F(ScalingTest, ConstantColumnFailsOnlyForDividingChoices) {
  // Column 2 is 7 in all rows, so its range and standard deviation are 0. Centering can still
  // handle it and yields 7 - 7 = 0.
  MatrixRef x = Make(3, 2, {1, 7, 2, 7, 4, 7});
  VectorRef off = Own(new Vector()), div = Own(new Vector());
  ASSERT_TRUE(ScaleMatrixByColumns(MCENTER, x.get(), off.get(), div.get()));
  EXPECT_EQ(x->Get(2, 1), 0.0f);
  for (SCALING s : {AUTOSCALE, RANGESCALE, VNORMALIZE, PARETO}) {
    SCOPED_TRACE(s);
    MatrixRef y = Make(3, 2, {1, 7, 2, 7, 4, 7});
    VectorRef o = Own(new Vector()), d = Own(new Vector());
    EXPECT_FALSE(ScaleMatrixByColumns(s, y.get(), o.get(), d.get()));
    // The failure leaves a record with a code, a source and two parameters, numbered from 0 and
    // read as pointers to ULONG.
    void* rec = err_IsError();
    ASSERT_NE(rec, nullptr);
    ULONG code = 0, count = 0;
    err_GetCode(rec, code);
    EXPECT_EQ(code, 10176u);
    char* source = nullptr;
    ASSERT_TRUE(err_GetSource(rec, source));
    EXPECT_STREQ(source, "MathLib: ScaleMatrixByColumns");
    ASSERT_TRUE(err_GetNumParams(rec, count));
    ASSERT_EQ(count, 2u);
    void* value = nullptr;
    ASSERT_TRUE(err_GetParam(rec, value, 0));
    EXPECT_EQ(*static_cast<ULONG*>(value), 3u);  // rows
    ASSERT_TRUE(err_GetParam(rec, value, 1));
    EXPECT_EQ(*static_cast<ULONG*>(value), 1u);  // constant columns
    // Column 1 could have been scaled on its own, but one constant column makes the whole call
    // fail with the matrix as it was.
    EXPECT_EQ(y->Get(1, 3), 4.0f);               // unscaled
    // Clears the record so that the next choice is checked against its own error.
    ClearErrors();
  }
}

// Given vectors skip the computation, not the checks: a zero divisor is a
// constant column for the dividing choices and a failed division for the
// others; either way X keeps its values.
TEST_F(ScalingTest, GivenZeroDivisorFailsBeforeScaling) {
  struct {
    SCALING choice;
    ULONG code;
  } cases[] = {{AUTOSCALE, 10176}, {RANGESCALE, 10176}, {VNORMALIZE, 10176}, {PARETO, 10176},
               {MCENTER, 10177}, {NOSCALE, 10177}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    MatrixRef x = Data();
    // Only the middle divisor is zero. Columns 1 and 3 could be divided, so finding their values
    // unchanged below shows that the divisors are checked before any column is written.
    VectorRef off = MakeVector({1, 2, 3}), div = MakeVector({2, 0, 4});
    EXPECT_FALSE(ScaleMatrixByColumns(c.choice, x.get(), off.get(), div.get()));
    EXPECT_EQ(LastErrorCode(), c.code);
    EXPECT_EQ(x->Get(1, 1), 1.5f);
    EXPECT_EQ(x->Get(3, 5), -2.0f);
    EXPECT_EQ(div->Get(2), 0.0f);  // the given vectors are kept
    ClearErrors();
  }
}

TEST_F(ScalingTest, ZeroGivenDivisorLeavesDataUnchanged) {
  MatrixRef x = Data();
  VectorRef off = MakeVector({0, 0, 0}), div = MakeVector({1, 0, 1});
  // Calling the applying step directly reports the same code 10177 that MCENTER and NOSCALE give
  // for a zero divisor in the test above.
  EXPECT_FALSE(ApplyScalingVectors(x.get(), off.get(), div.get()));
  EXPECT_EQ(LastErrorCode(), 10177u);
  EXPECT_EQ(x->Get(1, 1), 1.5f);
  // Two offsets for three columns are refused as well.
  VectorRef shortV = MakeVector({0, 0});
  EXPECT_FALSE(ApplyScalingVectors(x.get(), shortV.get(), div.get()));
}

// A scaled copy made in one pass from an X it only reads has, for every
// choice, with computed and with given vectors, the bits of a copy scaled
// in place, the same vectors and the same sum of squares; X keeps its
// values. Odd sizes and more columns than one side-by-side scan.
TEST_F(ScalingTest, ScaledCopyHasTheBitsOfACopyScaledInPlaceAndLeavesXAlone) {
  constexpr ULONG kRows = 37, kCols = 19;
  std::vector<float> values(kRows * kCols);
  // The power of ten runs from 1e-3 to 1e3 over seven consecutive elements, so the data mixes
  // magnitudes and a different order of arithmetic is likely to show up in the last bits.
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(std::sin(0.7 * i) * std::pow(10.0, static_cast<double>(i % 7) - 3.0) + i % 5);
  for (int choice = NOSCALE; choice < MAX_SCALING; ++choice)
    for (bool given : {false, true}) {
      SCOPED_TRACE(choice);
      SCOPED_TRACE(given ? "given vectors" : "computed vectors");
      const SCALING s = static_cast<SCALING>(choice);
      MatrixRef x = FromColumns(kRows, kCols, values.data()), inPlace = FromColumns(kRows, kCols, values.data());
      // Each of the two calls gets its own pair of vectors, so the second cannot simply reuse what
      // the first computed.
      VectorRef off = Own(new Vector()), div = Own(new Vector()), off2 = Own(new Vector()), div2 = Own(new Vector());
      if (given) {
        ASSERT_TRUE(off->Resize(kCols) && div->Resize(kCols) && off2->Resize(kCols) && div2->Resize(kCols));
        for (ULONG c = 1; c <= kCols; ++c) {
          off->Set(c, 0.25f * c);
          off2->Set(c, 0.25f * c);
          div->Set(c, 1.0f + 0.5f * c);
          div2->Set(c, 1.0f + 0.5f * c);
        }
      }
      double ssInPlace = 0.0, ssCopy = 0.0;
      ASSERT_TRUE(ScaleMatrixByColumns(s, inPlace.get(), off.get(), div.get(), &ssInPlace));
      MatrixRef scaled = Own(GenScaledByColumns(s, x.get(), off2.get(), div2.get(), &ssCopy));
      ASSERT_NE(scaled.get(), nullptr);
      // The copy must own separate storage, otherwise scaling it would also change X.
      EXPECT_NE(scaled->ShareData(), x->ShareData());
      EXPECT_EQ(ssCopy, ssInPlace);
      for (ULONG c = 1; c <= kCols; ++c) {
        // Comparing bytes is stricter than comparing floats, since 0 and -0 are equal as numbers
        // but differ in their bits.
        EXPECT_EQ(std::memcmp(scaled->ColPtr(c), inPlace->ColPtr(c), kRows * sizeof(float)), 0) << c;
        // The source array is stored column by column, so column c starts at (c - 1) * 37.
        EXPECT_EQ(std::memcmp(x->ColPtr(c), &values[(c - 1) * kRows], kRows * sizeof(float)), 0) << c;
        EXPECT_EQ(off2->Get(c), off->Get(c));
        EXPECT_EQ(div2->Get(c), div->Get(c));
      }
    }
  // A constant column under a dividing choice: no copy, the error of
  // scaling in place, X as it was.
  MatrixRef x = Make(3, 2, {1, 7, 2, 7, 4, 7});
  // Both vectors may be null when the caller does not want the offsets and divisors back.
  EXPECT_EQ(GenScaledByColumns(AUTOSCALE, x.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(LastErrorCode(), 10176u);
  EXPECT_EQ(x->Get(1, 3), 4.0f);
  ClearErrors();
}

TEST_F(ScalingTest, RowScalingIsNotProvided) {
  MatrixRef x = Data();
  // Both row functions must return false even for a choice and a matrix that the column functions
  // accept.
  EXPECT_FALSE(RowScaleData(AUTOSCALE, x.get(), nullptr, nullptr));
  EXPECT_FALSE(RowUnscaleData(AUTOSCALE, x.get(), nullptr, nullptr));
}

TEST_F(ScalingTest, CompsReduce) {
  // The result is 1 for MCENTER, AUTOSCALE and PARETO, which subtract the mean, when the first
  // size does not exceed the second; equal sizes count, as with 5 and 5. Subtracting column means
  // takes one dimension from the row space, so n rows then support at most n - 1 components.
  // RANGESCALE gives 0 although it subtracts an offset too.
  EXPECT_EQ(CompsReduce(MCENTER, 10, 5), 0u);
  EXPECT_EQ(CompsReduce(MCENTER, 5, 10), 1u);
  EXPECT_EQ(CompsReduce(AUTOSCALE, 5, 5), 1u);
  EXPECT_EQ(CompsReduce(PARETO, 4, 5), 1u);
  EXPECT_EQ(CompsReduce(RANGESCALE, 5, 10), 0u);
  EXPECT_EQ(CompsReduce(VNORMALIZE, 5, 10), 0u);
  EXPECT_EQ(CompsReduce(NOSCALE, 5, 10), 0u);
}

TEST_F(ScalingTest, ResidualsAndReconstructions) {
  // Scores T: 3 samples x 2 factors; loadings L: 2 variables x 2 factors.
  MatrixRef T = Make(3, 2, {1, 2, 0, 1, -1, 3});
  MatrixRef L = Make(2, 2, {1, 0, 2, 1});
  // Reconstruction with both factors: T L' = [[1, 4], [0, 1], [-1, 1]].
  MatrixRef rec = Own(new Matrix());
  // The last argument is the number of factors to use. Row 1 with both is 1 * 1 + 2 * 0 = 1 and 1
  // * 2 + 2 * 1 = 4.
  ASSERT_TRUE(GetXReconstructed(rec.get(), T.get(), L.get(), 2));
  const float full[3][2] = {{1, 4}, {0, 1}, {-1, 1}};
  for (ULONG r = 1; r <= 3; ++r)
    for (ULONG c = 1; c <= 2; ++c) EXPECT_EQ(rec->Get(c, r), full[r - 1][c - 1]);
  // One factor: [[1, 2], [0, 0], [-1, -2]].
  MatrixRef X = Make(3, 2, {2, 5, 1, 1, 0, 0});
  MatrixRef res = Own(new Matrix());
  // With one factor, row 1 leaves 2 - 1 = 1 and 5 - 2 = 3. The second column of T and L is ignored
  // without shrinking the matrices first.
  ASSERT_TRUE(GetResiduals(res.get(), X.get(), T.get(), L.get(), 1));
  const float one[3][2] = {{1, 3}, {1, 1}, {1, 2}};
  for (ULONG r = 1; r <= 3; ++r)
    for (ULONG c = 1; c <= 2; ++c) EXPECT_EQ(res->Get(c, r), one[r - 1][c - 1]);
  // In place, and X - E.
  ASSERT_TRUE(GetResiduals(X.get(), X.get(), T.get(), L.get(), 1));
  EXPECT_EQ(X->Get(2, 1), 3.0f);
  MatrixRef back = Own(new Matrix());
  MatrixRef X2 = Make(3, 2, {2, 5, 1, 1, 0, 0});
  // This overload takes the residuals first and X second. Element (2, 1) is 5 - 3 = 2, the same
  // one-factor reconstruction as above.
  ASSERT_TRUE(GetXReconstructed(back.get(), res.get(), X2.get()));
  EXPECT_EQ(back->Get(2, 1), 2.0f);
  EXPECT_EQ(back->Get(1, 3), -1.0f);
  EXPECT_FALSE(GetXReconstructed(rec.get(), T.get(), L.get(), 3));  // more factors than given
  // A reconstruction of 1e38 or more gives a residual of 0.
  MatrixRef bigT = Make(1, 1, {2e19f}), bigL = Make(2, 1, {1e19f, 1});
  MatrixRef bigX = Make(1, 2, {5, 7});
  ASSERT_TRUE(GetResiduals(res.get(), bigX.get(), bigT.get(), bigL.get(), 1));
  EXPECT_EQ(res->Get(1, 1), 0.0f);  // 2e38 reconstructed
  EXPECT_EQ(res->Get(2, 1), 7.0f - 2e19f);
}

TEST_F(ScalingTest, TestScoresLimitLoadingsTemporarily) {
  MatrixRef X = Make(2, 3, {1, 2, 3, 4, 5, 6});
  MatrixRef L = Make(3, 2, {1, 0, 0, 1, 1, 1});
  // Multiplies X by the first loading column only: 1 * 1 + 2 * 0 + 3 * 1 = 4 and 4 + 6 = 10.
  MatrixRef t = Own(GetTestScores(X.get(), L.get(), 1));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetCols(), 1u);
  EXPECT_EQ(t->Get(1, 1), 4.0f);
  EXPECT_EQ(t->Get(1, 2), 10.0f);
  // The loadings are limited to the requested factors during the call, so their column count must
  // be put back before it returns.
  EXPECT_EQ(L->GetCols(), 2u);  // restored
  // A factor count of 0 means all loading columns; the second score of row 2 is 5 + 6 = 11.
  MatrixRef all = Own(GetTestScores(X.get(), L.get(), 0));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Get(2, 2), 11.0f);
}

TEST_F(ScalingTest, ModelRsdAndVarianceTable) {
  EXPECT_EQ(ComputeModelRSD(10, 5, 2, 100.0f, 100.0f), 0.0f);
  // The variance left over, 100 - 70 = 30, is divided by 10 * (5 - 2) = 30 before the square root.
  // The next line follows the same pattern with 40 over 4 * (6 - 1) = 20.
  EXPECT_FLOAT_EQ(ComputeModelRSD(10, 5, 2, 100.0f, 70.0f), static_cast<float>(std::sqrt(30.0 / 30.0)));
  EXPECT_FLOAT_EQ(ComputeModelRSD(4, 6, 1, 50.0f, 10.0f), static_cast<float>(std::sqrt(40.0 / 20.0)));
  // Here 2 - 2 = 0 makes the divisor zero, and 1e38 is returned instead of dividing.
  EXPECT_EQ(ComputeModelRSD(10, 2, 2, 100.0f, 70.0f), 1e38f);  // no degrees of freedom left
  MatrixRef m = Make(2, 1, {3, 1});
  // A negative total asks for the sum of column 1, here 3 + 1 = 4. The matrix grows in place by a
  // percentage column and a cumulative one: 3 / 4 gives 75, then 25, adding up to 100.
  ASSERT_TRUE(CalcVarPerCum(m.get(), -1.0));
  EXPECT_EQ(m->GetCols(), 3u);
  EXPECT_FLOAT_EQ(m->Get(2, 1), 75.0f);
  EXPECT_FLOAT_EQ(m->Get(2, 2), 25.0f);
  EXPECT_FLOAT_EQ(m->Get(3, 1), 75.0f);
  EXPECT_FLOAT_EQ(m->Get(3, 2), 100.0f);
  MatrixRef z = Make(1, 1, {0});
  // A total of zero must give 0 percent and not a division by zero.
  ASSERT_TRUE(CalcVarPerCum(z.get(), 0.0));
  EXPECT_EQ(z->Get(2, 1), 0.0f);
}

TEST_F(ScalingTest, ClassInfo) {
  VectorRef classes = MakeVector({3, 1, 3, 2});
  // The result has one row per distinct class, ascending, with the value in column 1 and its count
  // in column 2. Class 3 occurs twice and so closes the table with 3, 2.
  MatrixRef info = Own(GetQrlClassInfo(classes.get()));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->GetRows(), 3u);
  const float expected[3][2] = {{1, 1}, {2, 1}, {3, 2}};
  for (ULONG r = 1; r <= 3; ++r)
    for (ULONG c = 1; c <= 2; ++c) EXPECT_EQ(info->Get(c, r), expected[r - 1][c - 1]);
  VectorRef one = MakeVector({7});
  MatrixRef single = Own(GetQrlClassInfo(one.get()));
  EXPECT_EQ(single->Get(1, 1), 7.0f);
  EXPECT_EQ(single->Get(2, 1), 1.0f);
  VectorRef empty = Own(new Vector());
  // An empty vector and a null pointer both give null, not an empty matrix.
  EXPECT_EQ(GetQrlClassInfo(empty.get()), nullptr);
  EXPECT_EQ(GetQrlClassInfo(nullptr), nullptr);
}

// Class values that are not numbers come last as one class and leave the
// others in order, each counted once.
TEST_F(ScalingTest, ClassInfoWithValuesThatAreNotNumbers) {
  const float nan = std::nanf("");
  VectorRef classes = MakeVector({3, nan, 1, 3, nan, 2, 1, nan, 3});
  MatrixRef info = Own(GetQrlClassInfo(classes.get()));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->GetRows(), 4u);
  const float values[3] = {1, 2, 3}, counts[4] = {2, 1, 3, 3};
  // Stops at the third row because NaN never compares equal, not even to itself; the fourth row
  // needs the isnan check.
  for (ULONG r = 1; r <= 3; ++r) EXPECT_EQ(info->Get(1, r), values[r - 1]) << r;
  EXPECT_TRUE(std::isnan(info->Get(1, 4)));
  for (ULONG r = 1; r <= 4; ++r) EXPECT_EQ(info->Get(2, r), counts[r - 1]) << r;
}

TEST_F(ScalingTest, CorrelationMatrix) {
  MatrixRef x = Make(4, 3, {1, 2, 5, 2, 4, 5, 3, 6, 5, 4, 8.5f, 5});
  MatrixRef r = Own(GenCorrelationMatrix(x.get()));
  ASSERT_TRUE(r);
  // Pearson correlation of columns 1 and 2, computed directly.
  double m1, s1, m2, s2;
  MeanSd(x.get(), 1, m1, s1);
  MeanSd(x.get(), 2, m2, s2);
  double cov = 0.0;
  for (ULONG i = 1; i <= 4; ++i) cov += (x->Get(1, i) - m1) * (x->Get(2, i) - m2);
  // Uses the same n - 1 = 3 as MeanSd, so the factor cancels in the correlation.
  cov /= 3.0;
  EXPECT_NEAR(r->Get(1, 2), cov / (s1 * s2), 1e-6);
  EXPECT_EQ(r->Get(1, 2), r->Get(2, 1));
  // The diagonal is 1 for the constant third column too, although its correlation with the others
  // is set to 0.
  for (ULONG i = 1; i <= 3; ++i) EXPECT_EQ(r->Get(i, i), 1.0f);
  EXPECT_EQ(r->Get(3, 1), 0.0f);  // a constant column correlates 0
  // Both columns are constant here, so no correlation can be formed and the result is null with an
  // error. One constant column among varying ones, as above, is not a failure.
  MatrixRef constant = Make(2, 2, {1, 2, 1, 2});
  EXPECT_EQ(GenCorrelationMatrix(constant.get()), nullptr);
  EXPECT_EQ(LastErrorCode(), 10186u);
  char* source = nullptr;
  ASSERT_TRUE(err_GetSource(err_IsError(), source));
  // The prefix is spelled with a small l here but with a capital L in the scaling errors, and both
  // tests compare the exact text.
  EXPECT_STREQ(source, "Mathlib: GenCorrelationMatrix");
}

TEST_F(ScalingTest, BootstrapFactorCountMatchesIndependentComputation) {
  for (const BootstrapCase& k : kBootstrapCases) {
    SCOPED_TRACE(k.name);
    MatrixRef x = FromColumns(k.rows, k.cols, k.x);
    // The draws depend on the state of the random generator, so it has to be seeded right before
    // each call to reach the expected count.
    plat_srand(k.seed);
    EXPECT_EQ(OptimalFacBootstrap(x.get(), k.draws), k.factors);
    EXPECT_EQ(x->Get(1, 1), k.x[0]);  // X itself is not changed
  }
}

TEST_F(ScalingTest, BootstrapFactorCountIsRepeatableWithSeed) {
  // 30 samples of 6 variables driven by two latent factors plus noise.
  MatrixRef noise = Random(30, 6, 5);
  // This constructor takes columns before rows, the reverse of Make and Random.
  MatrixRef x = Own(new Matrix(6, 30));
  for (ULONG r = 1; r <= 30; ++r) {
    const float f1 = std::sin(0.7f * r), f2 = std::cos(1.3f * r);
    const float w1[6] = {1, 0.8f, 0.6f, 0, 0.1f, 0.2f}, w2[6] = {0, 0.3f, -0.5f, 1, 0.9f, -0.7f};
    for (ULONG c = 1; c <= 6; ++c) x->Set(c, r, w1[c - 1] * f1 + w2[c - 1] * f2 + 0.05f * noise->Get(c, r));
  }
  plat_srand(1234);
  const ULONG a = OptimalFacBootstrap(x.get(), 5);
  // Seeding again restarts the same random sequence; without it the second call would continue
  // where the first stopped and could draw other samples.
  plat_srand(1234);
  const ULONG b = OptimalFacBootstrap(x.get(), 5);
  EXPECT_EQ(a, b);
  // The bounds leave one factor of slack either side of the two built into the data.
  EXPECT_GE(a, 1u);
  EXPECT_LE(a, 3u);
  MatrixRef oneRow = Make(1, 3, {1, 2, 3});
  // The largest 32-bit value signals failure, for a matrix with a single row as well as for a null
  // pointer, so callers must test for it before using the result as a count.
  EXPECT_EQ(OptimalFacBootstrap(oneRow.get(), 5), 0xFFFFFFFFu);
  EXPECT_EQ(OptimalFacBootstrap(nullptr, 5), 0xFFFFFFFFu);
}

}  // namespace
