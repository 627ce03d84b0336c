// LWRPdt: predicts each sample with a PLS or PCR model of its nearest
// calibration samples, and gathers the per-sample tables of those models.
#include "algorithms/regression/lwr/LWRPdt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/pcr/PCR.h"
#include "algorithms/regression/pls/PLS.h"
#include "core/CoreCodes.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr const char* kSrc = "LWRPdt :: PredictLocal";
constexpr float kMissingValue = 1e38f;

Matrix* NewMatrix(ULONG cols, ULONG rows) {
  auto* m = new (std::nothrow) Matrix(cols, rows);
  if (m != nullptr && (m->GetCols() != cols || m->GetRows() != rows)) {
    delete m;
    return nullptr;
  }
  return m;
}

// A new matrix of the given rows of `src` (1-based row numbers).
Matrix* RowsOf(Matrix* src, const ULONG* rows, ULONG count) {
  const ULONG cols = src->GetCols();
  Matrix* out = NewMatrix(cols, count);
  if (out == nullptr) return nullptr;
  for (ULONG c = 1; c <= cols; ++c) {
    const float* s = src->ColPtr(c);
    float* d = out->ColPtr(c);
    for (ULONG r = 0; r < count; ++r) d[r] = s[rows[r] - 1];
  }
  return out;
}

// Row `row` of `dst` := the first `count` elements of a 1-row (or 1-column)
// table `src` read in order, as columns 1..count.
bool CopyIntoRow(Matrix* src, Matrix* dst, ULONG row, ULONG count) {
  if (src == nullptr || static_cast<ULONG>(src->GetCols()) * src->GetRows() < count) return false;
  ULONG k = 1;
  for (ULONG c = 1; c <= src->GetCols() && k <= count; ++c)
    for (ULONG r = 1; r <= src->GetRows() && k <= count; ++r) dst->Set(k++, row, src->Get(c, r));
  return true;
}

// The distance of every calibration row to every target row, computed as
// Matrix::Distance computes it (each difference in float, its square added
// in double over the variables in order, the square root stored as a
// float): `out` becomes calibration rows by target columns. Eight targets
// and a vector of calibration rows at a time keep their sums in registers
// while the variables go by (the widest vectors the processor has, chosen
// once), and a band of rows is finished for a block of targets before the
// next band. The square of a float is exact in double, so the sums do not
// depend on how the processor multiplies and adds. False on overflow
// (10178) or exhausted memory.
constexpr size_t kTargetBlock = 8, kRowBand = 256;

// acc[t * kRowBand + r] := the sum over the variables c < vars of the
// squared difference between row r of the band (column c at x + c * ld)
// and target t (values[c * kTargetBlock + t]), for r < rows. VF and VD are
// float and double vectors of the same lane count.
template <class VF, class VD>
__attribute__((always_inline)) inline void BandSumsOf(const float* x, size_t ld, size_t vars, size_t rows,
                                                      const float* values, double* acc) {
  constexpr size_t kLanes = sizeof(VD) / sizeof(double);
  size_t r = 0;
  for (; r + kLanes <= rows; r += kLanes) {
    VD sum[kTargetBlock];
    for (size_t t = 0; t < kTargetBlock; ++t) sum[t] = VD{} * 0.0;
    for (size_t c = 0; c < vars; ++c) {
      VF xv;
      std::memcpy(&xv, x + c * ld + r, sizeof xv);
      const float* tv = values + c * kTargetBlock;
      for (size_t t = 0; t < kTargetBlock; ++t) {
        const VD d = __builtin_convertvector(xv - tv[t], VD);
        sum[t] += d * d;
      }
    }
    for (size_t t = 0; t < kTargetBlock; ++t) std::memcpy(acc + t * kRowBand + r, &sum[t], sizeof sum[t]);
  }
  for (; r < rows; ++r)
    for (size_t t = 0; t < kTargetBlock; ++t) {
      double sum = 0.0;
      for (size_t c = 0; c < vars; ++c) {
        const double d = static_cast<float>(x[c * ld + r] - values[c * kTargetBlock + t]);
        sum += d * d;
      }
      acc[t * kRowBand + r] = sum;
    }
}

typedef float v4f __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef float v8f __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));

__attribute__((target("avx512f"))) void BandSums512(const float* x, size_t ld, size_t vars, size_t rows,
                                                    const float* values, double* acc) {
  BandSumsOf<v8f, v8d>(x, ld, vars, rows, values, acc);
}
__attribute__((target("avx2"))) void BandSums256(const float* x, size_t ld, size_t vars, size_t rows,
                                                 const float* values, double* acc) {
  BandSumsOf<v4f, v4d>(x, ld, vars, rows, values, acc);
}
void BandSumsPortable(const float* x, size_t ld, size_t vars, size_t rows, const float* values, double* acc) {
  BandSumsOf<v4f, v4d>(x, ld, vars, rows, values, acc);
}

using BandSumsKernel = void (*)(const float*, size_t, size_t, size_t, const float*, double*);
BandSumsKernel ChooseBandSums() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return BandSums512;
  if (__builtin_cpu_supports("avx2")) return BandSums256;
  return BandSumsPortable;
}

bool Distances(Matrix* cal, Matrix* targets, Matrix* out) {
  const ULONG m = cal->GetRows(), q = targets->GetRows(), vars = cal->GetCols();
  if (!out->Resize(q, m) || out->GetCols() != q || out->GetRows() != m) return false;
  std::vector<double> acc;
  std::vector<float> values;
  try {
    acc.resize(kTargetBlock * kRowBand);
    values.resize(kTargetBlock * static_cast<size_t>(vars));
  } catch (const std::bad_alloc&) {
    return false;
  }
  static const BandSumsKernel bandSums = ChooseBandSums();
  const float* x = cal->ColPtr(1);
  const size_t ld = cal->StoreRows();
  for (ULONG j0 = 0; j0 < q; j0 += kTargetBlock) {
    const size_t count = std::min<size_t>(kTargetBlock, q - j0);
    // The block's targets, variable by variable (zeros pad a short block).
    std::fill(values.begin(), values.end(), 0.0f);
    for (ULONG c = 1; c <= vars; ++c) {
      const float* tc = targets->ColPtr(c) + j0;
      for (size_t t = 0; t < count; ++t) values[(c - 1) * kTargetBlock + t] = tc[t];
    }
    for (ULONG r0 = 0; r0 < m; r0 += kRowBand) {
      const size_t rows = std::min<size_t>(kRowBand, m - r0);
      bandSums(x + r0, ld, vars, rows, values.data(), acc.data());
      for (size_t t = 0; t < count; ++t) {
        float* dst = out->ColPtr(static_cast<ULONG>(j0 + t + 1)) + r0;
        for (size_t r = 0; r < rows; ++r) {
          const double d = std::sqrt(acc[t * kRowBand + r]);
          if (d >= kMissingAsDouble) {
            err_Declare(kSrc, ERR_SEV_ERROR, kErrOverflow, 0);
            return false;
          }
          dst[r] = static_cast<float>(d);
        }
      }
    }
  }
  return true;
}

// Whether the first `cols` columns of M hold a value that is not a number or
// the missing-value marker: such a calibration row has no distance to rank.
bool HoldsMissing(const Matrix* M, ULONG cols, float marker) {
  const ULONG rows = M->GetRows();
  for (ULONG c = 1; c <= cols && c <= M->GetCols(); ++c) {
    const float* p = M->ColPtr(c);
    for (ULONG r = 0; r < rows; ++r)
      if (std::isnan(p[r]) || p[r] == marker) return true;
  }
  return false;
}

// The place of every position 0..n-1 when Vector::SortPlusIdx sorts n equal
// values (its merge sort keeps a pair of two in order and takes the second
// part's element first when a merge meets equal ones): equal distances are
// ranked by it, so a partial selection picks and orders the nearest rows as
// the full sort does.
void AppendTieOrder(size_t first, size_t n, std::vector<ULONG>& order) {
  if (n <= 2) {
    for (size_t k = 0; k < n; ++k) order.push_back(static_cast<ULONG>(first + k));
    return;
  }
  const size_t h = (n + 1) / 2;
  AppendTieOrder(first + h, n - h, order);
  AppendTieOrder(first, h, order);
}

}  // namespace

bool LWRPdt::SetCalibration(Matrix* X, Matrix* Y) {
  if (X == nullptr || Y == nullptr || X->GetRows() == 0 || X->GetCols() == 0 || Y->GetCols() == 0 ||
      Y->GetRows() != X->GetRows())
    return false;
  m_calX.reset(X);
  m_calY.reset(Y);
  m_ulCalSamples = X->GetRows();
  m_ulCalVariables = X->GetCols();
  return true;
}

void LWRPdt::SetModelOptions(ULONG factors, ULONG neighbours, ULONG algorithm, SCALING scaling) {
  m_ulFactors = factors;
  m_ulNeighbours = neighbours;
  m_ulAlgorithm = algorithm;
  m_eScaling = scaling;
}

bool LWRPdt::CheckNeighbours(const char* source) const {
  char text[200];
  if (m_ulNeighbours < 1 || m_ulNeighbours > m_ulCalSamples) {
    std::snprintf(text, sizeof text,
                  "The # of neighbors (%lu) must lie between 1 and the # of calibration samples (%lu).",
                  static_cast<unsigned long>(m_ulNeighbours), static_cast<unsigned long>(m_ulCalSamples));
    algerr::DeclareText(source, text);
    return false;
  }
  if (m_ulFactors < 1) {
    std::snprintf(text, sizeof text, "The # of factors (%lu) must be at least 1.",
                  static_cast<unsigned long>(m_ulFactors));
    algerr::DeclareText(source, text);
    return false;
  }
  return true;
}

ULONG LWRPdt::LocalFactors() const {
  const ULONG N = m_ulNeighbours, p = m_ulCalVariables;
  const ULONG small = std::min(N, p), red = CompsReduce(m_eScaling, N, p);
  const ULONG most = small > red ? small - red : 1;
  return std::min(m_ulFactors, most);
}

bool LWRPdt::CheckCalibration(const char* source) const {
  if (m_calX.get() == nullptr || m_calY.get() == nullptr) return true;
  const char* what = HoldsMissing(m_calX.get(), m_calX->GetCols(), kMissingValue) ? "The LWR model's calibration X"
                     : HoldsMissing(m_calY.get(), 1, kMissingValue)               ? "The LWR model's calibration Y"
                                                                                  : nullptr;
  if (what == nullptr) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_HAS_MISSING_VALUES, 1, ERR_PARAM_STRING, what);
  return false;
}

void LWRPdt::DropResults() {
  for (Held<Matrix>* m : {&m_predY, &m_xResiduals, &m_xReconstructed, &m_diagnostics, &m_cutoffs, &m_table,
                          &m_errorAnalysis, &m_distances, &m_target, &m_localX, &m_localY})
    m->reset();
  for (Held<Vector>* v : {&m_localRSS, &m_localSEC, &m_neighbours, &m_xOffset, &m_xScale, &m_yOffset, &m_yScale})
    v->reset();
}

bool LWRPdt::PredictLocal(Matrix* X, Vector* refY) {
  DropResults();
  m_predX.reset();
  m_refY.reset();
  if (m_calX.get() == nullptr || m_calY.get() == nullptr || X == nullptr || X->GetRows() == 0) {
    algerr::DeclareUnlessPending(kSrc, ALGERR_MISSING_OBJECT, X == nullptr ? "X" : "The LWR calibration");
    return false;
  }
  if (X->GetCols() != m_ulCalVariables) {
    algerr::DeclareText(
        kSrc, "The # of X variables in LWR model does not match the # of X variables in the prediction target.");
    return false;
  }
  if (refY != nullptr && refY->Size() != X->GetRows()) {
    algerr::DeclareText(kSrc, "X data and Y data do not contain the same # of rows.");
    return false;
  }
  if (!CheckNeighbours(kSrc) || !CheckCalibration(kSrc)) return false;
  m_predX.reset(X);
  m_refY.reset(refY);
  m_ulPredSamples = X->GetRows();
  m_ulPredVariables = X->GetCols();

  const ULONG n = m_ulPredSamples, p = m_ulPredVariables;
  m_predY.reset(NewMatrix(1, n));
  m_xResiduals.reset(NewMatrix(p, n));
  m_xReconstructed.reset(NewMatrix(p, n));
  m_diagnostics.reset(NewMatrix(4, n));
  m_cutoffs.reset(NewMatrix(4, n));
  m_table.reset(NewMatrix(refY != nullptr ? 5 : 3, n));
  m_localRSS.reset(new (std::nothrow) Vector(n));
  m_localSEC.reset(new (std::nothrow) Vector(n));
  m_neighbours.reset(new (std::nothrow) Vector(m_ulNeighbours));
  m_distances.reset(new (std::nothrow) Matrix());
  if (!m_predY || !m_xResiduals || !m_xReconstructed || !m_diagnostics || !m_cutoffs || !m_table || !m_localRSS ||
      !m_localSEC || !m_neighbours || !m_distances || m_localRSS->Size() != n || m_neighbours->Size() != m_ulNeighbours) {
    DropResults();
    err_DeclareCode(kSrc, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // a. The distances once; the tie ranks and the selection buffer serve
  // every sample.
  try {
    m_tieRank.assign(m_ulCalSamples, 0);
    m_candidates.resize(m_ulCalSamples);
    m_nearRows.resize(m_ulNeighbours);
    m_calRows.resize(static_cast<size_t>(m_ulCalSamples) * m_ulCalVariables);
    for (ULONG c = 1; c <= m_ulCalVariables; ++c) {
      const float* col = m_calX->ColPtr(c);
      for (ULONG r = 0; r < m_ulCalSamples; ++r) m_calRows[static_cast<size_t>(r) * m_ulCalVariables + c - 1] = col[r];
    }
    std::vector<ULONG> tieOrder;
    tieOrder.reserve(m_ulCalSamples);
    AppendTieOrder(0, m_ulCalSamples, tieOrder);
    for (ULONG k = 0; k < m_ulCalSamples; ++k) m_tieRank[tieOrder[k]] = k;
  } catch (const std::bad_alloc&) {
    DropResults();
    err_DeclareCode(kSrc, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  if (!Distances(m_calX.get(), m_predX.get(), m_distances.get())) {
    algerr::DeclareUnlessPending(kSrc, ALGERR_STEP_FAILED, "distances");
    DropResults();
    return false;
  }
  for (ULONG i = 1; i <= n; ++i) {
    if (!PredictSample(i)) {
      algerr::DeclareUnlessPending(kSrc, ALGERR_STEP_FAILED, "local calibration");
      DropResults();
      return false;
    }
  }
  if (refY != nullptr && !ComputeErrorAnalysis()) {
    algerr::DeclareUnlessPending(kSrc, ALGERR_STEP_FAILED, "error analysis");
    DropResults();
    return false;
  }
  return true;
}

bool LWRPdt::PredictSample(ULONG i) {
  const ULONG N = m_ulNeighbours;
  // a. The N nearest rows of column i in ascending order of distance, equal
  // distances in the core sort's order: a partial selection, then a sort of
  // the N selected.
  VM_ASSERT(N >= 1 && N <= m_ulCalSamples && m_candidates.size() == m_ulCalSamples && m_nearRows.size() == N);
  if (N < 1 || N > m_ulCalSamples || m_candidates.size() != m_ulCalSamples || m_nearRows.size() != N) return false;
  const float* column = m_distances->ColPtr(i);
  const ULONG* tie = m_tieRank.data();
  auto nearer = [column, tie](ULONG a, ULONG b) {
    return column[a] < column[b] || (column[a] == column[b] && tie[a] < tie[b]);
  };
  std::iota(m_candidates.begin(), m_candidates.end(), ULONG{0});
  if (N < m_ulCalSamples) std::nth_element(m_candidates.begin(), m_candidates.begin() + (N - 1), m_candidates.end(), nearer);
  std::sort(m_candidates.begin(), m_candidates.begin() + N, nearer);
  for (ULONG r = 0; r < N; ++r) {
    m_nearRows[r] = m_candidates[r] + 1;
    m_neighbours->Set(r + 1, static_cast<float>(m_nearRows[r]));
  }

  // b. Local X and Y, scaled from their own data.
  double sumOfSquares = 0.0;
  m_localX.reset(NewMatrix(m_ulCalVariables, N));
  if (m_localX) {
    // From the calibration's row-major copy: each neighbour's row is one
    // contiguous read.
    const size_t p = m_ulCalVariables;
    const size_t ld = m_localX->StoreRows();
    float* dst = m_localX->ColPtr(1);
    for (ULONG r = 0; r < N; ++r) {
      const float* src = m_calRows.data() + static_cast<size_t>(m_nearRows[r] - 1) * p;
      for (size_t c = 0; c < p; ++c) dst[c * ld + r] = src[c];
    }
  }
  m_localY.reset(NewMatrix(1, N));
  m_xOffset.reset(new (std::nothrow) Vector());
  m_xScale.reset(new (std::nothrow) Vector());
  m_yOffset.reset(new (std::nothrow) Vector());
  m_yScale.reset(new (std::nothrow) Vector());
  if (!m_localX || !m_localY || !m_xOffset || !m_xScale || !m_yOffset || !m_yScale) return false;
  for (ULONG r = 1; r <= N; ++r) m_localY->Set(1, r, m_calY->Get(1, m_nearRows[r - 1]));
  if (!ColScaleData(m_eScaling, m_localX.get(), m_xOffset.get(), m_xScale.get(), &sumOfSquares) ||
      !ColScaleData(m_eScaling, m_localY.get(), m_yOffset.get(), m_yScale.get()))
    return false;
  if (sumOfSquares < 0.0) {
    sumOfSquares = 0.0;
    for (ULONG col = 1; col <= m_localX->GetCols(); ++col) sumOfSquares += m_localX->ColSumOfSquares(col);
  }

  // c, d. The local model.
  std::unique_ptr<Calibration> c;
  if (m_ulAlgorithm == kAlgPLS) {
    c.reset(new (std::nothrow) PLS());
    if (c) c->SetAlgorithmCode(Calibration::kAlgPLS);
  } else {
    c.reset(new (std::nothrow) PCR());
    if (c) c->SetAlgorithmCode(Calibration::kAlgPCR);
  }
  if (!c) return false;
  const double total = m_eScaling == AUTOSCALE ? static_cast<double>(N - 1) * m_ulCalVariables : sumOfSquares;
  if (!(total < 1e38)) return false;
  const float yOffset = m_yOffset->Size() ? m_yOffset->Get(1) : 0.0f;
  const float yScale = m_yScale->Size() ? m_yScale->Get(1) : 1.0f;
  // N scaled rows hold at most min(N, variables) - CompsReduce factors; the
  // ones beyond would be rounding noise, so the local model stops there.
  const ULONG factors = LocalFactors();
  c->SetProjectedScoresFlag(true);
  c->SetX(m_localX.get());
  c->SetXScaling(m_xOffset.get(), m_xScale.get());
  if (!c->SetY(m_localY.get())) return false;
  c->SetCalibrationOptions(m_eScaling, static_cast<LONG>(factors), NOVAL, 0, static_cast<float>(total), 0.95f,
                           yOffset, yScale);
  if (!c->Run()) return false;

  // e. The local residual SS and SEC at the factors the model holds (it
  // may extract fewer than F).
  const ULONG held = c->GetFactorsHeld();
  const ULONG k = std::min(factors, held);
  Held<Matrix> rss(c->GenXResidualSS());
  Matrix* stats = c->GetStatistics();
  if (k == 0 || !rss || rss->GetRows() < k || stats == nullptr || stats->GetRows() < k) return false;
  m_localRSS->Set(i, rss->Get(1, k));
  m_localSEC->Set(i, stats->Get(1, k));

  // f. Prediction settings (ComputeStatistics left the SEC vector as
  // column 1 of the statistics table).
  c->SetPredictionOptions(m_eScaling, static_cast<LONG>(factors), yOffset, yScale, 0);
  c->SetBestFactors(k);
  c->SetPredictionProbability(m_fPredProbability);
  Held<Matrix> scores(c->GenScoresTable());
  if (!scores) return false;
  c->SetCalibrationScores(scores.get());

  // g. The target: sample i scaled like the local X.
  const ULONG one = i;
  m_target.reset(RowsOf(m_predX.get(), &one, 1));
  if (!m_target || !ApplyScalingVectors(m_target.get(), m_xOffset.get(), m_xScale.get())) return false;
  if (!c->SetTarget(m_target.get(), m_xOffset.get(), m_xScale.get())) return false;
  if (m_refY) {
    Held<Vector> ref(new (std::nothrow) Vector(1));
    if (!ref) return false;
    ref->Set(1, m_refY->Get(i));
    if (!c->SetReferenceY(ref.get())) return false;
  }
  return StoreSample(c.get(), i);
}

bool LWRPdt::StoreSample(Calibration* c, ULONG i) {
  const ULONG p = m_ulPredVariables;
  Held<Matrix> pred(c->GenPredictedY());
  Held<Matrix> residuals(c->GenTargetXResiduals());
  Held<Matrix> reconstructed(c->GenTargetXReconstructed());
  Held<Matrix> diagnostics(c->GenPredictionDiagnostics());
  Held<Matrix> cutoffs(c->GenPredictionCutoffs());
  Held<Matrix> table(c->GenPredictionTable());
  const ULONG tableCols = m_table->GetCols();
  return pred && residuals && reconstructed && diagnostics && cutoffs && table && table->GetCols() == tableCols &&
         CopyIntoRow(pred.get(), m_predY.get(), i, 1) && CopyIntoRow(residuals.get(), m_xResiduals.get(), i, p) &&
         CopyIntoRow(reconstructed.get(), m_xReconstructed.get(), i, p) &&
         CopyIntoRow(diagnostics.get(), m_diagnostics.get(), i, 4) && CopyIntoRow(cutoffs.get(), m_cutoffs.get(), i, 4) &&
         CopyIntoRow(table.get(), m_table.get(), i, tableCols);
}

bool LWRPdt::ComputeErrorAnalysis() {
  const ULONG n = m_ulPredSamples;
  Held<Vector> predicted(new (std::nothrow) Vector(n));
  m_errorAnalysis.reset(NewMatrix(1, 8));
  if (!predicted || !m_errorAnalysis || predicted->Size() != n) return false;
  double sum = 0.0, sum2 = 0.0;
  for (ULONG i = 1; i <= n; ++i) {
    const float p = m_predY->Get(1, i);
    predicted->Set(i, p);
    const double d = static_cast<double>(m_refY->Get(i)) - p;
    sum += d;
    sum2 += d * d;
  }
  const double rmsep = std::sqrt(sum2 / n), bias = sum / n;
  // Rounding may leave RMSEP^2 a hair below bias^2: SEP is then 0.
  const double sep = std::sqrt(std::max(0.0, rmsep * rmsep - bias * bias));
  float r = 0.0f, slope = 1.0f, intercept = 0.0f;
  GetCorrCoeff(m_refY.get(), predicted.get(), r);
  RegressLine(m_refY.get(), predicted.get(), slope, intercept);
  const double values[8] = {rmsep, sep, bias, sum2, r, static_cast<double>(m_ulFactors), slope, intercept};
  for (ULONG k = 0; k < 8; ++k)
    m_errorAnalysis->Set(1, k + 1, values[k] >= kMissingValue ? kMissingValue : static_cast<float>(values[k]));
  return true;
}
