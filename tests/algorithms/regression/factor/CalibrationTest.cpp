// Calibration: the result tables of a fixed five-factor calibration of the
// gasoline NIR spectra (40 calibration samples, 20 prediction samples, every
// tenth wavelength, mean-centred) against numpy/scipy.stats evaluations of
// the same formulas (fixtures/make_calibration_reference.py), and the edge
// cases of the factor choice, the studentized residuals, the cut-offs and
// the reference checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/factor/Calibration.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Scaling.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/FoundationTestSupport.h"

using numerics::Held;
using testsupport::ErrorScopeTest;

namespace {

// Samples 1 to 40 calibrate and samples 41 to 60 are the prediction target. The tests also use
// this count as the row bound of the per-sample tables.
constexpr ULONG kCal = 40;
// The fixture's U, V, S and eigenvalues must be given for this many factors, because the tests
// loop over 1 to kFactors and expect factor 6 to be refused.
constexpr ULONG kFactors = 5;

// A calibration whose factors are given: Run forms the AlgBase slots, UY and
// the statistics table from the U, V and S set beforehand.
class FixedCalibration : public Calibration {
 public:
  // The && chain stops at the first step that fails, so the statistics are not computed without
  // the slots and UY. On a calibration with nothing set the result is false, which
  // MissingFactorsGiveNull relies on.
  bool Run() override { return SetAlgBaseSlots(1) && ComputeUY() && ComputeStatistics(); }
};

// One reference table in double precision, with its dimensions. A default Block is 0 by 0, so a
// comparison against it fails on the column count before any element is read.
struct Block {
  ULONG cols = 0, rows = 0;
  std::vector<double> v;  // column after column
  // Column and row count from 1, as in Matrix::Get and Set. With 3 rows, at(2, 1) reads v[(2 - 1)
  // * 3 + 0] = v[3], the first value of the second column. There is no bounds check.
  double at(ULONG c, ULONG r) const { return v[(c - 1) * rows + (r - 1)]; }
  // Gives 0 for an empty table, which is why the callers put a floor under the bounds they derive
  // from it.
  double maxAbs() const {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
  }
};

// Reads the fixture file once, on the first call, and shares the map among the tests. Each table
// is a head line with name, columns and rows, followed by one line per column. A file that cannot
// be opened gives an empty map; the failure is then reported by Ref for the name asked.
const std::map<std::string, Block>& Reference() {
  static const std::map<std::string, Block> blocks = [] {
    std::map<std::string, Block> out;
    std::ifstream in(std::string(ALG_FIXTURES) + "/calibration_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream head(line);
      std::string name;
      Block b;
      head >> name >> b.cols >> b.rows;
      // The cast comes before the multiplication, so the product is formed in size_t and not in
      // ULONG.
      b.v.reserve(static_cast<size_t>(b.cols) * b.rows);
      // The column count is tested before getline. The other way round, the loop would swallow the
      // line after the last column, which is the head of the next table.
      for (ULONG c = 0; c < b.cols && std::getline(in, line); ++c) {
        std::istringstream values(line);
        double x;
        while (values >> x) b.v.push_back(x);
      }
      // A name that occurs twice keeps its last table.
      out[name] = b;
    }
    return out;
  }();
  return blocks;
}

// Looks up a table by name. An unknown name marks the test as failed but does not stop it; the
// caller gets the empty block and goes on.
const Block& Ref(const std::string& name) {
  // Static because the function returns a reference, which must outlive the call.
  static const Block empty;
  auto it = Reference().find(name);
  EXPECT_NE(it, Reference().end()) << name;
  return it == Reference().end() ? empty : it->second;
}

// Builds a new Matrix from a reference table, rounding the doubles to float. The callers wrap the
// result in Held, which looks after its release.
Matrix* MatrixOf(const Block& b) {
  Matrix* M = new Matrix(b.cols, b.rows);
  for (ULONG c = 1; c <= b.cols; ++c)
    for (ULONG r = 1; r <= b.rows; ++r) M->Set(c, r, static_cast<float>(b.at(c, r)));
  return M;
}

// Every element within tol times the largest element of the reference.
void ExpectTable(Matrix* got, const Block& ref, double tol, const std::string& what) {
  // An ASSERT in a helper leaves the helper and not the test, so the calling test goes on to its
  // next table. The text in what tells the tables apart in the output.
  ASSERT_NE(got, nullptr) << what;
  ASSERT_EQ(got->GetCols(), ref.cols) << what;
  ASSERT_EQ(got->GetRows(), ref.rows) << what;
  // The bound is absolute for the whole table: with tol 1e-5 and a largest element of 90 it is
  // 9e-4. The 1e-30 keeps it above zero when the reference is all zeros.
  const double bound = tol * std::max(ref.maxAbs(), 1e-30);
  for (ULONG c = 1; c <= ref.cols; ++c)
    for (ULONG r = 1; r <= ref.rows; ++r)
      ASSERT_NEAR(got->Get(c, r), ref.at(c, r), bound) << what << " (" << c << ", " << r << ")";
}

// The same column by column, each against its own largest element.
void ExpectColumns(Matrix* got, const Block& ref, double tol, const std::string& what) {
  ASSERT_NE(got, nullptr) << what;
  ASSERT_EQ(got->GetCols(), ref.cols) << what;
  ASSERT_EQ(got->GetRows(), ref.rows) << what;
  // One bound per column suits tables that mix quantities. With columns of size 1000 and 0.01 and
  // tol 1e-4, a bound for the whole table would be 0.1 and could not test the second column; here
  // that column gets 1e-6.
  for (ULONG c = 1; c <= ref.cols; ++c) {
    double m = 0.0;
    for (ULONG r = 1; r <= ref.rows; ++r) m = std::max(m, std::fabs(ref.at(c, r)));
    const double bound = tol * std::max(m, 1e-30);
    for (ULONG r = 1; r <= ref.rows; ++r)
      ASSERT_NEAR(got->Get(c, r), ref.at(c, r), bound) << what << " (" << c << ", " << r << ")";
  }
}

// Rows first..last of X (every tenth wavelength) and of the octane.
void Slice(ULONG first, ULONG last, Matrix*& X, Matrix*& y) {
  // Both matrices are created before the row count is checked, so the caller gets objects to hold
  // even if the data is short. They are then left unfilled, and SetUp stops the test on its own
  // check of the 60 rows.
  const auto& rows = algtest::LoadGasolineTable().rows;
  // 41 columns at a step of ten reach index 1 + 40 * 10 = 401 in a data row, so a row must hold at
  // least 402 values, octane included.
  const ULONG n = last - first + 1, m = 41;
  X = new Matrix(m, n);
  y = new Matrix(1, n);
  if (rows.size() < last) return;
  for (ULONG r = 1; r <= n; ++r) {
    // Both first and r count from 1 and the vector from 0, hence the 2. For first = 41 and r = 1
    // this is rows[40], the 41st sample.
    const std::vector<float>& v = rows[first + r - 2];
    y->Set(1, r, v[0]);
    // Element 0 is the octane, so the wavelengths start at 1: column 1 takes v[1], column 2 takes
    // v[11], column 3 takes v[21].
    for (ULONG c = 1; c <= m; ++c) X->Set(c, r, v[1 + (c - 1) * 10]);
  }
}

// Holds the centred data that the reference tables were computed from, builds calibrations on it
// with Make and gives them a target with PrepareTarget. The calibration means are kept as well,
// because the target and the options need them.
class CalibrationReferenceTest : public ErrorScopeTest {
 protected:
  void SetUp() override {
    ErrorScopeTest::SetUp();
    Matrix *X = nullptr, *y = nullptr, *Xt = nullptr, *yt = nullptr;
    Slice(1, kCal, X, y);
    Slice(kCal + 1, 60, Xt, yt);
    X_.reset(Keep(X));
    y_.reset(Keep(y));
    Xt_.reset(Keep(Xt));
    yt_.reset(Keep(yt));
    // Checked after the matrices are held, so they are released on failure too. A fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_EQ(algtest::LoadGasolineTable().rows.size(), 60u) << "gasoline.csv not found";
    offset_.reset(Keep(new Vector()));
    scale_.reset(Keep(new Vector()));
    yOffset_.reset(Keep(new Vector()));
    yScale_.reset(Keep(new Vector()));
    // Centres X in place and fills the offset and scale vectors. This must come before the target
    // is scaled, which uses these same vectors.
    ASSERT_TRUE(ColScaleData(MCENTER, X_.get(), offset_.get(), scale_.get()));
    ASSERT_TRUE(ColScaleData(MCENTER, y_.get(), yOffset_.get(), yScale_.get()));
    // The target is centred with the means of the calibration samples, not its own, so that it
    // lies in the same space as the factors. yt_ is left in octane units, since PrepareTarget
    // passes it on as the reference.
    ASSERT_TRUE(ApplyScalingVectors(Xt_.get(), offset_.get(), scale_.get()));
  }

  // A calibration with the reference factors; validation CROSS 1 when asked.
  std::unique_ptr<FixedCalibration> Make(bool validated) {
    auto cal = std::make_unique<FixedCalibration>();
    cal->SetX(X_.get());
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and this
    // one returns the calibration.
    EXPECT_TRUE(cal->SetY(y_.get()));
    cal->SetXScaling(offset_.get(), scale_.get());
    // CROSS adds the validation columns to the statistics table, and NOVAL leaves them out. The
    // total sum of squares comes from the fixture, and 0.95 is the probability behind the
    // calibration cut-offs.
    cal->SetCalibrationOptions(MCENTER, kFactors, validated ? CROSS : NOVAL, validated ? 1 : 0,
                               static_cast<float>(Ref("total_ss").at(1, 1)), 0.95f, yOffset_->Get(1), yScale_->Get(1));
    cal->SetAlgorithmCode(Calibration::kAlgPLS);
    // The factors must be set before Run, which forms UY and the statistics from them. These holds
    // end when Make returns, while the tests go on using the calibration.
    Held<Matrix> U(MatrixOf(Ref("U"))), V(MatrixOf(Ref("V"))), S(MatrixOf(Ref("S"))), e(MatrixOf(Ref("eig")));
    cal->SetU(U.get());
    cal->SetV(V.get());
    cal->SetS(S.get());
    cal->SetEigenvalues(e.get());
    EXPECT_TRUE(cal->Run());
    // The references whose names end in _k3 are for three factors, so a test that changes this
    // number must put it back before it compares with them.
    cal->SetBestFactors(3);
    return cal;
  }

  // Gives the calibration all that the prediction tables need: the way of projecting, the scaled
  // target, the slots, the calibration scores and the reference y. A failed assertion returns from
  // this method but lets the calling test go on.
  void PrepareTarget(Calibration* cal, bool projected) {
    cal->SetProjectedScoresFlag(projected);
    ASSERT_TRUE(cal->SetTarget(Xt_.get(), offset_.get(), scale_.get()));
    ASSERT_TRUE(cal->SetAlgBaseSlots(0));
    Held<Matrix> scores(cal->GenScoresTable());
    cal->SetCalibrationScores(scores.get());
    // Differs from the 0.95 given in Make, so prediction cut-offs that took the calibration
    // probability would miss their reference.
    cal->SetPredictionProbability(0.9f);
    Held<Vector> ref(new Vector(yt_->GetRows()));
    ref->Copy(yt_->ColPtr(1), 1, yt_->GetRows());
    ASSERT_TRUE(cal->SetReferenceY(ref.get()));
  }

  // The fixture holds one reference on each of its data objects.
  template <class T>
  static T* Keep(T* p) {
    // Pairs with the one Release in Releaser. Without it the fixture would give back a reference
    // it had not taken.
    p->AddRef();
    return p;
  }
  // The call operator is a template so that one deleter serves both the Matrix and the Vector
  // pointers.
  struct Releaser {
    template <class T>
    void operator()(T* p) const {
      if (p) p->Release();
    }
  };
  std::unique_ptr<Matrix, Releaser> X_, y_, Xt_, yt_;
  std::unique_ptr<Vector, Releaser> offset_, scale_, yOffset_, yScale_;
};

TEST_F(CalibrationReferenceTest, RegressionVectorsFitsAndStatistics) {
  auto cal = Make(false);
  // Column a holds the regression vector built from a factors, so each vector is compared with its
  // own column and with a bound from that column's largest element.
  const Block& B = Ref("regression_vectors");
  for (ULONG a = 1; a <= kFactors; ++a) {
    Held<Matrix> b(cal->GenRegressionVector(a));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->GetCols(), 1u);
    ASSERT_EQ(b->GetRows(), B.rows);
    double m = 0.0;
    for (ULONG j = 1; j <= B.rows; ++j) m = std::max(m, std::fabs(B.at(a, j)));
    for (ULONG j = 1; j <= B.rows; ++j) EXPECT_NEAR(b->Get(1, j), B.at(a, j), 1e-4 * m) << a << "," << j;
  }
  // k 0 is the best number of factors in force.
  Held<Matrix> b3(cal->GenRegressionVector(0));
  ASSERT_TRUE(b3);
  EXPECT_NEAR(b3->Get(1, 7), B.at(3, 7), 1e-4 * B.maxAbs());

  ExpectTable(cal->GetUY(), Ref("UY"), 1e-5, "UY");
  Held<Matrix> fitted(cal->GenFittedY());
  ExpectTable(fitted.get(), Ref("fitted"), 1e-5, "fitted");
  // SEC, PRESS and r per factor, and the SEC vector.
  ExpectColumns(cal->GetStatistics(), Ref("stats"), 1e-4, "statistics");
  ASSERT_NE(cal->GetSEC(), nullptr);
  // Without validation, SEC is column 1 of the statistics table, and the separate vector must
  // agree with it.
  for (ULONG a = 1; a <= kFactors; ++a) EXPECT_FLOAT_EQ(cal->GetSEC()->Get(a), cal->GetStatistics()->Get(1, a));
  Held<Matrix> eig(cal->GenEigenvalueTable());
  ExpectColumns(eig.get(), Ref("eigen_table"), 1e-5, "eigenvalue table");
  Held<Matrix> lev(cal->GenLeverage());
  ExpectTable(lev.get(), Ref("leverage"), 1e-5, "leverage");
}

TEST_F(CalibrationReferenceTest, StudentizedResidualsDiagnosticsAndCutoffs) {
  auto cal = Make(false);
  EXPECT_EQ(cal->GetStudentizedLimit(), 40u);  // 41 variables less the centring
  // The limit names the column that is set to zero, as the check with limit 3 below shows. At 40
  // it lies beyond the five factors, so no column is blanked here.
  Held<Matrix> stud(cal->GenStudentizedResiduals(cal->GetStudentizedLimit()));
  ExpectColumns(stud.get(), Ref("studentized"), 2e-4, "studentized residuals");
  // The column of the limit itself is zero, the others are unchanged.
  Held<Matrix> cut(cal->GenStudentizedResiduals(3));
  ASSERT_TRUE(cut);
  for (ULONG i = 1; i <= kCal; ++i) {
    EXPECT_EQ(cut->Get(3, i), 0.0f);
    EXPECT_EQ(cut->Get(2, i), stud->Get(2, i));
  }
  Held<Matrix> diag(cal->GenOutlierDiagnostics());
  ExpectColumns(diag.get(), Ref("outlier_diagnostics_k3"), 5e-4, "outlier diagnostics");
  Held<Matrix> cutoffs(cal->GenOutlierCutoffs());
  // The F and t quantiles are searched to about four significant digits.
  ExpectColumns(cutoffs.get(), Ref("outlier_cutoffs_k3"), 1e-3, "outlier cut-offs");
  Held<Matrix> dist(cal->GenCalibrationDistances());
  ASSERT_TRUE(dist);
  // Compared exactly, since the distances must be the very numbers shown in the first column of
  // the diagnostics.
  for (ULONG i = 1; i <= kCal; ++i) EXPECT_EQ(dist->Get(1, i), diag->Get(1, i));
}

TEST_F(CalibrationReferenceTest, XTablesScoresAndLoadings) {
  auto cal = Make(false);
  Held<Matrix> corr(cal->GenCorrelationSpectrum());
  ExpectTable(corr.get(), Ref("correlation_spectrum"), 1e-4, "correlation spectrum");
  Held<Matrix> rec(cal->GenUnscaledXReconstructed());
  ExpectTable(rec.get(), Ref("x_reconstructed_k3"), 1e-5, "X reconstructed");
  Held<Matrix> res(cal->GenUnscaledXResiduals());
  // The bound is wider than for the reconstruction because residuals are differences of nearly
  // equal numbers, where rounding weighs more against the small result.
  ExpectTable(res.get(), Ref("x_residuals_k3"), 1e-3, "X residuals");
  Held<Matrix> essx(cal->GenXResidualSS());
  ExpectColumns(essx.get(), Ref("essx"), 1e-4, "X residual SS");
  Held<Matrix> scores(cal->GenScoresTable());
  ExpectTable(scores.get(), Ref("scores"), 1e-5, "scores");
  Held<Matrix> tn(cal->GenScoresNipals());
  ExpectTable(tn.get(), Ref("scores_nipals"), 1e-5, "NIPALS scores");
  Held<Matrix> pn(cal->GenLoadingsNipals());
  ExpectColumns(pn.get(), Ref("loadings_nipals"), 1e-4, "NIPALS loadings");
  // Scores contribution: X with column j times V(f, j).
  Held<Matrix> contrib(cal->GenScoresContribution(2, false));
  ASSERT_TRUE(contrib);
  // For factor 2, variable 5 and sample 7 this is X(5, 7) * V(2, 5): V has the factor as its
  // column and the variable as its row. Added up over the variables, a sample's contributions give
  // its projection on the factor.
  EXPECT_FLOAT_EQ(contrib->Get(5, 7), X_->Get(5, 7) * cal->GetV()->Get(2, 5));
  // Only five factors exist, so factor 6 gives null rather than a table.
  EXPECT_EQ(cal->GenScoresContribution(6, false), nullptr);
}

TEST_F(CalibrationReferenceTest, FactorSelectTable) {
  auto cal = Make(false);
  Held<Matrix> fs(cal->GetFactorSelect());
  ExpectColumns(fs.get(), Ref("factor_select"), 1e-4, "factor select");
  // Cached: a second call gives an equal copy.
  Held<Matrix> again(cal->GetFactorSelect());
  ASSERT_TRUE(again);
  // The two calls must return different objects, so that releasing or changing one copy leaves the
  // other alone.
  EXPECT_NE(again.get(), fs.get());
  EXPECT_EQ(again->Get(7, 3), fs->Get(7, 3));
}

TEST_F(CalibrationReferenceTest, PredictionTables) {
  // Both ways of projecting must reproduce the same reference tables. Each pass makes a new
  // calibration, because the body drops the calibration scores partway through.
  for (bool projected : {true, false}) {
    SCOPED_TRACE(projected ? "projected on V" : "AlgBase projected scores");
    auto cal = Make(false);
    PrepareTarget(cal.get(), projected);
    Held<Matrix> pred(cal->GenPredictedY());
    ExpectTable(pred.get(), Ref("predicted_k3"), 1e-6, "predicted y");
    Held<Matrix> ps(cal->GenProjectedScores());
    ExpectColumns(ps.get(), Ref("target_scores"), 1e-4, "projected scores");
    Held<Matrix> table(cal->GenPredictionTable());
    ExpectColumns(table.get(), Ref("prediction_table_k3"), 1e-4, "prediction table");
    Held<Matrix> err(cal->GenPredictionErrorAnalysis());
    ExpectColumns(err.get(), Ref("error_analysis_k3"), 1e-3, "error analysis");
    const Block& ea = Ref("error_analysis_k3");
    // ExpectColumns measures a column against its largest entry, so with a largest entry of 1 a
    // row of 0.001 could be wrong by its full size and still pass. Here each row is held to its
    // own size, with 1e-6 added for rows near zero.
    for (ULONG r = 1; r <= 8; ++r)
      EXPECT_NEAR(err->Get(1, r), ea.at(1, r), 2e-3 * std::fabs(ea.at(1, r)) + 1e-6) << "row " << r;
    Held<Matrix> diag(cal->GenPredictionDiagnostics());
    ExpectColumns(diag.get(), Ref("prediction_diagnostics_k3"), 5e-4, "prediction diagnostics");
    Held<Matrix> cut(cal->GenPredictionCutoffs());
    ExpectColumns(cut.get(), Ref("prediction_cutoffs_k3"), 1e-3, "prediction cut-offs");
    Held<Matrix> rec(cal->GenTargetXReconstructed());
    ExpectTable(rec.get(), Ref("target_reconstructed_k3"), 1e-5, "target X reconstructed");
    Held<Matrix> res(cal->GenTargetXResiduals());
    ExpectTable(res.get(), Ref("target_residuals_k3"), 1e-3, "target X residuals");
    Held<Matrix> stats(cal->GenScoreStatistics());
    ExpectTable(stats.get(), Ref("score_statistics_k3"), 1e-4, "score statistics");  // the means are 0
    // Without calibration scores held, those of U S.
    cal->SetCalibrationScores(nullptr);
    Held<Matrix> own(cal->GenScoreStatistics());
    ExpectTable(own.get(), Ref("score_statistics_k3"), 1e-4, "score statistics of U S");
    Held<Matrix> rt(cal->GenPredictionResidualTable());
    ASSERT_TRUE(rt);
    // The residual table must carry over the first three columns of the prediction table
    // unchanged, hence the exact comparison.
    for (ULONG i = 1; i <= rt->GetRows(); ++i) {
      EXPECT_EQ(rt->Get(1, i), table->Get(1, i));
      EXPECT_EQ(rt->Get(2, i), table->Get(2, i));
      EXPECT_EQ(rt->Get(3, i), table->Get(3, i));
    }
  }
}

TEST_F(CalibrationReferenceTest, ValidatedTablesAndFactorChoice) {
  auto cal = Make(true);
  // Six columns; the validation ones stay 0 until the validated values come.
  ASSERT_EQ(cal->GetStatistics()->GetCols(), 6u);
  // With validation asked for, column 1 belongs to the validated values; without it, the same
  // column holds SEC. Code reading the statistics by column number must know which case it has.
  EXPECT_EQ(cal->GetStatistics()->Get(1, 2), 0.0f);
  Held<Matrix> vp(MatrixOf(Ref("val_predicted"))), vr(MatrixOf(Ref("val_rss"))), vd(MatrixOf(Ref("val_distances")));
  // The order matters: the validated results are set first, then the statistics are computed from
  // them, and only then can the F test choose a number of factors.
  cal->SetValidatedResults(vp.get(), vr.get(), vd.get());
  ASSERT_TRUE(cal->ComputeValidationStatistics());
  ExpectColumns(cal->GetStatistics(), Ref("val_stats"), 1e-4, "validated statistics");
  EXPECT_EQ(cal->ChooseFactorsByFTest(), static_cast<ULONG>(Ref("val_best").at(1, 1)));
  // The choice is stored as the best number as well as returned.
  EXPECT_EQ(cal->GetBestFactors(), static_cast<ULONG>(Ref("val_best").at(1, 1)));

  // The F test has just changed the best number, and the tables that follow are compared with the
  // three-factor references.
  cal->SetBestFactors(3);
  Held<Matrix> yfit(cal->GenYFitTable());
  ExpectColumns(yfit.get(), Ref("val_yfit_k3"), 1e-4, "YFit with validation");
  EXPECT_EQ(cal->GetStudentizedLimit(), 38u);  // min(41, 40 - 1) less the centring
  Held<Matrix> stud(cal->GenStudentizedResiduals(cal->GetStudentizedLimit()));
  ExpectColumns(stud.get(), Ref("val_studentized"), 2e-4, "validated studentized residuals");
  Held<Matrix> diag(cal->GenOutlierDiagnostics());
  ExpectColumns(diag.get(), Ref("val_outlier_diagnostics_k3"), 5e-4, "validated outlier diagnostics");
  Held<Matrix> fs(cal->GetFactorSelect());
  ExpectColumns(fs.get(), Ref("val_factor_select"), 1e-4, "factor select with validation");
}

TEST_F(CalibrationReferenceTest, YFitWithoutValidationHasThreeColumns) {
  auto cal = Make(false);
  Held<Matrix> yfit(cal->GenYFitTable());
  ASSERT_TRUE(yfit);
  ASSERT_EQ(yfit->GetCols(), 3u);
  const Block& ref = Ref("val_yfit_k3");  // columns 1, 4 and 5 are the calibration ones
  for (ULONG i = 1; i <= kCal; ++i) {
    // These bounds are absolute, in the units of the table, and are not scaled by the largest
    // element as in ExpectColumns.
    EXPECT_NEAR(yfit->Get(1, i), ref.at(1, i), 1e-4);
    EXPECT_NEAR(yfit->Get(2, i), ref.at(4, i), 1e-3);
    EXPECT_NEAR(yfit->Get(3, i), ref.at(5, i), 1e-3);
  }
}

// ---- Edge cases -------------------------------------------------------------

TEST(CalibrationFTest, ChoiceRule) {
  // The cases pin down the rule: k* is where PRESS is smallest, and the choice is the first k with
  // PRESS(k) / PRESS(k*) below F. In the first case 10 / 5 = 2 is too large and 6 / 5 = 1.2 is
  // below 1.5, so two factors are enough. With all values zero the choice is 1.
  struct Case {
    std::vector<float> press;
    float F;
    ULONG expected;
  } cases[] = {
      {{10, 6, 5.5f, 5, 5.2f}, 1.5f, 2},  // k* = 4, ratios 2, 1.2, 1.1, 1
      {{3, 2}, 1.5f, 2},                  // a ratio equal to F does not qualify
      {{4, 1, 2}, 1.5f, 2},
      {{1, 2, 3}, 1.5f, 1},
      {{3, 1, 0, 0.5f}, 1.5f, 3},  // PRESS(k*) = 0: k*, never k* + 1
      {{0, 0, 0}, 1.5f, 1},
  };
  for (const Case& c : cases) {
    Held<Vector> press(new Vector(static_cast<ULONG>(c.press.size())));
    press->Copy(c.press.data(), 1, static_cast<ULONG>(c.press.size()));
    EXPECT_EQ(Calibration::FTestChoice(press.get(), c.F), c.expected) << c.press.size() << " " << c.press[0];
  }
  // No PRESS values, whether null or empty, give one factor, so a caller does not get 0 from them.
  EXPECT_EQ(Calibration::FTestChoice(nullptr, 1.5f), 1u);
  Held<Vector> empty(new Vector());
  EXPECT_EQ(Calibration::FTestChoice(empty.get(), 1.5f), 1u);
}

TEST(CalibrationFTest, CriticalValueFromTheDegreesOfFreedom) {
  // df = min(40, 41) - CompsReduce(MCENTER, 40, 41) = 39; F(0.75; 39, 39).
  const float F = FTabl(39, 39, 0.75f);
  EXPECT_NEAR(F, Ref("ftest_critical").at(1, 1), 1e-3);
  // PRESS ratios just either side of the critical value.
  Held<Vector> press(new Vector(3));
  const float p[] = {F * 1.01f, F * 0.99f, 1.0f};
  press->Copy(p, 1, 3);
  // The smallest PRESS is 1, so each value is its own ratio. The first lies 1 percent above the
  // critical value and is refused, the second 1 percent below and is taken. F(0.75; 39, 39)
  // exceeds 1 by enough for the third entry to stay the smallest.
  EXPECT_EQ(Calibration::FTestChoice(press.get(), 40, 41, MCENTER), 2u);
  // df of 0 is taken as 1 (one sample): F(0.75; 1, 1).
  const float p1[] = {FTabl(1, 1, 0.75f) * 0.99f, 1.0f};
  press->Resize(2);
  press->Copy(p1, 1, 2);
  // min(1, 5) less 1 for the centring is 0, raised to 1. F(0.75; 1, 1) is about 5.83, so a ratio
  // of about 5.77 passes and one factor is chosen; a critical value near 1, as with 39 degrees of
  // freedom, would have given 2.
  EXPECT_EQ(Calibration::FTestChoice(press.get(), 1, 5, MCENTER), 1u);
}

class CalibrationEdgeTest : public ErrorScopeTest {};

// A small calibration: n samples, one factor U = e_1, so sample 1 has a
// leverage of exactly 1.
std::unique_ptr<FixedCalibration> UnitLeverage(const std::vector<float>& y, const std::vector<float>& validated) {
  const ULONG n = static_cast<ULONG>(y.size());
  auto cal = std::make_unique<FixedCalibration>();
  Held<Matrix> X(new Matrix(2, n)), Y(new Matrix(1, n)), U(new Matrix(1, n)), V(new Matrix(1, 2)), S(new Matrix(1, 1));
  for (ULONG i = 1; i <= n; ++i) {
    X->Set(1, i, static_cast<float>(i));
    // For four samples this column is 1, 4, 4, 1. V has no weight on it, so it does not affect the
    // scores.
    X->Set(2, i, static_cast<float>(i * i % 5));
    Y->Set(1, i, y[i - 1]);
  }
  // Only the entries that are not zero are set. The leverages are therefore 1, 0, 0, 0. With V =
  // (1, 0) and S = 2, a prediction is the target's first column times y(1) / 2.
  U->Set(1, 1, 1.0f);
  V->Set(1, 1, 1.0f);
  S->Set(1, 1, 2.0f);
  cal->SetX(X.get());
  cal->SetY(Y.get());
  cal->SetCalibrationOptions(NOSCALE, 1, validated.empty() ? NOVAL : CROSS, 1, 1.0f, 0.95f, 0.0f, 1.0f);
  cal->SetU(U.get());
  cal->SetV(V.get());
  cal->SetS(S.get());
  EXPECT_TRUE(cal->Run());
  cal->SetBestFactors(1);
  // The validated values are handed over after Run and without residual sums or distances, which
  // the studentized residuals do not need.
  if (!validated.empty()) {
    Held<Matrix> vp(new Matrix(1, n));
    for (ULONG i = 1; i <= n; ++i) vp->Set(1, i, validated[i - 1]);
    cal->SetValidatedResults(vp.get(), nullptr, nullptr);
  }
  return cal;
}

TEST_F(CalibrationEdgeTest, LeverageOfOneDividesByTheFloor) {
  const std::vector<float> y = {1.0f, 0.5f, -0.25f, -1.25f};
  const std::vector<float> v = {0.8f, 0.25f, 0.0f, -1.0f};
  auto cal = UnitLeverage(y, v);
  Held<Matrix> lev(cal->GenLeverage());
  ASSERT_TRUE(lev);
  EXPECT_EQ(lev->Get(1, 1), 1.0f);
  // Columns count from 1, so a limit of 0 blanks none of them.
  Held<Matrix> stud(cal->GenStudentizedResiduals(0));
  ASSERT_TRUE(stud);
  double ss = 0.0;
  for (ULONG i = 0; i < 4; ++i) ss += static_cast<double>(y[i] - v[i]) * (y[i] - v[i]);
  // Four samples less one factor leave 3 degrees of freedom; NOSCALE takes none for centring. The
  // differences 0.2, 0.25, -0.25 and -0.25 give ss = 0.2275 and s of about 0.275.
  const double s = std::sqrt(ss / 3.0);
  // A leverage of 1 would make the divisor 0, and this floor takes its place. The residual of 0.2
  // then comes out at about 3.3 million, large but finite.
  const float r1 = (y[0] - v[0]) / 2.1920928e-07f;
  EXPECT_FLOAT_EQ(stud->Get(1, 1), static_cast<float>(r1 / s));
  EXPECT_TRUE(std::isfinite(stud->Get(1, 1)));
  // The other samples have leverage 0: divisor 1.
  EXPECT_FLOAT_EQ(stud->Get(1, 2), static_cast<float>((y[1] - v[1]) / s));
}

TEST_F(CalibrationEdgeTest, ZeroResidualDegreesOfFreedomUseOne) {
  // n = 4, MCENTER, k = 3: 4 - 1 - 3 = 0 degrees of freedom, taken as 1.
  auto cal = std::make_unique<FixedCalibration>();
  // The cut-offs need only the counts, here 4 samples and 3 factors, so neither U nor S is set and
  // Run is not called.
  Held<Matrix> X(new Matrix(5, 4)), V(new Matrix(3, 5));
  cal->SetX(X.get());
  cal->SetV(V.get());
  cal->SetCalibrationOptions(MCENTER, 3, NOVAL, 0, 1.0f, 0.95f, 0.0f, 1.0f);
  cal->SetBestFactors(3);
  Held<Matrix> cut(cal->GenOutlierCutoffs());
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->GetCols(), 1u);
  ASSERT_EQ(cut->GetRows(), 5u);
  // The T2 cut-off takes the sample and factor counts directly, so the degrees of freedom raised
  // to 1 show up in the t and F rows and not here.
  EXPECT_FLOAT_EQ(cut->Get(1, 1), ComputeT2Cutoff(0.95f, 4, 3));
  EXPECT_FLOAT_EQ(cut->Get(1, 2), Ttabl(1, 0.95f));
  EXPECT_FLOAT_EQ(cut->Get(1, 3), FTabl(1, 1, 0.95f));
  EXPECT_FLOAT_EQ(cut->Get(1, 4), 0.95f);
  EXPECT_FLOAT_EQ(cut->Get(1, 5), 1.0f);  // 2k / n = 1.5, capped
  // The prediction cut-offs do the same with the calibration scores' rows.
  Held<Matrix> scores(new Matrix(3, 4));
  cal->SetCalibrationScores(scores.get());
  cal->SetPredictionProbability(0.9f);
  Held<Matrix> pc(cal->GenPredictionCutoffs());
  ASSERT_TRUE(pc);
  EXPECT_FLOAT_EQ(pc->Get(1, 1), ComputeT2Cutoff(0.9f, 4, 3));
  EXPECT_FLOAT_EQ(pc->Get(1, 2), FTabl(1, 1, 0.9f));
  EXPECT_FLOAT_EQ(pc->Get(1, 3), 0.9f);
  EXPECT_FLOAT_EQ(pc->Get(1, 4), 1.0f);
  // Without calibration scores only the probability is given.
  cal->SetCalibrationScores(nullptr);
  Held<Matrix> bare(cal->GenPredictionCutoffs());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Get(1, 1), 0.0f);
  EXPECT_EQ(bare->Get(1, 3), 0.9f);
  EXPECT_EQ(bare->Get(1, 4), 0.0f);
}

TEST_F(CalibrationEdgeTest, ReferenceYChecks) {
  auto cal = UnitLeverage({1.0f, 0.5f, -0.25f, -1.25f}, {});
  Held<Matrix> target(new Matrix(2, 3));
  target->Set(1, 1, 1.0f);
  target->Set(2, 2, 2.0f);
  // A target may come without offset and scale vectors; its values are then used as they are.
  ASSERT_TRUE(cal->SetTarget(target.get(), nullptr, nullptr));
  ASSERT_TRUE(cal->SetAlgBaseSlots(0));
  // The target X is handed out only with a positive prediction count.
  EXPECT_EQ(cal->GenTargetXTable(), nullptr);
  cal->SetPredictionOptions(NOSCALE, 1, 0.0f, 1.0f, 2);
  Held<Matrix> tx(cal->GenTargetXTable());
  ASSERT_TRUE(tx);
  // All three target rows come back, so the count switches the table on but does not set its
  // length.
  EXPECT_EQ(tx->GetRows(), 3u);
  EXPECT_EQ(tx->Get(2, 2), 2.0f);
  // Without declaring: false and nothing pending.
  EXPECT_FALSE(cal->IsYRefOK(false));
  EXPECT_FALSE(testsupport::HasAnyError());
  // Without a reference the prediction table has three columns.
  Held<Matrix> table(cal->GenPredictionTable());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->GetCols(), 3u);
  EXPECT_FALSE(testsupport::HasAnyError());

  EXPECT_FALSE(cal->IsYRefOK(true));
  // The helper's own assertions would leave just the helper, so the wrapper is needed to stop the
  // test when they fail.
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_MISSING_OBJECT, 2, "Calibration :: IsYRefOK"));
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).param, "The reference Ys");
  // Cleared after each expected error, so that the next check sees only what its own call
  // reported.
  testsupport::ClearErrors();
  // The error analysis cannot do without a reference: it gives null and leaves the error pending,
  // whereas the prediction table above simply drops to three columns.
  EXPECT_EQ(cal->GenPredictionErrorAnalysis(), nullptr);
  EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_MISSING_OBJECT);
  testsupport::ClearErrors();

  Held<Vector> ref(new Vector(2));
  // A vector of the wrong length is accepted here. The mismatch with the three target rows is
  // found later, by IsYRefOK.
  ASSERT_TRUE(cal->SetReferenceY(ref.get()));
  EXPECT_FALSE(cal->IsYRefOK(true));
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_REFERENCE_LENGTH, 2, "Calibration :: IsYRefOK"));
  const testsupport::ErrorSeen seen = testsupport::FindError(ALGERR_REFERENCE_LENGTH);
  EXPECT_EQ(seen.types, "i");
  ASSERT_EQ(seen.words.size(), 1u);
  // The number sent with the message is the length required, 3 target rows, and not the 2 that
  // were given.
  EXPECT_EQ(seen.words[0], 3u);
  testsupport::ClearErrors();
  EXPECT_EQ(cal->GenPredictionResidualTable(), nullptr);
  testsupport::ClearErrors();

  Held<Vector> good(new Vector(3));
  ASSERT_TRUE(cal->SetReferenceY(good.get()));
  EXPECT_TRUE(cal->IsYRefOK(true));
  Held<Matrix> five(cal->GenPredictionTable());
  ASSERT_TRUE(five);
  EXPECT_EQ(five->GetCols(), 5u);
  // The reference is a copy.
  good->Set(1, 42.0f);
  EXPECT_EQ(cal->GetReferenceY()->Get(1), 0.0f);
}

TEST_F(CalibrationEdgeTest, ErrorAnalysisOfAConstantOffsetHasZeroSEP) {
  auto cal = UnitLeverage({1.0f, 0.5f, -0.25f, -1.25f}, {});
  Held<Matrix> target(new Matrix(2, 5));
  // The first column is 0.4, 0.7, 1.0, 1.3, 1.6, and each prediction is half of it, 0.2 to 0.8.
  // The slots are not set here because GenPredictedY works without them.
  for (ULONG i = 1; i <= 5; ++i) target->Set(1, i, 0.3f * static_cast<float>(i) + 0.1f);
  ASSERT_TRUE(cal->SetTarget(target.get(), nullptr, nullptr));
  Held<Matrix> pred(cal->GenPredictedY());
  ASSERT_TRUE(pred);
  // Every reference 0.1 above its prediction: RMSEP = bias, SEP 0 (never NaN).
  Held<Vector> ref(new Vector(5));
  for (ULONG i = 1; i <= 5; ++i) ref->Set(i, pred->Get(1, i) + 0.1f);
  ASSERT_TRUE(cal->SetReferenceY(ref.get()));
  Held<Matrix> ea(cal->GenPredictionErrorAnalysis());
  ASSERT_TRUE(ea);
  ASSERT_EQ(ea->GetRows(), 8u);
  EXPECT_NEAR(ea->Get(1, 1), 0.1f, 1e-6);
  EXPECT_TRUE(std::isfinite(ea->Get(1, 2)));
  // The bound is wider than for the rows beside it because a square root magnifies rounding: an
  // error of 1e-8 in the squared value becomes 1e-4 in the root.
  EXPECT_NEAR(ea->Get(1, 2), 0.0f, 1e-3);
  EXPECT_NEAR(ea->Get(1, 3), 0.1f, 1e-6);
  EXPECT_EQ(ea->Get(1, 6), 1.0f);
}

TEST_F(CalibrationEdgeTest, OneFactorSelectTableHasNoNormColumn) {
  auto cal = UnitLeverage({1.0f, 0.5f, -0.25f, -1.25f}, {});
  // UnitLeverage sets no eigenvalues, and the first columns of the table are formed from them, so
  // they are supplied here.
  Held<Matrix> eig(new Matrix(1, 1));
  eig->Set(1, 1, 4.0f);
  cal->SetEigenvalues(eig.get());
  Held<Matrix> fs(cal->GetFactorSelect());
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->GetCols(), 7u);  // 3 eigenvalue columns, 3 statistics, the criterion
  EXPECT_EQ(fs->GetRows(), 1u);
  EXPECT_EQ(fs->Get(7, 1), 0.0f);
  EXPECT_EQ(fs->Get(1, 1), 4.0f);
  EXPECT_FALSE(testsupport::HasAnyError());
}

TEST_F(CalibrationEdgeTest, MissingFactorsGiveNull) {
  // Nothing is set on this object. The table methods must answer with null and Run with false, and
  // none may leave an error pending, so callers can ask for a table before the factors exist.
  FixedCalibration cal;
  EXPECT_EQ(cal.GenRegressionVector(1), nullptr);
  EXPECT_EQ(cal.GenFittedY(), nullptr);
  EXPECT_EQ(cal.GenYFitTable(), nullptr);
  EXPECT_EQ(cal.GenEigenvalueTable(), nullptr);
  EXPECT_EQ(cal.GenLeverage(), nullptr);
  EXPECT_EQ(cal.GenOutlierDiagnostics(), nullptr);
  EXPECT_EQ(cal.GenOutlierCutoffs(), nullptr);
  EXPECT_EQ(cal.GenPredictedY(), nullptr);
  EXPECT_EQ(cal.GenPredictionTable(), nullptr);
  EXPECT_EQ(cal.GenPredictionDiagnostics(), nullptr);
  EXPECT_EQ(cal.GetFactorSelect(), nullptr);
  EXPECT_EQ(cal.GenScoreStatistics(), nullptr);
  EXPECT_FALSE(cal.Run());
  EXPECT_FALSE(testsupport::HasAnyError());
  // A singular S: no regression vector, no message.
  Held<Matrix> V(new Matrix(2, 3)), S(new Matrix(2, 2)), UY(new Matrix(1, 2));
  // S is then diag(1, 0). Its 2 by 2 form has no inverse, but the leading 1 by 1 block does, so
  // the vector for one factor can still be formed while the one for two factors gives null.
  S->Set(1, 1, 1.0f);
  cal.SetV(V.get());
  cal.SetS(S.get());
  // UY is set directly because there is no U or y from which Run could form it.
  cal.SetUY(UY.get());
  EXPECT_EQ(cal.GenRegressionVector(2), nullptr);
  Held<Matrix> b1(cal.GenRegressionVector(1));
  EXPECT_TRUE(b1);
  EXPECT_FALSE(testsupport::HasAnyError());
}

}  // namespace
