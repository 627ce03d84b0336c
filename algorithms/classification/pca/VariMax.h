// VariMax: Kaiser's varimax rotation of the leading PCA loadings by pairwise
// plane rotations, with the scores and eigenvalues of the rotated factors.
//
// The PCA run makes one per rotated run: it sets the preprocessed X (n
// samples by p variables), the eigenvalue table (3 columns by K rows) and
// the loadings (K columns by p rows), gives the options and calls Run. The
// leading q loadings are rotated, sweep after sweep over all pairs, until a
// sweep gains less than 0.01 of simplicity or eight sweeps were made; the
// last sweep survives only when it is the first. Columns q + 1 .. K keep the
// unrotated loadings and eigenvalues.
//
// Kinds (RotationChoice): RAW rotates the loadings as they are; NORMAL_ROT
// rotates them with every variable row scaled to unit length (Kaiser
// normalisation) and scales back after each sweep; WEIGHTED_ROT weights
// column j by sqrt(eigenvalue j) before a sweep and normalises the columns
// to unit length after it; WEIGHTED_NORMAL does both.
//
// Degenerate cases stay finite: a pair whose criterion has no direction
// (both terms 0) is left unrotated, and a variable whose loadings are all 0
// is neither divided nor rescaled.
#pragma once

#include <vector>

#include "platwin/types.h"

class Matrix;

class VariMax {
 public:
  VariMax();
  ~VariMax();
  VariMax(const VariMax&) = delete;
  VariMax& operator=(const VariMax&) = delete;

  // Rotation kind (RotationChoice 1..4), rotated factor count q, variable
  // count p and factor count K.
  void SetOptions(int kind, ULONG rotated, ULONG variables, ULONG factors);
  // The inputs (each held; the object keeps its own reference).
  void SetX(Matrix* X);
  void SetEigenvalues(Matrix* eigenvalues);
  void SetLoadings(Matrix* loadings);

  // True when the rotated scores, loadings and eigenvalue table (column 1)
  // are ready. False for inconsistent inputs, a failed product or column
  // normalisation, or a simplicity that overflows (error 10178, source
  // "VariMax::Simplicity").
  bool Run();

  // The results (no new reference; null before a successful Run).
  Matrix* GetRotatedScores() const { return m_pScores; }
  Matrix* GetRotatedLoadings() const { return m_pW; }
  Matrix* GetRotatedEigenvalues() const { return m_pRotEig; }
  // Simplicity after sweep c (entry 1 is 0; entries 2..9 the sweeps made).
  double GetSimplicity(ULONG c) const { return c >= 1 && c <= m_history.size() ? m_history[c - 1] : 0.0; }
  // Sweeps made in the last Run.
  ULONG GetSweeps() const { return m_ulSweeps; }

  // The rotation of one pair of columns x, y of length p: the cosine and
  // sine of the angle that maximises the pair's varimax criterion (1 and 0
  // when the criterion has no direction).
  static void PairAngle(const float* x, const float* y, ULONG p, double& cosT, double& sinT);

 private:
  bool Simplicity(ULONG c);
  void PreWeight();
  bool PostWeight();
  void Sweep();
  bool Finish();
  bool Normalises() const;
  bool Weights() const;

  Matrix* m_pX = nullptr;
  ULONG m_ulVariables = 0;
  ULONG m_ulFactors = 0;
  int m_iKind = 0;
  ULONG m_ulRotated = 0;
  Matrix* m_pEigenvalues = nullptr;
  Matrix* m_pLoadings = nullptr;
  Matrix* m_pScores = nullptr;
  Matrix* m_pW = nullptr;
  Matrix* m_pRotEig = nullptr;
  std::vector<double> m_rowNorms;
  std::vector<double> m_history;
  ULONG m_ulSweeps = 0;
};
