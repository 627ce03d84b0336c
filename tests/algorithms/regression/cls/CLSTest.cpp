// CLS and its baseline rows: every result table of the mixture and yarn
// sets with NOVAL, CROSS, STEP and CLASSVAR equals numpy float64
// (fixtures/make_cls_reference.py -> cls_reference.txt), and the checks and
// edge cases of the calibration.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/cls/CLS.h"
#include "algorithms/regression/cls/CLSBaseline.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "tests/algorithms/regression/cls/CLSReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using CLSTest = testsupport::ErrorScopeTest;

// Relative tolerance of every table against the reference.
constexpr double kTolerance = 1e-4;

// A CLS of a reference data set with the case's options, not yet run.
std::unique_ptr<CLS> Prepare(const clsref::DataSet& d, ULONG method, LONG leaveOut, float probability = 0.95f) {
  // The handles below release their references when this function returns, while the run comes
  // later: the CLS has to hold its inputs itself by then.
  auto cls = std::make_unique<CLS>(nullptr);
  Held<Matrix> X(clsref::MatrixOf(d.x, d.n, d.p)), Y(clsref::MatrixOf(d.y, d.n, d.m));
  Held<Vector> classes(clsref::VectorOf(d.classes));
  cls->SetX(X.get());
  cls->SetY(Y.get());
  cls->SetClassVector(classes.get());
  cls->SetOptions(method, leaveOut, probability);
  return cls;
}

// The table of a reference key from the calibration (j the component, 0
// for whole-run tables); null when it has none.
Matrix* TableOf(CLS& cls, const std::string& name, ULONG j) {
  // The caller puts each answer into a Held. GetValidatedPredictedY is read without one further
  // down, as a plain pointer of the calibration; the tables of that kind are wrapped in a new
  // Matrix here, so that releasing the answer does not touch the calibration's own.
  if (name == "clsPures") return cls.GetPures();
  if (name == "clsKhat") return cls.GenKhatCopy();
  if (name == "clsErrors") return cls.GetErrors();
  if (name == "clsXResiduals") return cls.GetXResiduals();
  if (name == "clsModelResiduals") return new Matrix(cls.GetModelResiduals());
  if (name == "clsValidatedPredictedY") return new Matrix(cls.GetValidatedPredictedY());
  if (name == "clsValidatedXResiduals") return new Matrix(cls.GetValidatedXResiduals());
  if (name == "clsPerY_YFit") return cls.GetYFit(j);
  if (name == "clsPerY_BoundedPures") return cls.GetBoundedPures(j);
  if (name == "clsPerY_OutlierDiagnostics") return cls.GetOutlierDiagnostics(j);
  if (name == "clsOutlierDiagnosticCutoffs") return cls.GetOutlierDiagnosticCutoffs();
  if (name == "clsPerY_RegressionVector") return cls.GetRegressionVector(j);
  return nullptr;
}

TEST_F(CLSTest, EveryTableOfEveryCaseEqualsNumpy) {
  const clsref::Reference& ref = clsref::Load();
  ASSERT_TRUE(ref.problem.empty()) << ref.problem;
  // Two sets with four validations each make 8 cases, and the case "predict" is the ninth.
  ASSERT_EQ(ref.cases.size(), 9u);
  for (const clsref::Case& c : ref.cases) {
    // The tables of this case belong to the predictor and are compared in CoCLSPredictTest.cpp;
    // TableOf knows none of them.
    if (c.set == "predict") continue;
    const std::string what = c.set + " method " + std::to_string(c.method);
    auto cls = Prepare(ref.sets.at(c.set), c.method, c.leaveOut);
    ASSERT_TRUE(cls->Run()) << what << ": " << testsupport::DescribeErrors();
    EXPECT_EQ(cls->GetBestBaseline0offset(), c.best) << what;
    // The comparison below walks over the tables of the fixture, so a table missing there would
    // pass unseen without this count. Five whole-run tables, two more with validation, four per
    // component and the cutoffs: the mixture with its 3 components has 5 + 12 + 1 = 18 with NOVAL
    // and 20 otherwise.
    EXPECT_EQ(c.tables.size(), (c.method == NOVAL ? 5u : 7u) + 4u * ref.sets.at(c.set).m + 1u) << what;
    for (const auto& [key, table] : c.tables) {
      // A key such as "clsPerY_YFit 2" splits into the name and component 2.
      std::istringstream k(key);
      std::string name;
      ULONG j = 0;
      k >> name >> j;
      Held<Matrix> M(TableOf(*cls, name, j));
      // A name TableOf does not know, or a table the calibration does not give, arrives as null;
      // RelativeDiff answers 1e30 for it and the case fails.
      EXPECT_LT(clsref::RelativeDiff(M.get(), table), kTolerance) << what << ": " << key;
    }
  }
}

TEST_F(CLSTest, BaselineRowsOfThreeVariables) {
  // Matrix takes the column first: this is one row of three variables.
  Held<Matrix> K(new Matrix(3, 1));
  K->Set(1, 1, 5.0f);
  K->Set(2, 1, 6.0f);
  K->Set(3, 1, 7.0f);
  // Choice 4 keeps the row of K and puts four baseline rows beneath it, 1 + 4 = 5 in all. The
  // first of them is constant, the second rises from -1 to 1 over the variables whatever their
  // number.
  Held<Matrix> Kb(clsbase::GenBaselineKhat(K.get(), 4));
  ASSERT_TRUE(Kb);
  ASSERT_EQ(Kb->GetRows(), 5u);
  const float expected[5][3] = {{5, 6, 7}, {1, 1, 1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, 1}};
  for (ULONG r = 1; r <= 5; ++r)
    for (ULONG c = 1; c <= 3; ++c) EXPECT_EQ(Kb->Get(c, r), expected[r - 1][c - 1]) << r << "," << c;
  // 4 is the last choice; 5 gives no matrix at all rather than a shortened one.
  EXPECT_FALSE(Held<Matrix>(clsbase::GenBaselineKhat(K.get(), 5)));
}

TEST_F(CLSTest, NormalQuantileIsWithinItsApproximation) {
  // Upper quantiles of the standard normal (scipy norm.isf).
  const double cases[][2] = {{0.025, 1.959963985}, {0.05, 1.644853627}, {0.005, 2.575829304}, {0.25, 0.674489750}};
  // The tolerance is absolute and much wider than rounding, because the function approximates the
  // quantile. The argument is the upper tail, so 0.025 gives +1.96.
  for (const auto& c : cases) EXPECT_NEAR(clsbase::NormalUpperQuantile(c[0]), c[1], 4.5e-4) << c[0];
}

// The checks of a run on a small set: n samples of p variables, m
// components from a fixed sequence.
clsref::DataSet Small(ULONG n, ULONG p, ULONG m) {
  // The data follow the model CLS fits, X = Y K plus a little noise. The same sizes give the same
  // numbers in every run, so the tests can compare exact values.
  clsref::DataSet d;
  d.n = n, d.p = p, d.m = m;
  // A linear congruential generator; unsigned arithmetic wraps by definition, which keeps the
  // sequence the same everywhere. Sixteen middle bits divided by 65536 give values from 0 up to,
  // but not including, 1.
  unsigned state = 4242u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
  };
  std::vector<double> K(m * p);
  for (double& v : K) v = next();
  d.y.resize(n * m);
  // Amounts lie from 0.1 to below 1.1, so no sample is without a component.
  for (double& v : d.y) v = 0.1 + next();
  d.x.assign(n * p, 0.0);
  for (ULONG i = 0; i < n; ++i)
    for (ULONG k = 0; k < p; ++k) {
      // Sample i, variable k collects the amount of each component times its spectrum there. The
      // noise added next, below 0.01, keeps the residuals from being zero.
      for (ULONG j = 0; j < m; ++j) d.x[i * p + k] += d.y[i * m + j] * K[j * p + k];
      d.x[i * p + k] += 0.01 * next();
    }
  // Classes 1, 2, 3 in turn: 10 samples give classes of 4, 3 and 3. Leaving out the largest keeps
  // 6 samples for 2 components, so CLASSVAR can run.
  for (ULONG i = 0; i < n; ++i) d.classes.push_back(static_cast<double>(i % 3 + 1));
  return d;
}

struct CheckCase {
  const char* what;
  ULONG method;
  LONG leaveOut;
  float probability;
  ULONG code;  // 0: the run succeeds
  // Where the error must come from; not looked at when the code is 0.
  const char* source;
};

TEST_F(CLSTest, ChecksOfARun) {
  // With 10 samples the leave-out limit of CROSS lies between 5 and 6, half of the samples.
  const clsref::DataSet d = Small(10, 8, 2);
  const CheckCase cases[] = {
      {"CROSS 5 of 10", CROSS, 5, 0.95f, 0, ""},
      {"CROSS 6 of 10", CROSS, 6, 0.95f, ALGERR_LEAVEOUT_RANGE, "CLS::IsValidationOK"},
      {"STEP 0", STEP, 0, 0.95f, ALGERR_LEAVEOUT_RANGE, "CLS::IsValidationOK"},
      {"CROSS -3", CROSS, -3, 0.95f, ALGERR_LEAVEOUT_RANGE, "CLS::IsValidationOK"},
      {"probability 0.0005", NOVAL, 0, 0.0005f, ALGERR_PROBABILITY_RANGE, "CLS"},
      {"probability 0.9995", NOVAL, 0, 0.9995f, ALGERR_PROBABILITY_RANGE, "CLS"},
      {"validation 4", 4, 0, 0.95f, ALGERR_INVALID_OPTION, "CLS"},
      {"CLASSVAR", CLASSVAR, 0, 0.95f, 0, ""},
  };
  for (const CheckCase& c : cases) {
    // An error left by the case before could satisfy HasError for this one.
    testsupport::ClearErrors();
    auto cls = Prepare(d, c.method, c.leaveOut, c.probability);
    EXPECT_EQ(cls->Run(), c.code == 0) << c.what;
    if (c.code != 0) {
      EXPECT_TRUE(testsupport::HasError(c.code, c.source)) << c.what << ": " << testsupport::DescribeErrors();
    }
  }
}

TEST_F(CLSTest, ALargestClassLeavingTooFewSamplesIsNamed) {
  // Three components need at least three samples in the calibration that leaves a class out.
  clsref::DataSet d = Small(6, 8, 3);
  d.classes = {2, 2, 2, 2, 1, 1};  // class 2 of 4 samples leaves 2 < 3
  auto cls = Prepare(d, CLASSVAR, 0);
  EXPECT_FALSE(cls->Run());
  const testsupport::ErrorSeen e = testsupport::FindError(ALGERR_CLASS_TOO_LARGE);
  ASSERT_EQ(e.code, ALGERR_CLASS_TOO_LARGE) << testsupport::DescribeErrors();
  EXPECT_EQ(e.source, "CLS::IsValidationOK");
  ASSERT_EQ(e.words.size(), 2u);
  // The first word is the value of the class, the second its number of samples.
  EXPECT_EQ(e.words[0], 2u);
  EXPECT_EQ(e.words[1], 4u);
}

// A class value beyond the integer range is named by the nearest integer
// (the largest or smallest one).
TEST_F(CLSTest, AHugeLargestClassValueIsNamedWithinTheIntegerRange) {
  const struct {
    float value;
    int named;
  } cases[] = {{5e9f, std::numeric_limits<int>::max()}, {-5e9f, std::numeric_limits<int>::min()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // FindError could otherwise answer with the error of the first value.
    testsupport::ClearErrors();
    clsref::DataSet d = Small(6, 8, 3);
    // Four of the six samples share the huge value, so as in the test above only 2 samples would
    // remain for 3 components.
    d.classes = {c.value, c.value, c.value, c.value, 1, 1};
    auto cls = Prepare(d, CLASSVAR, 0);
    EXPECT_FALSE(cls->Run());
    const testsupport::ErrorSeen e = testsupport::FindError(ALGERR_CLASS_TOO_LARGE);
    ASSERT_EQ(e.code, ALGERR_CLASS_TOO_LARGE) << testsupport::DescribeErrors();
    ASSERT_EQ(e.words.size(), 2u);
    // Read back as a signed integer, so that the smallest one compares with its sign.
    EXPECT_EQ(static_cast<int>(e.words[0]), c.named);
    EXPECT_EQ(e.words[1], 4u);
  }
}

TEST_F(CLSTest, ASingularYIsRefused) {
  clsref::DataSet d = Small(10, 8, 2);
  // The second component is exactly twice the first, and doubling stays exact in float: Y has rank
  // 1 and the amounts cannot be told apart.
  for (ULONG i = 0; i < d.n; ++i) d.y[i * 2 + 1] = 2.0 * d.y[i * 2];
  auto cls = Prepare(d, NOVAL, 0);
  EXPECT_FALSE(cls->Run());
  EXPECT_TRUE(testsupport::HasError(ALGERR_Y_SINGULAR, "CLS")) << testsupport::DescribeErrors();
}

TEST_F(CLSTest, AnotherBaselineChangesTheFitsButNotKhat) {
  const clsref::DataSet d = Small(12, 9, 2);
  auto cls = Prepare(d, NOVAL, 0);
  ASSERT_TRUE(cls->Run());
  ASSERT_TRUE(cls->SetBestBaseline0offset(0));
  // The tables are fetched before the next SetBestBaseline0offset, because the getters answer for
  // the baseline in force.
  Held<Matrix> e0(cls->GetXResiduals()), k0(cls->GetPures()), r0(cls->GetRegressionVector(1)),
      c0(cls->GetOutlierDiagnosticCutoffs());
  ASSERT_TRUE(cls->SetBestBaseline0offset(4));
  Held<Matrix> e4(cls->GetXResiduals()), k4(cls->GetPures()), r4(cls->GetRegressionVector(1)),
      c4(cls->GetOutlierDiagnosticCutoffs());
  ASSERT_TRUE(e0 && e4 && k0 && k4 && r0 && r4 && c0 && c4);
  EXPECT_NE(e0->Get(1, 1), e4->Get(1, 1));
  EXPECT_NE(r0->Get(1, 1), r4->Get(1, 1));
  EXPECT_NE(c0->Get(1, 2), c4->Get(1, 2));
  // Exact equality is right here: the pure spectra come from X and Y alone, and the baseline rows
  // are only added to them afterwards.
  for (ULONG k = 1; k <= d.p; ++k) EXPECT_EQ(k0->Get(1, k), k4->Get(1, k));
  // Baseline 5 does not exist: refused, 4 stays.
  EXPECT_FALSE(cls->SetBestBaseline0offset(5));
  EXPECT_TRUE(testsupport::HasError(ALGERR_VALUE_RANGE, "CLSSET :: SetBestBaseline0offset"));
  EXPECT_EQ(cls->GetBestBaseline0offset(), 4u);
}

TEST_F(CLSTest, TablesWidenWithValidation) {
  const clsref::DataSet d = Small(12, 9, 2);
  // Validation adds three columns to the errors (3 to 6) and two to the fit of a component (4 to
  // 6). The leave-out of 3 passes the limit for 12 samples and means nothing to NOVAL.
  for (const auto& [method, errors, fit] : {std::tuple{NOVAL, 3u, 4u}, std::tuple{CROSS, 6u, 6u}}) {
    auto cls = Prepare(d, method, 3);
    ASSERT_TRUE(cls->Run());
    Held<Matrix> e(cls->GetErrors()), f(cls->GetYFit(2));
    ASSERT_TRUE(e && f);
    EXPECT_EQ(e->GetCols(), errors);
    EXPECT_EQ(e->GetRows(), d.m);
    EXPECT_EQ(f->GetCols(), fit);
    EXPECT_EQ(f->GetRows(), d.n);
    // The pointer is only tested, not held: it stays with the calibration.
    EXPECT_EQ(cls->GetValidatedPredictedY() != nullptr, method != NOVAL);
  }
}

// More components than samples: the degrees of freedom n - m are negative
// and count as none (no standard error, F with 1 degree), never wrapped.
TEST_F(CLSTest, MoreComponentsThanSamplesNeverWrap) {
  const clsref::DataSet d = Small(3, 12, 4);
  auto cls = Prepare(d, NOVAL, 0);
  cls->SetOptions(NOVAL, 0, 0.95f);
  // Y of 3 rows and 4 columns is singular: the statistics are reached
  // directly after a restore of K-hat.
  Held<Matrix> K(clsref::MatrixOf(std::vector<double>(4 * 12, 0.5), 4, 12));
  // 2 on the diagonal and 0.5 elsewhere make the four rows independent, so K-hat can be used for a
  // fit.
  for (ULONG j = 1; j <= 4; ++j) K->Set(j, j, 2.0f);
  cls->SetKhat(K.get());
  Held<Matrix> stats(new Matrix(5, 5));
  // The residual statistic of baseline 0; it returns as the 3 in the expected limit below.
  stats->Set(1, 1, 3.0f);
  cls->SetModelResiduals(stats.get());
  Held<Matrix> cut(cls->GetOutlierDiagnosticCutoffs());
  ASSERT_TRUE(cut);
  // q = max((12 - 4) * 1, 1) = 8 with df 1.
  const double f = cut->Get(1, 3);
  // Row 3 of the cutoffs holds the F value and row 2 the limit built from it, so the test takes F
  // from the table and checks only how the two are joined.
  EXPECT_NEAR(cut->Get(1, 2), std::sqrt(3.0 / 8.0) * std::sqrt(f), 1e-5);
  Held<Matrix> errors(cls->GetErrors());
  ASSERT_TRUE(errors);
  for (ULONG j = 1; j <= 4; ++j) EXPECT_EQ(errors->Get(1, j), 0.0f);
}

}  // namespace
