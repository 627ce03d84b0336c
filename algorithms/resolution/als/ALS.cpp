// ALS: the alternating-least-squares curve resolution (pure-variable or
// pure-sample starting profiles, constrained alternating solves, lack of fit
// over 1..K sources) and the free operations its predictor shares.
#include "algorithms/resolution/als/ALS.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/factor/FactorKernels.h"
#include "algorithms/regression/factor/NIPALS.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/SVD.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr const char* kSrcCanRun = "ALS::CanRun";
constexpr const char* kSrcInitial = "ALS::GenInitialProfiles";
// For a negative reference the product lies below the reference itself, so there the slightest
// rise is flattened.
constexpr float kUnimodalRise = 1.0001f;
// Failure travels as a value in band with the fits, so callers have to compare with >= before they
// use a result.
constexpr float kFitFailure = 1e38f;

// The pseudo-inverse of A (min(rows, columns) factors); null on failure.
Matrix* GenPInv(Matrix* A) {
  // An empty matrix is refused here because it has no factors for the SVD to keep.
  if (A == nullptr || A->GetCols() == 0 || A->GetRows() == 0) return nullptr;
  SVD svd(A, std::min(A->GetCols(), A->GetRows()));
  return svd.GetPInv(kALSPInvTolerance);
}

// sqrt(sum of squares of M / (n m)) as the fit is measured: column sums of
// squares, their sum in double, the root as a float. 1e38 on failure.
float RootMeanSquare(Matrix* M, ULONG n, ULONG m) {
  Held<Vector> ss(new (std::nothrow) Vector());
  if (!ss || !M->ColSumSquares(ss.get())) return kFitFailure;
  const double sum = ss->Sum();
  // A column sum that could not be formed shows up as a missing-value total, which must not reach
  // the square root as if it were data.
  if (sum >= kMissingAsDouble) return kFitFailure;
  const ULONG count = n * m;
  if (count == 0) return kFitFailure;
  return static_cast<float>(std::sqrt(static_cast<float>(sum / count)));
}

// Unimodality of one curve of `count` values `at(i)` (0-based) about its
// first maximum.
template <class At>
void UnimodalCurve(ULONG count, At&& at) {
  // Works in place through references, so rows and columns share the code. For 1, 3, 2, 5 the peak
  // is 5; walking left, 2 becomes the reference, 3 exceeds 2.0002 and is set to 2, and 1 stays,
  // giving 1, 2, 2, 5.
  if (count == 0) return;
  ULONG peak = 0;
  for (ULONG i = 1; i < count; ++i)
    if (at(i) > at(peak)) peak = i;
  float ref = at(peak);
  for (ULONG i = peak; i-- > 0;) {
    const float v = at(i);
    // A rise within the tolerance takes neither branch: the value stays and so does the reference,
    // so the next value is still measured against the lower level.
    if (v <= ref) {
      ref = v;
    } else if (v > ref * kUnimodalRise) {
      at(i) = at(i + 1);
      ref = at(i);
    }
  }
  // The right side starts again from the peak; the reference left by the other walk belongs to the
  // far left end.
  ref = at(peak);
  for (ULONG i = peak + 1; i < count; ++i) {
    const float v = at(i);
    if (v <= ref) {
      ref = v;
    } else if (v > ref * kUnimodalRise) {
      at(i) = at(i - 1);
      ref = at(i);
    }
  }
}

// Keeps the normalizations from dividing by zero: a column of zeros is divided by 1e-24 and stays
// zero.
float NonZeroSum(float s) { return (s <= 1e-24f && s >= -1e-24f) ? 1e-24f : s; }

// The Gram matrix of the amounts is inverted only while its eigenvalues stay
// above this fraction of the largest (C's condition number below 1e6);
// beyond, the normal equations lose digits the SVD of C keeps.
constexpr double kGramConditionLimit = 1e-12;

// inv := the inverse of the symmetric k by k matrix A (row-major) by cyclic
// Jacobi rotations; false when A is not well conditioned (see above) or the
// rotations do not settle.
bool InvertWellConditionedGram(const std::vector<double>& A, size_t k, std::vector<double>& inv) {
  // The rotations turn the copy a into a diagonal of eigenvalues while v collects them, starting
  // from the identity; its columns end as the eigenvectors.
  std::vector<double> a(A), v(k * k, 0.0);
  for (size_t i = 0; i < k; ++i) v[i * k + i] = 1.0;
  bool settled = false;
  for (int sweep = 0; sweep < 60 && !settled; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (size_t p = 0; p < k; ++p) {
      diag += a[p * k + p] * a[p * k + p];
      for (size_t q = p + 1; q < k; ++q) off += a[p * k + q] * a[p * k + q];
    }
    // The test is relative, so the scale of A does not matter. A NaN anywhere never passes it, so
    // the sweeps run out and the caller gets false.
    if (off <= 1e-32 * diag) {
      settled = true;
      break;
    }
    for (size_t p = 0; p < k; ++p)
      for (size_t q = p + 1; q < k; ++q) {
        const double apq = a[p * k + q];
        // An element already at zero needs no rotation, and theta would divide by it.
        if (apq == 0.0) continue;
        // t is the tangent of the smaller of the two angles that make a[p,q] zero, at most 45
        // degrees, which keeps the rotation stable. For the matrix 2, 1, 1, 2: theta = 0, t = 1, c
        // = s = 0.707, and the diagonal becomes 1 and 3.
        const double theta = (a[q * k + q] - a[p * k + p]) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (size_t r = 0; r < k; ++r) {  // A J
          const double arp = a[r * k + p], arq = a[r * k + q];
          a[r * k + p] = c * arp - s * arq;
          a[r * k + q] = s * arp + c * arq;
        }
        // The rows are combined from values the column loop has already rotated; both loops
        // together keep a symmetric.
        for (size_t r = 0; r < k; ++r) {  // J' (A J)
          const double apr = a[p * k + r], aqr = a[q * k + r];
          a[p * k + r] = c * apr - s * aqr;
          a[q * k + r] = s * apr + c * aqr;
        }
        for (size_t r = 0; r < k; ++r) {  // V J
          const double vrp = v[r * k + p], vrq = v[r * k + q];
          v[r * k + p] = c * vrp - s * vrq;
          v[r * k + q] = s * vrp + c * vrq;
        }
      }
  }
  if (!settled) return false;
  double largest = 0.0, smallest = 0.0;
  for (size_t i = 0; i < k; ++i) {
    const double e = a[i * k + i];
    if (i == 0 || e > largest) largest = e;
    if (i == 0 || e < smallest) smallest = e;
  }
  // A zero or slightly negative eigenvalue, as left by dependent amounts, fails here before 1 /
  // eigenvalue is taken.
  if (!(largest > 0.0) || !(smallest > kGramConditionLimit * largest)) return false;
  inv.assign(k * k, 0.0);
  // The inverse is the sum over the eigenvectors of v v' / eigenvalue. For 2, 1, 1, 2, with
  // eigenvalues 1 and 3, that gives 2/3 on the diagonal and -1/3 beside it.
  for (size_t e = 0; e < k; ++e) {
    const double w = 1.0 / a[e * k + e];
    for (size_t r = 0; r < k; ++r)
      for (size_t q = 0; q < k; ++q) inv[r * k + q] += v[r * k + e] * w * v[q * k + e];
  }
  return true;
}

// The lack of fit sqrt(|X - C S'|^2 / (n m)) from |X|^2 (total), X'C (H, m by
// k, column after column) and C'C (G, row-major): no pass over X.
float FitFromProducts(double total, double count, Matrix* ST, const std::vector<double>& H,
                      const std::vector<double>& G) {
  const size_t k = ST->GetRows(), m = ST->GetCols();
  // Only the lower triangle of S'S is accumulated; the quadratic sum below reads the upper half by
  // swapping the indices.
  std::vector<double> SS(k * k, 0.0);
  double cross = 0.0;
  for (size_t j = 0; j < m; ++j) {
    const float* s = ST->ColPtr(static_cast<ULONG>(j + 1));
    for (size_t l = 0; l < k; ++l) {
      cross += static_cast<double>(s[l]) * H[l * m + j];
      for (size_t q = 0; q <= l; ++q) SS[l * k + q] += static_cast<double>(s[l]) * s[q];
    }
  }
  double quad = 0.0;
  for (size_t l = 0; l < k; ++l)
    for (size_t q = 0; q < k; ++q) quad += G[l * k + q] * (q <= l ? SS[l * k + q] : SS[q * k + l]);
  // For a nearly exact fit the three large terms cancel and rounding can leave a small negative
  // number, which the square root could not take.
  const double sum = std::max(0.0, total - 2.0 * cross + quad);
  if (!(sum < kMissingAsDouble)) return kFitFailure;
  return std::sqrt(static_cast<float>(sum / count));
}

// Index (0-based) of the largest of `values`, the first on ties.
ULONG IndexOfLargest(const std::vector<double>& values) {
  ULONG best = 0;
  for (ULONG i = 1; i < values.size(); ++i)
    if (values[i] > values[best]) best = i;
  return best;
}

}  // namespace

// ---- Free operations ---------------------------------------------------------

bool SolveByPInv(Matrix* A, Matrix* B, Matrix* D) {
  if (B == nullptr || D == nullptr) return false;
  // A and D must have the same number of columns: with A = S' (k by m) the pseudo-inverse is m by
  // k, and D (n by m) gives B as n by k.
  Held<Matrix> P(GenPInv(A));
  if (!P) return false;
  return B->Mul(D, P.get());
}

void ClipNegatives(Matrix* M) {
  if (M == nullptr) return;
  for (ULONG c = 1; c <= M->GetCols(); ++c) {
    float* p = M->ColPtr(c);
    for (ULONG r = 0; r < M->GetRows(); ++r)
      if (p[r] < 0.0f) p[r] = 0.0f;
  }
}

void NormalizeColumnSums(Matrix* M) {
  // With a single source, S' has one row and each element would be divided by its own magnitude,
  // leaving only 1, -1 or 0 and wiping out the profile. Otherwise a column 3, 1 becomes 0.75,
  // 0.25.
  if (M == nullptr || M->GetRows() == 1) return;
  for (ULONG c = 1; c <= M->GetCols(); ++c) {
    float* p = M->ColPtr(c);
    float sum = 0.0f;
    for (ULONG r = 0; r < M->GetRows(); ++r) sum += std::fabs(p[r]);
    sum = NonZeroSum(sum);
    for (ULONG r = 0; r < M->GetRows(); ++r) p[r] /= sum;
  }
}

void NormalizeRowSums(Matrix* M) {
  // The counterpart for amounts: with one source, each sample's only amount would become 1, -1 or
  // 0.
  if (M == nullptr || M->GetCols() == 1) return;
  for (ULONG r = 1; r <= M->GetRows(); ++r) {
    float sum = 0.0f;
    for (ULONG c = 1; c <= M->GetCols(); ++c) sum += std::fabs(M->ColPtr(c)[r - 1]);
    sum = NonZeroSum(sum);
    for (ULONG c = 1; c <= M->GetCols(); ++c) M->ColPtr(c)[r - 1] /= sum;
  }
}

void ImposeUnimodality(Matrix* M) {
  if (M == nullptr) return;
  for (ULONG c = 1; c <= M->GetCols(); ++c) {
    float* p = M->ColPtr(c);
    UnimodalCurve(M->GetRows(), [p](ULONG i) -> float& { return p[i]; });
  }
}

void ImposeRowUnimodality(Matrix* M) {
  if (M == nullptr) return;
  // The elements of a row lie in different columns of storage, so each access goes through its
  // column pointer.
  for (ULONG r = 1; r <= M->GetRows(); ++r)
    UnimodalCurve(M->GetCols(), [M, r](ULONG i) -> float& { return M->ColPtr(i + 1)[r - 1]; });
}

// ---- ALS ----------------------------------------------------------------------

ALS::ALS() = default;

ALS::~ALS() {
  Release(m_pX);
  Release(m_pXs);
  Release(m_pEigenvalues);
  Release(m_pOffset);
  Release(m_pFactor);
  Release(m_pPureIndices);
  Release(m_pC);
  Release(m_pST);
  Release(m_pLackOfFit);
}

// Only X and its dimensions change here. The scaled copy, the factors and any solution stay as
// they were, so ScaleX has to follow before anything is solved from the new data.
void ALS::SetX(Matrix* X) {
  Replace(m_pX, X);
  m_ulVariables = X ? X->GetCols() : 0;
  m_ulSamples = X ? X->GetRows() : 0;
}

void ALS::SetOptions(ScalingChoice scaling, LONG maxSources, bool nonNegAmounts, bool nonNegProfiles,
                     bool unimodalAmounts, bool unimodalProfiles, LONG closure, LONG initialEstimates) {
  m_eScaling = scaling;
  m_lMaxSources = maxSources;
  m_bNonNegAmounts = nonNegAmounts;
  m_bNonNegProfiles = nonNegProfiles;
  m_bUnimodalAmounts = unimodalAmounts;
  m_bUnimodalProfiles = unimodalProfiles;
  m_eClosure = closure;
  m_eInitialEstimates = initialEstimates;
}

void ALS::SetConvergence(LONG maxIterations, float tolerance) {
  m_lMaxIterations = maxIterations;
  m_fTolerance = tolerance;
}

void ALS::SetXOffset(Vector* v) { Replace(m_pOffset, v); }
void ALS::SetXFactor(Vector* v) { Replace(m_pFactor, v); }
void ALS::SetPureIndices(Vector* v) { Replace(m_pPureIndices, v); }
void ALS::SetLackOfFit(Matrix* L) { Replace(m_pLackOfFit, L); }

bool ALS::CanRun() {
  if (!CheckXData(m_pX)) return false;
  if (m_lMaxSources < 2) {
    err_Declare(kSrcCanRun, ERR_SEV_ERROR, ALGERR_ALS_TOO_FEW_SOURCES, 0);
    return false;
  }
  const ULONG most = std::min(m_ulVariables, m_ulSamples);
  // The cast is sound only because values below 2, negative ones included, were refused above.
  // With 5 variables and 3 samples the limit is 3, so a maximum of 4 is refused and 3 is reported.
  if (static_cast<ULONG>(m_lMaxSources) > most) {
    err_Declare(kSrcCanRun, ERR_SEV_ERROR, ALGERR_ALS_TOO_MANY_SOURCES, 1, ERR_PARAM_INT, static_cast<LONG>(most));
    return false;
  }
  // The chain stops at the first bad option, so one call declares at most one of them.
  const char* bad = nullptr;
  if (m_eClosure < ccNONE || m_eClosure > ccPROFILES)
    bad = "Closure Choice";
  else if (m_eInitialEstimates < iesROWS || m_eInitialEstimates > iesCOLS)
    bad = "Initial Estimates";
  else if (m_lMaxIterations < 0)
    bad = "Maximum Iterations";
  if (bad != nullptr) {
    err_Declare(kSrcCanRun, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, bad);
    return false;
  }
  return true;
}

bool ALS::ScaleX(bool useStored) {
  Release(m_pXs);
  if (m_pX == nullptr) return false;
  // Scaling works on a copy because the residuals and the total sum of squares are taken from the
  // unscaled X.
  Held<Matrix> Xs(new (std::nothrow) Matrix(m_pX));
  if (!Xs || Xs->GetCols() != m_ulVariables || Xs->GetRows() != m_ulSamples) return false;
  if (useStored) {
    if (m_pOffset == nullptr || m_pFactor == nullptr || m_pOffset->Size() != m_ulVariables ||
        m_pFactor->Size() != m_ulVariables)
      return false;
    if (!ColScaleData(m_eScaling, Xs.get(), m_pOffset, m_pFactor)) return false;
  } else {
    // Fresh vectors become members only once the scaling has succeeded. GetXReconstructed needs
    // exactly these to undo it.
    Held<Vector> offset(new (std::nothrow) Vector()), factor(new (std::nothrow) Vector());
    if (!offset || !factor || !ColScaleData(m_eScaling, Xs.get(), offset.get(), factor.get())) return false;
    SetXOffset(offset.get());
    SetXFactor(factor.get());
  }
  Replace(m_pXs, Xs.get());
  return true;
}

bool ALS::ComputeFactors() {
  NIPALS nipals(m_pXs, static_cast<ULONG>(m_lMaxSources));
  // Xs is read again for the total below and by each later solve. The transposed matrix in
  // FindPureSamples is a scratch copy and goes without this setting.
  nipals.SetLeaveX(true);
  if (!nipals.Run()) return false;
  const double total = m_pXs->SumOfSquaresD();
  if (total >= kMissingD) return false;
  Held<Matrix> eig(new (std::nothrow) Matrix(nipals.GetEigenvalues()));
  if (!eig || !CalcVarPerCum(eig.get(), total)) return false;
  // Scores, loadings and eigenvalues are stored together after the last check, so a failure leaves
  // the former set in place.
  SetScores(nipals.GetScores());
  SetLoadings(nipals.GetLoadings());
  Replace(m_pEigenvalues, eig.get());
  return true;
}

bool ALS::FindPureSamples() {
  // In the transpose the samples take the place of the variables, so the loadings have one row per
  // sample and the indices found are sample numbers.
  Held<Matrix> XsT(m_pXs->GenTrueTranspose());
  if (!XsT) return false;
  NIPALS nipals(XsT.get(), static_cast<ULONG>(m_lMaxSources));
  if (!nipals.Run()) return false;
  Held<Vector> idx(FindPureIndices(nipals.GetEigenvalues(), nipals.GetLoadings()));
  if (!idx) return false;
  SetPureIndices(idx.get());
  return true;
}

// Works by repeated farthest-point search: items are projected so that their overall size drops
// out, the one farthest from the origin is taken, the origin moves there, and then each chosen
// direction is removed before the next search. This keeps the picks independent of one another.
Vector* ALS::FindPureIndices(Matrix* eigenvalues, Matrix* loadings) {
  if (eigenvalues == nullptr || loadings == nullptr) return nullptr;
  const ULONG K = loadings->GetCols(), p = loadings->GetRows();
  if (K == 0 || p == 0 || eigenvalues->GetRows() < K) return nullptr;
  std::vector<float> root(K);
  // The square root of an eigenvalue turns the unit-length loadings back into coordinates with the
  // spread of their factor.
  for (ULONG f = 1; f <= K; ++f) root[f - 1] = std::sqrt(eigenvalues->Get(1, f));
  const float* first = loadings->ColPtr(1);
  float largest = first[0];
  for (ULONG i = 1; i < p; ++i) largest = std::max(largest, first[i]);
  // Added to each denominator so that items weak in the first factor are not blown up. With root 2
  // and a largest loading of 0.5 it is 1: loadings 0.5 and 0 then divide by 2 and 1 instead of 1
  // and 0.
  const float off = root[0] * largest;
  // M: K-1 coordinates per item, item-major.
  const ULONG d = K - 1;
  std::vector<float> M(static_cast<size_t>(p) * d);
  for (ULONG i = 0; i < p; ++i) {
    const float base = root[0] * first[i] + off;
    for (ULONG r = 0; r < d; ++r) M[i * d + r] = (root[r + 1] * loadings->ColPtr(r + 2)[i]) / base;
  }
  std::vector<double> w(p);
  auto sumsOfSquares = [&] {
    for (ULONG i = 0; i < p; ++i) {
      double s = 0.0;
      for (ULONG r = 0; r < d; ++r) s += static_cast<double>(M[i * d + r]) * M[i * d + r];
      w[i] = s;
    }
  };
  Held<Vector> out(new (std::nothrow) Vector(K));
  if (!out || out->Size() != K) return nullptr;
  sumsOfSquares();
  ULONG index = IndexOfLargest(w);
  out->Set(1, static_cast<float>(index + 1));
  // With one factor there are no coordinates left, all the sums are 0 and the tie gives item 1.
  if (K == 1) return out.release();
  // A copy is needed because the loop below also subtracts from the chosen item's own row, which
  // becomes zero.
  const std::vector<float> origin(M.begin() + index * d, M.begin() + (index + 1) * d);
  for (ULONG i = 0; i < p; ++i)
    for (ULONG r = 0; r < d; ++r) M[i * d + r] -= origin[r];
  sumsOfSquares();
  index = IndexOfLargest(w);
  out->Set(2, static_cast<float>(index + 1));
  // Example with K = 3 and shifted items (0,0), (4,0), (1,2): item 2 is farthest with 16. Then u =
  // (4,0), q = 16, and for item 3 the dot is 4 and c = 0.25, leaving (0,2). Item 2 drops to zero
  // and item 3 is picked.
  for (ULONG j = 3; j <= K; ++j) {
    const std::vector<float> u(M.begin() + index * d, M.begin() + (index + 1) * d);
    double q = 0.0;
    for (float v : u) q += static_cast<double>(v) * v;
    // A length near zero means that the items span fewer directions than the sources asked for, so
    // no further independent item exists.
    if (q >= kMissingD || std::fabs(q) <= kAlgDivisionTolerance) return nullptr;
    for (ULONG i = 0; i < p; ++i) {
      double dot = 0.0;
      for (ULONG r = 0; r < d; ++r) dot += static_cast<double>(u[r]) * M[i * d + r];
      const float c = static_cast<float>(static_cast<float>(dot) / static_cast<float>(q));
      for (ULONG r = 0; r < d; ++r) M[i * d + r] -= c * u[r];
    }
    sumsOfSquares();
    index = IndexOfLargest(w);
    out->Set(j, static_cast<float>(index + 1));
  }
  return out.release();
}

Matrix* ALS::GenInitialProfiles(LONG k) {
  if (m_pXs == nullptr || k < 1) return nullptr;
  const ULONG kk = static_cast<ULONG>(k);
  if (m_pPureIndices == nullptr || m_pPureIndices->Size() < kk) {
    err_Declare(kSrcInitial, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Pure indices");
    return nullptr;
  }
  const bool columns = m_eInitialEstimates == iesCOLS;
  const ULONG limit = columns ? m_ulVariables : m_ulSamples;
  std::vector<ULONG> idx(kk);
  for (ULONG j = 0; j < kk; ++j) {
    const float v = m_pPureIndices->Get(j + 1);
    // Indices are held as floats and truncated below, hence the open upper bound: with a limit of
    // 10, 10.4 passes as 10 and 11 is refused. Written as a negation, the test also refuses NaN.
    if (!(v >= 1.0f && v < static_cast<float>(limit) + 1.0f)) {
      err_Declare(kSrcInitial, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "Pure index", ERR_PARAM_INT, 1,
                  ERR_PARAM_INT, static_cast<LONG>(limit));
      return nullptr;
    }
    idx[j] = static_cast<ULONG>(v);
  }
  // Pure samples are themselves estimates of the profiles, so their rows of Xs are copied straight
  // into S'.
  if (!columns) {
    Held<Matrix> ST(new (std::nothrow) Matrix(m_ulVariables, kk));
    if (!ST || ST->GetRows() != kk) return nullptr;
    for (ULONG c = 1; c <= m_ulVariables; ++c) {
      const float* src = m_pXs->ColPtr(c);
      float* dst = ST->ColPtr(c);
      for (ULONG j = 0; j < kk; ++j) dst[j] = src[idx[j] - 1];
    }
    return ST.release();
  }
  // Pure variables estimate the amounts instead, so their columns form C and the profiles follow
  // by least squares as pinv(C) Xs.
  Held<Matrix> C0(new (std::nothrow) Matrix(kk, m_ulSamples));
  if (!C0 || C0->GetCols() != kk) return nullptr;
  for (ULONG j = 0; j < kk; ++j) std::copy_n(m_pXs->ColPtr(idx[j]), m_ulSamples, C0->ColPtr(j + 1));
  Held<Matrix> P(GenPInv(C0.get()));
  Held<Matrix> ST(new (std::nothrow) Matrix());
  if (!P || !ST || !ST->Mul(P.get(), m_pXs)) return nullptr;
  return ST.release();
}

// Forms the residual matrix explicitly, whereas Iterate obtains the same measure from products it
// already has.
float ALS::Fit(Matrix* C, Matrix* ST) const {
  Held<Matrix> E(new (std::nothrow) Matrix());
  if (!E || !E->Mul(C, ST)) return kFitFailure;
  if (!E->Sub(m_pXs, E.get())) return kFitFailure;
  return RootMeanSquare(E.get(), m_ulSamples, m_ulVariables);
}

// Each iteration reads X twice, column by column at memory speed: C = X
// pinv(S') in one pass, then, after the amounts' constraints, X'C in the
// other. The profiles follow as pinv(C) X = (C'C)^+ C'X (the k by k Gram
// matrix inverted in double; an ill-conditioned one falls back to the SVD of
// C), and the lack of fit needs no reconstruction:
//   |X - C S'|^2 = |X|^2 - 2 tr(S' X'C) + tr(C'C S'S)   (S: the m by k profiles).
bool ALS::Iterate(Held<Matrix>& ST, Held<Matrix>& C, ULONG& iterations, float& change) {
  const size_t n = m_ulSamples, m = m_ulVariables, k = ST->GetRows();
  VM_ASSERT(ST->GetCols() == m && k > 0);
  const double total = m_pXs->SumOfSquaresD();
  if (total >= kMissingD || n * m == 0) return false;
  const double count = static_cast<double>(n) * static_cast<double>(m);
  // The starting reference is the misfit of a model that explains nothing, the root mean square of
  // Xs itself.
  float prev = std::sqrt(static_cast<float>(total / count));
  const float* x = m_pXs->ColPtr(1);
  const size_t ld = m_pXs->StoreRows();
  std::vector<double> W(m * k), R(n * k), H(m * k), G(k * k), Ginv(k * k);
  const ULONG limit = static_cast<ULONG>(m_lMaxIterations);
  iterations = 0;
  // With an iteration limit of 0 the loop is not entered: the call succeeds with 0 iterations,
  // this value as the change, and both matrices as they were passed in.
  change = m_fTolerance;
  for (ULONG it = 1; limit > 0; ++it) {
    iterations = it;
    // C = X pinv(S'), then the amounts' constraints.
    Held<Matrix> P(GenPInv(ST.get()));
    if (!P || P->GetCols() != k || P->GetRows() != m) return false;
    for (size_t l = 0; l < k; ++l) std::copy_n(P->ColPtr(static_cast<ULONG>(l + 1)), m, W.data() + l * m);
    factork::RowProjections(x, ld, n, m, W.data(), m, k, R.data(), n);
    if (C->GetCols() != k || C->GetRows() != n) C.reset(new (std::nothrow) Matrix(k, n));
    if (!C || C->GetCols() != k || C->GetRows() != n) return false;
    for (size_t l = 0; l < k; ++l) {
      float* c = C->ColPtr(static_cast<ULONG>(l + 1));
      for (size_t i = 0; i < n; ++i) c[i] = static_cast<float>(R[l * n + i]);
    }
    // Closure comes last because clipping and flattening change the sums it has to fix.
    if (m_bNonNegAmounts) ClipNegatives(C.get());
    if (m_bUnimodalAmounts) ImposeUnimodality(C.get());
    if (m_eClosure == ccAMOUNTS) NormalizeRowSums(C.get());
    // X'C and C'C of the constrained amounts.
    for (size_t l = 0; l < k; ++l) {
      const float* c = C->ColPtr(static_cast<ULONG>(l + 1));
      std::copy_n(c, n, R.data() + l * n);
    }
    factork::MultiColumnDots(x, ld, n, m, R.data(), n, k, H.data(), m);
    for (size_t l = 0; l < k; ++l)
      for (size_t q = 0; q <= l; ++q) G[l * k + q] = G[q * k + l] = factork::Dot(R.data() + l * n, R.data() + q * n, n);
    // S' = pinv(C) X, then the profiles' constraints.
    if (InvertWellConditionedGram(G, k, Ginv)) {
      for (size_t j = 0; j < m; ++j) {
        float* s = ST->ColPtr(static_cast<ULONG>(j + 1));
        for (size_t l = 0; l < k; ++l) {
          double v = 0.0;
          for (size_t q = 0; q < k; ++q) v += Ginv[l * k + q] * H[q * m + j];
          s[l] = static_cast<float>(v);
        }
      }
    } else {
      Held<Matrix> PC(GenPInv(C.get()));
      if (!PC || !ST->Mul(PC.get(), m_pXs)) return false;
    }
    if (m_bNonNegProfiles) ClipNegatives(ST.get());
    if (m_bUnimodalProfiles) ImposeRowUnimodality(ST.get());
    if (m_eClosure == ccPROFILES) NormalizeColumnSums(ST.get());
    // Without closure a factor can move freely between a source's amounts and its profile, since
    // only their product is fitted. Unit row sums pin it down, and the next pass fits the amounts
    // to that scale.
    if (m_eClosure == ccNONE) NormalizeRowSums(ST.get());
    if (ST->GetRows() != k || ST->GetCols() != m) return false;
    const float fit = FitFromProducts(total, count, ST.get(), H, G);
    if (fit >= kFitFailure) return false;
    // The change is relative to the previous fit and in percent: from 0.50 to 0.49 it is 2. The
    // tolerance is in the same unit.
    const float ratio = (prev - fit) / prev;
    change = static_cast<float>(std::fabs(static_cast<double>(ratio))) * 100.0f;
    // The first pass is compared with the empty model, not with another iteration, so it cannot
    // end the loop. A tolerance of 0 never exceeds the change, and the iteration limit alone
    // decides.
    if (m_fTolerance > change && it > 1) break;
    prev = fit;
    if (it >= limit) break;
  }
  return true;
}

bool ALS::Solve() {
  const LONG k = m_lSources;
  if (m_pC != nullptr && m_pST != nullptr && k > 0 && m_pC->GetCols() == static_cast<ULONG>(k) &&
      m_pST->GetRows() == static_cast<ULONG>(k))
    return true;
  // On failure the source count goes back to the width of the amounts still held, so that count
  // and solution agree.
  const LONG before = m_pC ? static_cast<LONG>(m_pC->GetCols()) : 0;
  auto fail = [&] {
    m_lSources = before;
    return false;
  };
  if (m_pXs == nullptr || k < 1) return fail();
  // The iteration runs on local matrices, and the members are replaced only after it succeeds, so
  // a failed solve keeps the former solution.
  Held<Matrix> ST(GenInitialProfiles(k));
  Held<Matrix> C(new (std::nothrow) Matrix());
  if (!ST || !C) return fail();
  ULONG iterations = 0;
  float change = 0.0f;
  if (!Iterate(ST, C, iterations, change)) return fail();
  m_lIterations = static_cast<LONG>(iterations);
  m_fValueAtConvergence = change;
  Replace(m_pST, ST.get());
  Replace(m_pC, C.get());
  return true;
}

Matrix* ALS::ComputeLackOfFit() {
  // Taken from the unscaled X, because the residuals below are in original units too. A total of
  // 200 with residuals of 8 gives 0.04.
  const float total = m_pX->SumOfSquares();
  if (total >= kMissing) return nullptr;
  m_fTotalSS = total;
  const ULONG K = static_cast<ULONG>(m_lMaxSources);
  Held<Matrix> L(new (std::nothrow) Matrix(1, K));
  if (!L || L->GetRows() != K) return nullptr;
  for (ULONG j = 1; j <= K; ++j) {
    // Solve reads the source count from this member, so the pass overwrites it and ends with the
    // solution for K.
    m_lSources = static_cast<LONG>(j);
    if (!Solve()) {
      m_lSources = 0;
      return nullptr;
    }
    Held<Matrix> E(GetXResiduals());
    const float s = E ? E->SumOfSquares() : kMissing;
    if (s >= kMissing) {
      // Replaces the count Solve fell back to: after a failed pass no number of sources is in
      // force.
      m_lSources = 0;
      return nullptr;
    }
    L->Set(1, j, static_cast<float>(static_cast<double>(s) / total));
  }
  return L.release();
}

bool ALS::Run() {
  if (!CanRun() || !ScaleX(false) || !ComputeFactors()) return false;
  // Pure variables come from the loadings already computed; pure samples need a second factor
  // analysis, of the transpose.
  if (m_eInitialEstimates == iesCOLS) {
    Held<Vector> idx(FindPureIndices(m_pEigenvalues, GetLoadings()));
    if (!idx) return false;
    SetPureIndices(idx.get());
  } else if (!FindPureSamples()) {
    return false;
  }
  const LONG K = m_lMaxSources;
  LONG best = 0;
  if (m_lInitialSources > 0) {
    best = std::min(m_lInitialSources, K);
  } else {
    const ULONG r = OptimalFacBootstrap(m_pXs, 5);
    if (r == 0xFFFFFFFFu) return false;
    // A result of 0 still yields one source, and one above K is cut to K: with K = 4, 6 becomes 4.
    // The failure value has to be tested first, or it would be cut to K as well.
    best = r == 0 ? 1 : static_cast<LONG>(std::min<ULONG>(r, static_cast<ULONG>(K)));
  }
  Held<Matrix> L(ComputeLackOfFit());
  if (!L) {
    m_lSources = 0;
    return false;
  }
  SetLackOfFit(L.get());
  // The pass above left the count at K, which is why the best number was kept in a local. If it
  // equals K, Solve finds the solution in place and returns at once; otherwise it computes it
  // again.
  m_lSources = best;
  return Solve();
}

// The number of sources has to be set before this call, since it decides the width. With 3 sources
// and 2 stored columns a third column of zeros is added, so that Solve recognizes the solution as
// complete; wider matrices are not cut.
void ALS::SetSolution(Matrix* profiles, Matrix* amounts) {
  const ULONG k = m_lSources > 0 ? static_cast<ULONG>(m_lSources) : 0;
  auto widened = [k](Matrix* M) -> Matrix* {
    Matrix* out = new (std::nothrow) Matrix(M);
    if (out != nullptr && out->GetCols() < k) {
      const ULONG had = out->GetCols();
      if (!out->PadWithColumns(0, k - had)) {
        delete out;
        return nullptr;
      }
      for (ULONG c = had + 1; c <= k; ++c) out->FillCol(c, 0.0f);
    }
    return out;
  };
  if (profiles != nullptr) {
    Held<Matrix> P(widened(profiles));
    // Profiles arrive with one column per source but are held as S', one row per source.
    Held<Matrix> ST(P ? P->GenTrueTranspose() : nullptr);
    Replace(m_pST, ST.get());
  }
  if (amounts != nullptr) {
    Held<Matrix> C(widened(amounts));
    Replace(m_pC, C.get());
  }
}

// Options, X and the stored offset and factor vectors must all be set beforehand. The solution is
// stored before the scaling, so it stays in place even if the scaling returns false.
bool ALS::Restore(Matrix* profiles, Matrix* amounts) {
  if (!CanRun()) return false;
  SetSolution(profiles, amounts);
  return ScaleX(true);
}

void ALS::GetConvergence(LONG* iterations, float* value) const {
  if (iterations) *iterations = m_lIterations;
  if (value) *value = m_fValueAtConvergence;
}

Matrix* ALS::Widen(Matrix* M, bool transpose) const {
  if (M == nullptr) return nullptr;
  Held<Matrix> src(transpose ? M->GenTrueTranspose() : new (std::nothrow) Matrix(M));
  if (!src) return nullptr;
  // Results have a fixed width whatever the current source count: with a maximum of 5 and 2
  // sources, columns 3 to 5 are zero. Taking the larger of the two widths keeps a wider restored
  // solution whole.
  const ULONG K = std::max<ULONG>(m_lMaxSources > 0 ? static_cast<ULONG>(m_lMaxSources) : 0, src->GetCols());
  Held<Matrix> out(new (std::nothrow) Matrix(K, src->GetRows()));
  if (!out || out->GetCols() != K) return nullptr;
  out->Set(0.0f);
  for (ULONG c = 1; c <= src->GetCols(); ++c) std::copy_n(src->ColPtr(c), src->GetRows(), out->ColPtr(c));
  return out.release();
}

Matrix* ALS::GetSourceAmounts() const { return Widen(m_pC, false); }

Matrix* ALS::GetSourceProfiles() const { return Widen(m_pST, true); }

Matrix* ALS::GetInitialProfiles() {
  // With no current source count the generator returns null, and Widen passes the null on.
  Held<Matrix> ST(GenInitialProfiles(m_lSources));
  return Widen(ST.get(), true);
}

Matrix* ALS::GetInitialAmounts() {
  Held<Matrix> ST(GenInitialProfiles(m_lSources));
  Held<Matrix> C(new (std::nothrow) Matrix());
  // The same first half step as in Iterate, C = Xs pinv(S'), but without the constraints, so these
  // amounts may be negative.
  if (!ST || !C || !SolveByPInv(ST.get(), C.get(), m_pXs)) return nullptr;
  return Widen(C.get(), false);
}

Matrix* ALS::GetXReconstructed() const {
  if (m_pC == nullptr || m_pST == nullptr) return nullptr;
  Held<Matrix> R(new (std::nothrow) Matrix());
  if (!R || !R->Mul(m_pC, m_pST)) return nullptr;
  // The product approximates the scaled data; undoing the scaling with the stored vectors brings
  // it back to the units of X.
  if (!ColUnscaleData(m_eScaling, R.get(), m_pOffset, m_pFactor)) return nullptr;
  return R.release();
}

Matrix* ALS::GetXResiduals() const {
  if (m_pX == nullptr) return nullptr;
  Held<Matrix> R(GetXReconstructed());
  // Subtracts from the unscaled X, not from Xs, to match the unscaled reconstruction.
  if (!R || !R->Sub(m_pX, R.get())) return nullptr;
  return R.release();
}
