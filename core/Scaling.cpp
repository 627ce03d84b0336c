// Column scaling and unscaling of data matrices, residuals, reconstructions,
// test scores, variance tables, correlation and the bootstrap factor rule.
#include "core/Scaling.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "core/CoreCodes.h"
#include "core/FloatKernels.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "platwin/win32.h"

using numerics::Held;

namespace {

constexpr float kScaleTolerance = 1e-23f;

bool Fill(Vector* v, ULONG n, float value) { return v->Resize(n) && (n == 0 || v->Set(value, 1, n)); }

// Offsets and divisors of a choice, per column of X.
bool ComputeScaling(SCALING scaling, const Matrix* X, Vector* offsets, Vector* divisors) {
  const ULONG cols = X->GetCols();
  switch (scaling) {
    case NOSCALE:
      return Fill(offsets, cols, 0.0f) && Fill(divisors, cols, 1.0f);
    case AUTOSCALE:
      return X->ColMean(offsets) && X->ColStdDev(divisors);
    case MCENTER:
      return X->ColMean(offsets) && Fill(divisors, cols, 1.0f);
    case RANGESCALE:
      return X->ColMins(offsets) && X->ColRanges(divisors);
    case VNORMALIZE:
      return Fill(offsets, cols, 0.0f) && X->ColStdDev(divisors);
    case PARETO:
      return X->ColMean(offsets) && X->ColStdDevRoot(divisors);
    default:
      return false;
  }
}

// The steps below read `from` and write `to`, a matrix of the same shape
// that may be `from` itself (scaling in place): each element of `to` gets
// the value that scaling a copy of `from` in place would give it.

// MCENTER with computed vectors: the means of a few columns read side by
// side, then those columns centred while they are in the cache (the values
// of ApplyScalingVectors).
bool CentreByColumns(const Matrix* from, Matrix* to, Vector* offsets, Vector* divisors, double* sumOfSquares) {
  const ULONG cols = from->GetCols(), rows = from->GetRows();
  if (!offsets->Resize(cols) || !Fill(divisors, cols, 1.0f)) return false;
  float* o = offsets->Data();
  double total = 0.0, sums[fk::kScanColumns];
  for (ULONG c0 = 0; c0 < cols; c0 += fk::kScanColumns) {
    const ULONG k = std::min<ULONG>(fk::kScanColumns, cols - c0);
    fk::SumColumns(from->ColPtr(c0 + 1), from->StoreRows(), rows, k, sums);
    for (ULONG c = 0; c < k; ++c) {
      o[c0 + c] = static_cast<float>(sums[c] / rows);
      total += fk::ShiftScaleSumOfSquares(from->ColPtr(c0 + c + 1), to->ColPtr(c0 + c + 1), rows, o[c0 + c], 1.0f);
    }
  }
  if (sumOfSquares) *sumOfSquares = total;
  return true;
}

// Per column: subtract the offset, divide by the divisor.
bool ApplyScalingFrom(const Matrix* from, Matrix* to, Vector* offsets, Vector* divisors, double* sumOfSquares) {
  if (sumOfSquares) *sumOfSquares = -1.0;
  if (from == nullptr || to == nullptr || offsets == nullptr || divisors == nullptr) return false;
  const ULONG cols = from->GetCols(), rows = from->GetRows();
  VM_ASSERT(to->GetCols() == cols && to->GetRows() == rows);
  if (offsets->Size() != cols || divisors->Size() != cols) return false;
  // Every divisor is checked before any column changes, so a failure
  // leaves `to` as it was; the failing column's own division declares the
  // error (and changes nothing).
  for (ULONG c = 1; c <= cols; ++c) {
    const float d = divisors->Get(c);
    if (d >= -kScaleTolerance && d <= kScaleTolerance) return to->GetCol(c)->Div(d, kScaleTolerance);
  }
  double total = 0.0;
  for (ULONG c = 1; c <= cols; ++c)
    total += fk::ShiftScaleSumOfSquares(from->ColPtr(c), to->ColPtr(c), rows, offsets->Get(c), divisors->Get(c));
  if (sumOfSquares) *sumOfSquares = total;
  return true;
}

// Whether offsets and divisors are a scaling given for X (valid, one
// element per column) rather than vectors to compute.
bool GivenFor(const Matrix* X, Vector* offsets, Vector* divisors) {
  const ULONG cols = X->GetCols();
  return offsets->IsValid() && divisors->IsValid() && offsets->Size() == cols && divisors->Size() == cols;
}

// ScaleMatrixByColumns from `from` into `to`; where nothing is scaled (NOSCALE
// with computed vectors) `to` gets a copy.
bool ScaleColumnsFrom(SCALING scaling, const Matrix* from, Matrix* to, Vector* offsets, Vector* divisors,
                      double* sumOfSquares) {
  if (sumOfSquares) *sumOfSquares = -1.0;
  if (from == nullptr || to == nullptr) return false;
  const ULONG cols = from->GetCols(), rows = from->GetRows();
  Held<Vector> ownOffsets(offsets ? nullptr : new (std::nothrow) Vector());
  Held<Vector> ownDivisors(divisors ? nullptr : new (std::nothrow) Vector());
  Vector* off = offsets ? offsets : ownOffsets.get();
  Vector* div = divisors ? divisors : ownDivisors.get();
  if (off == nullptr || div == nullptr) return false;

  // Vectors of the right size are a model's scaling reapplied to new data:
  // they are used as given, whatever the choice (even NOSCALE). Otherwise
  // they are computed, and NOSCALE then leaves X alone.
  if (!GivenFor(from, off, div)) {
    if (scaling == MCENTER && cols > 0 && rows > 0) return CentreByColumns(from, to, off, div, sumOfSquares);
    if (!ComputeScaling(scaling, from, off, div)) return false;
    if (scaling == NOSCALE) {
      if (to != from)
        for (ULONG c = 1; c <= cols; ++c) std::copy(from->ColPtr(c), from->ColPtr(c) + rows, to->ColPtr(c));
      return true;
    }
  }

  if (scaling == AUTOSCALE || scaling == RANGESCALE || scaling == VNORMALIZE || scaling == PARETO) {
    ULONG constant = 0;
    for (ULONG c = 1; c <= cols; ++c) {
      const float d = div->Get(c);
      if (d >= -1e-24f && d <= 1e-24f) ++constant;
    }
    if (constant != 0) {
      err_Declare("MathLib: ScaleMatrixByColumns", ERR_SEV_ERROR, kErrConstantColumns, 2, ERR_PARAM_UNSIGNED, rows,
                  ERR_PARAM_UNSIGNED, constant);
      return false;
    }
  }
  return ApplyScalingFrom(from, to, off, div, sumOfSquares);
}

}  // namespace

bool IsCentringScaling(SCALING scaling) {
  return scaling == AUTOSCALE || scaling == MCENTER || scaling == PARETO;
}

unsigned CompsReduce(SCALING scaling, ULONG a, ULONG b) { return (IsCentringScaling(scaling) && a <= b) ? 1 : 0; }

bool ScaleMatrixByColumns(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors, double* sumOfSquares) {
  return ScaleColumnsFrom(scaling, X, X, offsets, divisors, sumOfSquares);
}

bool ColScaleData(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors, double* sumOfSquares) {
  return ScaleMatrixByColumns(scaling, X, offsets, divisors, sumOfSquares);
}

Matrix* GenScaledByColumns(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors, double* sumOfSquares,
                           bool mayShare) {
  if (sumOfSquares) *sumOfSquares = -1.0;
  if (X == nullptr) return nullptr;
  if (mayShare && scaling == NOSCALE && !(offsets && divisors && GivenFor(X, offsets, divisors))) {
    // NOSCALE with computed vectors leaves X as it is: X itself serves.
    const ULONG cols = X->GetCols();
    if ((offsets && !Fill(offsets, cols, 0.0f)) || (divisors && !Fill(divisors, cols, 1.0f))) return nullptr;
    return X;
  }
  // Every element is written (scaled or copied) unless the scaling fails.
  Matrix* scaled = Matrix::GenForOverwrite(X->GetCols(), X->GetRows());
  if (scaled == nullptr) {
    err_DeclareCode("MathLib: GenScaledByColumns", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  if (!ScaleColumnsFrom(scaling, X, scaled, offsets, divisors, sumOfSquares)) {
    scaled->Shake();
    return nullptr;
  }
  return scaled;
}

bool ApplyScalingVectors(Matrix* X, Vector* offsets, Vector* divisors, double* sumOfSquares) {
  return ApplyScalingFrom(X, X, offsets, divisors, sumOfSquares);
}

bool ColUnscaleData(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors) {
  if (X == nullptr) return false;
  // Every vector the choice uses must hold one element per column, checked
  // before X changes: a shorter offset vector would leave the last columns
  // shifted and still report success, and a failure half-way through would
  // leave X neither scaled nor unscaled.
  const ULONG cols = X->GetCols();
  auto fits = [cols](const Vector* v) { return v != nullptr && v->Size() == cols; };
  const bool usesOffsets = scaling == RANGESCALE || IsCentringScaling(scaling);
  const bool usesDivisors = scaling == RANGESCALE || scaling == AUTOSCALE || scaling == VNORMALIZE || scaling == PARETO;
  if ((usesOffsets && !fits(offsets)) || (usesDivisors && !fits(divisors))) return false;
  if (scaling == RANGESCALE) return X->InvColRngScale(offsets, divisors);
  if (scaling == AUTOSCALE || scaling == VNORMALIZE || scaling == PARETO)
    if (divisors == nullptr || !X->InvColVarNorm(divisors)) return false;
  if (IsCentringScaling(scaling))
    if (offsets == nullptr || !X->InvColMeanCenter(offsets)) return false;
  return true;
}

bool RowScaleData(SCALING, Matrix*, Vector*, Vector*) { return false; }
bool RowUnscaleData(SCALING, Matrix*, Vector*, Vector*) { return false; }

namespace {

// rec(r, c) = sum_{f<=k} T(f, r) L(f, c) into a rows(T) x rows(L) buffer.
std::unique_ptr<double[]> Reconstruct(Matrix* T, Matrix* L, ULONG k) {
  if (T == nullptr || L == nullptr || k > T->GetCols() || k > L->GetCols()) return nullptr;
  const size_t m = T->GetRows(), q = L->GetRows();
  std::unique_ptr<double[]> rec(new (std::nothrow) double[m * q != 0 ? m * q : 1]);
  if (!rec) return nullptr;
  const float* t = (k && m) ? T->ColPtr(1) : nullptr;
  const float* l = (k && q) ? L->ColPtr(1) : nullptr;
  if (!numerics::Gemm(m, k, q, t, 1, T->StoreRows(), l, L->StoreRows(), 1, rec.get(), m)) return nullptr;
  return rec;
}

}  // namespace

bool GetResiduals(Matrix* out, Matrix* X, Matrix* T, Matrix* L, ULONG k) {
  if (out == nullptr || X == nullptr) return false;
  std::unique_ptr<double[]> rec = Reconstruct(T, L, k);
  if (!rec) return false;
  const ULONG rows = T->GetRows(), cols = L->GetRows();
  if (X->GetRows() != rows || X->GetCols() != cols) return false;
  if (out != X && !out->Resize(cols, rows)) return false;
  for (ULONG c = 1; c <= cols; ++c) {
    const float* x = X->ColPtr(c);
    float* o = out->ColPtr(c);
    const double* s = rec.get() + static_cast<size_t>(c - 1) * rows;
    for (ULONG r = 0; r < rows; ++r) o[r] = s[r] >= kMissingAsDouble ? 0.0f : static_cast<float>(x[r] - s[r]);
  }
  return true;
}

bool GetXReconstructed(Matrix* out, Matrix* T, Matrix* L, ULONG k) {
  if (out == nullptr) return false;
  std::unique_ptr<double[]> rec = Reconstruct(T, L, k);
  if (!rec) return false;
  const ULONG rows = T->GetRows(), cols = L->GetRows();
  if (!out->Resize(cols, rows)) return false;
  for (ULONG c = 1; c <= cols; ++c) {
    float* o = out->ColPtr(c);
    const double* s = rec.get() + static_cast<size_t>(c - 1) * rows;
    for (ULONG r = 0; r < rows; ++r) o[r] = static_cast<float>(s[r]);
  }
  return true;
}

bool GetXReconstructed(Matrix* out, Matrix* E, Matrix* X) {
  if (out == nullptr || E == nullptr || X == nullptr || E->GetCols() != X->GetCols() ||
      E->GetRows() != X->GetRows())
    return false;
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  if (out != X && out != E && !out->Resize(cols, rows)) return false;
  for (ULONG c = 1; c <= cols; ++c) {
    const float* x = X->ColPtr(c);
    const float* e = E->ColPtr(c);
    float* o = out->ColPtr(c);
    for (ULONG r = 0; r < rows; ++r) o[r] = x[r] - e[r];
  }
  return true;
}

Matrix* GetTestScores(Matrix* X, Matrix* L, ULONG k) {
  if (X == nullptr || L == nullptr) return nullptr;
  const ULONG cols = L->GetCols();
  const bool limit = k != 0 && k != cols;
  if (limit && !L->LimitColumns(k)) return nullptr;
  Held<Matrix> scores(new (std::nothrow) Matrix());
  const bool ok = scores && scores->Mul(X, L);
  if (limit) L->LimitColumns(cols);
  return ok ? scores.release() : nullptr;
}

float ComputeModelRSD(ULONG a, ULONG b, ULONG k, float total, float explained) {
  if (!(std::fabs(total) > 1e-24f)) return 0.0f;
  const double residual = static_cast<double>(total) - explained;
  if (std::fabs(residual / total) <= 1.1920928955078125e-7) return 0.0f;
  if (b <= k || a == 0) return kMissing;  // no degrees of freedom left
  return static_cast<float>(std::sqrt(residual / (static_cast<double>(b - k) * a)));
}

bool CalcVarPerCum(Matrix* M, double total) {
  if (M == nullptr || M->GetCols() == 0) return false;
  const ULONG rows = M->GetRows();
  if (total == -1.0) total = M->ColSum(1);
  if (total >= -1e-24 && total <= 1e-24) total = 1e-24;
  if (!M->Resize(3, rows)) return false;
  double cumulative = 0.0;
  for (ULONG r = 1; r <= rows; ++r) {
    const float percent = static_cast<float>(M->Get(1, r) / total * 100.0);
    cumulative += percent;
    M->Set(2, r, percent);
    M->Set(3, r, static_cast<float>(cumulative));
  }
  return true;
}

Matrix* GetQrlClassInfo(Vector* classes) {
  if (classes == nullptr || classes->Size() == 0) return nullptr;
  std::vector<float> values(classes->Data(), classes->Data() + classes->Size());
  // Values that are not numbers sort last and count as one class; with the
  // plain < they would break the ordering and come out as a row each,
  // splitting the other classes around them.
  std::sort(values.begin(), values.end(),
            [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  std::vector<std::pair<float, ULONG>> runs;
  for (float v : values) {
    if (runs.empty() || !same(runs.back().first, v))
      runs.emplace_back(v, 1);
    else
      ++runs.back().second;
  }
  Matrix* info = new (std::nothrow) Matrix(2, static_cast<ULONG>(runs.size()));
  if (info == nullptr) return nullptr;
  for (ULONG r = 1; r <= runs.size(); ++r) {
    info->Set(1, r, runs[r - 1].first);
    info->Set(2, r, static_cast<float>(runs[r - 1].second));
  }
  return info;
}

Matrix* GenCorrelationMatrix(Matrix* X) {
  if (X == nullptr || X->GetCols() == 0 || X->GetRows() == 0) return nullptr;
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  bool allConstant = true;
  for (ULONG c = 1; c <= cols && allConstant; ++c)
    allConstant = X->GetCol(c)->ElCount(X->Get(c, 1)) == rows;
  if (allConstant) {
    err_Declare("Mathlib: GenCorrelationMatrix", ERR_SEV_ERROR, kErrAllColumnsConstant, 0);
    return nullptr;
  }
  Held<Matrix> cov(new (std::nothrow) Matrix());
  if (!cov || !cov->ColCov(X) || cov->GetCols() == 0) return nullptr;
  Matrix* R = new (std::nothrow) Matrix(cols, cols);
  if (R == nullptr) return nullptr;
  for (ULONG i = 1; i <= cols; ++i) {
    R->Set(i, i, 1.0f);
    for (ULONG j = i + 1; j <= cols; ++j) {
      float d = std::sqrt(cov->Get(i, i) * cov->Get(j, j));
      if (d >= -1e-24f && d <= 1e-24f) d = 1e-24f;
      const float r = cov->Get(j, i) / d;
      R->Set(i, j, r);
      R->Set(j, i, r);
    }
  }
  return R;
}

namespace {

// Right singular vectors and singular values of a correlation matrix.
bool DecomposeCorrelation(Matrix* data, ULONG p, Matrix* V, Vector* lambda, bool cutAtRank) {
  Held<Matrix> R(GenCorrelationMatrix(data));
  if (!R) return false;
  SVD svd(R.get(), p);
  if (!svd.Run(false) || !V->Copy(svd.GetV())) return false;
  if (lambda != nullptr) {
    if (!lambda->Resize(p)) return false;
    for (ULONG c = 1; c <= p; ++c) lambda->Set(c, svd.GetS()->Get(c, c));
  }
  if (cutAtRank)
    for (ULONG c = svd.GetRank(1e-7f) + 1; c <= p; ++c) V->FillCol(c, 0.0f);
  return true;
}

}  // namespace

ULONG OptimalFacBootstrap(Matrix* X, ULONG bootstraps) {
  constexpr ULONG kFailed = 0xFFFFFFFFu;
  if (X == nullptr) return kFailed;
  Held<Matrix> A(new (std::nothrow) Matrix(X));
  if (!A || (X->GetRows() < X->GetCols() && !A->Transpose())) return kFailed;
  const ULONG n = A->GetRows(), p = A->GetCols();
  if (n < 2 || p < 2) return kFailed;  // resampling needs two rows, the mean two factors
  Held<Matrix> W(new (std::nothrow) Matrix(A.get()));
  Held<Matrix> V(new (std::nothrow) Matrix()), Vb(new (std::nothrow) Matrix()), M(new (std::nothrow) Matrix());
  Held<Vector> lambda(new (std::nothrow) Vector());
  if (!W || !V || !Vb || !M || !lambda || !DecomposeCorrelation(A.get(), p, V.get(), lambda.get(), false))
    return kFailed;

  std::vector<double> acc(p, 0.0);
  for (ULONG b = 0; b < bootstraps; ++b) {
    // Resample rows, never taking the same source row twice in a row.
    ULONG previous = 0;
    for (ULONG r = 1; r <= n; ++r) {
      ULONG j;
      do {
        j = static_cast<ULONG>((static_cast<unsigned long long>(plat_rand()) * n) / 32768u) + 1;
      } while (j == previous);
      previous = j;
      for (ULONG c = 1; c <= p; ++c) W->ColPtr(c)[r - 1] = A->ColPtr(c)[j - 1];
    }
    if (!DecomposeCorrelation(W.get(), p, Vb.get(), nullptr, true) || !M->mTa(V.get(), Vb.get())) return kFailed;
    // Squared cosines between full-data vector r and resampled vector i;
    // s_i = the share of resampled vector i in the span of the first i.
    for (ULONG i = 1; i <= p; ++i) {
      double s = 0.0;
      for (ULONG r = 1; r <= i; ++r) {
        const double cosine = M->Get(i, r);
        s += cosine * cosine;
      }
      acc[i - 1] += s;
    }
  }
  acc[p - 1] = 0.0;

  std::vector<double> u(p), t(p);
  for (ULONG c = 0; c < p; ++c) {
    double z = std::fabs(static_cast<double>(bootstraps) - acc[c]);
    if (z <= 1.1920929e-7) z = 1e-24;
    const double w = std::sqrt(acc[c] / z);
    u[c] = lambda->Get(c + 1) / (w + 1.0);
    t[c] = u[c] * w;
  }
  double mean = 0.0;
  for (ULONG c = 0; c + 1 < p; ++c) mean += u[c];
  mean /= static_cast<double>(p - 1);
  if (!(mean > 0.0)) return kFailed;
  ULONG significant = 0;
  for (ULONG c = 0; c < p; ++c)
    if (t[c] / mean > 2.0) ++significant;
  return significant;
}
