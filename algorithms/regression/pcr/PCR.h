// PCR: principal component regression of one scaled response: the factors
// are the leading singular triplets of the scaled X and y is regressed on
// the orthonormal left singular vectors.
//
// In Calibration terms U holds the left singular vectors (A columns x
// samples rows), V the right singular vectors (A columns x variables rows),
// S the singular values (A x A, diagonal) and UY = U'y. The coefficient of
// factor j on the scores X V is UY(j) / S(j,j), or UY(j) itself when S(j,j)
// lies within +-1e-24.
#pragma once

#include <vector>

#include "algorithms/regression/factor/Calibration.h"

class SVD;

class PCR : public Calibration {
 public:
  PCR();
  ~PCR() override;

  // With the projected-scores flag set (local models) X is decomposed here
  // and the best number of factors becomes A; otherwise U, V and S must have
  // been set by the owner of the decomposition. Then the AlgBase slots
  // (loadings V, scores U S), the eigenvalues (squared singular values), UY
  // and the statistics table.
  bool Run() override;
  // The Calibration table with one column inserted after its third: the
  // correlation of every score column of U S with y. Cached as long as the
  // Calibration table it widens stays; a new copy each call.
  Matrix* GetFactorSelect() override;

  // U, V and S of a finished decomposition (each a new reference).
  bool TakeDecomposition(const SVD& svd);
  // The coefficient of every factor held on the scores X V, in double.
  bool GenCoefficients(std::vector<double>& coef) const;

 private:
  Matrix* m_pPCRFactorSelect = nullptr;
  // The Calibration table the cached one widens (held): new statistics
  // replace that table, and the widened one is then made again.
  Matrix* m_pPCRSelectBase = nullptr;
};
