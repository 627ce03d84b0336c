// The steps that work in passes over whole columns of X (SNV, MSC with runs
// and with a mask, Savitzky-Golay smoothing and derivatives, multiplying,
// normalising, subtracting, dividing by each sample's norm, maximum, range
// or value at a variable or by a vector, subtracting a spectrum, and the
// masked polynomial baseline) give the same values to the last bit as one sample at a time
// through the core's vector functions (Vector::Mean and Variance,
// RegressLine, Vector::Div, Transform::ConvolveRow, Transform::PolyFit),
// written out here as the reference, both on the engine's private copy and
// from a lent X that stays as it was: on scattered
// data of many magnitudes, with excluded columns and with or without
// excluded rows, a missing value in an excluded cell, constant samples, a
// sample whose maximum and value at a variable are 0 (a divisor floored to
// 1e-24 among divisors that are floats), a sample whose MSC slope is too
// small to divide by, more rows than one block of the filter and included
// runs whose lengths are not multiples of eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "algorithms/framework/transform/Transform.h"
#include "core/DataBitmap.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;

constexpr ULONG kCols = 45;
constexpr ULONG kRows = 531;  // two blocks of the filter and part of a third
constexpr float kMiss = 1e38f;
const std::set<ULONG> kExcludedCols = {3, 17, 18, 30};
const std::set<ULONG> kExcludedRows = {2, 100, 256, 257, 530};
const std::set<ULONG> kMscMaskCols = {1, 2, 4, 5, 6, 9, 10, 11, 12, 20, 21, 22, 23, 24, 25, 26, 40, 41};
constexpr ULONG kConstantRow = 7;   // every value the same
constexpr ULONG kFlatRow = 8;       // a tiny multiple of the ideal spectrum
constexpr ULONG kMissingRow = 9;    // the missing value in an excluded column
constexpr ULONG kZeroPeakRow = 100; // at most 0, and 0 at variable 5: a divisor floored to 1e-24

std::vector<float> Ideal() {
  std::vector<float> v(kCols);
  for (ULONG c = 0; c < kCols; ++c) v[c] = 200.0f + 150.0f * std::sin(0.37f * c) + 3.0f * c;
  return v;
}

// Samples around a scaled and shifted ideal spectrum, with noise and the odd
// value of another magnitude.
Matrix* MakeX(bool withMissing) {
  std::mt19937 gen(20261213);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> power(-6, 6);
  const std::vector<float> ideal = Ideal();
  Matrix* x = new Matrix(kCols, kRows);
  for (ULONG r = 1; r <= kRows; ++r) {
    const float a = 5.0f * unit(gen), b = 1.0f + 0.5f * unit(gen);
    for (ULONG c = 1; c <= kCols; ++c) {
      float v = a + b * ideal[c - 1] + unit(gen) * std::pow(10.0f, static_cast<float>(power(gen)) / 3.0f);
      if (r == kConstantRow) v = 3.25f;
      if (r == kFlatRow) v = 1e-9f * ideal[c - 1];
      if (r == kZeroPeakRow) v = c == 5 ? 0.0f : -std::fabs(v);
      x->Set(c, r, v);
    }
  }
  if (withMissing) x->Set(17, kMissingRow, kMiss);
  return x;
}

DataBitmap* Bits(ULONG n, const std::set<ULONG>& set) {
  DataBitmap* b = new DataBitmap(n, false, 1);
  for (ULONG i : set) b->SetBit(i);
  return b;
}

// ---- The reference: one sample at a time ----

std::vector<float> Row(const Matrix& x, ULONG r) {
  std::vector<float> row(kCols);
  for (ULONG c = 1; c <= kCols; ++c) row[c - 1] = const_cast<Matrix&>(x).Get(c, r);
  return row;
}

void PutRow(Matrix& x, ULONG r, const std::vector<float>& row) {
  for (ULONG c = 1; c <= kCols; ++c) x.Set(c, r, row[c - 1]);
}

bool Included(ULONG c) { return !kExcludedCols.count(c); }

void WriteCell(std::vector<float>& row, ULONG c, float value) {
  if (!Included(c) && row[c - 1] == kMiss) return;
  row[c - 1] = value;
}

void ReferenceSNV(Matrix& x, const std::set<ULONG>& excludedRows) {
  std::vector<ULONG> cols;
  for (ULONG c = 1; c <= kCols; ++c)
    if (Included(c)) cols.push_back(c);
  Vector values(static_cast<ULONG>(cols.size()));
  for (ULONG r = 1; r <= kRows; ++r) {
    if (excludedRows.count(r)) continue;
    std::vector<float> row = Row(x, r);
    for (size_t q = 0; q < cols.size(); ++q) values.Data()[q] = row[cols[q] - 1];
    const float mean = values.Mean();
    const double variance = values.Variance();
    const double root = std::sqrt(variance);
    const double sd = (root >= -1e-24 && root <= 1e-24) ? 1e-24 : root;
    for (ULONG c = 1; c <= kCols; ++c) WriteCell(row, c, static_cast<float>((row[c - 1] - mean) / sd));
    PutRow(x, r, row);
  }
}

void ReferenceMSC(Matrix& x, bool masked, const std::set<ULONG>& excludedRows) {
  const std::vector<float> ideal = Ideal();
  std::vector<std::pair<std::vector<ULONG>, std::vector<ULONG>>> runs;  // fitted and written columns
  if (masked) {
    std::vector<ULONG> fit(kMscMaskCols.begin(), kMscMaskCols.end()), write;
    for (ULONG c = 1; c <= kCols; ++c)
      if (Included(c)) write.push_back(c);
    runs.emplace_back(fit, write);
  } else {
    std::vector<ULONG> run;
    for (ULONG c = 1; c <= kCols + 1; ++c) {
      if (c <= kCols && Included(c)) {
        run.push_back(c);
      } else if (!run.empty()) {
        runs.emplace_back(run, run);
        run.clear();
      }
    }
  }
  for (ULONG r = 1; r <= kRows; ++r) {
    if (excludedRows.count(r)) continue;
    std::vector<float> row = Row(x, r);
    for (const auto& [fit, write] : runs) {
      Vector xs(static_cast<ULONG>(fit.size())), ys(static_cast<ULONG>(fit.size()));
      for (size_t q = 0; q < fit.size(); ++q) {
        xs.Data()[q] = ideal[fit[q] - 1];
        ys.Data()[q] = row[fit[q] - 1];
      }
      float slope = 1.0f, intercept = 0.0f;
      if (!RegressLine(&xs, &ys, slope, intercept)) continue;
      Vector out(static_cast<ULONG>(write.size()));
      for (size_t q = 0; q < write.size(); ++q) out.Data()[q] = row[write[q] - 1] - intercept;
      if (!out.Div(slope, Transform::kDivTolerance)) break;
      for (size_t q = 0; q < write.size(); ++q) row[write[q] - 1] = out.Data()[q];
    }
    PutRow(x, r, row);
  }
}

void ReferenceSavGol(Matrix& x, int window, int derivative, const std::set<ULONG>& excludedRows) {
  const std::vector<double> w = Transform::SavGolWeights(window, derivative);
  std::vector<float> out(kCols);
  for (ULONG r = 1; r <= kRows; ++r) {
    if (excludedRows.count(r)) continue;
    const std::vector<float> row = Row(x, r);
    Transform::ConvolveRow(w, window, row.data(), out.data(), kCols);
    PutRow(x, r, out);
  }
}

// Multiply by the ideal spectrum, normalise to length 2.5, subtract the
// value at variable 5: one sample at a time.
void ReferenceRowwise(Matrix& x, LONG code, const std::set<ULONG>& excludedRows) {
  const std::vector<float> ideal = Ideal();
  for (ULONG r = 1; r <= kRows; ++r) {
    if (excludedRows.count(r)) continue;
    std::vector<float> row = Row(x, r);
    if (code == tmMultiplyBy) {
      for (ULONG c = 1; c <= kCols; ++c) WriteCell(row, c, row[c - 1] * ideal[c - 1]);
    } else if (code == tmNormVecLenTo) {
      double ss = 0.0;
      for (ULONG c = 1; c <= kCols; ++c)
        if (Included(c)) ss += static_cast<double>(row[c - 1]) * row[c - 1];
      const double root = std::sqrt(ss);
      const double factor = 2.5f / ((root >= -1e-24 && root <= 1e-24) ? 1e-24 : root);
      for (ULONG c = 1; c <= kCols; ++c) WriteCell(row, c, static_cast<float>(row[c - 1] * factor));
    } else {
      const float v = row[5 - 1];
      for (ULONG c = 1; c <= kCols; ++c) WriteCell(row, c, row[c - 1] - v);
    }
    PutRow(x, r, row);
  }
}

// Divide by each sample's 1-norm, 2-norm, maximum or range (over the
// included columns), its value at variable 5, or by the ideal spectrum:
// one sample at a time.
void ReferenceDivideBy(Matrix& x, LONG choice, const std::set<ULONG>& excludedRows) {
  const std::vector<float> ideal = Ideal();
  auto floorTiny = [](double d) { return (d >= -1e-24 && d <= 1e-24) ? 1e-24 : d; };
  for (ULONG r = 1; r <= kRows; ++r) {
    if (excludedRows.count(r)) continue;
    std::vector<float> row = Row(x, r);
    double d = 1.0;
    float offset = 0.0f, mx = -kMiss, mn = kMiss;
    double s1 = 0.0, s2 = 0.0;
    for (ULONG c = 1; c <= kCols; ++c) {
      if (!Included(c)) continue;
      s1 += std::fabs(static_cast<double>(row[c - 1]));
      s2 += static_cast<double>(row[c - 1]) * row[c - 1];
      mx = std::max(mx, row[c - 1]);
      mn = std::min(mn, row[c - 1]);
    }
    switch (choice) {
      case dbSample1Norm: d = s1; break;
      case dbSample2Norm: d = std::sqrt(s2); break;
      case dbSampleMax: d = mx; break;
      case dbSampleRange:
        d = mx == mn ? 1.0 : static_cast<double>(mx - mn);
        offset = mn;
        break;
      case dbValueAtVariable: d = row[5 - 1]; break;
      default: break;
    }
    d = floorTiny(d);
    for (ULONG c = 1; c <= kCols; ++c) {
      const double divisor = choice == dbSampleVector ? floorTiny(ideal[c - 1]) : d;
      WriteCell(row, c, static_cast<float>((row[c - 1] - offset) / divisor));
    }
    PutRow(x, r, row);
  }
}

// Subtract the ideal spectrum from the included columns (a missing value
// there too): one sample at a time.
void ReferenceSubtractSpectrum(Matrix& x, const std::set<ULONG>& excludedRows) {
  const std::vector<float> ideal = Ideal();
  for (ULONG r = 1; r <= kRows; ++r) {
    if (excludedRows.count(r)) continue;
    std::vector<float> row = Row(x, r);
    for (ULONG c = 1; c <= kCols; ++c)
      if (Included(c)) row[c - 1] -= ideal[c - 1];
    PutRow(x, r, row);
  }
}

// A polynomial of `order` fitted through the MSC mask's columns of each
// sample, subtracted from its included columns: one sample at a time.
void ReferenceMaskBaseline(Matrix& x, int order, const std::set<ULONG>& excludedRows) {
  std::vector<double> xs(kMscMaskCols.begin(), kMscMaskCols.end()), ys(xs.size()), coef;
  for (ULONG r = 1; r <= kRows; ++r) {
    if (excludedRows.count(r)) continue;
    std::vector<float> row = Row(x, r);
    for (size_t q = 0; q < xs.size(); ++q) ys[q] = row[static_cast<size_t>(xs[q]) - 1];
    ASSERT_TRUE(Transform::PolyFit(xs, ys, order, coef));
    for (ULONG c = 1; c <= kCols; ++c)
      if (Included(c)) row[c - 1] = static_cast<float>(row[c - 1] - Transform::Horner(coef, static_cast<double>(c)));
    PutRow(x, r, row);
  }
}

// ---- The cases ----

enum class Step {
  SNV,
  MSCRuns,
  MSCMask,
  SavGol,
  Multiply,
  Normalise,
  Subtract,
  DivideBy,
  SubtractSpectrum,
  MaskBaseline,
};

struct StepCase {
  const char* name;
  Step step;
  int window;      // the divide-by choice; the baseline's order
  int derivative;
};

std::ostream& operator<<(std::ostream& os, const StepCase& c) { return os << c.name; }

const StepCase kCases[] = {
    {"snv", Step::SNV, 0, 0},
    {"msc_runs", Step::MSCRuns, 0, 0},
    {"msc_mask", Step::MSCMask, 0, 0},
    {"smooth_w7", Step::SavGol, 7, 0},
    {"smooth_w11", Step::SavGol, 11, 0},
    {"deriv1_w5", Step::SavGol, 5, 1},
    {"deriv1_w45", Step::SavGol, 45, 1},
    {"deriv2_w21", Step::SavGol, 21, 2},
    {"multiply_by_vector", Step::Multiply, 0, 0},
    {"normalise", Step::Normalise, 0, 0},
    {"subtract_at_variable", Step::Subtract, 0, 0},
    {"divide_by_1norm", Step::DivideBy, dbSample1Norm, 0},
    {"divide_by_2norm", Step::DivideBy, dbSample2Norm, 0},
    {"divide_by_max", Step::DivideBy, dbSampleMax, 0},
    {"divide_by_range", Step::DivideBy, dbSampleRange, 0},
    {"divide_by_value_at_variable", Step::DivideBy, dbValueAtVariable, 0},
    {"divide_by_vector", Step::DivideBy, dbSampleVector, 0},
    {"subtract_spectrum", Step::SubtractSpectrum, blcSubtractSample, 0},
    {"mask_baseline_linear", Step::MaskBaseline, blcLinearFit, 0},
    {"mask_baseline_cubic", Step::MaskBaseline, blcCubicFit, 0},
};

// A step, and whether some rows are excluded (with every row included the
// steps write their columns straight, without a merge of kept cells).
using PassCase = std::tuple<StepCase, bool>;

class TransformColumnPassTest : public testsupport::ErrorScopeTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(TransformColumnPassTest, SameBitsAsOneSampleAtATime) {
  const StepCase& k = std::get<0>(GetParam());
  const std::set<ULONG> excludedRows = std::get<1>(GetParam()) ? kExcludedRows : std::set<ULONG>{};
  // The filter reads every column of an included row, so there the missing
  // value would be refused.
  const bool withMissing = k.step != Step::SavGol;
  Held<Matrix> original(MakeX(withMissing));
  Held<Matrix> expected(MakeX(withMissing));
  switch (k.step) {
    case Step::SNV: ReferenceSNV(*expected.get(), excludedRows); break;
    case Step::MSCRuns:
    case Step::MSCMask:
      ReferenceMSC(*expected.get(), k.step == Step::MSCMask, excludedRows);
      // The too-flat sample's division is refused.
      EXPECT_TRUE(testsupport::HasAnyError());
      testsupport::ClearErrors();
      break;
    case Step::SavGol: ReferenceSavGol(*expected.get(), k.window, k.derivative, excludedRows); break;
    case Step::Multiply: ReferenceRowwise(*expected.get(), tmMultiplyBy, excludedRows); break;
    case Step::Normalise: ReferenceRowwise(*expected.get(), tmNormVecLenTo, excludedRows); break;
    case Step::Subtract: ReferenceRowwise(*expected.get(), tmSubtract, excludedRows); break;
    case Step::DivideBy: ReferenceDivideBy(*expected.get(), k.window, excludedRows); break;
    case Step::SubtractSpectrum: ReferenceSubtractSpectrum(*expected.get(), excludedRows); break;
    case Step::MaskBaseline: ReferenceMaskBaseline(*expected.get(), k.window, excludedRows); break;
  }
  Held<DataBitmap> rows(Bits(kRows, excludedRows)), cols(Bits(kCols, kExcludedCols));
  Held<DataBitmap> mscMask(Bits(kCols, kMscMaskCols));
  std::vector<float> idealValues = Ideal();
  Held<Vector> ideal(new Vector(kCols));
  for (ULONG c = 1; c <= kCols; ++c) ideal->Set(c, idealValues[c - 1]);

  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lent X" : "private copy");
    Held<Matrix> x(MakeX(withMissing));
    Transform t;
    TransformOpts opts{};
    opts.vbMSCUsesMask = k.step == Step::MSCMask ? -1 : 0;
    opts.eMultiplyByChoice = mbBySample;
    opts.fNormalizeTo = 2.5f;
    opts.eSubtractChoice = scAtVariable;
    opts.lSubtractValueAtVar = 5;
    opts.eDivideByChoice = static_cast<DivideByChoice>(k.step == Step::DivideBy ? k.window : dbSample1Norm);
    opts.lDivideByValueAtVar = 5;
    opts.eBLCChoice = static_cast<BLCChoice>(k.step == Step::MaskBaseline ? k.window : blcSubtractSample);
    opts.vbBLCUsesMask = k.step == Step::MaskBaseline ? -1 : 0;
    LONG code = tmMSC;
    switch (k.step) {
      case Step::SNV: code = tmSNV; break;
      case Step::SavGol: code = tmSmooth; break;
      case Step::Multiply: code = tmMultiplyBy; break;
      case Step::Normalise: code = tmNormVecLenTo; break;
      case Step::Subtract: code = tmSubtract; break;
      case Step::DivideBy: code = tmDivideBy; break;
      case Step::SubtractSpectrum:
      case Step::MaskBaseline: code = tmBaselineCorrect; break;
      default: break;
    }
    ASSERT_TRUE(t.Initialize(1, &code, &opts));
    ASSERT_TRUE(t.SetHelper(thiMSCIdeal, ideal.get()));
    ASSERT_TRUE(t.SetHelper(thiMultiplyByThis, ideal.get()));
    ASSERT_TRUE(t.SetHelper(thiDivideByThis, ideal.get()));
    ASSERT_TRUE(t.SetHelper(thiBLCSubtractThis, ideal.get()));
    ASSERT_TRUE(t.SetHelper(thiMSCMask, mscMask.get()));
    ASSERT_TRUE(t.SetHelper(thiBLCMask, mscMask.get()));
    t.SetRowMask(rows.get());
    t.SetColumnMask(cols.get());
    if (lend) {
      ASSERT_TRUE(t.LendXData(x.get()));
    } else {
      ASSERT_TRUE(t.SetXData(x.get()));
    }

    bool ok = false;
    switch (k.step) {
      case Step::SNV: ok = t.SNV(); break;
      case Step::MSCRuns:
      case Step::MSCMask:
        ok = t.MSC();
        // The too-flat sample's division is refused, as the reference's is.
        EXPECT_TRUE(testsupport::HasAnyError());
        testsupport::ClearErrors();
        break;
      case Step::SavGol: ok = t.SavGolStep(k.window, k.derivative); break;
      case Step::Multiply: ok = t.MultiplyBy(); break;
      case Step::Normalise: ok = t.NormVecLenTo(); break;
      case Step::Subtract: ok = t.Subtract(); break;
      case Step::DivideBy: ok = t.DivideBy(); break;
      case Step::SubtractSpectrum:
      case Step::MaskBaseline: ok = t.BaselineCorrect(); break;
    }
    ASSERT_TRUE(ok) << testsupport::DescribeErrors();
    EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();

    Matrix* got = t.GetX();
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, x.get());
    ULONG differing = 0, changed = 0, written = 0;
    for (ULONG c = 1; c <= kCols; ++c)
      for (ULONG r = 1; r <= kRows; ++r) {
        const float a = got->Get(c, r), b = expected->Get(c, r), before = original->Get(c, r);
        std::uint32_t ba, bb;
        std::memcpy(&ba, &a, 4);
        std::memcpy(&bb, &b, 4);
        if (ba != bb && ++differing <= 5) {
          ADD_FAILURE() << "column " << c << ", row " << r << ": " << a << " vs " << b;
        }
        changed += a != before ? 1 : 0;
        written += std::memcmp(&before, x->ShareRef(c, r), 4) != 0 ? 1 : 0;
      }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(changed, kCols * kRows / 2);  // the step did work on most cells
    // The caller's X, copied or lent, is never written.
    EXPECT_EQ(written, 0u);
    if (withMissing) {
      EXPECT_EQ(got->Get(17, kMissingRow), kMiss);
    }
    for (ULONG r : excludedRows)  // excluded rows are never touched
      for (ULONG c = 1; c <= kCols; ++c) EXPECT_EQ(got->Get(c, r), original->Get(c, r));
  }
}

// With nothing excluded the run hands over its working copy: the same
// values as the included part copied out (GenResult), an unheld matrix of
// exactly the table's size, and the caller's X untouched; with a row or a
// column excluded the result is the copied-out part as before.
TEST_F(TransformColumnPassTest, TheResultIsTheIncludedPartWhetherHandedOverOrCopied) {
  const std::vector<float> idealValues = Ideal();
  Held<Vector> ideal(new Vector(kCols));
  for (ULONG c = 1; c <= kCols; ++c) ideal->Set(c, idealValues[c - 1]);
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked);
    Held<Matrix> x(MakeX(false));
    Held<DataBitmap> rows(Bits(kRows, masked ? kExcludedRows : std::set<ULONG>{}));
    TransformOpts opts{};
    opts.lDerivativeWindow = 9;
    const LONG codes[] = {tmSNV, tmDeriv1st};
    auto engine = [&](Transform& t) {
      ASSERT_TRUE(t.Initialize(2, codes, &opts));
      t.SetRowMask(rows.get());
      ASSERT_TRUE(t.SetXData(x.get()));
    };
    Transform run, byHand;
    engine(run);
    engine(byHand);
    Held<Matrix> got(run.CheckAndRun(false));
    ASSERT_NE(got.get(), nullptr) << testsupport::DescribeErrors();
    EXPECT_EQ(got->GetRefCount(), 1u);  // only the Held above
    ASSERT_TRUE(byHand.SNV());
    ASSERT_TRUE(byHand.Deriv1st());
    Held<Matrix> expected(byHand.GenResult());
    ASSERT_EQ(got->GetCols(), expected->GetCols());
    ASSERT_EQ(got->GetRows(), expected->GetRows());
    EXPECT_EQ(got->GetRows(), masked ? kRows - kExcludedRows.size() : kRows);
    EXPECT_EQ(got->StoreCols(), got->GetCols());
    EXPECT_EQ(got->StoreRows(), got->GetRows());
    ULONG differing = 0;
    for (ULONG c = 1; c <= got->GetCols(); ++c)
      for (ULONG r = 1; r <= got->GetRows(); ++r) {
        const float a = got->Get(c, r), b = expected->Get(c, r);
        differing += std::memcmp(&a, &b, sizeof a) != 0 ? 1 : 0;
      }
    EXPECT_EQ(differing, 0u);
    Held<Matrix> fresh(MakeX(false));
    EXPECT_EQ(std::memcmp(x->ColPtr(1), fresh->ColPtr(1), kRows * sizeof(float)), 0);  // the caller's X
    EXPECT_EQ(run.GetX(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, TransformColumnPassTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_rows_excluded" : "_every_row");
                         });

}  // namespace
