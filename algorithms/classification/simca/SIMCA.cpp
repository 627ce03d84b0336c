// SIMCA: the class models of a SIMCA run (SIMCA) and the run's computation
// and result tables (SIMCASET), with the class assignment and the
// misclassification count that the prediction shares.
#include "algorithms/classification/simca/SIMCA.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <new>
#include <numeric>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/regression/factor/NIPALS.h"
#include "core/SVD.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr const char* kSrcSet = "SIMCASET";
constexpr const char* kSrcClass = "SIMCA";
constexpr const char* kSrcRun = "SIMCA::Run";
// Both ends stay clear of 0 and 1, where an F quantile degenerates to zero or infinity. CanRun
// rejects a probability outside these limits before a cutoff is computed from it.
constexpr float kMinProbability = 0.0001f;
constexpr float kMaxProbability = 0.9999f;
constexpr double kTiny = 1e-24;
constexpr double kRssTiny = 1e-22;

Matrix* NewMatrix(ULONG cols, ULONG rows) {
  auto* m = new (std::nothrow) Matrix(cols, rows);
  // A constructor cannot return a failure, so the sizes are compared with the request to catch a
  // matrix that did not get its storage. The object has no other holder yet and can be deleted
  // directly.
  if (m != nullptr && (m->GetCols() != cols || m->GetRows() != rows)) {
    delete m;
    m = nullptr;
  }
  if (m == nullptr) err_DeclareCode(kSrcClass, ERR_CODE_HEAP_ALLOCATION);
  return m;
}

Matrix* CopyOf(Matrix* m) {
  // A null source gives null without declaring an error, whereas a failed allocation does declare
  // one.
  if (m == nullptr) return nullptr;
  auto* c = new (std::nothrow) Matrix(m);
  if (c == nullptr) err_DeclareCode(kSrcClass, ERR_CODE_HEAP_ALLOCATION);
  return c;
}

// Row sum of squares (double) of row r.
double RowSS(Matrix* m, ULONG r) {
  // Summing in double keeps small residuals from being lost when many float squares are added.
  double s = 0.0;
  for (ULONG c = 1; c <= m->GetCols(); ++c) {
    const double v = m->Get(c, r);
    s += v * v;
  }
  return s;
}

// A * B' over the first k columns of both (A: k by rows, B: k by cols): a
// new cols by rows matrix; k 0 gives zeros.
Matrix* Reconstruction(Matrix* T, Matrix* V, ULONG k) {
  Held<Matrix> out(NewMatrix(V->GetRows(), T->GetRows()));
  if (!out) return nullptr;
  if (k > 0 && !GetXReconstructed(out.get(), T, V, k)) return nullptr;
  return out.release();
}

}  // namespace

// ---- Shared with the prediction -------------------------------------------------------------

Matrix* GenFittingClassIndices(Matrix* distances, Vector* cutoffs, float tolerance) {
  VM_ASSERT(distances != nullptr && cutoffs != nullptr);
  // The matrix has one column per class and one row per sample, and the cutoffs run parallel to
  // the columns. The result has one row per sample holding the 1-based indices of the classes it
  // fits, nearest first, padded with 0.
  const ULONG Q = distances->GetCols(), n = distances->GetRows();
  std::vector<std::vector<ULONG>> fitting(n);
  // Starting at 1 keeps a first column even when no sample fits a class, so
  // GenMisclassificationTable can read column 1 without a check; a 0 there means that no class
  // fits.
  ULONG most = 1;
  for (ULONG s = 1; s <= n; ++s) {
    std::vector<ULONG>& list = fitting[s - 1];
    // With distances 1.2, 0.8, 3.0 and cutoffs 1.5, 1.0, 2.0, classes 1 and 2 fit and class 3 does
    // not; sorting by distance then gives the row 2, 1.
    for (ULONG c = 1; c <= Q; ++c)
      if (distances->Get(c, s) - cutoffs->Get(c) <= tolerance) list.push_back(c);
    // The stable sort leaves equal distances in ascending class order, so ties resolve the same
    // way on each run.
    std::stable_sort(list.begin(), list.end(),
                     [&](ULONG a, ULONG b) { return distances->Get(a, s) < distances->Get(b, s); });
    most = std::max<ULONG>(most, static_cast<ULONG>(list.size()));
  }
  Matrix* out = NewMatrix(most, n);
  if (out == nullptr) return nullptr;
  for (ULONG s = 1; s <= n; ++s)
    for (ULONG j = 0; j < fitting[s - 1].size(); ++j) out->Set(j + 1, s, static_cast<float>(fitting[s - 1][j]));
  return out;
}

// Swaps each class index for the value in column 1 of the class info row with that number. A 0
// stays 0, since it is padding and there is no row 0 to look up.
Matrix* GenClassValuesOfIndices(Matrix* indices, Matrix* classInfo) {
  if (indices == nullptr || classInfo == nullptr) return nullptr;
  Matrix* values = CopyOf(indices);
  if (values == nullptr) return nullptr;
  for (ULONG c = 1; c <= values->GetCols(); ++c)
    for (ULONG r = 1; r <= values->GetRows(); ++r) {
      const float i = values->Get(c, r);
      if (i != 0.0f) values->Set(c, r, classInfo->Get(1, static_cast<ULONG>(i)));
    }
  return values;
}

// Returns the 1-based class row for a class value, or 0 when the value is unknown. The tolerance
// is so small that ordinary values must match exactly; should two rows match, the later one wins.
ULONG ClassIndexOf(Matrix* classInfo, float value) {
  ULONG found = 0;
  for (ULONG q = 1; q <= classInfo->GetRows(); ++q)
    if (std::fabs(static_cast<double>(classInfo->Get(1, q)) - value) <= kTiny) found = q;
  return found;
}

// Rows are true classes and columns 1 to Q the assigned ones, with column Q + 1 for samples that
// fit no class. trueRows needs one entry per row of indices, otherwise the result is null.
Matrix* GenMisclassificationTable(Matrix* indices, const std::vector<ULONG>& trueRows, ULONG Q, ULONG rows) {
  if (indices == nullptr || indices->GetRows() != trueRows.size()) return nullptr;
  Matrix* table = NewMatrix(Q + 1, rows);
  if (table == nullptr) return nullptr;
  for (ULONG s = 1; s <= indices->GetRows(); ++s) {
    const ULONG row = trueRows[s - 1];
    // A sample whose true class has no row in the table is left out of the counts altogether.
    if (row == 0 || row > rows) continue;
    // Only the nearest fitting class counts, even when a sample fits several. With Q = 3, a sample
    // of true class 2 and indices 3, 2 adds one at column 3, row 2; with no fit it adds one at
    // column 4, row 2.
    const float nearest = indices->Get(1, s);
    const ULONG col = nearest != 0.0f ? static_cast<ULONG>(nearest) : Q + 1;
    table->Set(col, row, table->Get(col, row) + 1.0f);
  }
  return table;
}

// ---- SIMCA: one class model -----------------------------------------------------------------

void SIMCA::SetScaling(Vector* offset, Vector* factor) {
  m_offset.reset(offset);
  m_factor.reset(factor);
}

ULONG SIMCA::CompsReduction() const {
  return CompsReduce(m_settings.scaling, m_settings.classSize, m_settings.numVariables);
}

// Samples minus factors minus the scaling's reduction, worked out signed because the unsigned
// difference could wrap. Size 3 with 2 factors and a reduction of 1 gives 0, which is raised to 1
// so the F functions get a usable value.
ULONG SIMCA::ResidualDoF() const {
  const long long e = static_cast<long long>(m_settings.classSize) - m_bestI - CompsReduction();
  return e <= 0 ? 1 : static_cast<ULONG>(e);
}

// The comparison comes before the unsigned subtraction to prevent wrapping, and the floor of 1
// keeps the divisions by this value defined.
ULONG SIMCA::VariableDoF() const {
  return m_settings.numVariables > m_bestI ? m_settings.numVariables - m_bestI : 1;
}

// Fits the class: scales a copy of its raw samples, decomposes it and picks the number of factors.
// SetSettings and SetClassX must come first, and with GLOBAL scope SetScaling too, since that
// branch reads the stored vectors.
bool SIMCA::Build() {
  Held<Matrix> scaled(CopyOf(m_classX.get()));
  if (!scaled) return false;
  // LOCAL scope starts from empty vectors that the scaling of this class fills; they are then
  // stored so that later samples are scaled exactly as the class was.
  if (m_settings.scope == LOCAL) {
    Held<Vector> offset(new (std::nothrow) Vector()), factor(new (std::nothrow) Vector());
    if (!offset || !factor) {
      err_DeclareCode(kSrcClass, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    if (!ColScaleData(m_settings.scaling, scaled.get(), offset.get(), factor.get())) return false;
    SetScaling(offset.get(), factor.get());
  } else if (!ColScaleData(m_settings.scaling, scaled.get(), m_offset.get(), m_factor.get())) {
    return false;
  }
  m_scaledX.reset(scaled.get());
  SVD svd(scaled.get(), m_settings.maxFactors);
  if (!svd.Run(false)) return false;
  Held<Matrix> U(svd.GenU()), S(svd.GenS()), V(svd.GenV());
  if (!U || !S || !V) {
    err_DeclareCode(kSrcClass, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  SetDecomposition(U.get(), S.get(), V.get());
  // The total has to be known before the factor choice, which takes it as an argument. A total of
  // 1e38 or more fails the build.
  m_totalVar = svd.GetTotalVar();
  if (m_totalVar >= 1e38f) return false;
  m_bestI = svd.GetBesti(m_settings.scaling, m_totalVar, true);
  return true;
}

// Rebuilds the scaled class data from the raw data and the stored vectors without refitting the
// factors. On failure the previous scaled data stays in place, because the member is replaced
// last.
bool SIMCA::ScaleClassXWithVectors() {
  Held<Matrix> scaled(CopyOf(m_classX.get()));
  if (!scaled || !m_offset || !m_factor ||
      !ColScaleData(m_settings.scaling, scaled.get(), m_offset.get(), m_factor.get()))
    return false;
  m_scaledX.reset(scaled.get());
  return true;
}

// Takes samples in raw units, with the same variables as the class, and returns what the class
// model leaves unexplained, in scaled units. The scaling works on a copy, so the caller's matrix
// is unchanged.
Matrix* SIMCA::GenResidualsOf(Matrix* M) const {
  Held<Matrix> scaled(CopyOf(M));
  if (!scaled || !m_V || !ColScaleData(m_settings.scaling, scaled.get(), m_offset.get(), m_factor.get()))
    return nullptr;
  // Without factors the model predicts nothing beyond the scaling, so the scaled data is itself
  // the residual.
  if (m_bestI == 0) return scaled.release();
  Held<Matrix> T(GetTestScores(scaled.get(), m_V.get(), m_bestI));
  Held<Matrix> E(T ? NewMatrix(M->GetCols(), M->GetRows()) : nullptr);
  if (!E || !GetResiduals(E.get(), scaled.get(), T.get(), m_V.get(), m_bestI)) return nullptr;
  return E.release();
}

// Scores are U times the diagonal of S, for all computed factors and not just the chosen m_bestI;
// callers that need fewer limit the columns or pass the count along.
Matrix* SIMCA::GenScores() const {
  if (!m_U || !m_S) return nullptr;
  Held<Matrix> T(CopyOf(m_U.get()));
  if (!T) return nullptr;
  for (ULONG f = 1; f <= T->GetCols(); ++f) {
    const float s = m_S->Get(f, f);
    float* col = T->ColPtr(f);
    for (ULONG r = 0; r < T->GetRows(); ++r) col[r] *= s;
  }
  return T.release();
}

// Residuals of the class's own samples, from the scores of the decomposition instead of a fresh
// projection as in GenResidualsOf.
Matrix* SIMCA::GenOwnResiduals() const {
  if (!m_scaledX || !m_V) return nullptr;
  if (m_bestI == 0) return CopyOf(m_scaledX.get());
  Held<Matrix> T(GenScores());
  Held<Matrix> E(T ? NewMatrix(m_scaledX->GetCols(), m_scaledX->GetRows()) : nullptr);
  if (!E || !GetResiduals(E.get(), m_scaledX.get(), T.get(), m_V.get(), m_bestI)) return nullptr;
  return E.release();
}

// Pooled residual deviation of the class: the root of the residual sum of squares over (variables
// - factors) * samples. With 5 variables, 2 factors, 10 samples and a sum of 120 this is sqrt(120
// / 30) = 2.
float SIMCA::ModelResidual() const {
  // This guard rules out a zero divisor and a wrapped unsigned difference. The result is 0 here
  // and also when the residuals cannot be made, so 0 does not by itself mean a perfect fit.
  if (m_bestI >= m_settings.numVariables || m_settings.classSize == 0) return 0.0f;
  Held<Matrix> E(GenOwnResiduals());
  if (!E) return 0.0f;
  double ss = 0.0;
  for (ULONG r = 1; r <= E->GetRows(); ++r) ss += RowSS(E.get(), r);
  return static_cast<float>(
      std::sqrt(ss / (static_cast<double>(m_settings.numVariables - m_bestI) * m_settings.classSize)));
}

// Largest distance at which a sample still counts as fitting: the model residual times the root of
// an F quantile. A residual of 2 and a quantile of 4 give a cutoff of 4. It follows m_bestI
// through both the residual and the degrees of freedom.
float SIMCA::DistanceCutoff() const {
  return static_cast<float>(ModelResidual() * std::sqrt(static_cast<double>(
                                                 FTabl(1, ResidualDoF(), m_settings.probability))));
}

Matrix* SIMCA::GenEigenvalues() const {
  if (!m_S) return nullptr;
  const ULONG f = m_S->GetCols();
  Held<Matrix> eig(NewMatrix(1, f));
  if (!eig) return nullptr;
  // The eigenvalues are the squared singular values. CalcVarPerCum then relates them to
  // m_totalVar, which must already be set.
  for (ULONG i = 1; i <= f; ++i) {
    const double s = m_S->Get(i, i);
    eig->Set(1, i, static_cast<float>(s * s));
  }
  if (!CalcVarPerCum(eig.get(), m_totalVar)) return nullptr;
  return eig.release();
}

Matrix* SIMCA::GenXResiduals() const {
  Held<Matrix> E(GenOwnResiduals());
  if (!E || !ColUnscaleData(VNORMALIZE, E.get(), m_offset.get(), m_factor.get())) return nullptr;
  return E.release();
}

// Rebuilds the class data from the chosen factors and returns it to the original units. With no
// factors the scaled reconstruction is all zeros, so the result is whatever unscaling makes of
// zero.
Matrix* SIMCA::GenXReconstructed() const {
  Held<Matrix> T(GenScores());
  Held<Matrix> R(T ? Reconstruction(T.get(), m_V.get(), m_bestI) : nullptr);
  if (!R || !ColUnscaleData(m_settings.scaling, R.get(), m_offset.get(), m_factor.get())) return nullptr;
  return R.release();
}

Matrix* SIMCA::GenModelingPower() const {
  Held<Matrix> E(GenOwnResiduals());
  // Passed in empty for ModPower to fill; GenTotalModelingPower later reads columns 2 and 3 of the
  // result.
  Held<Matrix> out(E ? new (std::nothrow) Matrix() : nullptr);
  if (!out || !ModPower(m_scaledX.get(), E.get(), static_cast<unsigned char>(CompsReduction()), m_bestI, out.get()))
    return nullptr;
  return out.release();
}

// One row per class sample: Mahalanobis distance in the score space, residual distance to the
// model, and the tail probability of that residual. GenOutlierCutoffs lists the limits in the same
// order.
Matrix* SIMCA::GenOutlierDiagnostics() const {
  Held<Matrix> T(GenScores());
  Held<Matrix> E(T ? GenOwnResiduals() : nullptr);
  // With no factors there are no score columns to measure a Mahalanobis distance in, so the table
  // is refused.
  if (!E || m_bestI == 0) return nullptr;
  const ULONG n = E->GetRows();
  Held<Vector> mahal(new (std::nothrow) Vector());
  if (!mahal || !T->LimitColumns(m_bestI) || !Mdist1(T.get(), mahal.get())) return nullptr;
  Held<Matrix> out(NewMatrix(3, n));
  if (!out) return nullptr;
  std::vector<double> rss(n);
  double sum = 0.0;
  // Each row sum is stored and added in the same step; the mean is needed before a row can be
  // judged against it.
  for (ULONG i = 1; i <= n; ++i) sum += rss[i - 1] = RowSS(E.get(), i);
  const double m = sum / n;
  for (ULONG i = 1; i <= n; ++i) {
    out->Set(1, i, mahal->Get(i));
    // For a practically perfect fit the ratio to the mean is meaningless, so columns 2 and 3 stay
    // 0. Otherwise sums of 1, 2 and 3 have mean 2, and the third sample is tested with the ratio
    // 1.5.
    if (m > kRssTiny) {
      out->Set(2, i, static_cast<float>(std::sqrt(rss[i - 1] / VariableDoF())));
      out->Set(3, i, 1.0f - FProb(static_cast<float>(rss[i - 1] / m), 1, ResidualDoF()));
    }
  }
  return out.release();
}

Matrix* SIMCA::GenOutlierCutoffs() const {
  Held<Matrix> out(NewMatrix(1, 3));
  if (!out) return nullptr;
  out->Set(1, 1, ComputeT2Cutoff(m_settings.probability, m_settings.classSize, m_bestI));
  out->Set(1, 2, DistanceCutoff());
  out->Set(1, 3, m_settings.probability);
  return out.release();
}

// ---- SIMCASET: the run --------------------------------------------------------------------

void SIMCASET::SetX(Matrix* X) {
  // The sample and variable counts are cached here and size the later tables, so the data should
  // be replaced through this method. A null matrix sets both to 0.
  m_X.reset(X);
  m_ulSamples = X != nullptr ? X->GetRows() : 0;
  m_ulVariables = X != nullptr ? X->GetCols() : 0;
}

void SIMCASET::SetOptions(SCALING scaling, ScopeChoice scope, LONG maxFactors, float probability) {
  m_scaling = scaling;
  m_scope = scope;
  m_lMaxFactors = maxFactors;
  m_fProbability = probability;
}

// Checks data, classes and options before any computation and declares an error for what it
// refuses. The order matters: the class sizes found midway are needed by the invariance and factor
// checks further down.
bool SIMCASET::CanRun() {
  if (!CheckXData(m_X.get())) return false;
  if (!m_classes) {
    err_Declare(kSrcSet, ERR_SEV_ERROR, ALGERR_NO_CLASS_VARIABLE, 0);
    return false;
  }
  if (!CVarIsOK(m_classes.get())) return false;
  if (m_classes->Size() != m_ulSamples) {
    err_Declare(kSrcClass, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "Class vector size",
                ERR_PARAM_INT, static_cast<int>(m_ulSamples), ERR_PARAM_INT, static_cast<int>(m_ulSamples));
    return false;
  }
  Held<Matrix> info(GetQrlClassInfo(m_classes.get()));
  if (!info) {
    algerr::DeclareUnlessPending(kSrcClass, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  const ULONG Q = info->GetRows();
  // The smallest class limits the number of factors for all classes, because they share one
  // maximum.
  ULONG smallest = m_ulSamples;
  for (ULONG q = 1; q <= Q; ++q) {
    const ULONG size = static_cast<ULONG>(info->Get(2, q));
    if (size < 2) {
      err_Declare(kSrcClass, ERR_SEV_ERROR, ALGERR_CLASS_TOO_SMALL, 2, ERR_PARAM_DOUBLE,
                  static_cast<double>(info->Get(1, q)), ERR_PARAM_UNSIGNED, 2u);
      return false;
    }
    smallest = std::min(smallest, size);
  }
  // Only scalings other than none and mean centring are tested for constant columns. GLOBAL scope
  // tests each column over the whole matrix, LOCAL scope within each class, matching the samples
  // each scaling is computed from.
  if (m_scaling != NOSCALE && m_scaling != MCENTER) {
    if (m_scope == GLOBAL) {
      if (!CheckXColumnInvariance(m_scaling, m_X.get())) return false;
    } else {
      bool invariant = false;
      for (ULONG v = 1; v <= m_ulVariables; ++v)
        for (ULONG q = 1; q <= Q; ++q) {
          const float value = info->Get(1, q);
          bool seen = false, varies = false;
          float last = 0.0f;
          for (ULONG s = 1; s <= m_ulSamples && !varies; ++s) {
            if (m_classes->Get(s) != value) continue;
            const float x = m_X->Get(v, s);
            // Comparing each value with the previous one of the same class is enough: a column
            // that differs anywhere in the class must differ between two neighbours.
            if (seen && std::fabs(static_cast<double>(x) - last) > kTiny) varies = true;
            seen = true;
            last = x;
          }
          if (!varies && info->Get(2, q) > 1.0f) {
            char text[16];
            std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(v));
            err_Declare(kSrcClass, ERR_SEV_ERROR, ALGERR_CLASS_INVARIANT, 2, ERR_PARAM_STRING, text, ERR_PARAM_DOUBLE,
                        static_cast<double>(value));
            // The loops go on after a hit, so all invariant columns and classes are reported in
            // one attempt.
            invariant = true;
          }
        }
      if (invariant) return false;
    }
  }
  // Written as a negated range test so that a NaN probability is refused as well.
  if (!(m_fProbability >= kMinProbability && m_fProbability <= kMaxProbability)) {
    err_Declare(kSrcClass, ERR_SEV_ERROR, ALGERR_PROBABILITY_RANGE, 2, ERR_PARAM_DOUBLE,
                static_cast<double>(kMinProbability), ERR_PARAM_DOUBLE, static_cast<double>(kMaxProbability));
    return false;
  }
  if (m_scope != LOCAL && m_scope != GLOBAL) {
    err_Declare(kSrcClass, ERR_SEV_ERROR, ALGERR_SCOPE_VALUE, 1, ERR_PARAM_DOUBLE, static_cast<double>(m_scope));
    return false;
  }
  // With a smallest class of 5, 10 variables and a reduction of 1, at most 4 factors may be asked
  // for. Signed arithmetic lets the limit drop to 0 or below, in which case no factor count
  // passes.
  const long long most =
      static_cast<long long>(std::min(smallest, m_ulVariables)) - CompsReduce(m_scaling, smallest, m_ulVariables);
  if (m_lMaxFactors < 1 || m_lMaxFactors > most) {
    algerr::DeclareFactorCount(kSrcClass, m_lMaxFactors, most);
    return false;
  }
  return true;
}

// The chain stops at the first failure. CanRun has to precede the computations, and SplitClasses
// must create the models that BuildClassModels fits.
bool SIMCASET::Run() {
  return CanRun() && BuildGPCA() && SplitClasses() && BuildClassModels();
}

// Fits one PCA to all samples together, separate from the class models. The scaling vectors are
// kept with the loadings because samples must be scaled the same way before they are projected.
bool SIMCASET::BuildGPCA() {
  Held<Matrix> work(CopyOf(m_X.get()));
  Held<Vector> offset(new (std::nothrow) Vector()), factor(new (std::nothrow) Vector());
  if (!work || !offset || !factor) {
    algerr::DeclareUnlessPending(kSrcRun, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  if (!ColScaleData(m_scaling, work.get(), offset.get(), factor.get())) return false;
  NIPALS nipals(work.get(), kGPCAFactors);
  if (!nipals.Run()) return false;
  SetGPCA(offset.get(), factor.get(), nipals.GetLoadings());
  return true;
}

void SIMCASET::SetGPCA(Vector* offset, Vector* factor, Matrix* loadings) {
  m_gpcaOffset.reset(offset);
  m_gpcaFactor.reset(factor);
  m_gpcaLoadings.reset(loadings);
}

// Creates one unfitted model per class, in the row order of m_classInfo. That order ties
// everything together: model q, class info row q and class index q in the tables mean the same
// class.
bool SIMCASET::SplitClasses() {
  m_models.clear();
  if (!m_X || !m_classes) return false;
  // GLOBAL scope takes one pair of scaling vectors from all samples and hands it to each model;
  // the scaled copy itself is discarded. LOCAL scope clears the pair so that none remains from an
  // earlier GLOBAL split.
  if (m_scope == GLOBAL) {
    Held<Matrix> work(CopyOf(m_X.get()));
    Held<Vector> offset(new (std::nothrow) Vector()), factor(new (std::nothrow) Vector());
    if (!work || !offset || !factor || !ColScaleData(m_scaling, work.get(), offset.get(), factor.get())) return false;
    m_globalOffset.reset(offset.get());
    m_globalFactor.reset(factor.get());
  } else {
    m_globalOffset.reset();
    m_globalFactor.reset();
  }
  m_classInfo.reset(GetQrlClassInfo(m_classes.get()));
  if (!m_classInfo) return false;
  const ULONG Q = m_classInfo->GetRows();
  for (ULONG q = 1; q <= Q; ++q) {
    auto model = std::unique_ptr<SIMCA>(new (std::nothrow) SIMCA());
    const float value = m_classInfo->Get(1, q);
    const ULONG size = static_cast<ULONG>(m_classInfo->Get(2, q));
    Held<Matrix> classX(model ? NewMatrix(m_ulVariables, size) : nullptr);
    if (!classX) return false;
    ULONG row = 0;
    for (ULONG s = 1; s <= m_ulSamples; ++s) {
      // Exact comparison works because the class values were taken from this same vector. Samples
      // keep their original order within the class.
      if (m_classes->Get(s) != value) continue;
      ++row;
      for (ULONG v = 1; v <= m_ulVariables; ++v) classX->Set(v, row, m_X->Get(v, s));
    }
    VM_ASSERT(row == size);
    SIMCA::Settings settings;
    settings.probability = m_fProbability;
    settings.scaling = m_scaling;
    // A negative maximum would turn into a huge unsigned number, so it is raised to 0 first.
    settings.maxFactors = static_cast<ULONG>(std::max<LONG>(m_lMaxFactors, 0));
    settings.scope = m_scope;
    settings.numVariables = m_ulVariables;
    settings.classNumber = q;
    settings.classValue = value;
    settings.classSize = size;
    model->SetSettings(settings);
    model->SetClassX(classX.get());
    // Must happen before Build, which in GLOBAL scope uses these vectors instead of computing its
    // own.
    if (m_scope == GLOBAL) model->SetScaling(m_globalOffset.get(), m_globalFactor.get());
    m_models.push_back(std::move(model));
  }
  return true;
}

bool SIMCASET::BuildClassModels() {
  for (auto& model : m_models)
    if (!model->Build()) return false;
  return true;
}

// The 1-based index is clamped, not refused: with 3 classes, 0 gives class 1 and 7 gives class 3.
// A caller that must reject a wrong index has to check it first. Null comes back only when there
// are no models.
SIMCA* SIMCASET::GetClass(LONG index) const {
  if (m_models.empty()) return nullptr;
  const LONG Q = static_cast<LONG>(m_models.size());
  const LONG i = std::clamp<LONG>(index, 1, Q);
  return m_models[static_cast<size_t>(i - 1)].get();
}

// Changing the factor count also changes the residuals, degrees of freedom and cutoffs computed
// afterwards, since they read it on each call. The index is clamped as in GetClass.
void SIMCASET::SetClassBestI(LONG index, ULONG k) {
  SIMCA* model = GetClass(index);
  if (model != nullptr) model->SetBestI(k);
}

// ---- SIMCASET: whole-set tables -------------------------------------------------------------

Matrix* SIMCASET::ProjectOnGPCA(Matrix* X) {
  Held<Matrix> scaled(CopyOf(X));
  if (!scaled || !m_gpcaLoadings ||
      !ColScaleData(m_scaling, scaled.get(), m_gpcaOffset.get(), m_gpcaFactor.get()))
    return nullptr;
  return GetTestScores(scaled.get(), m_gpcaLoadings.get(), kGPCAFactors);
}

Matrix* SIMCASET::GenGPCAScores() { return ProjectOnGPCA(m_X.get()); }

Matrix* SIMCASET::GenClassGPCAScores(LONG index) {
  SIMCA* model = GetClass(index);
  return model != nullptr ? ProjectOnGPCA(model->GetClassX()) : nullptr;
}

// Measures all samples against each class model, giving one column per class. A row sum of 12 with
// 5 variables and 2 factors gives sqrt(12 / 3) = 2, a scale comparable with DistanceCutoff.
Matrix* SIMCASET::GenClassDistances() {
  const ULONG Q = GetNumClasses();
  Held<Matrix> D(NewMatrix(Q, m_ulSamples));
  if (!D) return nullptr;
  for (ULONG c = 1; c <= Q; ++c) {
    SIMCA* model = GetClass(static_cast<LONG>(c));
    Held<Matrix> E(model->GenResidualsOf(m_X.get()));
    if (!E) return nullptr;
    const double d = model->VariableDoF();
    for (ULONG s = 1; s <= m_ulSamples; ++s) D->Set(c, s, static_cast<float>(std::sqrt(RowSS(E.get(), s) / d)));
  }
  return D.release();
}

Matrix* SIMCASET::GenClassDistanceCutoffs() {
  const ULONG Q = GetNumClasses();
  Held<Matrix> C(NewMatrix(1, Q));
  if (!C) return nullptr;
  for (ULONG c = 1; c <= Q; ++c) C->Set(1, c, GetClass(static_cast<LONG>(c))->DistanceCutoff());
  return C.release();
}

// Returns the class values each sample fits, nearest first. The small tolerance lets a distance
// equal to its cutoff, or a hair above it through float rounding, still count as a fit.
Matrix* SIMCASET::GenClassPredicted() {
  Held<Matrix> D(GenClassDistances());
  Held<Matrix> C(D ? GenClassDistanceCutoffs() : nullptr);
  if (!C) return nullptr;
  Held<Vector> cutoffs(new (std::nothrow) Vector(C.get(), 1));
  Held<Matrix> indices(cutoffs ? GenFittingClassIndices(D.get(), cutoffs.get(), 1.1920929e-6f) : nullptr);
  return indices ? GenClassValuesOfIndices(indices.get(), m_classInfo.get()) : nullptr;
}

Matrix* SIMCASET::GenMisclassifications() {
  const ULONG Q = GetNumClasses();
  Held<Matrix> D(GenClassDistances());
  Held<Matrix> C(D ? GenClassDistanceCutoffs() : nullptr);
  Held<Vector> cutoffs(C ? new (std::nothrow) Vector(C.get(), 1) : nullptr);
  Held<Matrix> indices(cutoffs ? GenFittingClassIndices(D.get(), cutoffs.get(), 1.1920929e-6f) : nullptr);
  if (!indices) return nullptr;
  // Translates each sample's known class value into its row in the table; the assigned class comes
  // from the same fitting rule as in GenClassPredicted.
  std::vector<ULONG> rows(m_ulSamples);
  for (ULONG s = 1; s <= m_ulSamples; ++s) rows[s - 1] = ClassIndexOf(m_classInfo.get(), m_classes->Get(s));
  return GenMisclassificationTable(indices.get(), rows, Q, Q);
}

Matrix* SIMCASET::GenInterclassResiduals() {
  const ULONG Q = GetNumClasses();
  Held<Matrix> R(NewMatrix(Q, Q));
  if (!R) return nullptr;
  for (ULONG d = 1; d <= Q; ++d) {
    SIMCA* data = GetClass(static_cast<LONG>(d));
    for (ULONG c = 1; c <= Q; ++c) {
      SIMCA* model = GetClass(static_cast<LONG>(c));
      // The diagonal takes the class's own pooled residual; the other cells apply the model of
      // column c to the data of row d, so the table is in general not symmetric.
      if (c == d) {
        R->Set(d, d, data->ModelResidual());
        continue;
      }
      Held<Matrix> E(model->GenResidualsOf(data->GetClassX()));
      if (!E) return nullptr;
      const double ss = E->SumOfSquaresD();
      if (ss == 1e308) return nullptr;
      // Samples of the data class times the variables left by the model's factors. 4 samples, 5
      // variables and 2 factors give 12, so a sum of 48 yields 2. The floor of 1 keeps the
      // division defined when the factors use up all variables.
      double f = static_cast<double>(data->GetSettings().classSize) *
                 (static_cast<double>(m_ulVariables) - model->GetBestI());
      if (!(f > 1.0)) f = 1.0;
      R->Set(c, d, static_cast<float>(std::sqrt(ss / f)));
    }
  }
  return R.release();
}

Matrix* SIMCASET::GenInterclassDistances() {
  Held<Matrix> R(GenInterclassResiduals());
  if (!R) return nullptr;
  const ULONG Q = GetNumClasses();
  Held<Matrix> D(NewMatrix(Q, Q));
  if (!D) return nullptr;
  auto sq = [&](ULONG a, ULONG b) {
    const double v = R->Get(a, b);
    return v * v;
  };
  // Compares the two cross residuals with the two own ones. Cross values 3 and 4 with own values
  // 0.6 and 0.8 give sqrt(25 / 1) - 1 = 4. A result of 0 means each class fits the other's model
  // as well as its own; the diagonal stays 0.
  for (ULONG c = 1; c <= Q; ++c)
    for (ULONG d = 1; d <= Q; ++d) {
      if (c == d) continue;
      double den = sq(c, c) + sq(d, d);
      // Two perfectly fitted classes would divide by zero; the tiny floor gives a very large
      // distance instead.
      if (std::fabs(den) <= kTiny) den = kTiny;
      D->Set(c, d, static_cast<float>(std::sqrt((sq(c, d) + sq(d, c)) / den) - 1.0));
    }
  return D.release();
}

Matrix* SIMCASET::GenDiscriminatingPower() {
  const ULONG Q = GetNumClasses();
  // With a single class there are no cross residuals and Q - 1 would be 0.
  if (Q < 2) return nullptr;
  std::vector<double> own(m_ulVariables, 0.0), cross(m_ulVariables, 0.0);
  for (ULONG d = 1; d <= Q; ++d)
    for (ULONG c = 1; c <= Q; ++c) {
      Held<Matrix> E(GetClass(static_cast<LONG>(c))->GenResidualsOf(GetClass(static_cast<LONG>(d))->GetClassX()));
      if (!E) return nullptr;
      // For each variable, residuals of classes on their own models and on foreign models are
      // summed apart. A high ratio marks a variable that separates the classes.
      std::vector<double>& sum = c == d ? own : cross;
      for (ULONG v = 1; v <= m_ulVariables; ++v) sum[v - 1] += E->ColSumOfSquares(v);
    }
  Held<Matrix> P(NewMatrix(1, m_ulVariables));
  if (!P) return nullptr;
  for (ULONG v = 1; v <= m_ulVariables; ++v) {
    const double o = own[v - 1];
    // Each class meets one own model and Q - 1 foreign ones, hence the factor. With Q = 3, a cross
    // sum of 24 and an own sum of 4 give 24 / (4 * 2) = 3.
    const double value = std::fabs(o) <= kTiny ? cross[v - 1] / kTiny : cross[v - 1] / (o * (Q - 1));
    P->Set(1, v, static_cast<float>(value));
  }
  return P.release();
}

Matrix* SIMCASET::GenTotalModelingPower() {
  const ULONG Q = GetNumClasses();
  const ULONG p = m_ulVariables;
  Held<Vector> sum2(new (std::nothrow) Vector(p)), sum3(new (std::nothrow) Vector(p));
  if (!sum2 || !sum3) return nullptr;
  for (ULONG c = 1; c <= Q; ++c) {
    SIMCA* model = GetClass(static_cast<LONG>(c));
    Held<Matrix> M(model->GenModelingPower());
    if (!M) return nullptr;
    // Compensates for the variables' freedom used up by the factors: 6 variables and 2 factors
    // give 1.5. The floor of 1 prevents a division by zero when factors and variables are equal in
    // number.
    const double weight = static_cast<double>(p) / std::max<long long>(static_cast<long long>(p) - model->GetBestI(), 1);
    for (ULONG v = 1; v <= p; ++v) {
      sum2->Set(v, static_cast<float>(sum2->Get(v) + M->Get(2, v) * weight));
      sum3->Set(v, sum3->Get(v) + M->Get(3, v));
    }
  }
  if (!sum2->Div(static_cast<float>(Q), kAlgDivisionTolerance)) return nullptr;
  Held<Matrix> P(NewMatrix(1, p));
  if (!P) return nullptr;
  for (ULONG v = 1; v <= p; ++v) {
    const double s3 = sum3->Get(v);
    // A variable whose summed denominator is practically zero gets 1 instead of a division.
    P->Set(1, v, std::fabs(s3) <= kAlgDivisionTolerance ? 1.0f
                                                        : static_cast<float>(1.0 - std::sqrt(sum2->Get(v) / s3)));
  }
  return P.release();
}

// ---- Score ellipses -------------------------------------------------------------------------

namespace {

// Points of half an ellipsoid with semi-axes A, B, C: N rows (the second
// half mirrored), or null when the third axis's root is clearly negative.
// A zero semi-axis contributes nothing (x / A, y / B count 0).
bool HalfEllipse(double A, double B, double C, ULONG N, std::vector<double>* pts) {
  pts->assign(static_cast<size_t>(N) * 3, 0.0);
  if (N < 2) return true;
  // The first half runs from -A towards A with y at or above 0, the second mirrors it through the
  // origin, so the rows trace a closed outline. With N = 4, x is -A, 0, A, 0 and y is 0, B, 0, -B.
  const ULONG h = N / 2;
  auto at = [&](ULONG row, int col) -> double& { return (*pts)[static_cast<size_t>(row - 1) * 3 + col]; };
  for (ULONG i = 1; i <= h; ++i) {
    const double t = -1.0 + (i - 1) * 2.0 / h;
    const double x = A * t;
    const double xa = A > 0.0 ? x * x / (A * A) : 0.0;
    at(i, 0) = x;
    at(h + i, 0) = -x;
    double y = 0.0;
    if (B > 0.0) {
      double r = 1.0 - xa;
      // Rounding can push the term slightly below zero at the ends of the axis; such values are
      // set to 0 before the root.
      if (r < 0.0 && r > -1e-6) r = 0.0;
      y = B * std::sqrt(std::max(r, 0.0));
      at(i, 1) = y;
      at(h + i, 1) = -y;
    }
    if (C > 0.0) {
      // When B is positive, y already uses up the remainder and z is zero apart from rounding, so
      // the outline lies in the plane of the first two axes. The third axis opens up only when B
      // is 0.
      double w = 1.0 - xa - (B > 0.0 ? y * y / (B * B) : 0.0);
      if (w < -1e-6) return false;
      if (w < 0.0) w = 0.0;
      const double z = C * std::sqrt(w);
      at(i, 2) = z;
      at(h + i, 2) = -z;
    }
  }
  return true;
}

}  // namespace

// Builds a confidence ellipsoid for one class in the global score space, drawn as three outlines.
// The scores are centred, turned to their principal axes, scaled by an F-based factor and finally
// turned back.
Matrix* SIMCASET::GenEllipse(Matrix* T, float p) {
  if (T == nullptr || T->GetCols() != kGPCAFactors || T->GetRows() < 3) return nullptr;
  const ULONG n = T->GetRows();
  Held<Matrix> centred(CopyOf(T));
  Held<Vector> means(new (std::nothrow) Vector()), ones(new (std::nothrow) Vector());
  if (!centred || !means || !ones || !ColScaleData(MCENTER, centred.get(), means.get(), ones.get())) return nullptr;
  // Centring costs one dimension, so n samples span at most n - 1 axes. Three samples give two
  // axes; the third semi-axis is then 0 and its column adds nothing.
  const ULONG a = std::min<ULONG>(n - 1, kGPCAFactors);
  SVD svd(centred.get(), a);
  if (!svd.Run(false)) return nullptr;
  Held<Matrix> P(CopyOf(svd.GetU()));
  if (!P) return nullptr;
  // U times S gives the coordinates along the principal axes, whose standard deviations set the
  // semi-axis lengths.
  for (ULONG f = 1; f <= a; ++f)
    for (ULONG r = 1; r <= n; ++r) P->Set(f, r, P->Get(f, r) * svd.GetS()->Get(f, f));
  Held<Vector> sd(new (std::nothrow) Vector());
  if (!sd || !P->ColStdDev(sd.get())) return nullptr;
  const double F = FTabl(2, n - 2, p);
  if (F >= 1e38f) return nullptr;
  const double nn = n;
  // Widens the axes for small classes: with 10 samples the factor before F is 99 * 2 / (8 * 10) =
  // 2.475. The divisor n - 2 is why fewer than 3 samples are refused at the top.
  const double g = std::sqrt(((nn * nn - 1.0) * 2.0 / ((nn - 2.0) * nn)) * F);
  const double A = sd->Get(1) * g, B = a >= 2 ? sd->Get(2) * g : 0.0, C = a >= 3 ? sd->Get(3) * g : 0.0;
  const ULONG N = kEllipsePoints;
  std::vector<double> s1, s2, s3;
  // One outline for each pair of axes: first and second, first and third, third and second.
  if (!HalfEllipse(A, B, C, N, &s1) || !HalfEllipse(A, C, B, N, &s2) || !HalfEllipse(C, B, A, N, &s3)) return nullptr;
  // HalfEllipse writes its columns in the order its axes were passed, so two sets are swapped back
  // to the order first, second, third before they are rotated together.
  for (ULONG r = 0; r < N; ++r) {
    std::swap(s2[r * 3 + 1], s2[r * 3 + 2]);
    std::swap(s3[r * 3 + 0], s3[r * 3 + 2]);
  }
  std::vector<double> all(s1);
  all.insert(all.end(), s2.begin(), s2.end());
  all.insert(all.end(), s3.begin(), s3.end());
  Matrix* V = svd.GetV();  // a columns by 3 rows
  Held<Matrix> out(NewMatrix(kGPCAFactors, 3 * N));
  if (!out) return nullptr;
  // Rotates each point from the principal axes back to the global score axes and adds the class
  // mean, undoing the centring.
  for (ULONG r = 1; r <= 3 * N; ++r)
    for (ULONG j = 1; j <= kGPCAFactors; ++j) {
      double v = 0.0;
      for (ULONG f = 1; f <= a; ++f) v += all[static_cast<size_t>(r - 1) * 3 + (f - 1)] * V->Get(f, j);
      out->Set(j, r, static_cast<float>(v + means->Get(j)));
    }
  return out.release();
}

Matrix* SIMCASET::GenGPCAEllipses() {
  const ULONG Q = GetNumClasses();
  std::deque<Held<Matrix>> sets;
  ULONG rows = 0;
  for (ULONG c = 1; c <= Q; ++c) {
    Held<Matrix> T(GenClassGPCAScores(static_cast<LONG>(c)));
    // Failing scores or a failing ellipse end the loop, and the ellipses gathered up to then are
    // still returned.
    if (!T) break;
    // A class too small for an ellipse (2 samples) has none; the others
    // keep theirs.
    if (T->GetRows() < 3) continue;
    sets.emplace_back(GenEllipse(T.get(), m_fProbability));
    if (!sets.back()) {
      sets.pop_back();
      break;
    }
    rows += sets.back()->GetRows();
  }
  Held<Matrix> out(NewMatrix(kGPCAFactors, rows));
  if (!out) return nullptr;
  ULONG at = 1;
  // The blocks follow one another without gaps, each 3 * kEllipsePoints rows long. With class
  // sizes 5, 2 and 6 the second block belongs to class 3, so a block's position is not a class
  // index.
  for (auto& s : sets) {
    out->Overlay(s.get(), 1, at);
    at += s->GetRows();
  }
  return out.release();
}
