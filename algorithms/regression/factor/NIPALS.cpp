// NIPALS factor extraction: power iteration per factor with deflation of X
// in place, a retry from a half-zeroed start vector when the first factor
// converges suspiciously fast, progress and cancellation through the run's
// StateAuthority.
#include "algorithms/regression/factor/NIPALS.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "core/Matrix.h"
#include "core/State.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

namespace {

constexpr double kTiny = 1e-24;
constexpr float kTinyF = 1e-24f;
// Convergence constants, 4-byte floats widened as the iteration uses them.
constexpr double kConvergenceOffset = static_cast<double>(1e-22f);
constexpr double kConvergenceLimit = static_cast<double>(1e-6f);
constexpr unsigned kMaxIterations = 101;

// A double sum of squares, 1e308 when it is not finite.
double CheckedSS(double s) { return std::isfinite(s) && s < kMissingD ? s : kMissingD; }

double SumOfSquares(const float* p, ULONG n) {
  double s = 0.0;
  for (ULONG i = 0; i < n; ++i) s += static_cast<double>(p[i]) * p[i];
  return CheckedSS(s);
}

// t = X p over the visible block of X (column-major: one axpy per column,
// summed in double).
bool XTimes(const Matrix* X, const float* p, float* t, std::vector<double>& acc) {
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  std::fill(acc.begin(), acc.begin() + rows, 0.0);
  for (ULONG c = 1; c <= cols; ++c) {
    const double w = p[c - 1];
    if (w == 0.0) continue;
    const float* x = X->ColPtr(c);
    for (ULONG r = 0; r < rows; ++r) acc[r] += w * x[r];
  }
  for (ULONG r = 0; r < rows; ++r) {
    if (!std::isfinite(acc[r]) || std::fabs(acc[r]) >= kMissingAsDouble) return false;
    t[r] = static_cast<float>(acc[r]);
  }
  return true;
}

// p = X' t: one double dot product per column of X. Returns the sum of
// squares of the float result (1e308 on overflow) through ss.
bool XTTimes(const Matrix* X, const float* t, float* p, double& ss) {
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  double total = 0.0;
  for (ULONG c = 1; c <= cols; ++c) {
    const float* x = X->ColPtr(c);
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    ULONG r = 0;
    for (; r + 4 <= rows; r += 4) {
      a0 += static_cast<double>(x[r]) * t[r];
      a1 += static_cast<double>(x[r + 1]) * t[r + 1];
      a2 += static_cast<double>(x[r + 2]) * t[r + 2];
      a3 += static_cast<double>(x[r + 3]) * t[r + 3];
    }
    for (; r < rows; ++r) a0 += static_cast<double>(x[r]) * t[r];
    const double v = (a0 + a1) + (a2 + a3);
    if (!std::isfinite(v) || std::fabs(v) >= kMissingAsDouble) {
      ss = kMissingD;
      return true;
    }
    p[c - 1] = static_cast<float>(v);
    total += static_cast<double>(p[c - 1]) * p[c - 1];
  }
  ss = CheckedSS(total);
  return true;
}

// A new vector of n elements; null when it cannot be made.
Vector* NewVector(ULONG n) {
  Vector* v = new (std::nothrow) Vector(n);
  if (v && v->Size() != n) {
    v->Shake();
    return nullptr;
  }
  if (v) v->AddRef();
  return v;
}

Matrix* NewMatrixHeld(ULONG cols, ULONG rows) {
  Matrix* m = new (std::nothrow) Matrix(cols, rows);
  if (m && (m->GetCols() != cols || m->GetRows() != rows)) {
    m->Shake();
    return nullptr;
  }
  if (m) m->AddRef();
  return m;
}

}  // namespace

NIPALS::NIPALS(Matrix* X, ULONG factors) : m_ulFactors(factors) { Replace(m_pX, X); }

NIPALS::~NIPALS() {
  Release(m_pX);
  Release(m_pScores);
  Release(m_pLoadings);
  Release(m_pEigenvalues);
  ReleaseWork();
}

void NIPALS::SetStateAuthority(StateAuthority* authority, ULONG step) {
  m_pAuthority = authority;
  m_ulProgressStep = step;
}

void NIPALS::ReleaseWork() {
  Release(m_pT);
  Release(m_pScoreCopy);
  Release(m_pLoadingRows);
  Release(m_pStart);
  Release(m_pP);
}

bool NIPALS::Cancelled() const { return m_pAuthority != nullptr && m_pAuthority->GetState() == kStateCancelRequested; }

bool NIPALS::Run() {
  if (m_pX == nullptr) {
    err_DeclareCode("NIPALS :: Run", ALGERR_NO_X_DATA);
    return false;
  }
  m_ulVariables = m_pX->GetCols();
  m_ulSamples = m_pX->GetRows();
  Release(m_pScores);
  Release(m_pLoadings);
  Release(m_pEigenvalues);
  ReleaseWork();
  m_pScores = NewMatrixHeld(m_ulFactors, m_ulSamples);
  m_pLoadings = NewMatrixHeld(m_ulFactors, m_ulVariables);
  m_pEigenvalues = NewMatrixHeld(3, m_ulFactors);
  m_pT = NewVector(m_ulSamples);
  m_pScoreCopy = NewMatrixHeld(m_ulFactors, m_ulSamples);
  m_pLoadingRows = NewMatrixHeld(m_ulVariables, m_ulFactors);
  m_pStart = NewVector(m_ulVariables);
  m_pP = NewVector(m_ulVariables);
  if (!m_pScores || !m_pLoadings || !m_pEigenvalues || !m_pT || !m_pScoreCopy || !m_pLoadingRows || !m_pStart ||
      !m_pP) {
    err_DeclareCode("NIPALS :: Run", ERR_CODE_HEAP_ALLOCATION);
    ReleaseWork();
    return false;
  }
  if (m_ulFactors == 0) {
    ReleaseWork();
    return true;
  }
  if (!Extract()) {
    ReleaseWork();
    return false;
  }
  if (!IsConditionOK(m_pEigenvalues->GetCol(1))) {
    err_Declare("NIPALS :: Run", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING, "NIPALS :: Run");
    ReleaseWork();
    return false;
  }
  const bool ok = !Cancelled();
  ReleaseWork();
  return ok;
}

bool NIPALS::Extract() {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  VM_ASSERT(m_pT->Size() == n && m_pP->Size() == m && m_pStart->Size() == m);
  std::vector<double> acc;
  try {
    acc.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  float* t = m_pT->Data();
  float* p = m_pP->Data();
  float* start = m_pStart->Data();
  if ((n && !t) || (m && (!p || !start))) return false;

  bool retry = false;
  ULONG k = 0;
  while (k < m_ulFactors) {
    if (m_pAuthority) m_pAuthority->BumpProgress(m_ulProgressStep);
    for (ULONG j = 0; j < m; ++j) start[j] = 1.0f;
    if (retry)
      for (ULONG j = 0; j < m / 2; ++j) start[j] = 0.0f;
    std::memcpy(p, start, sizeof(float) * m);
    if (!XTimes(m_pX, p, t, acc)) return false;

    unsigned i = 0;
    bool converged = false;
    do {
      ++i;
      if (Cancelled()) return false;
      double ss = 0.0;
      if (!XTTimes(m_pX, t, p, ss) || ss == kMissingD) return false;
      double sum = 0.0;
      for (ULONG j = 0; j < m; ++j) sum += p[j];
      if (sum < 0.0)
        for (ULONG j = 0; j < m; ++j) p[j] = -p[j];
      const double norm = std::sqrt(ss);
      if (norm > kTiny) {
        for (ULONG j = 0; j < m; ++j) p[j] = static_cast<float>(p[j] / norm);
      } else {
        for (ULONG j = 0; j < m; ++j) p[j] = 0.0f;
      }
      if (!XTimes(m_pX, p, t, acc)) return false;
      double s = 0.0;
      for (ULONG j = 0; j < m; ++j) {
        const double d = static_cast<double>(start[j]) - p[j];
        s += d * d;
      }
      s = CheckedSS(s);
      if (s != kMissingD) {
        s += kConvergenceOffset;
        std::memcpy(start, p, sizeof(float) * m);
        converged = std::sqrt(s) < kConvergenceLimit;
      }
    } while (!converged && i < kMaxIterations);

    if (i < 3 && k == 0 && !retry) {
      retry = true;
      continue;
    }
    if (!Results(k)) return false;

    // Deflation in place, with the residual sum of squares in the same pass.
    double rss = 0.0;
    for (ULONG j = 1; j <= m; ++j) {
      float* x = m_pX->ColPtr(j);
      const float pj = p[j - 1];
      for (ULONG r = 0; r < n; ++r) {
        float v = x[r] - t[r] * pj;
        if (std::fabs(v) < kTinyF) v = kTinyF;
        x[r] = v;
        rss += static_cast<double>(v) * v;
      }
    }
    rss = CheckedSS(rss);
    const double stat = rss == kMissingD ? kMissingAsDouble : std::sqrt(rss) / (static_cast<double>(n) * m);
    if (stat == kMissingAsDouble) return false;
    ++k;
  }
  return true;
}

bool NIPALS::Results(ULONG k) {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  float* t = m_pT->Data();
  float* p = m_pP->Data();
  const double s = SumOfSquares(t, n);
  if (s == kMissingD) return false;
  if (s >= -kTiny && s <= kTiny) {
    err_Declare("NIPALS :: Results", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING, "NIPALS :: Results");
    return false;
  }
  m_pEigenvalues->Set(1, k + 1, static_cast<float>(s));
  for (ULONG r = 0; r < n; ++r)
    if (std::fabs(t[r]) < kTinyF) t[r] = kTinyF;
  std::memcpy(m_pScores->ColPtr(k + 1), t, sizeof(float) * n);
  std::memcpy(m_pScoreCopy->ColPtr(k + 1), t, sizeof(float) * n);
  for (ULONG j = 0; j < m; ++j)
    if (std::fabs(p[j]) < kTinyF) p[j] = kTinyF;
  std::memcpy(m_pLoadings->ColPtr(k + 1), p, sizeof(float) * m);
  for (ULONG j = 1; j <= m; ++j) m_pLoadingRows->Set(j, k + 1, p[j - 1]);
  return true;
}
