// NIPALS factor extraction: power iteration per factor with deflation of X
// in place, a retry from a half-zeroed start vector when the first factor
// converges suspiciously fast, progress and cancellation through the run's
// StateAuthority.
//
// Two roads run the same iteration. The direct one passes over X twice per
// iteration (t = X p, then p = X't). A large table with fewer variables than
// samples instead forms G = X'X once (the blocked product kernel, double
// sums) and iterates p <- G p with the same rounding of p to floats, the same
// sign rule, normalisation, convergence test and iteration cap; each factor
// deflates G by its own rank-2 update, G - g p' - p g' + (p'g) p p' with
// g = G p, which is exactly the cross-product of the deflated X. The scores
// come at the end from one product T = X P, each corrected for the earlier
// factors' deflation (t_k = X p_k - sum over j < k of t_j p_j'p_k), and X is
// deflated once by T P'. The iteration then reads an m x m float copy of G
// (which stays in cache for a few thousand variables) instead of n x m.
#include "algorithms/regression/factor/NIPALS.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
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

// --------------------------------------------------- cross-product road

// The road is taken for tables of at least this many cells (smaller ones
// are fast either way) ...
constexpr uint64_t kCrossProductCells = uint64_t{1} << 20;
// ... with at most this many variables (G and its float copy then take at
// most 192 MB) ...
constexpr ULONG kCrossProductMostVariables = 4096;
// ... and at most this many variables per factor: forming G costs about
// n m^2 / 2 multiply-adds at the product kernel's speed, the direct road
// 2 n m per iteration at memory speed, some 30 iterations per factor.
constexpr ULONG kCrossProductVariablesPerFactor = 256;

// Receives the blocks of X'X: each value on or above the diagonal goes to
// both places of g; a cancel request stops the product between blocks.
struct GramTarget {
  double* g;
  size_t m;
  StateAuthority* authority;
};

bool PutGram(void* context, size_t i0, size_t j0, size_t rows, size_t cols, const double* block, size_t ld) {
  const GramTarget& t = *static_cast<const GramTarget*>(context);
  if (t.authority != nullptr && t.authority->GetState() == kStateCancelRequested) return false;
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = 0; i < rows && i0 + i <= j0 + j; ++i) {
      const double v = block[i + j * ld];
      t.g[(i0 + i) + (j0 + j) * t.m] = v;
      t.g[(j0 + j) + (i0 + i) * t.m] = v;
    }
  return true;
}

// a'b of two float vectors summed in double over 16 interleaved lanes (lane
// l takes the elements i = l mod 16 of the whole blocks of 16), the lanes
// added pairwise, then the tail in order. The two forms below sum alike;
// float products are exact in double, so a fused multiply-add changes
// nothing.
double DotLanes(const float* a, const float* b, size_t n) {
  double lane[16] = {};
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (int l = 0; l < 16; ++l) lane[l] += static_cast<double>(a[i + l]) * b[i + l];
  double quad[4];
  for (int q = 0; q < 4; ++q) quad[q] = (lane[q] + lane[4 + q]) + (lane[8 + q] + lane[12 + q]);
  double s = (quad[0] + quad[1]) + (quad[2] + quad[3]);
  for (; i < n; ++i) s += static_cast<double>(a[i]) * b[i];
  return s;
}

typedef double D4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

__attribute__((target("avx2,fma"))) double DotLanesAvx2(const float* a, const float* b, size_t n) {
  D4 acc[4] = {};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int v = 0; v < 4; ++v) {
      F4 x, y;
      std::memcpy(&x, a + i + 4 * v, sizeof x);
      std::memcpy(&y, b + i + 4 * v, sizeof y);
      acc[v] += __builtin_convertvector(x, D4) * __builtin_convertvector(y, D4);
    }
  }
  const D4 quad = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  double s = (quad[0] + quad[1]) + (quad[2] + quad[3]);
  for (; i < n; ++i) s += static_cast<double>(a[i]) * b[i];
  return s;
}

double Dot(const float* a, const float* b, size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2 ? DotLanesAvx2(a, b, n) : DotLanes(a, b, n);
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
  bool tried = false;
  bool extracted = UseCrossProduct() && ExtractByCrossProduct(tried);
  if (!tried) extracted = Extract();
  if (!extracted) {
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

bool NIPALS::UseCrossProduct() const {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  return m >= 2 && m <= n && static_cast<uint64_t>(n) * m >= kCrossProductCells && m <= kCrossProductMostVariables &&
         m <= static_cast<uint64_t>(kCrossProductVariablesPerFactor) * m_ulFactors;
}

// The iteration on G = X'X. `tried` stays false when G cannot be made (no
// memory for it or for the product's buffers): the caller then takes the
// direct road, X untouched.
bool NIPALS::ExtractByCrossProduct(bool& tried) {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  const size_t mm = static_cast<size_t>(m) * m;
  std::vector<double> g, q;
  std::vector<float> gf;
  try {
    g.resize(mm);
    gf.resize(mm);
    q.resize(m);
  } catch (const std::bad_alloc&) {
    return false;
  }
  float* p = m_pP->Data();
  float* start = m_pStart->Data();
  const float* x = m_pX->ColPtr(1);
  if (!p || !start || !x) return false;
  GramTarget target{g.data(), m, m_pAuthority};
  if (!numerics::SymmetricBlocks(m, n, x, m_pX->StoreRows(), 1, PutGram, &target)) {
    tried = Cancelled();
    return false;
  }
  tried = true;
  for (size_t e = 0; e < mm; ++e) gf[e] = static_cast<float>(g[e]);

  bool retry = false;
  ULONG k = 0;
  while (k < m_ulFactors) {
    if (m_pAuthority) m_pAuthority->BumpProgress(m_ulProgressStep);
    for (ULONG j = 0; j < m; ++j) start[j] = 1.0f;
    if (retry)
      for (ULONG j = 0; j < m / 2; ++j) start[j] = 0.0f;
    std::memcpy(p, start, sizeof(float) * m);

    unsigned i = 0;
    bool converged = false;
    do {
      ++i;
      if (Cancelled()) return false;
      // p = G p (= X't for t = X p), rounded to floats as X't is.
      for (ULONG j = 0; j < m; ++j) q[j] = Dot(gf.data() + static_cast<size_t>(j) * m, p, m);
      double ss = 0.0;
      for (ULONG j = 0; j < m; ++j) {
        if (!std::isfinite(q[j]) || std::fabs(q[j]) >= kMissingAsDouble) return false;
        p[j] = static_cast<float>(q[j]);
        ss += static_cast<double>(p[j]) * p[j];
      }
      ss = CheckedSS(ss);
      if (ss == kMissingD) return false;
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
    for (ULONG j = 0; j < m; ++j)
      if (std::fabs(p[j]) < kTinyF) p[j] = kTinyF;
    // g = G p in double; p'g is the factor's sum of squared scores.
    double lambda = 0.0;
    for (ULONG j = 0; j < m; ++j) {
      const double* col = g.data() + static_cast<size_t>(j) * m;
      double v = 0.0;
      for (ULONG r = 0; r < m; ++r) v += col[r] * p[r];
      q[j] = v;
      lambda += v * p[j];
    }
    if (!std::isfinite(lambda)) return false;
    if (lambda <= kTiny) {
      if (!FinishFromLoadings(k)) return false;
      err_Declare("NIPALS :: Results", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING, "NIPALS :: Results");
      return false;
    }
    std::memcpy(m_pLoadings->ColPtr(k + 1), p, sizeof(float) * m);
    // The cross-product of X - t p': G - g p' - p g' + (p'g) p p'.
    double trace = 0.0;
    for (ULONG j = 0; j < m; ++j) {
      double* col = g.data() + static_cast<size_t>(j) * m;
      const double pj = p[j], qj = q[j];
      for (ULONG r = 0; r < m; ++r) col[r] += (lambda * p[r] - q[r]) * pj - p[r] * qj;
      trace += col[j];
    }
    if (!std::isfinite(trace) || trace >= kMissingD) return false;
    ++k;
    if (k < m_ulFactors)
      for (size_t e = 0; e < mm; ++e) gf[e] = static_cast<float>(g[e]);
  }
  return FinishFromLoadings(k);
}

// The scores and eigenvalues of the first k factors, whose loadings are in
// place, from T = X P corrected for the deflation, then X deflated by them.
bool NIPALS::FinishFromLoadings(ULONG k) {
  if (k == 0) return true;
  const ULONG n = m_ulSamples, m = m_ulVariables;
  VM_ASSERT(k <= m_ulFactors && m_pT->Size() == n);
  std::vector<double> T;
  try {
    T.resize(static_cast<size_t>(n) * k);
  } catch (const std::bad_alloc&) {
    return false;
  }
  float* x = m_pX->ColPtr(1);
  const size_t ld = m_pX->StoreRows();
  const float* P = m_pLoadings->ColPtr(1);
  const size_t ldp = m_pLoadings->StoreRows();
  if (!numerics::Gemm<float, float>(n, m, k, x, 1, ld, P, 1, ldp, T.data(), n)) return false;
  float* t = m_pT->Data();
  for (ULONG a = 0; a < k; ++a) {
    double* col = T.data() + static_cast<size_t>(a) * n;
    for (ULONG b = 0; b < a; ++b) {
      const double c = Dot(P + b * ldp, P + a * ldp, m);
      const float* tb = m_pScores->ColPtr(b + 1);
      for (ULONG r = 0; r < n; ++r) col[r] -= tb[r] * c;
    }
    for (ULONG r = 0; r < n; ++r) {
      if (!std::isfinite(col[r]) || std::fabs(col[r]) >= kMissingAsDouble) return false;
      t[r] = static_cast<float>(col[r]);
    }
    const double s = SumOfSquares(t, n);
    if (s == kMissingD) return false;
    if (s <= kTiny) {
      err_Declare("NIPALS :: Results", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING, "NIPALS :: Results");
      return false;
    }
    m_pEigenvalues->Set(1, a + 1, static_cast<float>(s));
    for (ULONG r = 0; r < n; ++r)
      if (std::fabs(t[r]) < kTinyF) t[r] = kTinyF;
    std::memcpy(m_pScores->ColPtr(a + 1), t, sizeof(float) * n);
    std::memcpy(m_pScoreCopy->ColPtr(a + 1), t, sizeof(float) * n);
  }
  // X - T P', tiny elements stored as +1e-24.
  double rss = 0.0;
  for (ULONG j = 0; j < m; ++j) {
    float* xc = x + j * ld;
    for (ULONG a = 0; a < k; ++a) {
      const float pj = P[a * ldp + j];
      const float* ta = m_pScores->ColPtr(a + 1);
      for (ULONG r = 0; r < n; ++r) xc[r] -= ta[r] * pj;
    }
    for (ULONG r = 0; r < n; ++r) {
      if (std::fabs(xc[r]) < kTinyF) xc[r] = kTinyF;
      rss += static_cast<double>(xc[r]) * xc[r];
    }
  }
  return CheckedSS(rss) != kMissingD;
}
