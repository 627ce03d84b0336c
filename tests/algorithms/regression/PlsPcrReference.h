// The R pls reference of the PLS and PCR tests (fixtures/make_pls_reference.R
// -> fixtures/pls_pcr_reference.txt) with the gasoline data it was made
// from, and the helpers both tests use to run a calibration set on them and
// check what both algorithms' runs share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/algorithms/ComArrayTestSupport.h"
#include "algorithms/regression/factor/CALSET.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/factor/ValMap.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace plsref {

using algtest::MaxAbs;

// Hands a calibration X and y with `factors` factors, no scaling and no
// validation; false when it refuses y.
inline bool Prepare(Calibration& c, Matrix* X, Matrix* y, LONG factors) {
  c.SetX(X);
  if (!c.SetY(y)) return false;
  c.SetCalibrationOptions(NOSCALE, factors, 0, 0, 1.0f, 0.95f, 0.0f, 1.0f);
  return true;
}

// The validation set-ups of the fixture, in its order.
inline const char* const kSetupNames[] = {"CROSS1", "CROSS6", "STEP7", "CLASSVAR"};

struct Setup {
  std::string name;
  ULONG method = 0, leaveOut = 0;
  std::vector<std::vector<ULONG>> segments;  // 1-based samples of each segment
};

struct Reference {
  std::string problem;  // empty when everything was read
  ULONG n = 0, m = 0, A = 0;
  std::vector<double> classes;
  std::vector<Setup> setups;
  // coef[alg][a - 1]: regression vector with a factors (alg "PLS", "PCR").
  std::map<std::string, std::vector<std::vector<double>>> coef;
  // cvpred[alg + " " + setup][a - 1]: validated predictions with a factors.
  std::map<std::string, std::vector<std::vector<double>>> cvpred;
  std::vector<float> x;  // n x m, column-major
  std::vector<float> y;  // octane
};

using algtest::ReadNumbers;

inline Reference Load() {
  Reference r;
  // Each line: its key, then a stream at the rest.
  const auto read = [&](const std::string& key, std::istream& s) {
    if (key == "dims") {
      s >> r.n >> r.m >> r.A;
    } else if (key == "classes") {
      r.classes = ReadNumbers(s);
    } else if (key == "setup") {
      Setup st;
      ULONG count = 0;
      s >> st.name >> st.method >> st.leaveOut >> count;
      r.setups.push_back(st);
    } else if (key == "segment") {
      ULONG k = 0;
      s >> k;
      std::vector<ULONG> samples;
      for (double v : ReadNumbers(s)) samples.push_back(static_cast<ULONG>(v));
      r.setups.back().segments.push_back(samples);
    } else if (key == "coef") {
      std::string alg;
      ULONG a = 0;
      s >> alg >> a;
      auto& v = r.coef[alg];
      v.resize(std::max<size_t>(v.size(), a));
      v[a - 1] = ReadNumbers(s);
    } else if (key == "cvpred") {
      std::string alg, setup;
      ULONG a = 0;
      s >> alg >> setup >> a;
      auto& v = r.cvpred[alg + " " + setup];
      v.resize(std::max<size_t>(v.size(), a));
      v[a - 1] = ReadNumbers(s);
    }
  };
  r.problem = algtest::ReadFixtureLines(ALG_FIXTURES, "pls_pcr_reference.txt", read);
  if (!r.problem.empty()) return r;
  // The spectra: a header line, then octane and the m values of each sample.
  const algtest::GasolineTable& gasoline = algtest::LoadGasolineTable();
  if (gasoline.names.empty()) {
    r.problem = "cannot read core/gasoline.csv";
    return r;
  }
  const std::vector<std::vector<float>>& rows = gasoline.rows;
  if (rows.size() != r.n) {
    r.problem = "unexpected sample count in gasoline.csv";
    return r;
  }
  r.x.assign(static_cast<size_t>(r.n) * r.m, 0.0f);
  for (ULONG i = 0; i < r.n; ++i) {
    if (rows[i].size() != r.m + 1) {
      r.problem = "unexpected variable count in gasoline.csv";
      return r;
    }
    r.y.push_back(rows[i][0]);
    for (ULONG j = 0; j < r.m; ++j) r.x[i + static_cast<size_t>(j) * r.n] = rows[i][j + 1];
  }
  if (r.setups.size() != 4 || r.coef["PLS"].size() != r.A || r.coef["PCR"].size() != r.A)
    r.problem = "incomplete reference";
  return r;
}

inline const Reference& Get() {
  static const Reference r = Load();
  return r;
}

// New matrices of the data.
inline Matrix* MakeX(const Reference& r) {
  Matrix* X = new Matrix(r.m, r.n);
  for (ULONG j = 1; j <= r.m; ++j) std::copy_n(r.x.data() + static_cast<size_t>(j - 1) * r.n, r.n, X->ColPtr(j));
  return X;
}
inline Matrix* MakeY(const Reference& r) {
  Matrix* Y = new Matrix(1, r.n);
  std::copy(r.y.begin(), r.y.end(), Y->ColPtr(1));
  return Y;
}
inline Matrix* MakeClasses(const Reference& r) {
  Matrix* C = new Matrix(1, r.n);
  for (ULONG i = 0; i < r.n; ++i) C->ColPtr(1)[i] = static_cast<float>(r.classes[i]);
  return C;
}

// Fills a calibration set with the gasoline data (mean-centred, A factors)
// and the validation of the set-up (null: none).
inline void FillSet(CALSET& set, const Reference& r, const Setup* setup) {
  numerics::Held<Matrix> X(MakeX(r)), Y(MakeY(r));
  set.SetOptions(MCENTER, static_cast<LONG>(r.A), setup ? setup->method : 0, setup ? static_cast<LONG>(setup->leaveOut) : 0,
                 0.95f);
  set.SetX(X.get());
  set.SetY(Y.get());
  if (setup && setup->method == 3) {
    numerics::Held<Matrix> C(MakeClasses(r));
    set.SetClassVector(C.get());
  }
}


// The regression vector with a = 1..A factors equals R's coef to 1e-4 of
// its largest element.
inline void ExpectCoefficients(Calibration* child, const std::vector<std::vector<double>>& coef) {
  ASSERT_NE(child, nullptr);
  for (size_t a = 1; a <= coef.size(); ++a) {
    numerics::Held<Matrix> b(child->GenRegressionVector(static_cast<ULONG>(a)));
    ASSERT_TRUE(b) << "factors " << a;
    const std::vector<double>& want = coef[a - 1];
    // b is 1 x variables.
    ASSERT_EQ(b->GetRows(), want.size());
    const double tol = 1e-4 * MaxAbs(want);
    double worst = 0.0;
    for (size_t j = 0; j < want.size(); ++j)
      worst = std::max(worst, std::fabs(b->Get(1, static_cast<ULONG>(j + 1)) - want[j]));
    EXPECT_LE(worst, tol) << "regression vector with " << a << " factors";
  }
}

// The validated residuals y - prediction with a = 1..A factors equal R's to
// 1e-4 of the largest residual of the table.
inline void ExpectValidatedResiduals(Calibration* child, const Reference& r,
                                     const std::vector<std::vector<double>>& pred) {
  ASSERT_NE(child, nullptr);
  Matrix* got = child->GetValidatedPredictedY();
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->GetCols(), pred.size());
  ASSERT_EQ(got->GetRows(), r.n);
  double largest = 0.0;
  for (const auto& p : pred)
    for (ULONG i = 0; i < r.n; ++i) largest = std::max(largest, std::fabs(r.y[i] - p[i]));
  const double tol = 1e-4 * largest;
  for (size_t a = 1; a <= pred.size(); ++a) {
    double worst = 0.0;
    for (ULONG i = 0; i < r.n; ++i) {
      const double want = r.y[i] - pred[a - 1][i];
      const double have = r.y[i] - static_cast<double>(got->Get(static_cast<ULONG>(a), i + 1));
      worst = std::max(worst, std::fabs(have - want));
    }
    EXPECT_LE(worst, tol) << "validated residuals with " << a << " factors";
  }
}

// The segment map of a set-up gives exactly the segments written by R.
inline void ExpectSegments(const Reference& r, const Setup& setup) {
  numerics::Held<Matrix> C(MakeClasses(r));
  const ULONG L = setup.leaveOut;
  ValMap map(setup.method, r.n, L, L ? r.n % L : 0, setup.method == 3 ? C->GetCol(1) : nullptr);
  ASSERT_EQ(map.GetNumSegments(), setup.segments.size()) << setup.name;
  for (size_t k = 1; k <= setup.segments.size(); ++k) {
    std::vector<ULONG> got;
    for (ULONG i = 1; i <= r.n; ++i)
      if (map.GetSegment(i) == k) got.push_back(i);
    EXPECT_EQ(got, setup.segments[k - 1]) << setup.name << " segment " << k;
    EXPECT_EQ(map.GetSegmentSize(static_cast<ULONG>(k)), setup.segments[k - 1].size()) << setup.name;
  }
}

// Runs `set` (a PLSCALSET or PCRCALSET) on the gasoline data without
// validation and checks what the runs of every algorithm (alg "PLS" or
// "PCR") share against R: the regression vectors and a best count within
// 1..A.
template <class Set>
void ExpectCalibrationEqualsR(Set& set, const std::string& alg) {
  const Reference& r = Get();
  ASSERT_EQ(r.problem, "");
  FillSet(set, r, nullptr);
  ASSERT_TRUE(set.RunAll()) << testsupport::DescribeErrors();
  ExpectCoefficients(set.GetChild(1), r.coef.at(alg));
  EXPECT_GE(set.GetBestI(1), 1u);
  EXPECT_LE(set.GetBestI(1), r.A);
}

// Runs `set` (a PLSCALSET or PCRCALSET) on the gasoline data with the
// fixture's validation set-up k and checks what the runs of every
// algorithm (alg "PLS" or "PCR") share against R: the segments, the
// regression vectors, the validated residuals, the six columns of the
// statistics, a best count within 1..A and X left mean-centred.
template <class Set>
void ExpectValidationEqualsR(Set& set, const std::string& alg, int k) {
  const Reference& r = Get();
  ASSERT_EQ(r.problem, "");
  const Setup& setup = r.setups[k];
  ASSERT_EQ(setup.name, kSetupNames[k]);
  ASSERT_NO_FATAL_FAILURE(ExpectSegments(r, setup));
  FillSet(set, r, &setup);
  ASSERT_TRUE(set.RunAll()) << setup.name << ": " << testsupport::DescribeErrors();
  Calibration* child = set.GetChild(1);
  ExpectCoefficients(child, r.coef.at(alg));
  ExpectValidatedResiduals(child, r, r.cvpred.at(alg + " " + setup.name));
  ASSERT_NE(child->GetStatistics(), nullptr);
  ASSERT_EQ(child->GetStatistics()->GetCols(), 6u);
  EXPECT_GE(set.GetBestI(1), 1u);
  EXPECT_LE(set.GetBestI(1), r.A);
  // The set's X stays scaled (mean-centred) after the validation.
  Matrix* X = set.GetX();
  for (ULONG j = 1; j <= r.m; j += 50) EXPECT_NEAR(X->ColMean(j), 0.0f, 1e-5f) << "column " << j;
}

// Response j of a set with OSC (validated with MCENTER, 2 factors, method
// 1, 3 left out) validated alone on the set's unscaled corrected X gives the
// set's validated predictions: equal as floats for rel 0, otherwise within
// rel (1 + |want|). Val is the set's validation class (PLSVal, PCRVal); Yd
// the set's unscaled Y.
template <class Val, class Set>
void ExpectValidatedAsAlone(Set& set, Matrix* Yd, ULONG j, double rel) {
  const ULONG n = Yd->GetRows();
  numerics::Held<Matrix> Xj(set.GenUnscaledX(j));
  numerics::Held<Matrix> yj(new Matrix(1, n));
  ASSERT_TRUE(yj->CopyColumns(Yd, j, j, 1));
  Val alone(1, false);
  alone.SetUnscaledY(yj.get());
  ASSERT_TRUE(alone.SetXSet(1, Xj.get()));
  alone.SetValidationOptions(MCENTER, 2, 1, 3);
  ASSERT_TRUE(alone.RunPass(nullptr));
  Matrix* want = alone.GetValPredictedY(1);
  Matrix* got = set.GetChild(j)->GetValidatedPredictedY();
  ASSERT_NE(got, nullptr);
  for (ULONG a = 1; a <= 2; ++a)
    for (ULONG i = 1; i <= n; ++i) {
      if (rel == 0)
        EXPECT_FLOAT_EQ(got->Get(a, i), want->Get(a, i)) << j << " " << a << " " << i;
      else
        EXPECT_NEAR(got->Get(a, i), want->Get(a, i), rel * (1.0 + std::fabs(want->Get(a, i))))
            << j << " " << a << " " << i;
    }
}

}  // namespace plsref
