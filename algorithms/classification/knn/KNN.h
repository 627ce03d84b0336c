// KNN: the computational class of the k-nearest-neighbour classifier, free
// of COM and of the warehouse.
//
// It takes a training X (samples rows by variables columns) and a class
// value per sample, scales X in place (ScalingChoice), finds each sample's
// nearest other samples by Euclidean distance, and lets the first K of them
// vote (NeighbourVote.h) for every K from 1 to the maximum K. The misses of
// each K (training samples voted into another class than their own) choose
// the current K: the fewest misses, the lowest K among equal counts.
//
// When every class has at least 4 samples it also keeps, per class, the
// mean and standard deviation (divisor n - 1) of its members' distances to
// their nearest fellow member (the near-distance statistics), and the class
// fit: for sample s and class c, (dmin - mu) / sigma, dmin the distance from
// s to the nearest member of c other than s, mu and sigma the mean and
// deviation over the members of c other than s of their distance to the
// nearest fellow (s left out) at a distance above 0; 0 when sigma is 0.
//
// The distances are taken once per pair, in float, in tiles held in vector
// registers; only the first max K neighbours of a sample are kept, and per
// member the two nearest fellows above distance 0, so no square distance
// matrix is ever built. A sample is never its own neighbour (a duplicate
// at distance 0 is).
//
// Shapes are columns by rows (n samples, m variables, Q classes, K the
// maximum K): votes K by n (class indices), misses 1 by K, class indices 1
// by n, class info 2 by Q (class value ascending, size), class fit Q by n,
// neighbours K by n (1-based sample numbers, nearest first).
#pragma once

#include "algorithms/framework/AlgBase.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "platwin/types.h"

class KNN : public AlgBase {
 public:
  KNN() = default;
  ~KNN() override = default;

  // Holds X; n and m become its row and column counts.
  void SetX(Matrix* X);
  void SetOptions(LONG maxK, SCALING scaling);
  void SetClassVector(Vector* classes);

  // The checks of a run (source "KNN", severity 2), in order: X
  // (CheckXData); 1 <= max K <= n - 1 (20321 with max K); a class vector
  // (20016) of n values; no missing class value (20015); at least 2 classes
  // (20322 with 2); every class at least 1 sample (20323); no constant
  // column under a dividing scaling (10176).
  bool CanRun();
  // CanRun, the scaling, the class table and indices, the neighbours and
  // votes (with the class statistics when every class has 4 samples), the
  // misses and the current K. False with the reason declared.
  bool Run();

  // ---- results (held by the object; null before they exist) ----
  Matrix* GetX() const { return m_x.get(); }
  Matrix* GetVotes() const { return m_votes.get(); }
  Matrix* GetMisses() const { return m_misses.get(); }
  Matrix* GetClassIndices() const { return m_classIndices.get(); }
  Matrix* GetClassInfo() const { return m_classInfo.get(); }
  Vector* GetOffset() const { return m_offset.get(); }
  Vector* GetFactor() const { return m_factor.get(); }
  Vector* GetNearMeans() const { return m_nearMeans.get(); }
  Vector* GetNearDeviations() const { return m_nearDevs.get(); }
  Matrix* GetClassFit() const { return m_classFit.get(); }
  Matrix* GetNeighbours() const { return m_neighbours.get(); }
  Vector* GetClassVector() const { return m_classes.get(); }

  ULONG GetNumSamples() const { return m_n; }
  ULONG GetNumVariables() const { return m_m; }
  ULONG GetNumClasses() const { return m_classInfo ? m_classInfo->GetRows() : 0; }
  LONG GetMaxK() const { return m_maxK; }
  SCALING GetScaling() const { return m_scaling; }
  ULONG GetCurrentK() const { return m_currentK; }
  // The current K when 1 <= k <= max K; false (nothing changed) otherwise.
  bool SetCurrentK(LONG k);

  // New matrices (count 0), null when the tables they read are missing:
  // the votes as class values; the confusion table at the current K (Q by
  // Q, columns the voted class, rows the true class); the near-distance
  // statistics (2 by Q: means, deviations); the class-fit cut-offs (Q: the
  // two-sided t value of each class's degrees of freedom, its size less 1
  // under a centring scaling).
  Matrix* GenVotesWithClassValues() const;
  Matrix* GenMisclassifications() const;
  Matrix* GenNearDistanceStats() const;
  Vector* GenClassFitCutoffs(float probability) const;

  // Restoring setters: stored as given.
  void SetClassIndices(Matrix* m) { m_classIndices.reset(m); }
  void SetClassInfo(Matrix* m) { m_classInfo.reset(m); }
  void SetVotes(Matrix* m) { m_votes.reset(m); }
  void SetOffset(Vector* v) { m_offset.reset(v); }
  void SetFactor(Vector* v) { m_factor.reset(v); }

 private:
  bool MakeClassIndices();
  // The neighbours, votes and, when every class has 4 samples, the class
  // statistics.
  bool Neighbours();
  bool Misses();

  ULONG m_currentK = 0;
  LONG m_maxK = 0;
  SCALING m_scaling = NOSCALE;
  ULONG m_n = 0;
  ULONG m_m = 0;
  numerics::Held<Matrix> m_x;
  numerics::Held<Matrix> m_votes;
  numerics::Held<Matrix> m_misses;
  numerics::Held<Vector> m_classes;
  numerics::Held<Matrix> m_classIndices;
  numerics::Held<Matrix> m_classInfo;
  numerics::Held<Vector> m_offset;
  numerics::Held<Vector> m_factor;
  numerics::Held<Vector> m_nearMeans;
  numerics::Held<Vector> m_nearDevs;
  numerics::Held<Matrix> m_classFit;
  numerics::Held<Matrix> m_neighbours;
};
