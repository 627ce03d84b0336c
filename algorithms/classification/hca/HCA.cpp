// HCA: scaling, the distance table, the merges with their linkage updates
// and the similarity conversion of a hierarchical cluster analysis.
#include "algorithms/classification/hca/HCA.h"


#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/hca/ClusterDataSet.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/TriMatrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "platwin/win32.h"

using numerics::Held;

namespace {

constexpr const char* kSource = "HCA";
// The mark of a removed cluster's cells, and the bound of the search (no
// distance at or above it is ever merged by a given table).
constexpr float kRemoved = -2.0f;
constexpr float kNoDistance = 1e38f;
constexpr float kLinkageFailed = -1.0f;

// The root of a squared distance; -1.0 for a negative quantity or one that
// is not a number.
float Root(float q) { return q >= 0.0f ? std::sqrt(q) : kLinkageFailed; }

// HCA::Linkage for one method, so that the merge loops of each method have
// it inline.
template <LONG kMethod>
inline float LinkageValue(ULONG na, ULONG nb, ULONG nk, float dka, float dkb, float d) {
  // The size ratios are float quotients of the counts.
  const float nab = static_cast<float>(na + nb);
  const float ra = static_cast<float>(na) / nab, rb = static_cast<float>(nb) / nab;
  if constexpr (kMethod == SINGLE) {
    return (dka + dkb - std::fabs(dka - dkb)) / 2.0f;
  } else if constexpr (kMethod == CENTROID) {
    return Root(ra * (dka * dka) + rb * (dkb * dkb) - (rb * ra) * (d * d));
  } else if constexpr (kMethod == COMPLETE) {
    return (dka + dkb + std::fabs(dka - dkb)) / 2.0f;
  } else if constexpr (kMethod == INCREMENTAL) {
    const float all = static_cast<float>(na + nb + nk);
    return Root((static_cast<float>(na + nk) / all) * (dka * dka) + (static_cast<float>(nb + nk) / all) * (dkb * dkb) -
                (static_cast<float>(nk) / all) * (d * d));
  } else if constexpr (kMethod == MEDIAN) {
    return Root(0.5f * (dka * dka) + 0.5f * (dkb * dkb) - 0.25f * (d * d));
  } else if constexpr (kMethod == GROUPAVG) {
    return ra * dka + rb * dkb;
  } else if constexpr (kMethod == FLEXIBLE) {
    return Root(0.625f * (dka * dka) + 0.625f * (dkb * dkb) - 0.25f * (d * d));
  } else {
    return 0.0f;
  }
}

// f(std::integral_constant<LONG, method>()): one body per linkage method
// (a method outside 0..6 as one past the last, whose value is 0).
template <class F>
auto WithMethod(LONG method, F&& f) {
  switch (method) {
    case SINGLE:
      return f(std::integral_constant<LONG, SINGLE>());
    case CENTROID:
      return f(std::integral_constant<LONG, CENTROID>());
    case COMPLETE:
      return f(std::integral_constant<LONG, COMPLETE>());
    case INCREMENTAL:
      return f(std::integral_constant<LONG, INCREMENTAL>());
    case MEDIAN:
      return f(std::integral_constant<LONG, MEDIAN>());
    case GROUPAVG:
      return f(std::integral_constant<LONG, GROUPAVG>());
    case FLEXIBLE:
      return f(std::integral_constant<LONG, FLEXIBLE>());
    default:
      return f(std::integral_constant<LONG, FLEXIBLE + 1>());
  }
}

// The smallest of the len cells r[0..len-1] that are 0 or more, 1e38 when
// there is none (or none is smaller), and in col the last column (1-based)
// holding that value, 0 when none does. The smallest value is the first
// met of equal ones (only zeros of two signs tell equal values apart).
float SmallestCellPlain(const float* r, ULONG len, ULONG& col) {
  float best = kNoDistance;
  for (ULONG j = 0; j < len; ++j) {
    const float v = r[j] >= 0.0f ? r[j] : kNoDistance;
    best = v < best ? v : best;
  }
  col = 0;
  for (ULONG j = len; j >= 1; --j)
    if (r[j - 1] == best) {
      col = j;
      break;
    }
  return best;
}

#if defined(__x86_64__)
// SmallestCellPlain eight cells at a time; a smallest value of zero, whose
// sign depends on which zero comes first, is left to SmallestCellPlain.
__attribute__((target("avx2"))) float SmallestCellAvx2(const float* r, ULONG len, ULONG& col) {
  const __m256 none = _mm256_set1_ps(kNoDistance), zero = _mm256_setzero_ps();
  __m256 lanes = none;
  ULONG j = 0;
  for (; j + 8 <= len; j += 8) {
    const __m256 x = _mm256_loadu_ps(r + j);
    lanes = _mm256_min_ps(_mm256_blendv_ps(none, x, _mm256_cmp_ps(x, zero, _CMP_GE_OQ)), lanes);
  }
  alignas(32) float lane[8];
  _mm256_store_ps(lane, lanes);
  float best = kNoDistance;
  for (float v : lane) best = v < best ? v : best;
  for (; j < len; ++j) {
    const float v = r[j] >= 0.0f ? r[j] : kNoDistance;
    best = v < best ? v : best;
  }
  if (best == 0.0f) return SmallestCellPlain(r, len, col);
  // The last cell equal to it: blocks of eight from the end, then the head.
  const __m256 target = _mm256_set1_ps(best);
  ULONG end = len;
  for (; end >= 8; end -= 8) {
    const int mask = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(r + end - 8), target, _CMP_EQ_OQ));
    if (mask != 0) {
      col = end - 8 + static_cast<ULONG>(32 - __builtin_clz(static_cast<unsigned>(mask)));
      return best;
    }
  }
  col = 0;
  for (; end >= 1; --end)
    if (r[end - 1] == best) {
      col = end;
      break;
    }
  return best;
}
#endif

float SmallestCell(const float* r, ULONG len, ULONG& col) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return SmallestCellAvx2(r, len, col);
#endif
  return SmallestCellPlain(r, len, col);
}

// The lower triangle of the distances of n objects in one block: row i
// (1-based) holds the cells (i, j), j < i. It comes from the process heap,
// which asks for huge pages for a large block: that spares tens of
// thousands of page faults on first touch.
class DistanceTable {
 public:
  // False when the memory cannot be had.
  bool Allocate(ULONG n) {
    const size_t cells = static_cast<size_t>(n) * (n - 1) / 2;
    block_.reset(static_cast<float*>(HeapAlloc(GetProcessHeap(), 0, std::max<size_t>(cells, 1) * sizeof(float))));
    if (!block_) return false;
    rows_.assign(static_cast<size_t>(n) + 1, nullptr);
    for (ULONG i = 2; i <= n; ++i) rows_[i] = block_.get() + static_cast<size_t>(i - 1) * (i - 2) / 2;
    return true;
  }
  // Row i (1-based; null for row 1, which holds no cell); Rows()[i - 1] is
  // row i as well.
  float* Row(ULONG i) const { return rows_[i]; }
  float* const* Rows() const { return rows_.data() + 1; }

 private:
  struct Free {
    void operator()(float* p) const { HeapFree(GetProcessHeap(), 0, p); }
  };
  std::unique_ptr<float, Free> block_;
  std::vector<float*> rows_;
};

// The table during the merges: the rows' cells, which rows are valid, the
// smallest cell of each valid row with its column (ties to the greatest
// column; column 0 when the row has no cell of 0 or more) and the size of
// the cluster at each index.
class MergeState {
 public:
  MergeState(float* const* rows, ULONG n) : n_(n), cells_(n + 1), valid_(n + 1, 1), min_(n + 1, kNoDistance),
                                             arg_(n + 1, 0), colA_(n + 1), colB_(n + 1), size_(n + 1, 1) {
    for (ULONG i = 1; i <= n; ++i) cells_[i] = rows[i - 1];
    for (ULONG i = 2; i <= n; ++i) Rescan(i);
  }

  // The pair of the smallest distance (a > b): the valid row of the greatest
  // index among the rows whose smallest cell is smallest. False when no row
  // has a cell of 0 or more.
  bool Closest(ULONG& a, ULONG& b, float& d) const {
    float best = kNoDistance;
    ULONG row = 0;
    for (ULONG i = 2; i <= n_; ++i)
      if (valid_[i] && arg_[i] != 0 && min_[i] <= best) {
        best = min_[i];
        row = i;
      }
    if (row == 0) return false;
    a = row;
    b = arg_[row];
    d = best;
    return true;
  }

  ULONG Size(ULONG k) const { return size_[k]; }

  // Merges b into a at distance d with `linkage`: the distances to a are
  // updated, b's cells are marked removed and the rows' smallest cells are
  // brought up to date. False when a linkage value fails.
  bool Update(LONG linkage, ULONG a, ULONG b, float d) {
    return WithMethod(linkage, [&](auto method) { return UpdateWith<decltype(method)::value>(a, b, d); });
  }

 private:
  template <LONG kMethod>
  bool UpdateWith(ULONG a, ULONG b, float d) {
    VM_ASSERT(a > b && b >= 1 && a <= n_ && valid_[a] && valid_[b]);
    const ULONG na = size_[a], nb = size_[b];
    constexpr bool incremental = kMethod == INCREMENTAL;
    float* rowA = cells_[a];
    const float* rowB = cells_[b];
    // The linkage value of cluster k into `out`, unless a distance is a
    // removal mark; false when it fails.
    auto value = [&](ULONG k, float dka, float dkb, float& out) {
      if (dka == kRemoved || dkb == kRemoved) return true;
      const float v = LinkageValue<kMethod>(na, nb, incremental ? size_[k] : 0, dka, dkb, d);
      if (v == kLinkageFailed) return false;
      out = v;
      return true;
    };
    // The cells of b (and of a) in the rows above b are read first, in
    // loops that do nothing else, so that many of these reads (one a row,
    // each far from the last) are under way at once; b's are marked
    // removed on the way.
    for (ULONG k = b + 1; k <= n_; ++k) {
      Prefetch(k + kAhead, b);
      if (k > a) Prefetch(k + kAhead, a);
      if (!valid_[k] || k == a) continue;
      float* row = cells_[k];
      colB_[k] = row[b - 1];
      row[b - 1] = kRemoved;
      if (k > a) colA_[k] = row[a - 1];
    }
    // Row a: the clusters below b, then those between b and a (whose
    // smallest cell is looked for again when it sat in b).
    for (ULONG k = 1; k < b; ++k)
      if (!value(k, rowA[k - 1], rowB[k - 1], rowA[k - 1])) return false;
    for (ULONG k = b + 1; k < a; ++k) {
      if (!valid_[k]) continue;
      if (!value(k, rowA[k - 1], colB_[k], rowA[k - 1])) return false;
      if (arg_[k] == b) Rescan(k);
    }
    // The rows above a: their cell of a and their smallest cell.
    for (ULONG k = a + 1; k <= n_; ++k) {
      if (!valid_[k]) continue;
      if (!value(k, colA_[k], colB_[k], cells_[k][a - 1])) return false;
      Renew(k, a, b);
    }
    // Removal of b: its cell in row a (those of the other rows are done),
    // and its row unless it is row 1 (which holds no cell).
    rowA[b - 1] = kRemoved;
    if (b != 1) {
      valid_[b] = 0;
      cells_[b] = nullptr;
    }
    size_[a] = na + nb;
    Rescan(a);
    return true;
  }

  // How many rows ahead the column walks ask for their cells: each row lies
  // far from the last, so a walk down a column misses the cache at every
  // row.
  static constexpr ULONG kAhead = 16;
  void Prefetch(ULONG k, ULONG column) const {
    if (k <= n_ && cells_[k] != nullptr) __builtin_prefetch(cells_[k] + column - 1, 1);
  }

  // Row k (above a) after its cell of a changed and its cell of b was
  // removed; its other cells are as they were: none below the smallest, and
  // none equal to it beyond its column. So a new value of a below the
  // smallest, or equal to it with a at or beyond its column (always so when
  // it sat in b, as b < a), becomes the smallest; otherwise only a smallest
  // that sat in a or b must be looked for again.
  void Renew(ULONG k, ULONG a, ULONG b) {
    const float v = cells_[k][a - 1];
    const ULONG arg = arg_[k];
    if (v >= 0.0f && (v < min_[k] || (v == min_[k] && a >= arg))) {
      min_[k] = v;
      arg_[k] = a;
    } else if (arg == a || arg == b) {
      Rescan(k);
    }
  }

  // The smallest cell of 0 or more of row i (the last of equal ones; column
  // 0 and 1e38 when there is none).
  void Rescan(ULONG i) { min_[i] = SmallestCell(cells_[i], i - 1, arg_[i]); }

  ULONG n_;
  std::vector<float*> cells_;
  std::vector<unsigned char> valid_;
  std::vector<float> min_;
  std::vector<ULONG> arg_;
  // The cells of a and b of the rows above them during an update.
  std::vector<float> colA_, colB_;
  std::vector<ULONG> size_;
};

}  // namespace

HCA::HCA() = default;

HCA::~HCA() {
  if (m_pX) m_pX->Release();
  if (m_pDendrogram) m_pDendrogram->Release();
}

void HCA::SetXData(Matrix* X) { Replace(m_pX, X); }

void HCA::SetOptions(SCALING scaling, LONG linkage, bool linkSamples, LONG distance) {
  m_eScaling = scaling;
  m_lLinkage = linkage;
  m_bLinkSamples = linkSamples;
  m_lDistance = distance;
}

bool HCA::CanRun() {
  if (!CheckXData(m_pX)) return false;
  if (m_lDistance == EUCLIDEAN_SKIPINIT) {
    if (m_pX->GetCols() != m_pX->GetRows()) {
      err_DeclareCode(kSource, ALGERR_X_NOT_SQUARE);
      return false;
    }
    if (m_eScaling != NOSCALE) {
      err_DeclareCode(kSource, ALGERR_DISTANCE_NEEDS_NOSCALE);
      return false;
    }
  }
  if (m_lLinkage < SINGLE || m_lLinkage > FLEXIBLE) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Linkage Method");
    return false;
  }
  // A choice outside the list would fail the scaling without a reason.
  if (m_eScaling < NOSCALE || m_eScaling >= MAX_SCALING) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Scaling Method");
    return false;
  }
  return CheckXColumnInvariance(m_eScaling, m_pX);
}

float HCA::Linkage(LONG method, ULONG na, ULONG nb, ULONG nk, float dka, float dkb, float d) {
  return WithMethod(method, [&](auto m) { return LinkageValue<decltype(m)::value>(na, nb, nk, dka, dkb, d); });
}

bool HCA::CheckGivenDistances(const float* const* rows, ULONG n) {
  for (ULONG i = 2; i <= n; ++i) {
    const float* r = rows[i - 1];
    for (ULONG j = 1; j < i; ++j) {
      const float v = r[j - 1];
      if (!(v >= 0.0f && v < kNoDistance)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The distance between objects %lu and %lu is negative, missing or too large; "
                      "a distance table needs values from 0 to below 1e38.",
                      static_cast<unsigned long>(j), static_cast<unsigned long>(i));
        err_Declare(kSource, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
        return false;
      }
    }
  }
  return true;
}

bool HCA::Run() {
  if (!CanRun()) return false;
  {
    Held<Vector> offsets(new Vector()), divisors(new Vector());
    if (!ColScaleData(m_eScaling, m_pX, offsets.get(), divisors.get())) return false;
  }
  if (!m_bLinkSamples && !m_pX->Transpose()) return false;

  const ULONG n = m_pX->GetRows();
  VM_ASSERT(n >= 2);
  if (m_pDendrogram) m_pDendrogram->Release();
  m_pDendrogram = new ClusterDataSet(n - 1);
  m_pDendrogram->AddRef();
  m_lMergeCount = 0;
  m_fMaxDistance = 0.0f;
  if (m_pDendrogram->GetNumMerges() != n - 1) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }

  DistanceTable table;
  if (!table.Allocate(n)) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  if (m_lDistance == EUCLIDEAN_SKIPINIT) {
    // Cell (i, j) of the given table: column i, row j of X, j < i.
    for (ULONG i = 2; i <= n; ++i) std::memcpy(table.Row(i), m_pX->ColPtr(i), sizeof(float) * (i - 1));
    if (!CheckGivenDistances(table.Rows(), n)) return false;
  } else {
    TriMatrix::SampleDistances(*m_pX, table.Rows());
  }
  if (!Merge(table.Rows(), n)) return false;
  ConvertToSimilarities();
  return true;
}

bool HCA::Merge(float* const* rows, ULONG n) {
  MergeState state(rows, n);
  for (ULONG s = 1; s < n; ++s) {
    ULONG a = 0, b = 0;
    float d = 0.0f;
    if (!state.Closest(a, b, d)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "No distance below 1e38 is left for merge %lu of %lu; the distances are too large.",
                    static_cast<unsigned long>(s), static_cast<unsigned long>(n - 1));
      err_Declare(kSource, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
      return false;
    }
    const ULONG merged = state.Size(a) + state.Size(b);
    m_pDendrogram->SetIdxHi(s - 1, static_cast<LONG>(a));
    m_pDendrogram->SetIdxLo(s - 1, static_cast<LONG>(b));
    m_pDendrogram->SetNumSamps(s - 1, static_cast<LONG>(merged));
    m_pDendrogram->SetDist(s - 1, d);
    ++m_lMergeCount;
    if (!state.Update(m_lLinkage, a, b, d)) return false;
  }
  return true;
}

void HCA::ConvertToSimilarities() {
  float maximum = kRemoved;
  for (LONG i = 0; i < m_lMergeCount; ++i) {
    const float d = m_pDendrogram->GetDist(static_cast<ULONG>(i));
    if (d > maximum) maximum = d;
  }
  m_fMaxDistance = maximum;
  m_pDendrogram->SetMaxDist(maximum);
  // All merges at distance 0: every pair is alike (similarity 1).
  for (LONG i = 0; i < m_lMergeCount; ++i) {
    const ULONG r = static_cast<ULONG>(i);
    const float d = m_pDendrogram->GetDist(r);
    m_pDendrogram->SetDist(r, maximum > 0.0f ? 1.0f - d / maximum : 1.0f);
  }
}
