// NeighbourVote: what the KNN run (KNN) and the KNN prediction (KNNPdt)
// share: the ordered list of a sample's nearest neighbours, the vote of the
// first K of them, and the class-fit cut-off of a class.
//
// Neighbours are ordered by distance; among equal distances the lower
// sample number comes first. The vote goes to the class with the most
// neighbours among the first K; among classes with as many, to the one
// whose neighbours lie at the strictly smallest summed distance; among
// equal sums too, to the lowest class index.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/Scaling.h"
#include "core/Statistics.h"
#include "platwin/types.h"

namespace knn {

struct Neighbour {
  float distance;
  ULONG sample;  // 1-based
};

inline bool Before(const Neighbour& a, const Neighbour& b) {
  return a.distance < b.distance || (a.distance == b.distance && a.sample < b.sample);
}

// Offers a candidate to the sorted list `list` of `count` entries that keeps
// at most `k` of them: it is inserted in order when it comes before the
// last entry or the list is not full.
inline void Offer(Neighbour* list, ULONG& count, ULONG k, Neighbour candidate) {
  if (count == k) {
    if (k == 0 || !Before(candidate, list[k - 1])) return;
    --count;
  }
  ULONG at = count;
  while (at > 0 && Before(candidate, list[at - 1])) {
    list[at] = list[at - 1];
    --at;
  }
  list[at] = candidate;
  ++count;
}

// The running vote over a sample's neighbours, nearest first.
class Ballot {
 public:
  explicit Ballot(ULONG classes) : m_counts(classes + 1, 0), m_sums(classes + 1, 0.0f) {}
  void Clear() {
    std::fill(m_counts.begin(), m_counts.end(), 0UL);
    std::fill(m_sums.begin(), m_sums.end(), 0.0f);
    m_most = 0;
  }
  // One more neighbour, of class index `c` (1-based) at `distance`; an
  // index outside the classes counts for none.
  void Add(ULONG c, float distance) {
    if (c < 1 || c >= m_counts.size()) return;
    m_sums[c] += distance;
    if (++m_counts[c] > m_most) m_most = m_counts[c];
  }
  // The class index voted for by the neighbours added so far (0 before any).
  ULONG Winner() const {
    ULONG winner = 0;
    float best = 1e38f;
    for (std::size_t c = 1; c < m_counts.size(); ++c)
      if (m_counts[c] == m_most && m_most > 0 && m_sums[c] < best) {
        best = m_sums[c];
        winner = static_cast<ULONG>(c);
      }
    return winner;
  }

 private:
  std::vector<ULONG> m_counts;
  // Running sums in 4-byte floats, as the distances: sums that are equal
  // there tie, and the tie goes to the lower class.
  std::vector<float> m_sums;
  ULONG m_most = 0;
};

// The class-fit cut-off of a class of `size` samples: the two-sided t value
// at `probability` of its degrees of freedom, the size less 1 under a
// centring scaling (AUTOSCALE, MCENTER, PARETO).
inline float ClassFitCutoff(float size, SCALING scaling, float probability) {
  const unsigned less = IsCentringScaling(scaling) ? 1u : 0u;
  const float whole = std::trunc(size);
  const unsigned df = whole >= static_cast<float>(less) && whole < 4e9f ? static_cast<unsigned>(whole) - less : 0u;
  return Ttabl(df, probability);
}

}  // namespace knn
