// The model-transfer settings of a predictor (PredictAdjustment): what
// Initialize keeps of the type, parameters and repeat arrays (nothing after
// a refusal), and the state a failed adjustment of a prediction X leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/CoBasePredict.h"
#include "algorithms/framework/PredictAdjustment.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using testsupport::ClearErrors;
using testsupport::DescribeErrors;
using testsupport::FindError;
using testsupport::HasAnyError;
using testsupport::SafeArrayPtr;

// Drives PredictAdjustment directly, with repeats handed over as SAFEARRAYs and a predictor that
// has no model. Two tests call Set and read the settings back through the accessors, for accepted
// and refused input and for float and integer arrays. The last one passes a held matrix through
// the adjustment calls and checks that the same object comes back. Pending errors carry over from
// step to step within a test, so ClearErrors has to stand before a step whose errors are examined
// on their own.
constexpr const char* kSource = "CCoTestPredict::InitializeUsingDW";

class PredictAdjustmentTest : public testsupport::ErrorScopeTest {};

// `n` floats 1, 2, ...
SafeArrayPtr Counting(size_t n) {
  // Element k holds k + 1, so a value read back from a matrix tells which array element it came
  // from.
  std::vector<float> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<float>(k + 1);
  return SafeArrayPtr(algtest::Floats(v));
}

TEST_F(PredictAdjustmentTest, SetKeepsTheSettingsOrNothing) {
  // 3 repeats of 4 X variables and 2 Ys.
  SafeArrayPtr x12 = Counting(12), x10 = Counting(10), y6 = Counting(6), y5 = Counting(5);
  // Set takes the address of a SAFEARRAY pointer, so each array needs a named raw pointer; the
  // SafeArrayPtr objects remain the owners.
  SAFEARRAY* xs12 = x12.get();
  SAFEARRAY* xs10 = x10.get();
  SAFEARRAY* ys6 = y6.get();
  SAFEARRAY* ys5 = y5.get();
  // Three repeats need 3 * 4 = 12 X values and 3 * 2 = 6 Y values, so the arrays of 10 and 5 do
  // not fit. With adjNONE even a count of -5 and null arrays are accepted.
  struct Case {
    const char* what;
    VmADJUST type;
    LONG repeats;
    SAFEARRAY** x;
    SAFEARRAY** y;
    ULONG yCols;
    bool ok;
    ULONG code;  // 0: none pending
    const char* param;
  } cases[] = {
      {"no adjustment", adjNONE, -5, nullptr, nullptr, 2, true, 0, ""},
      {"regression form", adjADDITIVE, 3, &xs12, &ys6, 2, true, 0, ""},
      {"classification form", adjDIRECT, 3, &xs12, nullptr, 0, true, 0, ""},
      {"negative count", adjADDITIVE, -1, &xs12, &ys6, 2, false, ALGERR_VALUE_RANGE, "NumRepeats"},
      {"X of another size", adjADDITIVE, 3, &xs10, &ys6, 2, false, ERR_CODE_GENERAL, ""},
      {"Y of another size", adjADDITIVE, 3, &xs12, &ys5, 2, false, ERR_CODE_GENERAL, ""},
      {"no Y", adjADDITIVE, 3, &xs12, nullptr, 2, false, ERR_CODE_GENERAL, "No SafeArray supplied"},
      {"no X", adjDIRECT, 3, nullptr, nullptr, 0, false, ERR_CODE_GENERAL, "No SafeArray supplied"},
  };
  PredictAdjustment a;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearErrors();
    // Whatever was set before is replaced.
    ASSERT_TRUE(a.Set(kSource, adjMULTIPLICATIVE, 9, 0.5f, 3, &xs12, 4, &ys6, 2));
    // The window 7 and tolerance 0.25 differ from the 9 and 0.5 set just before, so a value left
    // over from the earlier call would show.
    EXPECT_EQ(a.Set(kSource, c.type, 7, 0.25f, c.repeats, c.x, 4, c.y, c.yCols, true), c.ok);
    if (c.code == 0) {
      EXPECT_FALSE(HasAnyError()) << DescribeErrors();
    } else {
      const testsupport::ErrorSeen e = FindError(c.code);
      EXPECT_EQ(e.code, c.code) << DescribeErrors();
      // An empty param in the table means that the text is not compared; the size mismatches are
      // checked by code alone.
      if (*c.param != 0) {
        EXPECT_EQ(e.param, c.param);
      }
    }
    // A refusal and a successful adjNONE must read the same afterwards: inactive, zero settings
    // and no matrices.
    const bool kept = c.ok && c.type != adjNONE;
    EXPECT_EQ(a.Active(), kept);
    EXPECT_EQ(a.Type(), kept ? c.type : adjNONE);
    EXPECT_EQ(a.WindowSize(), kept ? 7 : 0);
    EXPECT_FLOAT_EQ(a.SvdTolerance(), kept ? 0.25f : 0.0f);
    EXPECT_EQ(a.UseMean(), kept);
    ASSERT_EQ(a.XRepeats() != nullptr, kept);
    // The classification form has zero Y columns, so it is active without a Y matrix.
    EXPECT_EQ(a.YRepeats() != nullptr, kept && c.yCols > 0);
    if (kept) {
      EXPECT_EQ(a.XRepeats()->GetCols(), 4u);
      EXPECT_EQ(a.XRepeats()->GetRows(), 3u);
      EXPECT_EQ(a.XRepeats()->Get(2, 1), 4.0f);  // column after column
    }
  }
}

TEST_F(PredictAdjustmentTest, RepeatsOfIntegersAreTheirNumbers) {
  // 3 repeats of 4 X variables and 1 Y as 4-byte integers 1, 2, ...
  SafeArrayPtr xi(SafeArrayCreateVector(VT_I4, 0, 12)), yi(SafeArrayCreateVector(VT_I4, 0, 3));
  for (SAFEARRAY* sa : {xi.get(), yi.get()}) {
    LONG* v = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&v));
    for (ULONG k = 0; k < sa->rgsabound[0].cElements; ++k) v[k] = static_cast<LONG>(k + 1);
    SafeArrayUnaccessData(sa);
  }
  SAFEARRAY* xs = xi.get();
  SAFEARRAY* ys = yi.get();
  PredictAdjustment a;
  ASSERT_TRUE(a.Set(kSource, adjADDITIVE, 0, 0.0f, 3, &xs, 4, &ys, 1)) << DescribeErrors();
  // Column 1 takes elements 1 to 3, so column 2, row 1 is the fourth; column 4, row 3 is (4 - 1) *
  // 3 + 3 = 12, the last.
  EXPECT_EQ(a.XRepeats()->Get(2, 1), 4.0f);
  EXPECT_EQ(a.XRepeats()->Get(4, 3), 12.0f);
  EXPECT_EQ(a.YRepeats()->Get(1, 3), 3.0f);
}

// Without an adjustment the prediction X passes unchanged; a failed
// adjustment leaves X as it was and keeps no adjusted X; the adjusted-X
// table without one is the bad-enumeration error.
TEST_F(PredictAdjustmentTest, FailedAdjustmentLeavesTheXAndKeepsNothing) {
  CoBasePredict predictor;  // no model attached
  numerics::Held<Matrix> x(new Matrix(4, 2));
  // The adjustment calls receive the holder itself and could replace its matrix, so the raw
  // pointer is kept for comparison.
  Matrix* given = x.get();
  PredictAdjustment a;
  EXPECT_TRUE(a.AdjustForRegression(kSource, predictor, x));
  EXPECT_EQ(x.get(), given);
  EXPECT_FALSE(HasAnyError());

  SafeArrayPtr xr = Counting(12), yr = Counting(3);
  SAFEARRAY* xs = xr.get();
  SAFEARRAY* ys = yr.get();
  ASSERT_TRUE(a.Set(kSource, adjADDITIVE, 0, 0.0f, 3, &xs, 4, &ys, 1));
  // The same call passed before Set without needing a model; now that an adjustment is active, the
  // missing model makes it fail.
  EXPECT_FALSE(a.AdjustForRegression(kSource, predictor, x));
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, "Model") << DescribeErrors();
  EXPECT_FALSE(a.AdjustForClasses(kSource, predictor, nullptr, x));
  EXPECT_EQ(x.get(), given);
  EXPECT_EQ(a.AdjustedX(), nullptr);

  ClearErrors();
  EXPECT_EQ(a.GenAdjustedX("CCoTest GetResultMatrix Pred"), nullptr);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoTest GetResultMatrix Pred");
}

}  // namespace
