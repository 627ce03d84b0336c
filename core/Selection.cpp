// Sample and variable selection rules (Kennard-Stone, Duplex, leverage,
// PCA hyperblocks, Slatz, standard-deviation rank, feature weights, random
// picks) and the column-shift cross-correlation of two matrices.
#include "core/Selection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/CoreCodes.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "core/Scaling.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "platwin/win32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using numerics::Held;

namespace {

constexpr const char* kSrcCorr = "AlgAlign::VmCorr";
constexpr const char* kSrcFeature = "SelectFeatureWeight";
constexpr const char* kSrcFisher = "FisherWeightMaxIdx";
constexpr const char* kSrcVariance = "VarianceWeightMaxIdx";
constexpr const char* kSrcKS = "SelectKS";
constexpr const char* kSrcLEV = "SelectLEV";
constexpr const char* kSrcHyper = "SelectPCA_hyperblock";
constexpr const char* kSrcSlatz = "SelectSlatz";
constexpr const char* kSrcStdDev = "SelectStdDevRank";
constexpr const char* kSrcRandom = "SelectRandom";
constexpr const char* kSrcDuplex = "SelectDuplex";

constexpr const char* kTextNoData = "Selection requires a data matrix of at least one row and one column.";

bool IsZero(double x) { return x >= -kZeroTolerance && x <= kZeroTolerance; }

void Fail(const char* source, const char* text) {
  err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
}

// A matrix with at least one row and one column; otherwise 20000.
bool Usable(Matrix* X, const char* source) {
  if (X && X->GetCols() > 0 && X->GetRows() > 0) return true;
  Fail(source, kTextNoData);
  return false;
}

// A new vector of the 1-based indices, stored as floats; null when it cannot
// be allocated.
Vector* IndexVector(const std::vector<ULONG>& picks) {
  Vector* v = picks.empty() ? new (std::nothrow) Vector() : new (std::nothrow) Vector(static_cast<ULONG>(picks.size()));
  if (!v) return nullptr;
  if (v->Size() != picks.size()) {
    Held<Vector> drop(v);
    return nullptr;
  }
  float* d = v->Data();
  for (size_t i = 0; i < picks.size(); ++i) d[i] = static_cast<float>(picks[i]);
  return v;
}

// The positions of the first n values of v in the sort order (the merge
// sort's tie rule, Vector::SortIdx).
Vector* FirstInOrder(Vector* v, SortOrder order, ULONG n) {
  std::vector<ULONG> idx(v->Size() + 1);
  if (!v->SortIdx(order, idx.data())) return nullptr;
  return IndexVector(std::vector<ULONG>(idx.begin() + 1, idx.begin() + 1 + n));
}

// ---- pair tables -----------------------------------------------------------------
// A value for every pair of rows, the strict lower triangle packed row by row:
// pair (i, j), i > j (0-based), at i (i - 1) / 2 + j.
inline size_t PairIndex(size_t i, size_t j) {
  if (i < j) std::swap(i, j);
  return i * (i - 1) / 2 + j;
}

// For every j < n: acc[j] = sum over the columns c, in order, of the float
// difference col[c][j] - x[c], squared (kAbsolute false) or made positive
// (true) in double, as Vector::Distance rounds. The AVX2 form sums sixteen
// j at a time in registers over all columns, so that each column is read
// once per sixteen pairs; it runs the same operations in the same order for
// every element as the portable form (no fused multiply-add), so the choice
// never changes a result.
template <bool kAbsolute>
void SumOverColumnsPortable(double* acc, const float* const* col, const float* x, size_t cols, size_t j, size_t n) {
  for (; j < n; ++j) {
    double s = 0;
    for (size_t c = 0; c < cols; ++c) {
      const float d = col[c][j] - x[c];
      s += kAbsolute ? std::fabs(d) : static_cast<double>(d) * d;
    }
    acc[j] = s;
  }
}

#if defined(__x86_64__)
template <bool kAbsolute>
__attribute__((target("avx2"))) void SumOverColumnsAvx2(double* acc, const float* const* col, const float* x,
                                                         size_t cols, size_t n) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    for (size_t c = 0; c < cols; ++c) {
      const float* p = col[c] + j;
      const __m256 xc = _mm256_set1_ps(x[c]);
      __m256 lo = _mm256_sub_ps(_mm256_loadu_ps(p), xc), hi = _mm256_sub_ps(_mm256_loadu_ps(p + 8), xc);
      if (kAbsolute) {
        lo = _mm256_andnot_ps(sign, lo);
        hi = _mm256_andnot_ps(sign, hi);
      }
      const __m256d w0 = _mm256_cvtps_pd(_mm256_castps256_ps128(lo)), w1 = _mm256_cvtps_pd(_mm256_extractf128_ps(lo, 1));
      const __m256d w2 = _mm256_cvtps_pd(_mm256_castps256_ps128(hi)), w3 = _mm256_cvtps_pd(_mm256_extractf128_ps(hi, 1));
      if (kAbsolute) {
        a0 = _mm256_add_pd(a0, w0);
        a1 = _mm256_add_pd(a1, w1);
        a2 = _mm256_add_pd(a2, w2);
        a3 = _mm256_add_pd(a3, w3);
      } else {
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(w0, w0));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(w1, w1));
        a2 = _mm256_add_pd(a2, _mm256_mul_pd(w2, w2));
        a3 = _mm256_add_pd(a3, _mm256_mul_pd(w3, w3));
      }
    }
    _mm256_storeu_pd(acc + j, a0);
    _mm256_storeu_pd(acc + j + 4, a1);
    _mm256_storeu_pd(acc + j + 8, a2);
    _mm256_storeu_pd(acc + j + 12, a3);
  }
  SumOverColumnsPortable<kAbsolute>(acc, col, x, cols, j, n);
}
#endif

template <bool kAbsolute>
void SumOverColumns(double* acc, const float* const* col, const float* x, size_t cols, size_t n) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    SumOverColumnsAvx2<kAbsolute>(acc, col, x, cols, n);
    return;
  }
#endif
  SumOverColumnsPortable<kAbsolute>(acc, col, x, cols, 0, n);
}

enum class PairMetric { Euclidean, MeanAbsolute };

// The table of a metric over X's rows: Euclidean distances (each the float
// Vector::Distance gives) or mean absolute differences over the columns.
// The sums run over the columns in order for every pair. Null when it cannot
// be allocated.
std::unique_ptr<float[]> PairTable(const Matrix& X, PairMetric metric) {
  const size_t n = X.GetRows(), cols = X.GetCols();
  const size_t pairs = n * (n - 1) / 2;
  std::unique_ptr<float[]> table(new (std::nothrow) float[pairs ? pairs : 1]);
  std::unique_ptr<double[]> acc(new (std::nothrow) double[n ? n : 1]);
  std::unique_ptr<const float*[]> col(new (std::nothrow) const float*[cols]);
  std::unique_ptr<float[]> row(new (std::nothrow) float[cols]);
  if (!table || !acc || !col || !row) return nullptr;
  for (size_t c = 0; c < cols; ++c) col[c] = X.ColPtr(static_cast<ULONG>(c + 1));
  for (size_t i = 1; i < n; ++i) {
    for (size_t c = 0; c < cols; ++c) row[c] = col[c][i];
    if (metric == PairMetric::Euclidean)
      SumOverColumns<false>(acc.get(), col.get(), row.get(), cols, i);
    else
      SumOverColumns<true>(acc.get(), col.get(), row.get(), cols, i);
    float* out = table.get() + i * (i - 1) / 2;
    for (size_t j = 0; j < i; ++j)
      out[j] = static_cast<float>(metric == PairMetric::Euclidean ? std::sqrt(acc[j]) : acc[j] / cols);
  }
  return table;
}

// Distance of rows i and j (0-based) from a Euclidean table; 0 for i == j.
inline float PairValue(const float* table, size_t i, size_t j) { return i == j ? 0.0f : table[PairIndex(i, j)]; }

// The first of `rows` (0-based, in row order) whose value is largest: a later
// value replaces the best only when strictly larger (Vector::IndexOfMax).
size_t FirstLargest(const std::vector<size_t>& rows, const std::vector<float>& value) {
  size_t best = rows.front();
  for (size_t r : rows)
    if (value[r] > value[best]) best = r;
  return best;
}

// Rows (0-based) not yet taken, in row order.
std::vector<size_t> Untaken(const std::vector<char>& taken) {
  std::vector<size_t> rows;
  for (size_t r = 0; r < taken.size(); ++r)
    if (!taken[r]) rows.push_back(r);
  return rows;
}

// nearest[r] = min(nearest[r], distance(r, row)) for the untaken rows, with
// the strict minimum of the pick rules.
void LowerNearest(std::vector<float>& nearest, const std::vector<char>& taken, const float* table, size_t row) {
  for (size_t r = 0; r < nearest.size(); ++r) {
    if (taken[r]) continue;
    const float d = PairValue(table, r, row);
    if (d < nearest[r]) nearest[r] = d;
  }
}

// ---- class statistics ------------------------------------------------------------

// Column statistics of the rows of one class.
struct ClassStats {
  double n = 0;
  std::vector<float> mean;  // ColMean
  std::vector<float> var;   // Variance, near-zero values floored
  std::vector<double> sum;  // ColSum
  std::vector<double> ssq;  // ColSumOfSquares
};

bool SameClass(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The statistics of every class of `classes` (ascending class values), or
// false: 20025 declared (fewer than 2 classes, or a class of fewer than 2
// samples) or an allocation failed.
bool ClassStatistics(Matrix* X, Vector* classes, const char* source, std::vector<ClassStats>& out) {
  Held<Matrix> info(GetQrlClassInfo(classes));
  const ULONG count = info ? info->GetRows() : 0;
  if (count < 2) {
    err_Declare(source, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "The number of classes", ERR_PARAM_INT, 2);
    return false;
  }
  float smallest = info->Get(2, 1);
  for (ULONG k = 2; k <= count; ++k) smallest = std::min(smallest, info->Get(2, k));
  if (smallest < 2) {
    err_Declare(source, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "The smallest class size", ERR_PARAM_INT,
                2);
    return false;
  }
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  out.assign(count, ClassStats());
  for (ULONG k = 1; k <= count; ++k) {
    const float value = info->Get(1, k);
    std::vector<ULONG> members;
    for (ULONG r = 1; r <= rows; ++r)
      if (SameClass(classes->Get(r), value)) members.push_back(r - 1);
    Held<Matrix> sub(new (std::nothrow) Matrix(cols, static_cast<ULONG>(members.size())));
    if (!sub || sub->GetRows() != members.size()) return false;
    for (ULONG c = 1; c <= cols; ++c) {
      const float* from = X->ColPtr(c);
      float* to = sub->ColPtr(c);
      for (size_t i = 0; i < members.size(); ++i) to[i] = from[members[i]];
    }
    Held<Vector> var(new (std::nothrow) Vector(cols));
    if (!var || var->Size() != cols) return false;
    ClassStats& s = out[k - 1];
    s.n = static_cast<double>(members.size());
    s.mean.resize(cols);
    s.sum.resize(cols);
    s.ssq.resize(cols);
    for (ULONG c = 1; c <= cols; ++c) {
      s.mean[c - 1] = sub->ColMean(c, 1, 0);
      s.sum[c - 1] = sub->ColSum(c, 1, 0);
      s.ssq[c - 1] = sub->ColSumOfSquares(c, 1, 0);
      var->Set(c, static_cast<float>(Vector(sub.get(), c).Variance()));
    }
    // Variances of at most 2e-8 (1e-8 within 1e-8) count as zero and become
    // 1e-24, so that a column without spread in two classes (a column the
    // deflation has emptied) weighs its mean difference over 2e-24 instead
    // of dividing by zero.
    var->Replace(1e-8f, 1e-24f, ctLessEqual, 1e-8f);
    s.var.assign(var->Data(), var->Data() + cols);
  }
  return true;
}

// The first column of largest weight; 0 when the weights cannot be stored.
ULONG LargestWeight(const std::vector<double>& weight) {
  Held<Vector> w(new (std::nothrow) Vector(static_cast<ULONG>(weight.size())));
  if (!w || w->Size() != weight.size()) return 0;
  for (size_t c = 0; c < weight.size(); ++c) w->Data()[c] = static_cast<float>(weight[c]);
  return w->IndexOfMax();
}

// Subtracts from every column c of X its projection (v.c / d) v on v.
void Deflate(Matrix* X, const std::vector<float>& v, double d) {
  const ULONG rows = X->GetRows();
  for (ULONG c = 1; c <= X->GetCols(); ++c) {
    float* col = X->ColPtr(c);
    double dot = 0;
    for (ULONG r = 0; r < rows; ++r) dot += static_cast<double>(v[r]) * col[r];
    const double coef = dot / d;
    for (ULONG r = 0; r < rows; ++r) col[r] = static_cast<float>(col[r] - coef * v[r]);
  }
}

// |max - min| over the stored elements that are not missing; 0 when there
// are none.
double StoredRange(Matrix* X) {
  float lo = 0, hi = 0;
  if (!X->RangeNoMT(&lo, &hi)) return 0;
  return std::fabs(static_cast<double>(hi) - lo);
}

// ---- hyperblocks -----------------------------------------------------------------

// The smallest b with b^k >= n (n >= 1, k >= 1): the blocks per factor; 0
// when b^k blocks could not be numbered in 64 bits.
uint64_t BlocksPerFactor(uint64_t n, ULONG k) {
  // Whether b^k >= n, without overflow.
  auto reaches = [&](uint64_t b) {
    uint64_t p = 1;
    for (ULONG i = 0; i < k; ++i) {
      p *= b;
      if (p >= n) return true;
    }
    return false;
  };
  if (n <= 1) return 1;
  uint64_t b = std::max<uint64_t>(2, static_cast<uint64_t>(std::pow(static_cast<double>(n), 1.0 / k)));
  while (b > 2 && reaches(b - 1)) --b;
  while (!reaches(b)) ++b;
  // b^k must stay below 2^64 for the block numbers.
  long double blocks = 1;
  for (ULONG i = 0; i < k; ++i) blocks *= static_cast<long double>(b);
  return blocks < 1.8e19L ? b : 0;
}

// Number of leading factors whose share of the total variance first exceeds
// 0.99 (less one; at least 2), taken over at most 8 factors, or one more than
// those considered when the share is never reached.
ULONG HyperblockFactors(const SVD& svd, ULONG f) {
  const double total = svd.GetTotalVar();
  const ULONG limit = std::min<ULONG>(8, f);
  double share = 0;
  for (ULONG i = 1; i <= limit; ++i) {
    const double s = svd.GetS()->Get(i, i);
    share += s * s / total;
    if (share > 0.99) return i <= 2 ? 2 : i - 1;
  }
  return limit + 1;
}

}  // namespace

// ---- cross-correlation --------------------------------------------------------------

Vector* MatrixCrossCorrelation(Matrix* A, Matrix* B, ULONG maxShift, ULONG step) {
  if (!A || !B) {
    Fail(kSrcCorr, "Cross-correlation requires two data matrices.");
    return nullptr;
  }
  if (A->GetCols() != B->GetCols()) {
    Fail(kSrcCorr, "Cross-correlation requires matching column dimensions.");
    return nullptr;
  }
  if (A->GetRows() != B->GetRows()) {
    Fail(kSrcCorr, "Cross-correlation requires matching row dimensions.");
    return nullptr;
  }
  if (A->GetCols() == 0 || A->GetRows() == 0) {
    Fail(kSrcCorr, kTextNoData);
    return nullptr;
  }
  if (step == 0 && maxShift > 0) {
    Fail(kSrcCorr, "Cross-correlation requires a shift step of at least 1.");
    return nullptr;
  }
  const uint64_t size = 2 * static_cast<uint64_t>(maxShift) + 1;
  if (size > 0xFFFFFFFFu) {
    Fail(kSrcCorr, "Cross-correlation shifts reach beyond the index range.");
    return nullptr;
  }
  const ULONG cols = A->GetCols(), rows = A->GetRows();
  const float mA = A->Mean(), mB = B->Mean();
  // A - mA and B - mB as the float matrices the coefficients are made of.
  std::vector<float> a(static_cast<size_t>(cols) * rows), b(a.size());
  double ssA = 0;
  for (ULONG c = 1; c <= cols; ++c) {
    const float* ca = A->ColPtr(c);
    const float* cb = B->ColPtr(c);
    float* da = a.data() + static_cast<size_t>(c - 1) * rows;
    float* db = b.data() + static_cast<size_t>(c - 1) * rows;
    for (ULONG r = 0; r < rows; ++r) {
      da[r] = ca[r] - mA;
      db[r] = cb[r] - mB;
      ssA += static_cast<double>(da[r]) * da[r];
    }
  }
  const float empty = 0.0f - mB;  // a column the shift leaves empty
  Held<Vector> out(new (std::nothrow) Vector(static_cast<ULONG>(size)));
  if (!out || out->Size() != size) return nullptr;
  // The coefficient of one shift; every shift of at least `cols` columns
  // leaves B_s empty and has the same coefficient, computed once.
  bool haveEmpty = false;
  float emptyValue = 0;
  auto coefficient = [&](int64_t s) -> float {
    const bool allEmpty = s >= static_cast<int64_t>(cols) || -s >= static_cast<int64_t>(cols);
    if (allEmpty && haveEmpty) return emptyValue;
    double sum = 0, ssB = 0;
    for (ULONG c = 0; c < cols; ++c) {
      const int64_t from = static_cast<int64_t>(c) + s;
      const float* da = a.data() + static_cast<size_t>(c) * rows;
      if (from >= 0 && from < static_cast<int64_t>(cols)) {
        const float* db = b.data() + static_cast<size_t>(from) * rows;
        for (ULONG r = 0; r < rows; ++r) {
          sum += static_cast<double>(da[r]) * db[r];
          ssB += static_cast<double>(db[r]) * db[r];
        }
      } else {
        for (ULONG r = 0; r < rows; ++r) {
          sum += static_cast<double>(da[r]) * empty;
          ssB += static_cast<double>(empty) * empty;
        }
      }
    }
    // No spread in A or in B_s: no correlation (0, not 0/0).
    const float value = (IsZero(ssA) || IsZero(ssB)) ? 0.0f : static_cast<float>(sum / std::sqrt(ssB * ssA));
    if (allEmpty) {
      haveEmpty = true;
      emptyValue = value;
    }
    return value;
  };
  float* d = out->Data();
  const int64_t m = maxShift;
  const int64_t by = step ? step : 1;
  for (int64_t s = -m; s <= m; s += by) d[m + s] = coefficient(s);
  return out.release();
}

// ---- feature weights ----------------------------------------------------------------

ULONG FisherWeightMaxIdx(Matrix* X, Vector* classes) {
  if (!Usable(X, kSrcFisher)) return 0;
  std::vector<ClassStats> stats;
  if (!ClassStatistics(X, classes, kSrcFisher, stats)) return 0;
  std::vector<double> weight(X->GetCols(), 0.0);
  for (size_t a = 0; a < stats.size(); ++a)
    for (size_t b = a + 1; b < stats.size(); ++b)
      for (size_t c = 0; c < weight.size(); ++c) {
        const double diff = static_cast<double>(stats[a].mean[c]) - stats[b].mean[c];
        weight[c] += diff * diff / (static_cast<double>(stats[a].var[c]) + stats[b].var[c]);
      }
  return LargestWeight(weight);
}

ULONG VarianceWeightMaxIdx(Matrix* X, Vector* classes) {
  if (!Usable(X, kSrcVariance)) return 0;
  std::vector<ClassStats> stats;
  if (!ClassStatistics(X, classes, kSrcVariance, stats)) return 0;
  std::vector<double> weight(X->GetCols(), 1.0);
  for (size_t a = 0; a < stats.size(); ++a)
    for (size_t b = a + 1; b < stats.size(); ++b) {
      const ClassStats& p = stats[a];
      const ClassStats& q = stats[b];
      for (size_t c = 0; c < weight.size(); ++c) {
        const double spread = p.ssq[c] / p.n + q.ssq[c] / q.n - 2 * p.sum[c] * q.sum[c] / (p.n * q.n);
        weight[c] *= 2 * spread / (static_cast<double>(p.var[c]) + q.var[c]);
      }
    }
  return LargestWeight(weight);
}

Vector* SelectFeatureWeight(Matrix* X, Vector* classes, ULONG count, ULONG useVariance) {
  if (!Usable(X, kSrcFeature)) return nullptr;
  if (!classes || classes->Size() != X->GetRows()) {
    Fail(kSrcFeature, "Feature weights require one class value per sample.");
    return nullptr;
  }
  const double r0 = StoredRange(X);
  if (IsZero(r0)) {
    err_DeclareCode(kSrcFeature, kErrDivideByZero);
    return nullptr;
  }
  count = std::min(count, X->GetCols());
  const ULONG rows = X->GetRows();
  std::vector<ULONG> picks;
  for (ULONG i = 1; i <= count; ++i) {
    const ULONG j = useVariance ? VarianceWeightMaxIdx(X, classes) : FisherWeightMaxIdx(X, classes);
    if (j == 0) return nullptr;
    picks.push_back(j);
    float* col = X->ColPtr(j);
    std::vector<float> v(col, col + rows);
    double d = 0;
    for (float x : v) d += static_cast<double>(x) * x;
    if (IsZero(d)) {
      err_DeclareCode(kSrcFeature, kErrDivideByZero);
      return nullptr;
    }
    std::fill_n(col, rows, 0.0f);
    Deflate(X, v, d);
    // Once the data are exhausted the last pick is dropped.
    if (StoredRange(X) / r0 < 1e-6) {
      picks.pop_back();
      break;
    }
  }
  return IndexVector(picks);
}

// ---- sample selection ------------------------------------------------------------------

Vector* SelectKS(Matrix* X, ULONG n) {
  if (!Usable(X, kSrcKS)) return nullptr;
  const size_t rows = X->GetRows(), cols = X->GetCols();
  n = std::min<ULONG>(n, static_cast<ULONG>(rows));
  std::vector<ULONG> picks;
  if (n == 1) {
    // The row nearest the column means; the first of equal distances.
    std::vector<double> acc(rows, 0.0);
    for (ULONG c = 1; c <= cols; ++c) {
      const float mean = X->ColMean(c, 1, 0);
      const float* col = X->ColPtr(c);
      for (size_t r = 0; r < rows; ++r) {
        const float d = col[r] - mean;
        acc[r] += static_cast<double>(d) * d;
      }
    }
    size_t best = 0;
    float bestDistance = static_cast<float>(std::sqrt(acc[0]));
    for (size_t r = 1; r < rows; ++r) {
      const float d = static_cast<float>(std::sqrt(acc[r]));
      if (d < bestDistance) {
        bestDistance = d;
        best = r;
      }
    }
    picks.push_back(static_cast<ULONG>(best + 1));
  } else if (n > 1) {
    std::unique_ptr<float[]> table = PairTable(*X, PairMetric::Euclidean);
    if (!table) return nullptr;
    // The first row whose largest distance beats every earlier row's
    // (Matrix::MaxColIndex over the full table, starting from element (1, 1)
    // = 0): the lower-numbered row of the most distant pair.
    std::vector<float> largest(rows, 0.0f);
    for (size_t i = 1; i < rows; ++i)
      for (size_t j = 0; j < i; ++j) {
        const float d = table[PairIndex(i, j)];
        largest[i] = std::max(largest[i], d);
        largest[j] = std::max(largest[j], d);
      }
    size_t first = 0;
    float running = 0.0f;
    for (size_t r = 0; r < rows; ++r)
      if (largest[r] > running) {
        running = largest[r];
        first = r;
      }
    std::vector<char> taken(rows, 0);
    std::vector<float> nearest(rows, kMissing);
    taken[first] = 1;
    picks.push_back(static_cast<ULONG>(first + 1));
    LowerNearest(nearest, taken, table.get(), first);
    while (picks.size() < n) {
      const size_t next = FirstLargest(Untaken(taken), nearest);
      taken[next] = 1;
      picks.push_back(static_cast<ULONG>(next + 1));
      LowerNearest(nearest, taken, table.get(), next);
    }
  }
  return IndexVector(picks);
}

Matrix* SelectDuplex(Matrix* X, ULONG nCal, ULONG nVal) {
  if (!Usable(X, kSrcDuplex)) return nullptr;
  const size_t rows = X->GetRows();
  if (rows < 4) {
    Fail(kSrcDuplex, "Duplex requires at least 4 samples be supplied.");
    return nullptr;
  }
  if (nCal < 2 || nVal < 2) {
    Fail(kSrcDuplex, "Duplex requires that at least 2 cal & 2 val samples be ranked.");
    return nullptr;
  }
  if (static_cast<uint64_t>(nCal) + nVal > rows) {
    Fail(kSrcDuplex, "Duplex cannot rank more cal & val samples than supplied.");
    return nullptr;
  }
  std::unique_ptr<float[]> table = PairTable(*X, PairMetric::Euclidean);
  if (!table) return nullptr;
  std::vector<char> taken(rows, 0);
  // The most distant pair of untaken rows: the first strictly larger one,
  // scanning j = 2..N and i < j; the higher-numbered row first.
  auto farthestPair = [&](std::vector<ULONG>& into) {
    float best = -1.0f;
    size_t bi = 0, bj = 0;
    for (size_t j = 1; j < rows; ++j) {
      if (taken[j]) continue;
      for (size_t i = 0; i < j; ++i) {
        if (taken[i]) continue;
        const float d = table[PairIndex(i, j)];
        if (d > best) {
          best = d;
          bi = i;
          bj = j;
        }
      }
    }
    taken[bj] = taken[bi] = 1;
    into.push_back(static_cast<ULONG>(bj + 1));
    into.push_back(static_cast<ULONG>(bi + 1));
  };
  std::vector<ULONG> cal, val;
  farthestPair(cal);
  farthestPair(val);
  std::vector<float> nearCal(rows, kMissing), nearVal(rows, kMissing);
  for (ULONG r : cal) LowerNearest(nearCal, taken, table.get(), r - 1);
  for (ULONG r : val) LowerNearest(nearVal, taken, table.get(), r - 1);
  // The untaken row farthest from its nearest member of a set joins it.
  auto extend = [&](std::vector<ULONG>& set, std::vector<float>& nearest) {
    const size_t next = FirstLargest(Untaken(taken), nearest);
    taken[next] = 1;
    set.push_back(static_cast<ULONG>(next + 1));
    LowerNearest(nearest, taken, table.get(), next);
  };
  while (cal.size() + val.size() < static_cast<size_t>(nCal) + nVal) {
    if (cal.size() < nCal) extend(cal, nearCal);
    if (val.size() < nVal) extend(val, nearVal);
  }
  Held<Matrix> out(new (std::nothrow) Matrix(2, std::max(nCal, nVal)));
  if (!out || out->GetRows() != std::max(nCal, nVal)) return nullptr;
  for (size_t i = 0; i < cal.size(); ++i) out->Set(1, static_cast<ULONG>(i + 1), static_cast<float>(cal[i]));
  for (size_t i = 0; i < val.size(); ++i) out->Set(2, static_cast<ULONG>(i + 1), static_cast<float>(val[i]));
  return out.release();
}

Vector* SelectLEV(Matrix* X, ULONG n) {
  if (!Usable(X, kSrcLEV)) return nullptr;
  const ULONG rows = X->GetRows(), cols = X->GetCols();
  n = std::min(n, rows);
  Held<Matrix> work(new (std::nothrow) Matrix(X));
  if (!work || work->GetRows() != rows || !work->ColMeanCenter()) return nullptr;
  std::vector<char> taken(rows, 0);
  std::vector<double> h(rows), dot(rows);
  std::vector<float> leverage(rows), x(cols);
  std::vector<ULONG> picks;
  for (ULONG i = 0; i < n; ++i) {
    // Squared length of every row (the diagonal of X X').
    std::fill(h.begin(), h.end(), 0.0);
    for (ULONG c = 1; c <= cols; ++c) {
      const float* col = work->ColPtr(c);
      for (ULONG r = 0; r < rows; ++r) h[r] += static_cast<double>(col[r]) * col[r];
    }
    for (ULONG r = 0; r < rows; ++r) leverage[r] = static_cast<float>(h[r]);
    // Only untaken rows compete, so that exhausted data (every leverage 0)
    // never give a row twice.
    const size_t pick = FirstLargest(Untaken(taken), leverage);
    taken[pick] = 1;
    picks.push_back(static_cast<ULONG>(pick + 1));
    double xx = 0;
    for (ULONG c = 1; c <= cols; ++c) {
      float* p = work->ColPtr(c) + pick;
      x[c - 1] = *p;
      xx += static_cast<double>(*p) * *p;
      *p = 0.0f;
    }
    if (IsZero(xx)) continue;  // nothing left to deflate against
    std::fill(dot.begin(), dot.end(), 0.0);
    for (ULONG c = 1; c <= cols; ++c) {
      const float* col = work->ColPtr(c);
      const double xc = x[c - 1];
      for (ULONG r = 0; r < rows; ++r) dot[r] += xc * col[r];
    }
    for (ULONG r = 0; r < rows; ++r) dot[r] /= xx;
    for (ULONG c = 1; c <= cols; ++c) {
      float* col = work->ColPtr(c);
      const double xc = x[c - 1];
      for (ULONG r = 0; r < rows; ++r) col[r] = static_cast<float>(col[r] - dot[r] * xc);
    }
  }
  return IndexVector(picks);
}

Vector* SelectPCA_hyperblock(Matrix* X, ULONG n) {
  if (!Usable(X, kSrcHyper)) return nullptr;
  const ULONG rows = X->GetRows();
  n = std::min(n, rows);
  if (n == 0) return IndexVector({});
  Held<Matrix> work(new (std::nothrow) Matrix(X));
  if (!work || work->GetRows() != rows || !work->ColMeanCenter()) return nullptr;
  const ULONG f = std::min(rows, X->GetCols());
  SVD svd(work.get(), f);
  if (!svd.Run(true)) return nullptr;
  // More factors than the scores have (one column: k is at least 2) are not
  // read: the grid spans the factors there are.
  const ULONG k = std::min(HyperblockFactors(svd, f), f);
  Held<Matrix> T(svd.GetBestiScores(k));
  if (!T || T->GetCols() != k) return nullptr;
  return SelectHyperblockFromScores(T.get(), n);
}

Vector* SelectHyperblockFromScores(Matrix* T, ULONG n) {
  if (!Usable(T, kSrcHyper)) return nullptr;
  const ULONG rows = T->GetRows(), k = T->GetCols();
  n = std::min(n, rows);
  if (n == 0) return IndexVector({});
  const uint64_t b = BlocksPerFactor(n, k);
  if (b == 0) {
    Fail(kSrcHyper, "Hyperblocks of so many factors exceed the block numbering.");
    return nullptr;
  }
  std::vector<float> lo(k), range(k);
  for (ULONG j = 1; j <= k; ++j) {
    const float* s = T->ColPtr(j);
    float mn = s[0], mx = s[0];
    for (ULONG r = 1; r < rows; ++r) {
      mn = std::min(mn, s[r]);
      mx = std::max(mx, s[r]);
    }
    lo[j - 1] = mn;
    range[j - 1] = mx - mn;
  }
  // Block of every sample: coordinate floor((score - min) b / range) per
  // factor (the top edge belongs to the last block; a factor without range
  // puts every sample in its first block), numbered with factor 1 fastest.
  struct Block {
    std::vector<float> centre;
    std::vector<ULONG> members;  // rows (0-based) not yet picked, in row order
  };
  std::map<uint64_t, Block> blocks;
  std::vector<uint64_t> coord(k);
  for (ULONG r = 0; r < rows; ++r) {
    uint64_t number = 0, stride = 1;
    for (ULONG j = 0; j < k; ++j) {
      uint64_t c = 0;
      if (!IsZero(range[j])) {
        const double pos =
            (static_cast<double>(T->ColPtr(j + 1)[r]) - lo[j]) * static_cast<double>(b) / range[j];
        if (pos > 0) c = std::min<uint64_t>(static_cast<uint64_t>(std::floor(std::min(pos, 1e18))), b - 1);
      }
      coord[j] = c;
      number += c * stride;
      stride *= b;
    }
    Block& block = blocks[number];
    if (block.centre.empty()) {
      block.centre.resize(k);
      for (ULONG j = 0; j < k; ++j)
        block.centre[j] = static_cast<float>(lo[j] + (static_cast<double>(coord[j]) + 0.5) * range[j] / b);
    }
    block.members.push_back(r);
  }
  // Sweeps in ascending block order, one sample from every occupied block:
  // the one nearest the block centre in score space (the first of equals).
  std::vector<ULONG> picks;
  while (picks.size() < n) {
    for (auto& entry : blocks) {
      Block& block = entry.second;
      if (block.members.empty()) continue;
      size_t best = 0;
      if (block.members.size() > 1) {
        float bestDistance = kMissing;
        for (size_t i = 0; i < block.members.size(); ++i) {
          double s = 0;
          for (ULONG j = 0; j < k; ++j) {
            const float d = T->ColPtr(j + 1)[block.members[i]] - block.centre[j];
            s += static_cast<double>(d) * d;
          }
          const float distance = static_cast<float>(std::sqrt(s));
          if (i == 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
          }
        }
      }
      picks.push_back(block.members[best] + 1);
      block.members.erase(block.members.begin() + static_cast<std::ptrdiff_t>(best));
      if (picks.size() == n) break;
    }
  }
  return IndexVector(picks);
}

// ---- variable selection -----------------------------------------------------------------

Vector* SelectSlatz(Matrix* X, float closeLimit, float farLimit, ULONG n) {
  if (!Usable(X, kSrcSlatz)) return nullptr;
  const size_t rows = X->GetRows();
  const ULONG cols = X->GetCols();
  n = std::min(n, cols);
  Held<Matrix> work(new (std::nothrow) Matrix());
  if (!work || !work->ColRngScale(X, nullptr, nullptr)) return nullptr;
  std::unique_ptr<float[]> table = PairTable(*work.get(), PairMetric::MeanAbsolute);
  if (!table) return nullptr;
  // Nearest and farthest partner of every row; on equal distances the later
  // pair (in the order (1, 2), (1, 3), ..., (2, 3), ...) wins.
  std::vector<float> nearD(rows, 2.0f), farD(rows, -2.0f);
  std::vector<size_t> nearP(rows, rows), farP(rows, rows);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = i + 1; j < rows; ++j) {
      const float d = table[PairIndex(i, j)];
      for (auto [row, partner] : {std::pair{i, j}, std::pair{j, i}}) {
        if (d <= nearD[row]) {
          nearD[row] = d;
          nearP[row] = partner;
        }
        if (d >= farD[row]) {
          farD[row] = d;
          farP[row] = partner;
        }
      }
    }
  using Pair = std::pair<size_t, size_t>;
  std::vector<Pair> close, far;
  auto keep = [](std::vector<Pair>& list, size_t a, size_t b) {
    const Pair p{std::min(a, b), std::max(a, b)};
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
  };
  for (size_t r = 0; r < rows; ++r) {
    if (nearP[r] < rows && nearD[r] <= closeLimit) keep(close, r, nearP[r]);
    if (farP[r] < rows && farD[r] >= farLimit) keep(far, r, farP[r]);
  }
  Held<Vector> score(new (std::nothrow) Vector(cols));
  if (!score || score->Size() != cols) return nullptr;
  for (ULONG c = 1; c <= cols; ++c) {
    const float* col = work->ColPtr(c);
    double nearSum = 0, farSum = 0;
    float top = 0;
    for (const Pair& p : close) {
      const float d = std::fabs(col[p.first] - col[p.second]);
      nearSum += d;
      top = std::max(top, d);
    }
    for (const Pair& p : far) farSum += std::fabs(col[p.first] - col[p.second]);
    // An empty list contributes 0.
    const float nearMean = close.empty() ? 0.0f : static_cast<float>(nearSum / close.size());
    const float farMean = far.empty() ? 0.0f : static_cast<float>(farSum / far.size());
    double s;
    if (farMean > 0.7)
      s = top;
    else if (farMean <= 0.4)
      s = static_cast<double>(top) + nearMean;
    else
      s = top + (1.0 - (farMean - 0.4) / 0.3) * nearMean;
    score->Set(c, static_cast<float>(s));
  }
  return FirstInOrder(score.get(), soAscending, n);
}

Vector* SelectStdDevRank(Matrix* X, ULONG n) {
  if (!Usable(X, kSrcStdDev)) return nullptr;
  const ULONG cols = X->GetCols();
  if (X->GetRows() < 2) {
    Fail(kSrcStdDev, "Standard deviations require at least 2 samples.");
    return nullptr;
  }
  n = std::min(n, cols);
  Held<Vector> sd(new (std::nothrow) Vector(cols));
  if (!sd || sd->Size() != cols) return nullptr;
  for (ULONG c = 1; c <= cols; ++c) {
    const double v = Vector(X, c).Variance();
    if (v == kMissingD) return nullptr;  // the overflow is declared by the sum
    sd->Set(c, static_cast<float>(std::sqrt(v)));
  }
  return FirstInOrder(sd.get(), soDescending, n);
}

Vector* SelectRandom(Matrix* X, ULONG n) {
  if (!Usable(X, kSrcRandom)) return nullptr;
  const ULONG rows = X->GetRows();
  if (n > rows) {
    Fail(kSrcRandom, "Random selection cannot pick more samples than supplied.");
    return nullptr;
  }
  // One draw of the generator (15 bits) reaches every row of up to 32,768;
  // of more rows only some. Those that no draw reaches are taken in row
  // order once every reachable row is picked, instead of drawing for ever.
  size_t reachableLeft = rows;
  if (rows > PLAT_RAND_MAX + 1) {
    std::vector<char> reached(static_cast<size_t>(rows) + 1, 0);
    reachableLeft = 0;
    for (int r = 0; r <= PLAT_RAND_MAX; ++r) {
      const auto v = static_cast<size_t>(std::floor(r * (static_cast<double>(rows) - 1.0) / PLAT_RAND_MAX + 1.5));
      if (v >= 1 && v <= rows && !reached[v]) {
        reached[v] = 1;
        ++reachableLeft;
      }
    }
  }
  plat_srand(static_cast<unsigned>(std::time(nullptr)));
  std::vector<char> taken(static_cast<size_t>(rows) + 1, 0);
  std::vector<ULONG> picks;
  size_t nextInOrder = 1;
  while (picks.size() < n) {
    size_t v;
    if (reachableLeft > 0) {
      do {
        v = RandomPositiveInteger(rows);
      } while (v == 0 || v > rows || taken[v]);
      --reachableLeft;  // every drawn value is reachable
    } else {
      while (taken[nextInOrder]) ++nextInOrder;
      v = nextInOrder;
    }
    taken[v] = 1;
    picks.push_back(static_cast<ULONG>(v));
  }
  return IndexVector(picks);
}
