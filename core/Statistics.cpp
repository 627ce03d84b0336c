// Multivariate part of the statistics library: Mahalanobis distances,
// modelling power, regression lines, correlation, standard errors and the
// factor-selection rules.
#include "core/Statistics.h"

#include <cmath>
#include <memory>
#include <new>

#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"

using numerics::Held;

namespace {

// The single-precision machine epsilon, 2^-23. It is compared with variances and sums of squares
// directly, so these tests depend on the scale of the data.
constexpr double kEps = 1.1920928955078125e-7;

// d(r) = sum_c (Xc C^-1)(c, r) Xc(c, r), Xc being X centred by `means`;
// Cinv already inverted. X itself is not changed.
bool SquaredDistances(Matrix* X, Vector* means, Matrix* Cinv, Vector* d) {
  Held<Matrix> centred(new (std::nothrow) Matrix(X));
  Held<Matrix> t(new (std::nothrow) Matrix());
  if (!centred || !t || !centred->ColMeanCenter(means) || !t->Mul(centred.get(), Cinv)) return false;
  const ULONG rows = X->GetRows(), cols = X->GetCols();
  Held<Vector> acc(new (std::nothrow) Vector(rows));  // starts from zero
  if (!acc || acc->Size() != rows) return false;
  std::unique_ptr<double[]> sum(new (std::nothrow) double[rows ? rows : 1]());
  if (!sum) return false;
  // Only the diagonal of Xc C^-1 Xc' is accumulated, column by column, which avoids forming a full
  // rows by rows product. The sums stay in double until the end.
  for (ULONG c = 1; c <= cols; ++c) {
    const float* tc = t->ColPtr(c);
    const float* xc = centred->ColPtr(c);
    for (ULONG r = 0; r < rows; ++r) sum[r] += static_cast<double>(tc[r]) * xc[r];
  }
  float* out = acc->Data();
  for (ULONG r = 0; r < rows; ++r) out[r] = static_cast<float>(sum[r]);
  return d->Copy(acc.get());
}

// Inverted column covariance of R and R's column means.
bool InverseCovariance(Matrix* R, Matrix* Cinv, Vector* means) {
  // The covariance is inverted in place, so Cinv and means are usable only when the whole chain
  // returns true.
  if (R == nullptr || R->GetCols() == 0) return false;
  return Cinv->ColCov(R) && Cinv->Invert() && R->ColMean(means);
}

}  // namespace

bool Mdist1(Matrix* X, Vector* d) { return Mdist2(X, X, d); }

// Means and covariance come from R alone, so X may hold as little as one row. Both matrices need
// the same number of columns.
bool Mdist2(Matrix* R, Matrix* X, Vector* d) {
  if (R == nullptr || X == nullptr || d == nullptr || R->GetCols() != X->GetCols()) return false;
  Held<Matrix> cinv(new (std::nothrow) Matrix());
  Held<Vector> means(new (std::nothrow) Vector());
  if (!cinv || !means || !InverseCovariance(R, cinv.get(), means.get())) return false;
  return SquaredDistances(X, means.get(), cinv.get(), d);
}

// The shape tests run before Invert, so a mismatch leaves C as it was. Once past them C no longer
// holds the covariance, even if a later step returns null; a second call needs a fresh covariance.
// The caller owns the result.
Matrix* Mdist3(Vector* means, Matrix* X, Matrix* C) {
  if (means == nullptr || X == nullptr || C == nullptr || means->Size() != X->GetCols() ||
      C->GetCols() != X->GetCols() || !C->Invert())
    return nullptr;
  Held<Vector> d(new (std::nothrow) Vector());
  Held<Matrix> out(new (std::nothrow) Matrix(1, X->GetRows()));
  if (!d || !out || !SquaredDistances(X, means, C, d.get()) || !out->SetColumn(1, d.get())) return nullptr;
  return out.release();
}

bool ModPower(Matrix* X, Matrix* E, unsigned char offset, ULONG factors, Matrix* out) {
  if (X == nullptr || E == nullptr || out == nullptr || E->GetCols() != X->GetCols()) return false;
  const ULONG cols = X->GetCols();
  // Signed 64-bit counts let the subtraction go below zero instead of wrapping. With 10 rows,
  // offset 1 and 3 factors the residual has 6 degrees of freedom and the total 9; both are held at
  // 1 or more.
  const long long rows = X->GetRows();
  long long dfRes = rows - offset - static_cast<long long>(factors);
  if (dfRes < 1) dfRes = 1;
  const long long dfTot = rows - 1 < 1 ? 1 : rows - 1;

  Held<Vector> resid(new (std::nothrow) Vector()), total(new (std::nothrow) Vector());
  // Centring works on a copy, so X keeps its values.
  Held<Matrix> centred(new (std::nothrow) Matrix(X));
  if (!resid || !total || !centred || !E->ColSumSquares(resid.get()) || !centred->ColMeanCenter() ||
      !centred->ColSumSquares(total.get()))
    return false;
  if (!resid->Div(static_cast<float>(dfRes), static_cast<float>(kEps)) ||
      !total->Div(static_cast<float>(dfTot), static_cast<float>(kEps)) || !out->Resize(3, cols))
    return false;
  for (ULONG c = 1; c <= cols; ++c) {
    const float r = resid->Get(c), t = total->Get(c);
    float power = 1.0f;
    // A residual variance of 0.25 against a total of 1 gives power 1 - 0.5 = 0.5, and a residual
    // above the total gives a negative one. A variance of exactly 0 on either side keeps power 1.
    if (r != 0.0f && t != 0.0f) {
      // A tiny but nonzero total fails the whole call, by which time out is already resized and
      // partly filled; use it only on true.
      if (std::fabs(t) <= kEps) return false;
      power = static_cast<float>(1.0 - std::sqrt(static_cast<double>(r) / t));
    }
    out->Set(1, c, power);
    out->Set(2, c, r);
    out->Set(3, c, t);
  }
  return true;
}

// The outputs are first set to the line y = x, which is what the caller keeps when the result is
// false.
bool RegressLine(Vector* x, Vector* y, float& slope, float& intercept) {
  slope = 1.0f;
  intercept = 0.0f;
  if (x == nullptr || y == nullptr || x->Size() != y->Size() || x->Size() == 0) return false;
  const ULONG n = x->Size();
  const float* xs = x->Data();
  const float* ys = y->Data();
  double mx = 0.0, my = 0.0;
  for (ULONG i = 0; i < n; ++i) {
    mx += xs[i];
    my += ys[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0.0, sxy = 0.0;
  for (ULONG i = 0; i < n; ++i) {
    sxx += (xs[i] - mx) * (xs[i] - mx);
    sxy += (xs[i] - mx) * (ys[i] - my);
  }
  // A constant x has no slope, and a y without linear relation to x is refused as well. For x = 1,
  // 2, 3 and y = 3, 5, 7 the sums are 2 and 4, giving slope 2 and intercept 5 - 2 * 2 = 1.
  if (sxx <= kEps || std::fabs(sxy) <= kEps) return false;
  slope = static_cast<float>(sxy / sxx);
  intercept = static_cast<float>(my - (sxy / sxx) * mx);
  return true;
}

bool GetCorrCoeff(Vector* a, Vector* b, float& r) {
  r = 0.0f;
  if (a == nullptr || b == nullptr || a->Size() != b->Size() || a->Size() == 0) return false;
  // A single pair has no variance; it counts as success with r = 0.
  if (a->Size() == 1) return true;
  Held<Matrix> ab(new (std::nothrow) Matrix(2, a->Size()));
  Held<Matrix> cov(new (std::nothrow) Matrix());
  if (!ab || !cov || !ab->SetColumn(1, a) || !ab->SetColumn(2, b) || !cov->ColCov(ab.get())) return false;
  // Values within 1e-24 of zero become 1e-24, so the root below cannot be a zero divisor. A
  // constant vector against one of variance 1 gives about 1e-12, in effect no correlation.
  auto floor = [](double v) { return (v >= -1e-24 && v <= 1e-24) ? 1e-24 : v; };
  const double va = floor(cov->Get(1, 1)), vb = floor(cov->Get(2, 2)), cab = floor(cov->Get(2, 1));
  r = static_cast<float>(cab / std::sqrt(va * vb));
  return true;
}

bool SEP(Vector* y, Vector* yhat, VALTYPE kind, float& se, float& sumsq, ULONG factors, SCALING scaling) {
  if (y == nullptr || yhat == nullptr || y->Size() == 0 || y->Size() != yhat->Size()) {
    se = sumsq = kMissing;
    return false;
  }
  const double dist = y->Distance(yhat);
  // A distance at or above the missing value marks vectors that cannot be compared, so it must be
  // caught before squaring.
  if (dist >= kMissingAsDouble) {
    se = sumsq = kMissing;
    return false;
  }
  sumsq = static_cast<float>(dist * dist);
  const long long n = y->Size();
  if (kind == VAL_CALIBRATION) {
    // With 20 samples, 3 factors and a centring scaling 16 degrees of freedom remain; a distance
    // of 2 then gives sumsq 4 and se 2 / 4 = 0.5. If none remain, se is 0 and the call still
    // succeeds.
    const long long df = n - static_cast<long long>(factors) - (IsCentringScaling(scaling) ? 1 : 0);
    se = df > 0 ? static_cast<float>(dist / std::sqrt(static_cast<double>(df))) : 0.0f;
  } else if (kind == VAL_VALIDATION) {
    se = static_cast<float>(dist / std::sqrt(static_cast<double>(n)));
  }
  return true;
}

ULONG MalTest(ULONG rows, ULONG cols, SCALING scaling, double total, Vector* eig, bool adjust) {
  const ULONG count = eig ? eig->Size() : 0;
  // A total of exactly -1 asks for the sum of the given eigenvalues; a caller passing only the
  // leading ones should supply the full total.
  if (total == -1.0) total = eig ? eig->Sum() : 0.0;
  if (total < 0.0) total = -total;
  if (total <= 1e-24) total = 1e-24;

  const long long big = rows > cols ? rows : cols;
  const long long small = rows < cols ? rows : cols;
  const long long n = small - CompsReduce(scaling, rows, cols);
  // Stopping at n - 1 keeps dfr at 1 or more, so neither division by it can fail; the loop is also
  // held to the eigenvalues present.
  long long last = n - 1;
  if (last > static_cast<long long>(count)) last = count;

  // ftest ends as the largest factor whose tail is below 0.05, since later hits overwrite earlier
  // ones. If no factor passes, it stays at last.
  long long best = 1, ftest = last;
  double minInd = 1e38, explained = 0.0;
  for (long long i = 1; i <= last; ++i) {
    const double e = eig->Get(static_cast<ULONG>(i));
    explained += e;
    const double remaining = total - explained;
    // Once the factors explain the whole total there is no residual left to divide by or take a
    // root of.
    if (remaining <= 0.0) continue;
    const double dfr = static_cast<double>(n - i);
    // The real error is scaled by dfr squared, and the factor with the smallest value wins. For
    // big 10, n 5, i 2 and remaining 2.7, dfr is 3, re is sqrt(2.7 / 30) = 0.3 and ind is 0.3 / 9,
    // about 0.033.
    const double re = std::sqrt(remaining / (static_cast<double>(big) * dfr));
    const double ind = re / (dfr * dfr);
    if (ind < minInd) {
      minInd = ind;
      best = i;
    }
    double s = 0.0;
    for (long long j = i + 1; j <= small; ++j) s += static_cast<double>((big - j + 1) * (small - j + 1));
    const double F = s / static_cast<double>((big - i + 1) * (small - i + 1)) * (e / remaining) *
                     static_cast<double>(small - i);
    if (Fdist(1.0f, static_cast<float>(dfr), static_cast<float>(F)) < 0.05) ftest = i;
  }

  long long result = best;
  // The adjustment blends both criteria: best 3 with ftest 6 gives 9 / 2 = 4. When best is 1 the
  // F-test decides, unless it reaches into the last factors (above small - 2).
  if (adjust) {
    if (best == 1)
      result = ftest > small - 2 ? 1 : ftest;
    else
      result = ftest < 16 ? (best + ftest) / 2 : best;
  }
  // At least one factor is reported, even without eigenvalues.
  return result < 1 ? 1 : static_cast<ULONG>(result);
}

// Looks for the fewest factors whose PRESS is not significantly above the minimum. The loop runs
// upward and returns the first that passes, else the position m of the minimum; an empty vector
// gives 0.
ULONG OptFact(ULONG rows, ULONG cols, SCALING scaling, Vector* press, float alpha) {
  if (press == nullptr || press->Size() == 0) return 0;
  const ULONG m = press->IndexOfMin();
  const double pm = press->Get(m);
  const long long small = rows < cols ? rows : cols;
  const long long red = CompsReduce(scaling, rows, cols);
  for (ULONG i = 1; i < m; ++i) {
    long long df = small - static_cast<long long>(i) - red;
    if (df <= 1) df = 1;
    if (!(std::fabs(pm) > 1e-24)) continue;  // a zero minimum: only m itself passes
    // The relative excess over the minimum is scaled by small / df. With small 10, red 1, i 2 and
    // PRESS 1.2 against 1.0, F is 0.2 * 10 / 7, about 0.29. An alpha of 0.95 accepts i when the
    // tail exceeds 0.05.
    const double F = (std::fabs(press->Get(i) - pm) / pm) * (static_cast<double>(small) / static_cast<double>(df));
    if (Fdist(static_cast<float>(i), static_cast<float>(df), static_cast<float>(F)) > 1.0 - alpha) return i;
  }
  return m;
}
