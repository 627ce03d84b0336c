// PCA: factors, variance tables, residual table, cross-validated PRESS, the
// chosen factor count, diagnostics and limits of the gasoline and wine data
// against numpy, scipy and scikit-learn (fixtures/make_pca_reference.py),
// the factors of a large table, which NIPALS takes through its cross-product
// road, against numpy's SVD (fixtures/make_pca_large_reference.py), and the
// settings the computation refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/pca/PCA.h"
#include "core/CoreCodes.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "interfaces/IDoPCA.h"
#include "tests/algorithms/classification/pca/PcaReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using pcaref::Values;
using PCATest = testsupport::ErrorScopeTest;

// One data set of the reference fixtures. The name both picks the table that LoadSet reads and
// starts every reference key, and factors is also the length the reference eigenvalue list must
// have.
struct DataSet {
  const char* name;
  SCALING scaling;
  LONG factors;
};

const DataSet kSets[] = {{"gasoline", MCENTER, 10}, {"wine", AUTOSCALE, 13}};

// One way of choosing the factor count. The name is the middle part of a reference key, as in
// "wine CROSS press", and ends the name of the generated test; leaveOut goes to SetOptions as it
// stands.
struct Validation {
  const char* name;
  LONG method;
  LONG leaveOut;
};

// The entry without validation has to stay first: the PCAReferenceTest cases take it by index as
// kValidations[0].
const Validation kValidations[] = {{"NOVAL", NOVAL, 0}, {"CROSS", CROSS, 1}, {"STEP", STEP, 6}};

// Builds a key of the reference file: the gasoline set and "loading 2" give "gasoline loading 2".
std::string Key(const DataSet& set, const std::string& what) { return std::string(set.name) + " " + what; }

// The tolerance scales with each expected element, so an expected zero must be met exactly. The
// size check returns from this helper only; the calling test goes on after a mismatch.
void ExpectRelative(const std::vector<double>& expected, const std::vector<double>& actual, double tolerance,
                    const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance * std::fabs(expected[i])) << what << " " << i + 1;
}

// Copies a column into a vector. Matrix counts from 1 and takes the column before the row, so
// element i of the vector is row i + 1.
std::vector<double> Column(Matrix* M, ULONG c) {
  std::vector<double> v;
  for (ULONG r = 1; r <= M->GetRows(); ++r) v.push_back(M->Get(c, r));
  return v;
}

// A PCA of the set run with the validation.
struct PcaRun {
  // Loads, configures and runs in one go. A constructor cannot return the outcome, so Run's answer
  // is kept in ok, and a test has to assert it before reading a table from pca.
  PcaRun(const DataSet& set, const Validation& v, bool qLimits = true) : X(pcaref::LoadSet(set.name)) {
    pca.SetXData(X.get());
    pca.SetOptions(set.factors, set.scaling, 0.95f, qLimits, v.method, v.leaveOut, NOROT, 0);
    ok = pca.Run();
  }
  // Declared before pca and therefore destroyed after it: the PCA is given only the raw pointer,
  // and the table must outlive it.
  Held<Matrix> X;
  PCA pca;
  bool ok = false;
};

class PCAReferenceTest : public PCATest, public ::testing::WithParamInterface<DataSet> {};

// Compares the plain run, without validation, with the reference. Signs count here, unlike in a
// comparison up to sign: a loading and score pair that comes out flipped fails, so the sign PCA
// gives a factor is part of what is checked.
TEST_P(PCAReferenceTest, FactorsAndVarianceEqualNumpyAndScikitLearn) {
  const DataSet& set = GetParam();
  PcaRun run(set, kValidations[0]);
  ASSERT_TRUE(run.ok) << testsupport::DescribeErrors();
  const auto& eig = Values(Key(set, "eigenvalues"));
  ASSERT_EQ(eig.size(), static_cast<size_t>(set.factors));
  // One row per factor: the eigenvalue in column 1, its percent in column 2 and the cumulative
  // percent in column 3.
  Matrix* table = run.pca.GetEigenvalueTable();
  ASSERT_EQ(table->GetCols(), 3u);
  ASSERT_EQ(table->GetRows(), static_cast<ULONG>(set.factors));
  // Percent and cumulative percent are scikit-learn's explained variance
  // ratios.
  ExpectRelative(Values(Key(set, "percent")), Column(table, 2), 1e-4, "percent");
  ExpectRelative(Values(Key(set, "cumpercent")), Column(table, 3), 1e-4, "cumulative percent");
  EXPECT_NEAR(run.pca.GetTotalVariance(), Values(Key(set, "total"))[0], 1e-5 * Values(Key(set, "total"))[0]);
  for (ULONG a = 1; a <= static_cast<ULONG>(set.factors); ++a) {
    EXPECT_NEAR(table->Get(1, a), eig[a - 1], 1e-4 * eig[a - 1]) << "eigenvalue " << a;
    // Factors after the third may be off by ten times as much. The error is measured against the
    // largest element of the column, because elements near zero would make a tolerance of their
    // own meaninglessly small: with a largest loading of 0.5, factor 3 may differ by 5e-5 and
    // factor 4 by 5e-4.
    const double tol = a <= 3 ? 1e-4 : 1e-3;
    for (const char* what : {"loading", "score"}) {
      const auto& expected = Values(Key(set, std::string(what) + " " + std::to_string(a)));
      // The first letter tells the two words apart; the same word also forms the reference key, so
      // neither can be renamed alone.
      Matrix* M = what[0] == 'l' ? run.pca.GetLoadingsTable() : run.pca.GetScoresTable();
      const std::vector<double> actual = Column(M, a);
      ASSERT_EQ(actual.size(), expected.size());
      const double largest = pcaref::MaxAbs(expected);
      for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tol * largest) << what << " " << a << " element " << i + 1;
    }
  }
}

// A table of 2100 samples by 500 variables (a million cells, fewer
// variables than samples: NIPALS iterates on X'X), mean-centred and, with a
// large offset, not scaled at all (the offset's factor then outweighs the
// fourth by some 700 times): the factors equal numpy's SVD.
TEST_F(PCATest, LargeTableFactorsEqualTheSVD) {
  constexpr ULONG kRows = 2100, kCols = 500;
  constexpr LONG kFactors = 4;
  // The offset is zero where centring would remove it anyway; in the unscaled case it stays in the
  // data and makes a strong factor of its own.
  struct Case {
    const char* name;
    SCALING scaling;
    double offset;
  };
  for (const Case& c : {Case{"mcenter", MCENTER, 0.0}, Case{"noscale", NOSCALE, 20.0}}) {
    SCOPED_TRACE(c.name);
    // The constructor takes columns first, then rows.
    Held<Matrix> X(new Matrix(kCols, kRows));
    for (ULONG j = 1; j <= kCols; ++j)
      for (ULONG r = 1; r <= kRows; ++r) {
        const double i = r, v = j;
        // The first four terms are each a function of the sample times a function of the variable,
        // so each adds one direction, with falling amplitudes 6, 3, 1.5 and 0.75. The last term
        // mixes i and v inside the sine and spreads a weak remainder over many directions. The
        // reference factors belong to exactly these values, so a change to the formula needs new
        // reference numbers.
        X->Set(j, r,
               static_cast<float>(c.offset + 6 * std::sin(0.37 * i) * std::cos(0.05 * v) +
                                  3 * std::cos(0.71 * i + 0.2) * std::sin(0.13 * v + 0.4) +
                                  1.5 * std::sin(1.9 * i + 1) * std::cos(0.21 * v + 0.3) +
                                  0.75 * std::cos(0.29 * i) * std::sin(0.07 * v + 1) + 0.2 * std::sin(0.77 * i * v)));
      }
    PCA pca;
    pca.SetXData(X.get());
    pca.SetOptions(kFactors, c.scaling, 0.95f, false, NOVAL, 0, NOROT, 0);
    ASSERT_TRUE(pca.Run()) << testsupport::DescribeErrors();
    const std::string name(c.name);
    // Reads from the large table's own reference file, whose keys start with the case name and use
    // the plural, as in "mcenter loadings 2".
    auto ref = [&](const std::string& what) { return Values(name + " " + what, "pca_large_reference.txt"); };
    ExpectRelative(ref("eigenvalues"), Column(pca.GetEigenvalueTable(), 1), 1e-4, "eigenvalues");
    for (ULONG a = 1; a <= static_cast<ULONG>(kFactors); ++a) {
      const auto loadings = ref("loadings " + std::to_string(a)), scores = ref("scores " + std::to_string(a));
      const std::vector<double> p = Column(pca.GetLoadingsTable(), a), t = Column(pca.GetScoresTable(), a);
      ASSERT_EQ(p.size(), loadings.size());
      // The reference may hold scores for fewer samples than the table has. The loop below runs
      // over the reference's length, so only that many leading samples are compared, while
      // loadings must match in number.
      ASSERT_GE(t.size(), scores.size());
      const double pl = pcaref::MaxAbs(loadings), tl = pcaref::MaxAbs(scores);
      for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], loadings[i], 1e-4 * pl) << "loading " << a << " " << i + 1;
      for (size_t i = 0; i < scores.size(); ++i) ASSERT_NEAR(t[i], scores[i], 1e-4 * tl) << "score " << a << " " << i + 1;
    }
  }
}

// Checks what is left after each factor count and the three values per count that the Q limit
// rests on.
TEST_P(PCAReferenceTest, ResidualTableAndQThresholdsEqualTheTranscription) {
  const DataSet& set = GetParam();
  PcaRun run(set, kValidations[0]);
  ASSERT_TRUE(run.ok) << testsupport::DescribeErrors();
  Matrix* residual = run.pca.GetResidualTable();
  ASSERT_EQ(residual->GetCols(), 1u);
  const auto& expected = Values(Key(set, "residual"));
  const double total = Values(Key(set, "total"))[0];
  const std::vector<double> actual = Column(residual, 1);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t a = 0; a < actual.size(); ++a) {
    // Measured against the total variance, not the residual itself: the residual shrinks towards
    // zero with the last factors, where a relative tolerance would leave no room for rounding.
    EXPECT_NEAR(actual[a], expected[a], 1e-5 * total) << "factor " << a + 1;
    EXPECT_GE(actual[a], 0.0);
  }
  // K = min(n, m) leaves nothing.
  if (set.factors == static_cast<LONG>(std::min(run.pca.GetNumSamples(), run.pca.GetNumVariables()))) {
    // Exactly zero, with no tolerance: rounding left over from the subtraction of the last factor
    // must not appear as a residual.
    EXPECT_EQ(actual.back(), 0.0);
  }
  // Present because PcaRun asks for the Q limits by default; a run that declines them answers null
  // here.
  Matrix* thetas = run.pca.GetQThresholds();
  ASSERT_NE(thetas, nullptr);
  ASSERT_EQ(thetas->GetCols(), static_cast<ULONG>(set.factors));
  ASSERT_EQ(thetas->GetRows(), 3u);
  // Stops one short of the last factor, so the gasoline set compares counts 1 to 9 and the wine
  // set 1 to 12.
  for (ULONG a = 1; a < static_cast<ULONG>(set.factors); ++a) {
    const auto& t = Values(Key(set, "thetas " + std::to_string(a)));
    for (ULONG r = 1; r <= 3; ++r) EXPECT_NEAR(thetas->Get(a, r), t[r - 1], 1e-3 * t[r - 1]) << a << "," << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, PCAReferenceTest, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

// Every set with every validation: PRESS, the chosen count, diagnostics and
// limits at that count.
class PCAValidationTest : public PCATest, public ::testing::WithParamInterface<std::tuple<DataSet, Validation>> {};

// Follows one run from the validation through the count it chooses to the diagnostics and limits
// at that count. The order matters for reading a failure: a wrong count also throws off the
// diagnostics and cutoffs after it, since they are generated for the current count.
TEST_P(PCAValidationTest, CountDiagnosticsAndLimitsEqualTheTranscription) {
  const auto& [set, validation] = GetParam();
  PcaRun run(set, validation);
  ASSERT_TRUE(run.ok) << testsupport::DescribeErrors();
  const std::string prefix = std::string(validation.name) + " ";
  Matrix* residual = run.pca.GetResidualTable();
  // Validation puts PRESS in column 1 and moves the calibration residual to column 2; without it
  // the residual is the only column.
  if (validation.method != NOVAL) {
    ASSERT_EQ(residual->GetCols(), 2u);
    const auto& press = Values(Key(set, prefix + "press"));
    const std::vector<double> actual = Column(residual, 1);
    ASSERT_EQ(actual.size(), press.size());
    // Every PRESS value is held to the same absolute error, 1e-4 of the one-factor PRESS: if that
    // were 200, each could differ by 0.02.
    for (size_t a = 0; a < press.size(); ++a) EXPECT_NEAR(actual[a], press[a], 1e-4 * press.front()) << "PRESS " << a + 1;
    // Column 2 is the calibration residual.
    ExpectRelative(Values(Key(set, "residual")), Column(residual, 2), 1e-3, "calibration residual");
  }
  const ULONG k = run.pca.GetBestI();
  EXPECT_EQ(k, static_cast<ULONG>(Values(Key(set, prefix + "k"))[0]));
  if (Values(Key(set, prefix + "cutoffs")).empty()) return;  // no residual is left at k
  // The Gen methods hand over a new matrix that the caller must release, hence Held; tables from
  // the Get methods are used as plain pointers and not released here.
  Held<Matrix> diag(run.pca.GenOutlierDiagnostics());
  ASSERT_TRUE(diag) << testsupport::DescribeErrors();
  ASSERT_EQ(diag->GetCols(), 5u);
  ASSERT_EQ(diag->GetRows(), run.pca.GetNumSamples());
  for (ULONG c = 1; c <= 5; ++c) {
    const auto& expected = Values(Key(set, prefix + "diag " + std::to_string(c)));
    const std::vector<double> actual = Column(diag.get(), c);
    ASSERT_EQ(actual.size(), expected.size());
    const double largest = pcaref::MaxAbs(expected);
    for (size_t i = 0; i < actual.size(); ++i)
      EXPECT_NEAR(actual[i], expected[i], 1e-3 * largest) << "diagnostic " << c << " sample " << i + 1;
  }
  Held<Matrix> cutoffs(run.pca.GenOutlierCutoffs());
  ASSERT_TRUE(cutoffs);
  ASSERT_EQ(cutoffs->GetCols(), 1u);
  ExpectRelative(Values(Key(set, prefix + "cutoffs")), Column(cutoffs.get(), 1), 1e-3, "cutoffs");
  // Q and the distances alone are the diagnostics' columns.
  Held<Matrix> q(run.pca.GenQ()), md(run.pca.GenMahalanobisDistance());
  ASSERT_TRUE(q && md);
  // Compared without a tolerance, so the separate methods must arrive at the very same numbers as
  // the full diagnostics, not merely close ones.
  EXPECT_EQ(Column(q.get(), 1), Column(diag.get(), 5));
  EXPECT_EQ(Column(md.get(), 1), Column(diag.get(), 1));
}

// Two sets with three validations make six tests, named like "gasoline_CROSS". GoogleTest accepts
// only letters, digits and underscores in such names and wants them unique, which limits what the
// name fields may hold.
INSTANTIATE_TEST_SUITE_P(SetsAndValidations, PCAValidationTest,
                         ::testing::Combine(::testing::ValuesIn(kSets), ::testing::ValuesIn(kValidations)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- Settings refused -----------------------------------------------------------------------

// A deterministic X of n samples by m variables.
Matrix* SmallX(ULONG m, ULONG n) {
  // The caller owns the matrix; the tests here put it straight into a Held.
  Matrix* X = new Matrix(m, n);
  unsigned state = 12345u;
  for (ULONG c = 1; c <= m; ++c)
    for (ULONG r = 1; r <= n; ++r) {
      // A linear congruential step. Unsigned arithmetic wraps by definition, so the sequence is
      // the same on every run.
      state = state * 1103515245u + 12345u;
      // Takes 16 bits from above the lowest eight, which repeat after short periods in such a
      // generator. The quotient lies in [0, 1) and the column shift gives each variable its own
      // level: column 3 lies between 0.3 and 1.3, so centring has a mean to remove.
      X->Set(c, r, static_cast<float>((state >> 8) & 0xFFFF) / 65536.0f + 0.1f * c);
    }
  return X;
}

// One call of SetOptions on a SmallX table of m variables and n samples, with the error code it
// must raise. Validation and rotation are plain LONGs so that codes outside the known ones can be
// passed; scaling needs a cast for that.
struct RefusedCase {
  const char* name;
  ULONG m, n;
  LONG factors;
  SCALING scaling;
  LONG validation, leaveOut, rotation, rotated;
  ULONG code;  // 0: accepted
};

// The factor limit is the smaller of the variables and the samples that remain: 6 samples allow 5
// factors once centred but 6 uncentred, and 8 samples with 3 left out and centring allow 4, so 5
// is refused. A rotation needs at least two factors and no more than are extracted.
// LeaveOutAbove255 uses 600 samples so that 256 stays under half of them and only the fixed limit
// can refuse it; with 20 samples, 11 is above half.
const RefusedCase kRefused[] = {
    {"MostFactorsAccepted", 8, 6, 5, MCENTER, NOVAL, 0, NOROT, 0, 0},
    {"OneFactorTooMany", 8, 6, 6, MCENTER, NOVAL, 0, NOROT, 0, ALGERR_FACTOR_RANGE},
    {"EveryFactorWithoutCentring", 8, 6, 6, NOSCALE, NOVAL, 0, NOROT, 0, 0},
    {"NoFactor", 6, 20, 0, MCENTER, NOVAL, 0, NOROT, 0, ALGERR_FACTOR_RANGE},
    {"LeaveOutCountsAgainstFactors", 6, 8, 5, MCENTER, CROSS, 3, NOROT, 0, ALGERR_FACTOR_RANGE},
    {"OneFactorRotated", 6, 20, 3, MCENTER, NOVAL, 0, RAW, 1, ALGERR_ROTATED_FACTORS},
    {"MoreRotatedThanExtracted", 6, 20, 3, MCENTER, NOVAL, 0, NORMAL_ROT, 4, ALGERR_ROTATED_FACTORS},
    {"RotationOfOneFactor", 6, 20, 1, MCENTER, NOVAL, 0, WEIGHTED_ROT, 1, ALGERR_ROTATED_FACTORS},
    {"LeaveOutAbove255", 4, 600, 2, MCENTER, CROSS, 256, NOROT, 0, ALGERR_LEAVEOUT_RANGE},
    {"LeaveOutAboveHalf", 4, 20, 2, MCENTER, STEP, 11, NOROT, 0, ALGERR_LEAVEOUT_RANGE},
    {"LeaveOutZero", 4, 20, 2, MCENTER, CROSS, 0, NOROT, 0, ALGERR_LEAVEOUT_RANGE},
    {"LeaveOutNegative", 4, 20, 2, MCENTER, STEP, -3, NOROT, 0, ALGERR_LEAVEOUT_RANGE},
    {"ClassValidation", 4, 20, 2, MCENTER, CLASSVAR, 1, NOROT, 0, ALGERR_INVALID_OPTION},
    {"UnknownValidation", 4, 20, 2, MCENTER, 4, 1, NOROT, 0, ALGERR_INVALID_OPTION},
    {"UnknownRotation", 4, 20, 2, MCENTER, NOVAL, 0, 5, 2, ALGERR_INVALID_OPTION},
    {"UnknownScaling", 4, 20, 2, static_cast<SCALING>(6), NOVAL, 0, NOROT, 0, ALGERR_INVALID_OPTION},
};

class PCARefusedTest : public PCATest, public ::testing::WithParamInterface<RefusedCase> {};

// The error is read straight after CanRun, before Run is called, so the code is the one CanRun
// raised. Run must then refuse the same settings by itself, and an accepted case must leave no
// error behind.
TEST_P(PCARefusedTest, CanRunAnswers) {
  const RefusedCase& c = GetParam();
  Held<Matrix> X(SmallX(c.m, c.n));
  PCA pca;
  pca.SetXData(X.get());
  pca.SetOptions(c.factors, c.scaling, 0.95f, false, c.validation, c.leaveOut, c.rotation, c.rotated);
  EXPECT_EQ(pca.CanRun(), c.code == 0) << testsupport::DescribeErrors();
  EXPECT_EQ(testsupport::LastErrorCode(), c.code);
  if (c.code != 0) {
    EXPECT_EQ(testsupport::LastErrorSource(), "PCA");
    EXPECT_FALSE(pca.Run());
  } else {
    EXPECT_TRUE(pca.Run()) << testsupport::DescribeErrors();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PCARefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PCATest, FactorCountErrorNamesTheCountAndTheMost) {
  // 6 samples of 8 variables, mean-centred: 5 factors at most.
  Held<Matrix> X(SmallX(8, 6));
  PCA pca;
  pca.SetXData(X.get());
  pca.SetOptions(6, MCENTER, 0.95f, false, NOVAL, 0, NOROT, 0);
  EXPECT_FALSE(pca.CanRun());
  const auto e = testsupport::FindError(ALGERR_FACTOR_RANGE);
  // The error carries two integers: the count asked for, then the most that is possible.
  ASSERT_EQ(e.types, "ii");
  EXPECT_EQ(e.words.at(0), 6u);
  EXPECT_EQ(e.words.at(1), 5u);
  testsupport::ClearErrors();
  // Two samples, centred and with one left out of each segment: no factor.
  Held<Matrix> two(SmallX(8, 2));
  pca.SetXData(two.get());
  pca.SetOptions(1, MCENTER, 0.95f, false, CROSS, 1, NOROT, 0);
  EXPECT_FALSE(pca.CanRun());
  const auto none = testsupport::FindError(ALGERR_FACTOR_NONE);
  // Two samples less one for centring and one left out leave nothing, which has its own code with
  // a single integer in place of the pair.
  ASSERT_EQ(none.types, "i") << testsupport::DescribeErrors();
  EXPECT_EQ(none.words.at(0), 1u);
}

// ---- The current count ----------------------------------------------------------------------

TEST_F(PCATest, CountOutsideTheFactorsLeavesTheCurrentOne) {
  Held<Matrix> X(SmallX(6, 20));
  PCA pca;
  pca.SetXData(X.get());
  pca.SetOptions(4, MCENTER, 0.95f, false, NOVAL, 0, NOROT, 0);
  ASSERT_TRUE(pca.Run());
  // Set by hand so that the count expected below does not depend on the one Run chose.
  ASSERT_TRUE(pca.SetBestI(2));
  // Just below and just above the valid 1 to 4, a negative value, and 256, which would turn into 0
  // if it were cut to eight bits.
  for (LONG k : {0, -1, 5, 256}) {
    EXPECT_FALSE(pca.SetBestI(k));
    EXPECT_EQ(pca.GetBestI(), 2u);
  }
}

TEST_F(PCATest, ScoresContributionOfFactorZeroIsThatOfTheCurrentCount) {
  Held<Matrix> X(SmallX(6, 20));
  PCA pca;
  pca.SetXData(X.get());
  pca.SetOptions(4, AUTOSCALE, 0.95f, false, NOVAL, 0, NOROT, 0);
  ASSERT_TRUE(pca.Run());
  ASSERT_TRUE(pca.SetBestI(3));
  Held<Matrix> zero(pca.GenScoresContribution(0)), three(pca.GenScoresContribution(3));
  ASSERT_TRUE(zero && three);
  // Factor 0 stands for the current count, 3, so all six variables' columns must be identical.
  for (ULONG c = 1; c <= 6; ++c) EXPECT_EQ(Column(zero.get(), c), Column(three.get(), c));
  // x_ij times loading (j, f).
  EXPECT_FLOAT_EQ(three->Get(2, 5), pca.GetPreprocessedX()->Get(2, 5) * pca.GetLoadingsTable()->Get(3, 2));
  // One factor more than were extracted: no matrix comes back, an error is recorded and the
  // current count stays.
  EXPECT_EQ(pca.GenScoresContribution(5), nullptr);
  EXPECT_EQ(testsupport::LastErrorCode(), static_cast<ULONG>(ALGERR_VALUE_RANGE));
  EXPECT_EQ(pca.GetBestI(), 3u);
}

// A count above 255 is kept whole (tables of 300 factors set directly, as
// a restore sets them).
TEST_F(PCATest, CountsAbove255AreKeptWhole) {
  const ULONG m = 300, n = 302, K = 300;
  // The tables need only the right shapes, not real factors: scores are samples by K, loadings
  // variables by K, and the other two have a row per factor.
  Held<Matrix> X(SmallX(m, n)), T(SmallX(K, n)), P(SmallX(K, m)), eig(new Matrix(3, K)), residual(new Matrix(1, K));
  for (ULONG a = 1; a <= K; ++a) {
    eig->Set(1, a, 1.0f + K - a);
    // Different in every row, falling from 149.5 to 0, so a cutoff worked out from the wrong row
    // shows. Row 256 holds 0.5 * 44 = 22.
    residual->Set(1, a, 0.5f * (K - a));
  }
  PCA pca;
  pca.SetXData(X.get());
  pca.SetOptions(static_cast<LONG>(K), NOSCALE, 0.95f, false, NOVAL, 0, NOROT, 0);
  // Called in place of Run, which would extract factors of its own; the tables are then put in by
  // hand.
  ASSERT_TRUE(pca.Preprocess());
  pca.SetScoresTable(T.get());
  pca.SetLoadingsTable(P.get());
  pca.SetEigenvalueTable(eig.get());
  pca.SetResidualTable(residual.get());
  // The smallest count that does not fit in eight bits.
  ASSERT_TRUE(pca.SetBestI(256));
  EXPECT_EQ(pca.GetBestI(), 256u);
  // Row 3 supplies the F value from which row 2 is recomputed below. With 22 as the residual and
  // 44 * 302 = 13288 as the divisor, the limit is the square root of F / 604.
  Held<Matrix> cutoffs(pca.GenOutlierCutoffs());
  ASSERT_TRUE(cutoffs);
  // sqrt(F residual(1, 256) / ((m - 256) n)) names row 256 of the table.
  const double expected = std::sqrt(cutoffs->Get(1, 3) * 0.5 * (K - 256) / ((m - 256.0) * n));
  EXPECT_NEAR(cutoffs->Get(1, 2), expected, 1e-4 * expected);
}

// ---- Rotation through the run ---------------------------------------------------------------

TEST_F(PCATest, RotatedRunKeepsTheUnrotatedTail) {
  Held<Matrix> X(pcaref::LoadSet("wine"));
  PCA pca;
  pca.SetXData(X.get());
  // Six factors are extracted and the first four rotated, so factors 5 and 6 form the tail that
  // must come through unchanged.
  pca.SetOptions(6, AUTOSCALE, 0.95f, false, NOVAL, 0, NORMAL_ROT, 4);
  ASSERT_TRUE(pca.Run()) << testsupport::DescribeErrors();
  Matrix* L = pca.GetRotatedLoadings();
  Matrix* E = pca.GetRotatedEigenvalues();
  ASSERT_TRUE(L && E && pca.GetRotatedScores());
  EXPECT_EQ(L->GetCols(), 6u);
  EXPECT_EQ(pca.GetRotatedScores()->GetCols(), 6u);
  EXPECT_EQ(pca.GetRotatedScores()->GetRows(), 178u);
  for (ULONG a = 5; a <= 6; ++a) {
    EXPECT_EQ(Column(L, a), Column(pca.GetLoadingsTable(), a));
    EXPECT_EQ(E->Get(1, a), pca.GetEigenvalueTable()->Get(1, a));
  }
  // The rotation keeps the variance of the rotated block, and percent
  // columns are filled.
  double before = 0.0, after = 0.0;
  // Rotation shares the variance out anew among the four factors, so single eigenvalues may differ
  // and only their sum is compared.
  for (ULONG a = 1; a <= 4; ++a) {
    before += pca.GetEigenvalueTable()->Get(1, a);
    after += E->Get(1, a);
  }
  EXPECT_NEAR(after, before, 1e-4 * before);
  // The cumulative percent at the last factor covers the rotated block and the tail together, so
  // it must agree with the unrotated table.
  EXPECT_NEAR(E->Get(3, 6), pca.GetEigenvalueTable()->Get(3, 6), 1e-3);
}

TEST_F(PCATest, WithoutValidationTheResidualTableHasOneColumn) {
  Held<Matrix> X(SmallX(6, 20));
  // A new PCA for each validation keeps tables of the first run out of the second. The leave-out
  // count of 2 is passed in both cases and must not hinder the run without validation.
  for (LONG validation : {NOVAL, CROSS}) {
    PCA pca;
    pca.SetXData(X.get());
    pca.SetOptions(3, MCENTER, 0.95f, false, validation, 2, NOROT, 0);
    ASSERT_TRUE(pca.Run()) << testsupport::DescribeErrors();
    EXPECT_EQ(pca.GetResidualTable()->GetCols(), validation == NOVAL ? 1u : 2u);
    EXPECT_EQ(pca.GetQThresholds(), nullptr);
  }
}

}  // namespace
