// KNN: the k-nearest-neighbour run: scaling, the one pass over all sample
// pairs that keeps each sample's nearest neighbours and class distances, the
// votes for every K, the misses and the class-fit statistics.
#include "algorithms/classification/knn/KNN.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/knn/NeighbourVote.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/Scaling.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

// Trains a nearest-neighbour classifier and keeps the tables that later queries read. After X, the
// class vector and the options are set, Run checks them, scales X in place, numbers the classes
// from 1 and walks the sample pairs in tiles. Distances stay squared while the neighbour lists
// fill and become roots before the voting; comparing the votes with the true classes then picks
// the current K. Each step reads members set by the one before, so their order is fixed. The Gen
// methods build new tables and leave those members unchanged.
constexpr const char* kSource = "KNN";
// Serves both as the missing-value threshold for classes and as the start value meaning that no
// distance has been found yet.
constexpr float kMarker = 1e38f;

// A new zero-filled matrix of that shape, or null (declared) when memory
// runs out.
Matrix* NewMatrix(ULONG cols, ULONG rows) {
  auto* m = new (std::nothrow) Matrix(cols, rows);
  // A matrix of another shape counts as a failed allocation; the local holder disposes of it at
  // the end of the block.
  if (m != nullptr && (m->GetCols() != cols || m->GetRows() != rows)) {
    Held<Matrix> drop(m);
    m = nullptr;
  }
  if (m == nullptr) err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
  return m;
}

// The tile of squared distances: out[b * kTile + t] for samples i0 + b
// (b < rows) and j0 + t (t < width), over the m columns (float differences
// and sums). Eight later samples at a time against the kBlock samples of the
// tile, whose sums stay in registers while the columns pass; built for the
// wider vector unit too when the processor has one.
constexpr ULONG kBlock = 8, kTile = 512, kLanes = 8;
typedef float F8 __attribute__((vector_size(32)));
// Same width as F8, but it may start at any float and alias plain float arrays, as loads from
// mid-column need.
typedef float F8u __attribute__((vector_size(32), aligned(4), may_alias));

__attribute__((target_clones("avx2", "default"))) void SquaredDistances(const float* const* columns, ULONG m,
                                                                        ULONG i0, ULONG rows, ULONG j0, ULONG width,
                                                                        float* out) {
  // A short last block repeats its last sample (its sums are not read).
  ULONG at[kBlock];
  // With rows = 3 the offsets are 0, 1, 2, 2, 2, 2, 2, 2, so the loops keep a constant count
  // without reading past the last sample.
  for (ULONG b = 0; b < kBlock; ++b) at[b] = i0 + std::min(b, rows - 1);
  std::vector<float> xi(static_cast<std::size_t>(m) * kBlock);
  for (ULONG v = 0; v < m; ++v)
    for (ULONG b = 0; b < kBlock; ++b) xi[v * kBlock + b] = columns[v][at[b]];
  ULONG t = 0;
  // Full groups of eight only, so no load passes j0 + width: with width = 20 this covers 0 to 15
  // and the scalar loop 16 to 19.
  for (; t + kLanes <= width; t += kLanes) {
    F8 acc[kBlock];
#pragma GCC unroll 8
    for (ULONG b = 0; b < kBlock; ++b) acc[b] = F8{};
    for (ULONG v = 0; v < m; ++v) {
      const F8 xj = *reinterpret_cast<const F8u*>(columns[v] + j0 + t);
      const float* x = xi.data() + v * kBlock;
#pragma GCC unroll 8
      for (ULONG b = 0; b < kBlock; ++b) {
        const F8 d = xj - x[b];
        acc[b] += d * d;
      }
    }
#pragma GCC unroll 8
    // All eight rows are written even for a short block, so `out` needs room for kBlock * kTile
    // floats.
    for (ULONG b = 0; b < kBlock; ++b) *reinterpret_cast<F8u*>(out + static_cast<std::size_t>(b) * kTile + t) = acc[b];
  }
  for (; t < width; ++t)
    for (ULONG b = 0; b < rows; ++b) {
      float sum = 0.0f;
      for (ULONG v = 0; v < m; ++v) {
        const float diff = columns[v][j0 + t] - xi[v * kBlock + b];
        sum += diff * diff;
      }
      out[static_cast<std::size_t>(b) * kTile + t] = sum;
    }
}

// Mean and standard deviation (divisor n - 1) of `values`, in double.
void MeanAndDeviation(const std::vector<float>& values, double* mean, double* deviation) {
  // Values 1, 2, 3 give mean 2 and deviation sqrt(2 / 2) = 1; an empty list gives 0 for both, a
  // single value deviation 0.
  const std::size_t n = values.size();
  double sum = 0.0;
  for (float v : values) sum += v;
  *mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
  double squares = 0.0;
  for (float v : values) squares += (v - *mean) * (v - *mean);
  *deviation = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
}

}  // namespace

void KNN::SetX(Matrix* X) {
  m_x.reset(X);
  m_n = X != nullptr ? X->GetRows() : 0;
  m_m = X != nullptr ? X->GetCols() : 0;
}

void KNN::SetOptions(LONG maxK, SCALING scaling) {
  m_maxK = maxK;
  m_scaling = scaling;
}

void KNN::SetClassVector(Vector* classes) { m_classes.reset(classes); }

// Selects the votes column that GenMisclassifications reads. SetOptions must come first, since the
// initial max K of 0 refuses every k.
bool KNN::SetCurrentK(LONG k) {
  if (k < 1 || k > m_maxK) return false;
  m_currentK = static_cast<ULONG>(k);
  return true;
}

bool KNN::CanRun() {
  if (!CheckXData(m_x.get())) return false;
  // A sample has n - 1 others, so 10 samples allow at most K = 9. Neighbours relies on this: its
  // voting loop reads K entries per sample and would otherwise meet unfilled ones.
  if (m_maxK < 1 || static_cast<ULONG>(m_maxK) > m_n - 1) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_KNN_NEIGHBORS, 1, ERR_PARAM_UNSIGNED, static_cast<ULONG>(m_maxK));
    return false;
  }
  if (!m_classes || m_classes->Size() != m_n) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_NO_CLASS_VARIABLE, 0);
    return false;
  }
  for (ULONG i = 1; i <= m_n; ++i) {
    const float c = m_classes->Get(i);
    // NaN needs its own test because it fails both comparisons. Floats near 1e38 lie about 1e31
    // apart, so the tolerance of about 1e14 matches just the marker; the last test takes larger
    // values and infinity.
    if (std::isnan(c) || std::fabs(c - kMarker) <= 1e-24f * kMarker || c >= kMarker) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_CLASS_MISSING_VALUES, 0);
      DeclareWhereMissing(kSource, m_classes.get(), kMarker);
      return false;
    }
  }
  Held<Matrix> info(GetQrlClassInfo(m_classes.get()));
  if (!info) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  if (info->GetRows() < 2) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_KNN_CLASSES, 1, ERR_PARAM_UNSIGNED, 2UL);
    return false;
  }
  ULONG smallest = 1;
  for (ULONG c = 2; c <= info->GetRows(); ++c)
    if (info->Get(2, c) < info->Get(2, smallest)) smallest = c;
  if (info->Get(2, smallest) < 1.0f) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_KNN_CLASS_SIZE, 2, ERR_PARAM_DOUBLE,
                static_cast<double>(info->Get(1, smallest)), ERR_PARAM_UNSIGNED, 1UL);
    return false;
  }
  return CheckXColumnInvariance(m_scaling, m_x.get());
}

bool KNN::Run() {
  if (!CanRun()) return false;
  Held<Vector> offset(new (std::nothrow) Vector());
  Held<Vector> factor(new (std::nothrow) Vector());
  if (!offset || !factor) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The member takes its own hold beside the local one, so the vector outlives this function.
  m_offset.reset(offset.get());
  m_factor.reset(factor.get());
  // From here on the held X contains scaled values, and the distances below are in scaled units.
  if (!ColScaleData(m_scaling, m_x.get(), m_offset.get(), m_factor.get())) return false;
  m_classInfo.reset(GetQrlClassInfo(m_classes.get()));
  if (!m_classInfo) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // Neighbours reads the class indices and Misses reads the votes, so the order matters; the first
  // failure ends the chain.
  return MakeClassIndices() && Neighbours() && Misses();
}

// Turns class values into rows of the class table: with classes 2, 5 and 9, value 5 becomes 2.
// Exact comparison works because the table comes from the same vector.
bool KNN::MakeClassIndices() {
  Held<Matrix> indices(NewMatrix(1, m_n));
  if (!indices) return false;
  const ULONG classes = m_classInfo->GetRows();
  for (ULONG s = 1; s <= m_n; ++s) {
    const float value = m_classes->Get(s);
    for (ULONG k = 1; k <= classes; ++k)
      if (m_classInfo->Get(1, k) == value) {
        indices->Set(1, s, static_cast<float>(k));
        break;
      }
  }
  m_classIndices.reset(indices.get());
  return true;
}

bool KNN::Neighbours() {
  const ULONG n = m_n, K = static_cast<ULONG>(m_maxK), Q = m_classInfo->GetRows();
  ULONG smallest = n;
  for (ULONG c = 1; c <= Q; ++c) smallest = std::min(smallest, static_cast<ULONG>(m_classInfo->Get(2, c)));
  // One class below 4 samples switches the statistics off for the whole run; their arrays then
  // stay empty and must not be touched.
  const bool statistics = smallest >= 4;
  std::vector<ULONG> cls(n);
  for (ULONG s = 0; s < n; ++s) cls[s] = static_cast<ULONG>(m_classIndices->Get(1, s + 1));

  Held<Matrix> votes(NewMatrix(K, n));
  Held<Matrix> neighbours(votes ? NewMatrix(K, n) : nullptr);
  if (!neighbours) return false;
  try {
    std::vector<knn::Neighbour> lists(static_cast<std::size_t>(n) * K);
    std::vector<ULONG> counts(n, 0);
    // Per sample and class: the distance to the nearest member (the sample
    // itself left out); per sample: its two nearest fellow members at a
    // distance above 0 (the nearer one's sample number with it). All of
    // them, and the neighbour lists, hold squared distances until the pass
    // is over.
    std::vector<float> nearest(statistics ? static_cast<std::size_t>(n) * Q : 0, kMarker);
    std::vector<float> fellow1(statistics ? n : 0, kMarker), fellow2(statistics ? n : 0, kMarker);
    std::vector<ULONG> fellow1Of(statistics ? n : 0, 0);
    // The last (largest) squared distance of each full list: a candidate
    // beyond it changes nothing.
    std::vector<float> worst(n, std::numeric_limits<float>::infinity());
    // `worst` stays infinite until the list is full. With K = 3 two offers leave it so; the third
    // sets it to the last entry's square, which later offers can lower.
    auto offer = [&](ULONG to, ULONG from, float sq) {
      knn::Neighbour* list = &lists[static_cast<std::size_t>(to) * K];
      knn::Offer(list, counts[to], K, {sq, from + 1});
      if (counts[to] == K) worst[to] = list[K - 1].distance;
    };
    // Keeps the two smallest squares. Offered 9, 4, 6 in turn, fellow1 goes 9, 4, 4 and fellow2
    // goes from the marker to 9, then 6.
    auto fellow = [&](ULONG a, ULONG b, float sq) {
      if (sq < fellow1[a]) {
        fellow2[a] = fellow1[a];
        fellow1[a] = sq;
        fellow1Of[a] = b;
      } else if (sq < fellow2[a]) {
        fellow2[a] = sq;
      }
    };
    // One distance serves both samples. A square equal to the worst still goes to Offer, which
    // settles ties by sample number.
    auto pair = [&](ULONG i, ULONG j, float sq) {
      if (sq <= worst[i]) offer(i, j, sq);
      if (sq <= worst[j]) offer(j, i, sq);
      if (!statistics) return;
      const ULONG ci = cls[i] - 1, cj = cls[j] - 1;
      float& toJ = nearest[static_cast<std::size_t>(i) * Q + cj];
      float& toI = nearest[static_cast<std::size_t>(j) * Q + ci];
      if (sq < toJ) toJ = sq;
      if (sq < toI) toI = sq;
      // Duplicates at distance 0 count for `nearest` but not as fellows, so copies do not pull the
      // spread towards 0.
      if (ci == cj && sq > 0.0f) {
        fellow(i, j, sq);
        fellow(j, i, sq);
      }
    };
    // Every pair once, a tile of kBlock samples by up to kTile later samples
    // at a time.
    std::vector<const float*> columns(m_m);
    for (ULONG v = 0; v < m_m; ++v) columns[v] = m_x->ColPtr(v + 1);
    std::vector<float> tile(static_cast<std::size_t>(kBlock) * kTile);
    // With n = 17 the blocks start at 0 and 8; sample 16 needs none, having met all the others as
    // the later partner.
    for (ULONG i0 = 0; i0 + 1 < n; i0 += kBlock) {
      const ULONG rows = std::min<ULONG>(kBlock, n - i0);
      for (ULONG j0 = i0 + 1; j0 < n; j0 += kTile) {
        const ULONG width = std::min<ULONG>(kTile, n - j0);
        SquaredDistances(columns.data(), m_m, i0, rows, j0, width, tile.data());
        for (ULONG b = 0; b < rows; ++b) {
          const float* squares = tile.data() + static_cast<std::size_t>(b) * kTile;
          const ULONG i = i0 + b;
          // Skips the sample itself and earlier ones: for j0 = 1 and i = 3, t starts at 3, which
          // is sample 4. Later tiles start at 0.
          for (ULONG t = i >= j0 ? i - j0 + 1 : 0; t < width; ++t) pair(i, j0 + t, squares[t]);
        }
      }
    }

    // Roots keep the lists in order, so taking them here costs n * K roots instead of one per
    // pair. The ballot sums need true distances.
    for (knn::Neighbour& e : lists) e.distance = std::sqrt(e.distance);
    // Markers are left alone, since their root, 1e19, would pass for a real distance.
    for (std::vector<float>* squares : {&nearest, &fellow1, &fellow2})
      for (float& v : *squares)
        if (v < kMarker) v = std::sqrt(v);
    knn::Ballot ballot(Q);
    for (ULONG s = 0; s < n; ++s) {
      ballot.Clear();
      const knn::Neighbour* list = &lists[static_cast<std::size_t>(s) * K];
      // Adding one neighbour at a time yields the vote for each K in one pass. Classes 1, 2, 2
      // give winners 1, 1, 2: at K = 2 the counts tie and class 1 is no farther away.
      for (ULONG k = 0; k < K; ++k) {
        ballot.Add(cls[list[k].sample - 1], list[k].distance);
        votes->Set(k + 1, s + 1, static_cast<float>(ballot.Winner()));
        neighbours->Set(k + 1, s + 1, static_cast<float>(list[k].sample));
      }
    }
    // Statistics of an earlier run are dropped here, so none survive when this run computes none.
    m_votes.reset(votes.get());
    m_neighbours.reset(neighbours.get());
    m_nearMeans.reset();
    m_nearDevs.reset();
    m_classFit.reset();
    if (!statistics) return true;

    // Near-distance statistics and class fit.
    Held<Vector> means(new (std::nothrow) Vector(Q));
    Held<Vector> devs(new (std::nothrow) Vector(Q));
    Held<Matrix> fit(NewMatrix(Q, n));
    if (!means || !devs || !fit || means->Size() != Q || devs->Size() != Q) {
      algerr::DeclareUnlessPending(kSource, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    std::vector<std::vector<ULONG>> members(Q);
    for (ULONG s = 0; s < n; ++s) members[cls[s] - 1].push_back(s);
    std::vector<float> values;
    for (ULONG c = 0; c < Q; ++c) {
      values.clear();
      for (ULONG j : members[c]) values.push_back(nearest[static_cast<std::size_t>(j) * Q + c]);
      double mean = 0.0, deviation = 0.0;
      MeanAndDeviation(values, &mean, &deviation);
      means->Set(c + 1, static_cast<float>(mean));
      devs->Set(c + 1, static_cast<float>(deviation));
      // The class's spread with no member left out (for the other samples),
      // and with each member left out: a fellow whose nearest was that
      // member takes its second (sums about the class's mean, so that the
      // corrections lose nothing; exact passes when a member has no fellow
      // above distance 0 and its 1e38 would swamp them).
      values.clear();
      // Set when a member has fewer than two fellows above distance 0, so that leaving one out
      // could bring the marker into the sums.
      bool isolated = false;
      for (ULONG j : members[c]) {
        values.push_back(fellow1[j]);
        isolated = isolated || fellow2[j] >= kMarker;
      }
      double allMean = 0.0, allDeviation = 0.0;
      MeanAndDeviation(values, &allMean, &allDeviation);
      const double m = static_cast<double>(members[c].size());
      double sum = 0.0, squares = 0.0;
      // Indexed by the sample left out: the change when members that had it as nearest switch to
      // their second fellow. A member with distances 2 and 5 adds 3 to sumShift.
      std::vector<double> sumShift(n, 0.0), squareShift(n, 0.0);
      for (ULONG j : members[c]) {
        sum += fellow1[j];
        squares += (fellow1[j] - allMean) * (fellow1[j] - allMean);
        const ULONG s = fellow1Of[j];
        sumShift[s] += static_cast<double>(fellow2[j]) - fellow1[j];
        squareShift[s] += (fellow2[j] - allMean) * (fellow2[j] - allMean) - (fellow1[j] - allMean) * (fellow1[j] - allMean);
      }
      for (ULONG s = 0; s < n; ++s) {
        double mu = allMean, sigma = allDeviation;
        if (cls[s] == c + 1 && isolated) {
          values.clear();
          for (ULONG j : members[c])
            if (j != s) values.push_back(fellow1Of[j] == s ? fellow2[j] : fellow1[j]);
          MeanAndDeviation(values, &mu, &sigma);
        } else if (cls[s] == c + 1) {
          // With 4 members, sum 10, own value 1 and shift 3, this gives (10 - 1 + 3) / 3 = 4.
          mu = (sum - fellow1[s] + sumShift[s]) / (m - 1.0);
          // The squares are about the full mean; taking off (m - 1) times the squared move of the
          // mean makes them squares about mu.
          const double q = squares - (fellow1[s] - allMean) * (fellow1[s] - allMean) + squareShift[s] -
                           (m - 1.0) * (mu - allMean) * (mu - allMean);
          // m - 1 values remain, hence the divisor m - 2. Rounding can push q below 0, where the
          // root would be NaN.
          sigma = m > 2.0 && q > 0.0 ? std::sqrt(q / (m - 2.0)) : 0.0;
        }
        const double dmin = nearest[static_cast<std::size_t>(s) * Q + c];
        // With dmin 5, mu 3 and sigma 2 the fit is 1; a zero sigma leaves the cell at its initial
        // 0.
        if (sigma > 0.0) fit->Set(c + 1, s + 1, static_cast<float>((dmin - mu) / sigma));
      }
    }
    m_nearMeans.reset(means.get());
    m_nearDevs.reset(devs.get());
    m_classFit.reset(fit.get());
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  return true;
}

// The strict comparison keeps the lowest K among equals: misses 5, 3, 3 choose K = 2. This
// replaces a K set earlier through SetCurrentK.
bool KNN::Misses() {
  const ULONG K = static_cast<ULONG>(m_maxK);
  Held<Matrix> misses(NewMatrix(1, K));
  if (!misses) return false;
  ULONG best = 1;
  for (ULONG k = 1; k <= K; ++k) {
    ULONG count = 0;
    for (ULONG s = 1; s <= m_n; ++s)
      if (m_votes->Get(k, s) != m_classIndices->Get(1, s)) ++count;
    misses->Set(1, k, static_cast<float>(count));
    if (misses->Get(1, k) < misses->Get(1, best)) best = k;
  }
  m_misses.reset(misses.get());
  m_currentK = best;
  return true;
}

// Takes its shape from the votes, not from X, so restored tables suffice. Votes serve as row
// numbers and must lie within the class table.
Matrix* KNN::GenVotesWithClassValues() const {
  if (!m_votes || !m_classInfo) return nullptr;
  const ULONG K = m_votes->GetCols(), n = m_votes->GetRows();
  Matrix* out = NewMatrix(K, n);
  if (out == nullptr) return nullptr;
  for (ULONG s = 1; s <= n; ++s)
    for (ULONG k = 1; k <= K; ++k) out->Set(k, s, m_classInfo->Get(1, static_cast<ULONG>(m_votes->Get(k, s))));
  return out;
}

Matrix* KNN::GenMisclassifications() const {
  if (!m_votes || !m_classInfo || !m_classIndices) return nullptr;
  const ULONG Q = m_classInfo->GetRows();
  Matrix* out = NewMatrix(Q, Q);
  if (out == nullptr) return nullptr;
  for (ULONG s = 1; s <= m_classIndices->GetRows(); ++s) {
    const float voted = m_votes->Get(m_currentK, s), truth = m_classIndices->Get(1, s);
    // Indices outside the classes are skipped, so the table may sum to less than n. Class 1 voted
    // as class 2 counts at column 2, row 1.
    if (voted >= 1.0f && voted <= static_cast<float>(Q) && truth >= 1.0f && truth <= static_cast<float>(Q)) {
      const ULONG c = static_cast<ULONG>(voted), r = static_cast<ULONG>(truth);
      out->Set(c, r, out->Get(c, r) + 1.0f);
    }
  }
  return out;
}

Matrix* KNN::GenNearDistanceStats() const {
  if (!m_nearMeans || !m_nearDevs) return nullptr;
  const ULONG Q = m_nearMeans->Size();
  Matrix* out = NewMatrix(2, Q);
  if (out == nullptr) return nullptr;
  for (ULONG c = 1; c <= Q; ++c) {
    out->Set(1, c, m_nearMeans->Get(c));
    out->Set(2, c, m_nearDevs->Get(c));
  }
  return out;
}

// Needs the class table but no votes. A class of 10 samples is looked up with 9 degrees of freedom
// under AUTOSCALE, with 10 under a scaling that does not centre.
Vector* KNN::GenClassFitCutoffs(float probability) const {
  if (!m_classInfo) return nullptr;
  const ULONG Q = m_classInfo->GetRows();
  auto* out = new (std::nothrow) Vector(Q);
  if (out == nullptr) return nullptr;
  for (ULONG c = 1; c <= Q; ++c) out->Set(c, knn::ClassFitCutoff(m_classInfo->Get(2, c), m_scaling, probability));
  return out;
}
