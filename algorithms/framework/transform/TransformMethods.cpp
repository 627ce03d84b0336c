// The steps of the preprocessing engine, one per method code, working in
// place on the engine's copy of X (excluded rows are never touched), or,
// for the column steps on a lent X, from it into a block of the engine's
// own in the same pass: the per-sample statistics and filters in passes
// over whole columns of the column-major store, summed in the order a
// sample's own loop sums them, the rest row by row; and the numerical
// helpers they share: Savitzky-Golay weights, least-squares polynomials,
// peak refinement, shift interpolation and the asymmetric least-squares
// baseline.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/transform/Transform.h"
#include "core/FloatKernels.h"
#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

namespace {

const char kSrcSavGol[] = "Transform :: SavGol";
const char kSrcMultiply[] = "Transform :: MultiplyBy";
const char kSrcNormalize[] = "Transform :: NormVecLenTo";
const char kSrcSubtract[] = "Transform :: Subtract";
const char kSrcMSC[] = "Transform :: MSC";
const char kSrcDivide[] = "Transform :: DivideBy";
const char kSrcBaseline[] = "Transform :: BaselineCorrect";
const char kSrcSNV[] = "Transform :: SNV";
const char kSrcAlign[] = "Transform :: Align";
const char kSrcWhittaker[] = "Transform :: Whittaker";

inline bool IsTrue(VARIANT_BOOL b) { return b == -1; }
using numerics::Held;

inline double FloorTiny(double d) { return (d >= -kZeroTolerance && d <= kZeroTolerance) ? kZeroTolerance : d; }

// The columns a step writes: a step changes the cells of the rows in
// `rowIn` (all but a missing value of an excluded column, when the step
// keeps those) and leaves the others as they were. `out` may be `x` itself
// or a column of the step's own block.
class ColumnWriter {
 public:
  explicit ColumnWriter(const std::vector<char>& rowIn)
      : m_rowIn(rowIn), m_allIn(std::all_of(rowIn.begin(), rowIn.end(), [](char in) { return in != 0; })) {}

  // whole(x, dst) writes the step's value of every row of the column into
  // dst; straight into out when every one is kept, else into a scratch
  // column whose kept values then go into out.
  template <class Whole>
  void Write(const float* x, float* out, bool keepMissing, Whole whole) {
    const size_t rows = m_rowIn.size();
    if (m_allIn && !keepMissing) {
      whole(x, out);
      return;
    }
    m_scratch.resize(rows);
    whole(x, m_scratch.data());
    for (size_t r = 0; r < rows; ++r)
      out[r] = m_rowIn[r] && !(keepMissing && x[r] == kMissing) ? m_scratch[r] : x[r];
  }

  // out[r] = change(x[r], r) where the step writes, as Write.
  template <class Change>
  void WriteEach(const float* x, float* out, bool keepMissing, Change change) {
    Write(x, out, keepMissing, [&](const float* from, float* to) {
      for (size_t r = 0; r < m_rowIn.size(); ++r) to[r] = change(from[r], r);
    });
  }

  // A column the step leaves as it is.
  void Keep(const float* x, float* out) const {
    if (out != x) std::copy(x, x + m_rowIn.size(), out);
  }

 private:
  const std::vector<char>& m_rowIn;
  const bool m_allIn;
  std::vector<float> m_scratch;
};

}  // namespace

// ---- Numerical helpers ----

double Transform::GenFact(int a, int b) {
  double f = 1.0;
  for (int j = a - b + 1; j <= a; ++j) f *= j;
  return f;
}

double Transform::GramPoly(int i, int m, int k, int s) {
  if (k > 0) {
    const double denom = static_cast<double>(k) * (2 * m - k + 1);
    return (4.0 * k - 2.0) / denom * (i * GramPoly(i, m, k - 1, s) + s * GramPoly(i, m, k - 1, s - 1)) -
           (static_cast<double>(k - 1) * (2 * m + k)) / denom * GramPoly(i, m, k - 2, s);
  }
  if (k == 0 && s == 0) return 1.0;
  return 0.0;
}

std::vector<double> Transform::SavGolWeights(int window, int derivative) {
  const int m = (window - 1) / 2;
  std::vector<double> w(static_cast<size_t>(window) * window, 0.0);
  for (int t = -m; t <= m; ++t)
    for (int i = -m; i <= m; ++i) {
      double sum = 0.0;
      for (int k = 0; k <= 2; ++k)
        sum += (2 * k + 1) * GenFact(2 * m, k) / GenFact(2 * m + k + 1, k + 1) * GramPoly(i, m, k, 0) *
               GramPoly(t, m, k, derivative);
      w[static_cast<size_t>(t + m) * window + (i + m)] = sum;
    }
  return w;
}

void Transform::ConvolveRow(const std::vector<double>& weights, int window, const float* row, float* out, ULONG cols) {
  const long n = window, m = (window - 1) / 2, c = static_cast<long>(cols);
  VM_ASSERT(n >= 1 && n <= c && weights.size() == static_cast<size_t>(n * n));
  for (long j = 1; j <= c; ++j) {
    long first, t;  // first value of the window (1-based) and evaluation point
    if (j <= m) {
      first = 1;
      t = j - m - 1;
    } else if (j <= c - m) {
      first = j - m;
      t = 0;
    } else {
      first = c - n + 1;
      t = j - (c - n) - m - 1;
    }
    const double* wt = &weights[static_cast<size_t>(t + m) * n];
    double sum = 0.0;
    for (long q = 0; q < n; ++q) sum += wt[q] * row[first - 1 + q];
    out[j - 1] = static_cast<float>(sum);
  }
}

std::vector<std::pair<ULONG, ULONG>> Transform::RunsOfSetBits(const std::vector<bool>& bits) {
  std::vector<std::pair<ULONG, ULONG>> runs;
  ULONG start = 0;
  for (ULONG i = 1; i <= bits.size(); ++i) {
    if (bits[i - 1]) {
      if (start == 0) start = i;
    } else if (start != 0) {
      runs.emplace_back(start, i - 1);
      start = 0;
    }
  }
  if (start != 0) runs.emplace_back(start, static_cast<ULONG>(bits.size()));
  return runs;
}

Matrix* Transform::GenVandermonde(const std::vector<double>& x, int k) {
  const ULONG n = static_cast<ULONG>(x.size()), p = static_cast<ULONG>(k) + 1;
  Matrix* a = new (std::nothrow) Matrix(p, n);
  if (a == nullptr || a->GetCols() != p || a->GetRows() != n) {
    delete a;
    return nullptr;
  }
  for (ULONG r = 1; r <= n; ++r) {
    double power = 1.0;
    for (ULONG col = p; col >= 1; --col) {  // last column 1, first x^k
      a->Set(col, r, static_cast<float>(power));
      power *= x[r - 1];
    }
  }
  return a;
}

Matrix* Transform::GenPolyFitInverse(const std::vector<double>& x, int k) {
  if (k < 0 || x.empty()) return nullptr;
  Held<Matrix> a(GenVandermonde(x, k));
  if (!a) return nullptr;
  SVD svd(a.get(), 0);
  Matrix* pinv = svd.GetPInv(1e-12f);
  VM_ASSERT(pinv == nullptr || (pinv->GetCols() == x.size() && pinv->GetRows() == static_cast<ULONG>(k) + 1));
  return pinv;
}

bool Transform::PolyFit(const std::vector<double>& x, const std::vector<double>& y, int k, std::vector<double>& coef) {
  if (k < 0 || x.empty() || x.size() != y.size()) return false;
  Held<Matrix> pinv(GenPolyFitInverse(x, k));
  if (!pinv) return false;
  const ULONG p = static_cast<ULONG>(k) + 1, n = static_cast<ULONG>(x.size());
  coef.assign(p, 0.0);
  for (ULONG point = 1; point <= n; ++point) {
    const float* col = pinv->ColPtr(point);
    for (ULONG i = 0; i < p; ++i) coef[i] += static_cast<double>(col[i]) * y[point - 1];
  }
  for (double c : coef)
    if (!std::isfinite(c)) return false;
  return true;
}

double Transform::Horner(const std::vector<double>& coef, double x) { return Horner(coef.data(), coef.size(), x); }

double Transform::Horner(const double* coef, size_t count, double x) {
  double v = 0.0;
  for (size_t i = 0; i < count; ++i) v = v * x + coef[i];
  return v;
}

float Transform::QuadraticPeak(const float* profile, ULONG length, ULONG idx) {
  long n = 5;
  const long start = std::max(static_cast<long>(idx) - 2, 1L);
  if (start + n > static_cast<long>(length)) n = static_cast<long>(length) - start;
  if (n < 3) return static_cast<float>(idx);
  std::vector<double> xs(n), ys(n), coef;
  for (long x = 1; x <= n; ++x) {
    xs[x - 1] = static_cast<double>(x);
    ys[x - 1] = profile[start - 1 + x - 1];
  }
  if (!PolyFit(xs, ys, 2, coef)) return kMissing;
  const double c2 = coef[0], c1 = coef[1];
  if (c2 == 0.0) return static_cast<float>(idx);
  const double v = -0.5 * c1 / c2;
  if (!std::isfinite(v) || v < 0.0 || v > static_cast<double>(n)) return static_cast<float>(idx);
  // x = 1 is position start.
  return static_cast<float>(static_cast<double>(start) - 1.0 + v);
}

void Transform::ShiftFromAnchors(const float* target, const float* sample, ULONG anchors, ULONG cols, float* shift) {
  std::fill(shift, shift + cols, 0.0f);
  if (anchors == 0 || cols == 0) return;
  float running = 0.0f, last = 0.0f;
  ULONG i = 1;
  auto fill = [&](float before, float slope) {
    for (; i + 1 <= cols && static_cast<float>(i) < before; ++i) {  // element cols keeps 0
      shift[i - 1] = running;
      last = running;
      running += slope;
    }
  };
  fill(target[0], target[0] == 0.0f ? 0.0f : sample[0] / target[0] - 1.0f);
  for (ULONG k = 1; k < anchors; ++k) {
    const float dt = target[k] - target[k - 1];
    const float slope = dt == 0.0f ? 0.0f : (sample[k] - sample[k - 1]) / dt - 1.0f;
    fill(target[k], slope);
  }
  for (; i + 1 <= cols; ++i) shift[i - 1] = last;
}

void Transform::InterpolateShift(const float* row, const float* shift, ULONG cols, float* out) {
  for (ULONG i = 1; i <= cols; ++i) {
    const float d = shift[i - 1];
    // The position i + d in double, where it is exact: in single precision
    // a shift just below 0 (or just below a whole number) rounds i + d up
    // to the next whole position, which would read the row one variable
    // too far on.
    const double kt = std::floor(static_cast<double>(i) + static_cast<double>(d));
    if (!std::isfinite(kt) || kt < 1.0 || kt >= static_cast<double>(cols)) {
      out[i - 1] = row[i - 1];
      continue;
    }
    const ULONG k = static_cast<ULONG>(kt);
    const float f = std::fmod(d, 1.0f);
    const float lo = row[k - 1], hi = row[k];
    // Forward from k by d's fraction, or back from k + 1 by it; a whole
    // shift back lands on k itself.
    out[i - 1] = d >= 0.0f ? lo + f * (hi - lo) : (f == 0.0f ? lo : hi + f * (hi - lo));
  }
}

bool Transform::asysm(const double* y, ULONG n, double lambda, double p, double* z) {
  if (n < 3 || y == nullptr || z == nullptr) return false;
  // lambda D'D in band form: dd0 diagonal, dd1 first and dd2 second off-diagonal.
  std::vector<double> dd0(n, 0.0), dd1(n, 0.0), dd2(n, 0.0);
  for (ULONG r = 0; r + 2 < n; ++r) {
    const double s[3] = {1.0, -2.0, 1.0};
    for (int u = 0; u < 3; ++u) {
      dd0[r + u] += s[u] * s[u];
      if (u < 2) dd1[r + u] += s[u] * s[u + 1];
    }
    dd2[r] += s[0] * s[2];
  }
  std::vector<double> w(n, 1.0), l0(n), l1(n, 0.0), l2(n, 0.0), u(n);
  for (int iteration = 0; iteration < 999; ++iteration) {
    // Banded Cholesky A = L L' of A = diag(w) + lambda D'D.
    for (ULONG i = 0; i < n; ++i) {
      l2[i] = i >= 2 ? lambda * dd2[i - 2] / l0[i - 2] : 0.0;
      l1[i] = i >= 1 ? (lambda * dd1[i - 1] - l2[i] * l1[i - 1]) / l0[i - 1] : 0.0;
      const double d = w[i] + lambda * dd0[i] - l1[i] * l1[i] - l2[i] * l2[i];
      if (!(d > 0.0)) {
        err_PostMessage("Cholesky factorization failed.");
        return false;
      }
      l0[i] = std::sqrt(d);
    }
    for (ULONG i = 0; i < n; ++i) {
      double s = w[i] * y[i];
      if (i >= 1) s -= l1[i] * u[i - 1];
      if (i >= 2) s -= l2[i] * u[i - 2];
      u[i] = s / l0[i];
    }
    for (ULONG i = n; i-- > 0;) {
      double s = u[i];
      if (i + 1 < n) s -= l1[i + 1] * z[i + 1];
      if (i + 2 < n) s -= l2[i + 2] * z[i + 2];
      z[i] = s / l0[i];
    }
    bool changed = false;
    for (ULONG i = 0; i < n; ++i) {
      const double nw = y[i] > z[i] ? p : 1.0 - p;
      if (nw != w[i]) changed = true;
      w[i] = nw;
    }
    if (!changed) break;
  }
  return true;
}

// ---- Steps ----

bool Transform::SavGolStep(LONG window, int derivative) {
  const LONG cols = static_cast<LONG>(Cols());
  if (window < 3 || window > cols || window % 2 == 0) {
    err_Declare(kSrcSavGol, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING,
                derivative == 0 ? "Smooth window" : "Derivative window", ERR_PARAM_INT, 5, ERR_PARAM_INT, cols - 1);
    return false;
  }
  // Every column of an included row enters the convolution.
  if (!CheckMissingInMaskedColumns(std::vector<bool>(Cols(), true), kSrcSavGol)) return false;
  const std::vector<double> w = SavGolWeights(window, derivative);
  const std::vector<char> rowIn = IncludedRowFlags();
  const size_t rows = Rows(), n = static_cast<size_t>(window), m = (n - 1) / 2, c = Cols();
  Matrix* target = WriteTarget(kSrcSavGol);
  if (target == nullptr) return false;
  const bool inPlace = target == m_pX;
  // The columns are filtered in blocks of rows small enough to stay in the
  // cache: column j of a block is the weighted sum of the window's columns,
  // accumulated in the order of ConvolveRow, so every value is the same to
  // the last bit. In place, the originals of the last n columns written are
  // kept in a ring, since later windows still read them; into a block of
  // its own the step reads X's columns as they are.
  constexpr size_t kBlock = 256;
  std::vector<double> acc(kBlock);
  std::vector<float> ring(n * kBlock);
  for (size_t r0 = 0; r0 < rows; r0 += kBlock) {
    const size_t b = std::min(kBlock, rows - r0);
    for (size_t j = 1; j <= c; ++j) {
      size_t first, t;  // first column of the window (1-based) and evaluation point + m
      if (j <= m) {
        first = 1;
        t = j - 1;
      } else if (j <= c - m) {
        first = j - m;
        t = m;
      } else {
        first = c - n + 1;
        t = j - (c - n) - 1;
      }
      const double* wt = &w[t * n];
      std::fill(acc.begin(), acc.begin() + b, 0.0);
      for (size_t q = 0; q < n; ++q) {
        const size_t col = first + q;
        const float* x = inPlace && col < j ? &ring[((col - 1) % n) * kBlock]
                                            : m_pX->ColPtr(static_cast<ULONG>(col)) + r0;
        const double wq = wt[q];
        for (size_t i = 0; i < b; ++i) acc[i] += wq * x[i];
      }
      const float* original = m_pX->ColPtr(static_cast<ULONG>(j)) + r0;
      float* out = target->ColPtr(static_cast<ULONG>(j)) + r0;
      if (inPlace) std::copy(original, original + b, &ring[((j - 1) % n) * kBlock]);
      const char* in = &rowIn[r0];
      for (size_t i = 0; i < b; ++i) out[i] = in[i] ? static_cast<float>(acc[i]) : original[i];
    }
  }
  KeepWritten(target);
  return true;
}

bool Transform::Log10() {
  if (!OwnX()) return false;
  for (ULONG r = 1; r <= Rows(); ++r)
    if (RowIncluded(r)) m_pX->RowLog10(r);
  return true;
}

bool Transform::MultiplyBy() {
  const bool byValue = m_opts.eMultiplyByChoice == mbByValue;
  if (!byValue && !NeedHelper(thiMultiplyByThis, kSrcMultiply)) return false;
  const float* v = byValue ? nullptr : HelperVector(thiMultiplyByThis)->Data();
  const std::vector<char> rowIn = IncludedRowFlags();
  Matrix* target = WriteTarget(kSrcMultiply);
  if (target == nullptr) return false;
  ColumnWriter writer(rowIn);
  for (ULONG c = 1; c <= Cols(); ++c) {
    const float factor = byValue ? m_opts.fMultiplyByVal : v[c - 1];
    // An excluded missing cell stays missing.
    writer.WriteEach(m_pX->ColPtr(c), target->ColPtr(c), !ColIncluded(c),
                     [factor](float x, size_t) { return x * factor; });
  }
  KeepWritten(target);
  return true;
}

bool Transform::NormVecLenTo() {
  // Each sample's sum of squares over the included columns, column by column
  // in the order a sample's own loop takes them.
  const ULONG rows = Rows();
  const std::vector<char> rowIn = IncludedRowFlags();
  std::vector<double> ss(rows, 0.0);
  for (ULONG c = 1; c <= Cols(); ++c) {
    if (!ColIncluded(c)) continue;
    const float* x = m_pX->ColPtr(c);
    for (ULONG r = 0; r < rows; ++r) ss[r] += static_cast<double>(x[r]) * x[r];
  }
  std::vector<double> factor(rows);
  for (ULONG r = 0; r < rows; ++r) factor[r] = m_opts.fNormalizeTo / FloorTiny(std::sqrt(ss[r]));
  Matrix* target = WriteTarget(kSrcNormalize);
  if (target == nullptr) return false;
  ColumnWriter writer(rowIn);
  for (ULONG c = 1; c <= Cols(); ++c)
    writer.WriteEach(m_pX->ColPtr(c), target->ColPtr(c), !ColIncluded(c),
                     [&factor](float x, size_t r) { return static_cast<float>(x * factor[r]); });
  KeepWritten(target);
  return true;
}

bool Transform::Subtract() {
  const bool atVar = m_opts.eSubtractChoice == scAtVariable;
  const LONG var = m_opts.lSubtractValueAtVar;
  if (atVar && (var < 1 || var > static_cast<LONG>(Cols()))) {
    err_DeclareCode(kSrcSubtract, ALGERR_XFORM_SUBTRACT_VAR_RANGE);
    return false;
  }
  // The variable may be an excluded one; a missing value there would spread
  // over the row (checked here for prediction, where no option check runs).
  if (atVar && !CheckMissingAtVariable(var, ALGERR_XFORM_SUBTRACT_VAR_MISSING, kSrcSubtract)) return false;
  // Each sample's value to subtract, taken before any column changes.
  const ULONG rows = Rows();
  const std::vector<char> rowIn = IncludedRowFlags();
  std::vector<float> amount(rows, m_opts.fSubtractValue);
  if (atVar) std::copy(m_pX->ColPtr(static_cast<ULONG>(var)), m_pX->ColPtr(static_cast<ULONG>(var)) + rows, amount.begin());
  Matrix* target = WriteTarget(kSrcSubtract);
  if (target == nullptr) return false;
  ColumnWriter writer(rowIn);
  for (ULONG c = 1; c <= Cols(); ++c)
    writer.WriteEach(m_pX->ColPtr(c), target->ColPtr(c), !ColIncluded(c),
                     [&amount](float x, size_t r) { return x - amount[r]; });
  KeepWritten(target);
  return true;
}

bool Transform::MSC() {
  if (!NeedHelper(thiMSCIdeal, kSrcMSC)) return false;
  const float* ideal = HelperVector(thiMSCIdeal)->Data();
  const bool masked = IsTrue(m_opts.vbMSCUsesMask);
  std::vector<std::pair<ULONG, ULONG>> runs;
  std::vector<bool> maskBits;
  if (masked) {
    if (!NeedHelper(thiMSCMask, kSrcMSC)) return false;
    maskBits = HelperMaskBits(thiMSCMask);
    // A missing value in a masked column (included or not) would enter the fit.
    if (!CheckMissingInMaskedColumns(maskBits, kSrcMSC)) return false;
    runs.emplace_back(0, 0);  // one fit per row over the masked columns
  } else {
    runs = RunsOfSetBits(IncludedColumns());
  }
  // A missing value of the ideal where it enters a fit would make every
  // line's slope vanish and leave every row uncorrected.
  for (ULONG c = 1; c <= Cols(); ++c) {
    if ((masked ? maskBits[c - 1] : ColIncluded(c)) && ideal[c - 1] == kMissing) {
      err_Declare(kSrcMSC, ERR_SEV_ERROR, ALGERR_HAS_MISSING_VALUES, 1, ERR_PARAM_STRING, "MSC ideal spectrum");
      return false;
    }
  }
  // Each run is fitted for every sample at once, in passes over whole
  // columns: the samples' means, then their cross products with the ideal
  // spectrum, each summed column by column in the order of RegressLine, so
  // that every fitted line and every written value is the same to the last
  // bit as a fit of one sample at a time. Runs touch disjoint columns, so
  // taking them one after another for all samples gives what taking the
  // samples one after another did.
  const ULONG rows = Rows();
  const std::vector<char> rowIn = IncludedRowFlags();
  // Every run reads only its own columns, which no earlier run wrote, so
  // the fits read X as it is and the written columns may go to a block of
  // the step's own; the columns no run writes are copied into it at the end.
  Matrix* target = WriteTarget(kSrcMSC);
  if (target == nullptr) return false;
  std::vector<char> written(Cols(), 0);
  std::vector<char> stopped(rows, 0), apply(rows, 0);  // a failed division ends a row's later runs
  std::vector<double> my(rows), sxy(rows);
  std::vector<float> slope(rows), intercept(rows);
  std::vector<ULONG> fit, write;
  for (const auto& run : runs) {
    // Columns fitted and columns written by this run.
    fit.clear();
    write.clear();
    if (masked) {
      for (ULONG c = 1; c <= Cols(); ++c) {
        if (maskBits[c - 1]) fit.push_back(c);
        if (ColIncluded(c)) write.push_back(c);
      }
    } else {
      for (ULONG c = run.first; c <= run.second; ++c) fit.push_back(c);
      write = fit;
    }
    if (fit.empty()) continue;  // this run stays as it is
    const ULONG n = static_cast<ULONG>(fit.size());
    double mx = 0.0;
    for (ULONG c : fit) mx += ideal[c - 1];
    mx /= n;
    double sxx = 0.0;
    for (ULONG c : fit) sxx += (ideal[c - 1] - mx) * (ideal[c - 1] - mx);
    std::fill(my.begin(), my.end(), 0.0);
    for (ULONG c : fit) {
      const float* y = m_pX->ColPtr(c);
      for (ULONG r = 0; r < rows; ++r) my[r] += y[r];
    }
    for (ULONG r = 0; r < rows; ++r) my[r] /= n;
    std::fill(sxy.begin(), sxy.end(), 0.0);
    for (ULONG c : fit) {
      const float* y = m_pX->ColPtr(c);
      const double dx = ideal[c - 1] - mx;
      for (ULONG r = 0; r < rows; ++r) sxy[r] += dx * (y[r] - my[r]);
    }
    for (ULONG r = 0; r < rows; ++r) {
      apply[r] = 0;
      if (!rowIn[r] || stopped[r]) continue;
      // The line's tolerance is RegressLine's: 2^-23, the division's tolerance.
      if (sxx <= kDivTolerance || std::fabs(sxy[r]) <= kDivTolerance) continue;  // this run stays as it is
      slope[r] = static_cast<float>(sxy[r] / sxx);
      intercept[r] = static_cast<float>(my[r] - (sxy[r] / sxx) * mx);
      if (slope[r] >= -kDivTolerance && slope[r] <= kDivTolerance) {
        // The division by the slope is refused as Vector::Div refuses it
        // (the same error); this run and the row's later runs stay.
        Vector(1).Div(slope[r], kDivTolerance);
        stopped[r] = 1;
        continue;
      }
      apply[r] = 1;
    }
    for (ULONG c : write) {
      const float* y = m_pX->ColPtr(c);
      float* out = target->ColPtr(c);
      VM_ASSERT(!written[c - 1]);  // runs write disjoint columns
      written[c - 1] = 1;
      for (ULONG r = 0; r < rows; ++r) out[r] = apply[r] ? (y[r] - intercept[r]) / slope[r] : y[r];
    }
  }
  if (target != m_pX) {
    for (ULONG c = 1; c <= Cols(); ++c)
      if (!written[c - 1]) std::copy(m_pX->ColPtr(c), m_pX->ColPtr(c) + rows, target->ColPtr(c));
  }
  KeepWritten(target);
  return true;
}

bool Transform::DivideBy() {
  const LONG choice = m_opts.eDivideByChoice;
  if (choice < dbSample1Norm || choice > dbSubsetMean) {
    err_PostMessage("unhandled uiChoice in Transform::DivideBy");
    return false;
  }
  std::vector<bool> selection;
  if (choice <= dbSampleRange && IsTrue(m_opts.vbDivideByUsesMask)) {
    if (!NeedHelper(thiDivideByMask, kSrcDivide)) return false;
    selection = HelperMaskBits(thiDivideByMask);
    if (!CheckMissingInMaskedColumns(selection, kSrcDivide)) return false;
  } else {
    selection = IncludedColumns();
  }
  const float* vec = nullptr;
  if (choice == dbSampleVector || choice == dbSubsetMean) {
    if (!NeedHelper(thiDivideByThis, kSrcDivide)) return false;
    vec = HelperVector(thiDivideByThis)->Data();
  }
  const LONG var = m_opts.lDivideByValueAtVar;
  if (choice == dbValueAtVariable && (var < 1 || var > static_cast<LONG>(Cols()))) {
    err_DeclareCode(kSrcDivide, ALGERR_XFORM_DIVIDE_VAR_RANGE);
    return false;
  }
  if (choice == dbValueAtVariable && !CheckMissingAtVariable(var, ALGERR_XFORM_DIVIDE_VAR_MISSING, kSrcDivide))
    return false;
  // Each sample's divisor (and offset) in passes over whole columns, a few
  // side by side, which take the columns in the order of a sample's own
  // loop, then one pass per column that divides.
  const ULONG rows = Rows(), cols = Cols();
  const std::vector<char> rowIn = IncludedRowFlags();
  std::vector<double> d(rows, 1.0);
  std::vector<float> offset;
  std::vector<const float*> picked;
  VM_ASSERT(selection.size() >= cols);
  for (ULONG c = 1; c <= cols; ++c)
    if (selection[c - 1]) picked.push_back(m_pX->ColPtr(c));
  auto eachGroup = [&](auto&& visit) {
    for (size_t c0 = 0; c0 < picked.size(); c0 += fk::kScanColumns)
      visit(&picked[c0], std::min(fk::kScanColumns, picked.size() - c0));
  };
  switch (choice) {
    case dbSample1Norm:
    case dbSample2Norm: {
      std::vector<double> sums(rows, 0.0);
      eachGroup([&](const float* const* group, size_t k) {
        if (choice == dbSample1Norm) {
          fk::AddAbsAcross(group, k, rows, sums.data());
        } else {
          fk::AddSquaresAcross(group, k, rows, sums.data());
        }
      });
      for (ULONG r = 0; r < rows; ++r) d[r] = choice == dbSample1Norm ? sums[r] : std::sqrt(sums[r]);
      break;
    }
    case dbSampleMax:
    case dbSampleRange: {
      std::vector<float> mx(rows, -kMissing), mn(choice == dbSampleRange ? rows : 0, kMissing);
      eachGroup([&](const float* const* group, size_t k) {
        fk::MaxAcross(group, k, rows, mx.data());
        if (choice == dbSampleRange) fk::MinAcross(group, k, rows, mn.data());
      });
      if (choice == dbSampleRange) offset.assign(rows, 0.0f);
      for (ULONG r = 0; r < rows; ++r) {
        if (choice == dbSampleMax) {
          d[r] = mx[r];
        } else {
          d[r] = mx[r] == mn[r] ? 1.0 : static_cast<double>(mx[r] - mn[r]);
          offset[r] = mn[r];
        }
      }
      break;
    }
    case dbValueAtVariable: {
      const float* x = m_pX->ColPtr(static_cast<ULONG>(var));
      for (ULONG r = 0; r < rows; ++r) d[r] = x[r];
      break;
    }
    default:
      break;
  }
  // The divisors of the rows that are written, floored; the others divide
  // by 1 (their quotients are not kept).
  for (ULONG r = 0; r < rows; ++r) d[r] = rowIn[r] ? FloorTiny(d[r]) : 1.0;
  Matrix* target = WriteTarget(kSrcDivide);
  if (target == nullptr) return false;
  const float* shift = offset.empty() ? nullptr : offset.data();
  // A quotient of two floats rounded once to float is the double quotient
  // rounded to float (53 >= 2 * 24 + 2 bits), so divisors that are floats
  // divide in float; the others (a sum in double, a floored divisor) in
  // double.
  std::vector<float> narrow(vec ? 0 : rows);
  bool narrowRows = !vec;
  for (ULONG r = 0; r < narrow.size(); ++r) {
    narrow[r] = static_cast<float>(d[r]);
    narrowRows = narrowRows && static_cast<double>(narrow[r]) == d[r];
  }
  ColumnWriter writer(rowIn);
  for (ULONG c = 1; c <= cols; ++c) {
    // One divisor for the whole column, or one per row.
    const double wide = vec ? FloorTiny(vec[c - 1]) : 0.0;
    const float one = static_cast<float>(wide);
    const bool narrowColumn = vec ? static_cast<double>(one) == wide : narrowRows;
    const size_t step = vec ? 0 : 1;
    // An excluded missing cell stays missing.
    writer.Write(m_pX->ColPtr(c), target->ColPtr(c), !ColIncluded(c), [&](const float* x, float* out) {
      if (narrowColumn) {
        fk::DivideEach(x, shift, vec ? &one : narrow.data(), step, out, rows);
      } else {
        fk::DivideEachWide(x, shift, vec ? &wide : d.data(), step, out, rows);
      }
    });
  }
  KeepWritten(target);
  return true;
}

bool Transform::BaselineCorrect() {
  const LONG choice = m_opts.eBLCChoice;
  if (choice == blcSubtractSample) {
    if (!NeedHelper(thiBLCSubtractThis, kSrcBaseline)) return false;
    const float* v = HelperVector(thiBLCSubtractThis)->Data();
    const std::vector<char> rowIn = IncludedRowFlags();
    Matrix* target = WriteTarget(kSrcBaseline);
    if (target == nullptr) return false;
    // Only the included columns change, a missing value there too: one
    // pass each.
    ColumnWriter writer(rowIn);
    for (ULONG c = 1; c <= Cols(); ++c) {
      const float* x = m_pX->ColPtr(c);
      float* out = target->ColPtr(c);
      if (!ColIncluded(c)) {
        writer.Keep(x, out);
        continue;
      }
      writer.Write(x, out, false, [&, value = v[c - 1]](const float* from, float* to) {
        fk::SubtractValue(from, value, to, Rows());
      });
    }
    KeepWritten(target);
    return true;
  }
  if (choice < blcLinearFit || choice > blcCubicFit) return true;
  return IsTrue(m_opts.vbBLCUsesMask) ? MaskBaseline(choice) : AutoBaseline(choice);
}

bool Transform::MaskBaseline(int order) {
  if (!NeedHelper(thiBLCMask, kSrcBaseline)) return false;
  const std::vector<bool> bits = HelperMaskBits(thiBLCMask);
  if (!CheckMissingInMaskedColumns(bits, kSrcBaseline)) return false;
  std::vector<double> xs;
  for (ULONG c = 1; c <= Cols(); ++c)
    if (bits[c - 1]) xs.push_back(static_cast<double>(c));
  const ULONG rows = Rows();
  const std::vector<char> rowIn = IncludedRowFlags();
  ULONG done = 0;  // rows before the first failing fit are written
  while (done < rows && !rowIn[done]) ++done;
  if (done == rows) return true;
  // Every sample is fitted at the same points, so one pseudo-inverse serves
  // them all (PolyFit's, the same to the last bit), and the coefficients are
  // summed in passes over whole columns in the order of PolyFit's own loop.
  Held<Matrix> pinv(GenPolyFitInverse(xs, order));
  const size_t p = static_cast<size_t>(order) + 1;
  std::vector<double> coef(p * rows, 0.0);
  if (pinv) {
    for (ULONG point = 1; point <= xs.size(); ++point) {
      const float* weights = pinv->ColPtr(point);
      const float* y = m_pX->ColPtr(static_cast<ULONG>(xs[point - 1]));
      for (ULONG r = 0; r < rows; ++r) {
        double* cr = &coef[r * p];
        for (size_t i = 0; i < p; ++i) cr[i] += static_cast<double>(weights[i]) * static_cast<double>(y[r]);
      }
    }
    for (done = 0; done < rows; ++done) {
      if (!rowIn[done]) continue;
      bool finite = true;
      for (size_t i = 0; i < p; ++i) finite = finite && std::isfinite(coef[done * p + i]);
      if (!finite) break;
    }
  }
  // The rows of the fits that failed, and those after, stay as they are.
  std::vector<char> fitted(rowIn);
  std::fill(fitted.begin() + done, fitted.end(), 0);
  Matrix* target = WriteTarget(kSrcBaseline);
  if (target == nullptr) return false;
  ColumnWriter writer(fitted);
  for (ULONG c = 1; c <= Cols(); ++c) {
    if (!ColIncluded(c)) {
      writer.Keep(m_pX->ColPtr(c), target->ColPtr(c));
      continue;
    }
    writer.WriteEach(m_pX->ColPtr(c), target->ColPtr(c), false,
                     [&coef, p, at = static_cast<double>(c)](float x, size_t r) {
                       return static_cast<float>(x - Horner(&coef[r * p], p, at));
                     });
  }
  KeepWritten(target);
  if (done < rows) {
    err_Declare(kSrcBaseline, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "Transform :: PolyFit");
    return false;
  }
  return true;
}

bool Transform::AutoBaseline(int order) {
  if (!OwnX()) return false;
  const ULONG cols = Cols();
  const ULONG stop = std::max<ULONG>(static_cast<ULONG>(order), static_cast<ULONG>(std::floor(0.01 * cols)));
  const std::vector<bool> included = IncludedColumns();
  std::vector<float> row(cols);
  std::vector<double> xs, ys, coef;
  for (ULONG r = 1; r <= Rows(); ++r) {
    if (!RowIncluded(r)) continue;
    GetRow(r, row.data());
    std::vector<ULONG> working;
    for (ULONG c = 1; c <= cols; ++c)
      if (included[c - 1]) working.push_back(c);
    size_t previous = static_cast<size_t>(cols) + 1;
    bool fitted = false;
    auto fit = [&]() {
      xs.resize(working.size());
      ys.resize(working.size());
      for (size_t q = 0; q < working.size(); ++q) {
        xs[q] = static_cast<double>(working[q]);
        ys[q] = row[working[q] - 1];
      }
      return PolyFit(xs, ys, order, coef);
    };
    while (working.size() > stop && working.size() < previous) {
      if (!fit()) {
        err_Declare(kSrcBaseline, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "Transform :: PolyFit");
        return false;
      }
      fitted = true;
      previous = working.size();
      std::vector<ULONG> below;
      for (ULONG c : working)
        if (!(static_cast<double>(row[c - 1]) - Horner(coef, static_cast<double>(c)) > 0.0)) below.push_back(c);
      working.swap(below);
    }
    // A working set already at the stop size is fitted once as it is.
    if (!fitted) {
      if (working.size() < static_cast<size_t>(order) + 1) {
        err_DeclareCode(kSrcBaseline, ALGERR_XFORM_BLC_TOO_FEW_VARS);
        return false;
      }
      if (!fit()) {
        err_Declare(kSrcBaseline, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "Transform :: PolyFit");
        return false;
      }
    }
    for (ULONG c = 1; c <= cols; ++c)
      if (included[c - 1]) row[c - 1] = static_cast<float>(row[c - 1] - Horner(coef, static_cast<double>(c)));
    PutRow(r, row.data());
  }
  return true;
}

bool Transform::SNV() {
  const std::vector<bool> included = IncludedColumns();
  ULONG n = 0;
  for (bool b : included) n += b ? 1 : 0;
  // Every sample's sum and sum of squares over the included columns, in one
  // pass over whole columns: eight partial sums per sample, filled in the
  // lanes of the core's float kernels (element q of the included run in lane
  // q mod 8, the tail after the last group of eight in lane 0) and folded as
  // they fold, so that mean and variance are those of Vector::Mean and
  // Vector::Variance to the last bit.
  constexpr ULONG kLanes = 8;
  const ULONG rows = Rows(), body = n / kLanes * kLanes;
  std::vector<double> sums(static_cast<size_t>(kLanes) * rows, 0.0), squares(sums.size(), 0.0);
  ULONG q = 0;
  for (ULONG c = 1; c <= Cols(); ++c) {
    if (!included[c - 1]) continue;
    const size_t lane = q < body ? q % kLanes : 0;
    ++q;
    const float* x = m_pX->ColPtr(c);
    double* s = &sums[lane * rows];
    double* ss = &squares[lane * rows];
    for (ULONG r = 0; r < rows; ++r) {
      s[r] += x[r];
      ss[r] += x[r] * x[r];
    }
  }
  auto fold = [rows](const std::vector<double>& a, ULONG r) {
    auto at = [&](ULONG lane) { return a[static_cast<size_t>(lane) * rows + r]; };
    return ((at(0) + at(1)) + (at(2) + at(3))) + ((at(4) + at(5)) + (at(6) + at(7)));
  };
  const std::vector<char> rowIn = IncludedRowFlags();
  std::vector<float> means(rows, 0.0f);
  std::vector<double> sds(rows, 1.0);
  ULONG done = rows;  // rows before the first failing one are written
  for (ULONG r = 0; r < rows && done == rows; ++r) {
    if (!rowIn[r]) continue;
    float mean = kMissing;
    double variance = kMissingD;
    const double s = fold(sums, r), ss = fold(squares, r);
    if (n > 0 && std::isfinite(s) && std::isfinite(ss)) {
      const double count = n;
      mean = static_cast<float>(s / n);
      if (n >= 2) {
        variance = (ss - s * s / count) / (count - 1);
        if (variance < 0) variance = 0.0;
      }
    } else if (n > 0) {
      // An overflowing sum: the vector functions give (and declare) what
      // they give for it.
      Vector values(n);
      if (values.Size() != n) throw std::bad_alloc();
      ULONG k = 0;
      for (ULONG c = 1; c <= Cols(); ++c)
        if (included[c - 1]) values.Data()[k++] = m_pX->ColPtr(c)[r];
      mean = values.Mean();
      variance = values.Variance();
    }
    if (variance == kMissingD || mean == kMissing) {
      done = r;
      break;
    }
    means[r] = mean;
    sds[r] = FloorTiny(std::sqrt(variance));
  }
  Matrix* target = WriteTarget(kSrcSNV);
  if (target == nullptr) return false;
  for (ULONG c = 1; c <= Cols(); ++c) {
    const float* x = m_pX->ColPtr(c);
    float* out = target->ColPtr(c);
    const bool keepMissing = !included[c - 1];  // an excluded missing cell stays missing
    for (ULONG r = 0; r < done; ++r)
      out[r] = !rowIn[r] || (keepMissing && x[r] == kMissing) ? x[r] : static_cast<float>((x[r] - means[r]) / sds[r]);
    if (target != m_pX) std::copy(x + done, x + rows, out + done);
  }
  KeepWritten(target);
  if (done < rows) {
    algerr::DeclareUnlessPending(kSrcSNV, ALGERR_STEP_FAILED, "Vector::Variance");
    return false;
  }
  return true;
}

float Transform::RefineAnchor(ULONG row, float anchor, float fallback) {
  const LONG w = m_opts.lAlignWindow;
  if (w == 0) return anchor;
  const ULONG cols = Cols();
  std::vector<float> profile(cols);
  if (row == 0) {
    Vector* p = HelperVector(thiAlignToProfile);
    if (p == nullptr || p->Size() < cols) return kMissing;
    std::copy(p->Data(), p->Data() + cols, profile.begin());
  } else {
    GetRow(row, profile.data());
  }
  const double centre = anchor == 0.0f ? fallback : anchor;
  const double h = (w - 1) / 2;
  const long lo = std::max(1L, static_cast<long>(std::trunc(centre - h)));
  const long hi = std::min(static_cast<long>(cols), static_cast<long>(std::trunc(centre + h)));
  if (lo > hi) return kMissing;
  long idx = lo;
  for (long i = lo + 1; i <= hi; ++i)
    if (profile[i - 1] > profile[idx - 1]) idx = i;
  return QuadraticPeak(profile.data(), cols, static_cast<ULONG>(idx));
}

bool Transform::RefineTargetAnchors() {
  Vector* original = HelperVector(thiAlignToAnchorsOriginal);
  if (original == nullptr) {
    err_Declare(kSrcAlign, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Original Align To anchors");
    return false;
  }
  Vector* refined = new (std::nothrow) Vector(original->Size());
  if (refined == nullptr || refined->Size() != original->Size()) {
    delete refined;
    throw std::bad_alloc();
  }
  for (ULONG j = 1; j <= original->Size(); ++j) {
    const float a = original->Get(j);
    refined->Set(j, RefineAnchor(0, a, a));
  }
  SetHelper(thiAlignToAnchorsRefined, refined);
  return true;
}

bool Transform::Align() {
  if (!OwnX()) return false;
  Matrix* anchors = HelperMatrix(thiAlignAnchors);
  if (anchors == nullptr) {
    err_DeclareCode(kSrcAlign, ALGERR_XFORM_NO_ANCHORS);
    return false;
  }
  // Peak searches and interpolation read every column of an included row.
  if (!CheckMissingInMaskedColumns(std::vector<bool>(Cols(), true), kSrcAlign)) return false;
  if (!m_bPrediction && !RefineTargetAnchors()) return false;
  Vector* refined = HelperVector(thiAlignToAnchorsRefined);
  Vector* original = HelperVector(thiAlignToAnchorsOriginal);
  const ULONG count = anchors->GetCols(), cols = Cols();
  if (refined == nullptr) {
    err_Declare(kSrcAlign, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Refined Align To anchors");
    return false;
  }
  if (refined->Size() != count || (original && original->Size() != count)) {
    err_Declare(kSrcAlign, ERR_SEV_ERROR, ALGERR_XFORM_TARGET_COUNT, 2, ERR_PARAM_INT,
                static_cast<LONG>(refined->Size()), ERR_PARAM_INT, static_cast<LONG>(count));
    return false;
  }
  if (anchors->GetRows() != IncludedRowCount()) {
    err_Declare(kSrcAlign, ERR_SEV_ERROR, ALGERR_XFORM_ANCHOR_ROWS, 2, ERR_PARAM_INT,
                static_cast<LONG>(anchors->GetRows()), ERR_PARAM_INT, static_cast<LONG>(IncludedRowCount()));
    return false;
  }
  // R: the refined sample anchors, count per row of X.
  std::vector<float> R(static_cast<size_t>(count) * Rows(), 0.0f);
  ULONG k = 0;
  for (ULONG r = 1; r <= Rows(); ++r) {
    if (!RowIncluded(r)) continue;
    ++k;
    for (ULONG j = 1; j <= count; ++j) {
      const float a = anchors->Get(j, k);
      const float fallback = original ? original->Get(j) : refined->Get(j);
      const float v = RefineAnchor(r, a, fallback);
      if (v == kMissing) {
        err_PostMessage("RefineAnchor failed in Transform::Align");
        return false;
      }
      R[static_cast<size_t>(r - 1) * count + (j - 1)] = v;
    }
  }
  std::vector<float> row(cols), out(cols), shift(cols);
  for (ULONG r = 1; r <= Rows(); ++r) {
    if (!RowIncluded(r)) continue;
    GetRow(r, row.data());
    ShiftFromAnchors(refined->Data(), &R[static_cast<size_t>(r - 1) * count], count, cols, shift.data());
    InterpolateShift(row.data(), shift.data(), cols, out.data());
    PutRow(r, out.data());
  }
  ::Release(m_pAlignedAnchors);
  if (!m_bPrediction) {
    Matrix* aligned = new (std::nothrow) Matrix(count, IncludedRowCount());
    if (aligned == nullptr || aligned->GetCols() != count || aligned->GetRows() != IncludedRowCount()) {
      delete aligned;
      throw std::bad_alloc();
    }
    ULONG q = 0;
    for (ULONG r = 1; r <= Rows(); ++r) {
      if (!RowIncluded(r)) continue;
      ++q;
      for (ULONG j = 1; j <= count; ++j) aligned->Set(j, q, R[static_cast<size_t>(r - 1) * count + (j - 1)]);
    }
    ::Replace(m_pAlignedAnchors, aligned);
  }
  return true;
}

bool Transform::Whittaker() {
  if (!OwnX()) return false;
  const ULONG cols = Cols(), rows = Rows();
  // Every column of an included row enters the smoother.
  if (!CheckMissingInMaskedColumns(std::vector<bool>(cols, true), kSrcWhittaker)) return false;
  if (cols < 3 || rows < 1) {
    err_PostMessage("asysm failed in Transform::Whittaker");
    return false;
  }
  std::vector<float> row(cols);
  std::vector<double> y(cols), z(cols);
  for (ULONG r = 1; r <= rows; ++r) {
    GetRow(r, row.data());
    for (ULONG c = 0; c < cols; ++c) y[c] = row[c];
    if (!asysm(y.data(), cols, m_opts.fWhittakerLam, m_opts.fWhittakerP, z.data())) {
      err_PostMessage("asysm failed in Transform::Whittaker");
      return false;
    }
    if (!RowIncluded(r)) continue;
    for (ULONG c = 1; c <= cols; ++c)
      if (ColIncluded(c)) row[c - 1] = static_cast<float>(y[c - 1] - z[c - 1]);
    PutRow(r, row.data());
  }
  return true;
}
