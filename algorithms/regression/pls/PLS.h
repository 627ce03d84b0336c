// PLS: partial least squares regression of one scaled response on a scaled
// X, by the bidiagonalisation of X against y.
//
// For a = 1..A the weight w_a is X'r normalised (r the response deflated by
// the earlier scores), the score X w_a is orthogonalised against the earlier
// scores and normalised. In Calibration terms:
//   U   A columns x samples rows    orthonormal scores t_a
//   V   A columns x variables rows  unit weights w_a
//   S   A x A upper bidiagonal      S(a, a) the norm of X w_a after the
//                                   orthogonalisation, S(a-1, a) (row a-1,
//                                   column a) its projection on t_(a-1)
//   UY  U'y
// so that X W = U S. The regression directions r_a with X r_a = t_a solve
// R S = W: r_1 = w_1 / S(1,1), r_a = (w_a - S(a-1,a) r_(a-1)) / S(a,a).
#pragma once

#include <vector>

#include "algorithms/regression/factor/Calibration.h"

class PLS : public Calibration {
 public:
  PLS();
  ~PLS() override;

  // Extraction, AlgBase slots (loadings W, scores U S), eigenvalues of the
  // scores, UY, the condition test (20030, "PLS :: Run"), the statistics
  // table and the best number of factors (MalTest, or A when the
  // projected-scores flag is set).
  bool Run() override;
  // Fills U, V and S from X, y and the number of factors; false when they
  // are missing or do not match, or on allocation failure.
  bool ExtractFactors();

  // The regression directions r_1..r_A of the factors held (m x A, column
  // a at a * m), in double. A division is skipped when S(a,a) lies within
  // +-1e-24; false (no result) when it lies within the division tolerance
  // otherwise, or nothing is held.
  bool GenRegressionDirections(std::vector<double>& R) const;

 protected:
  // Frees the work of ExtractFactors (a calibration that extracts once).
  void ReleaseExtractionWork();

 private:
  // The work of ExtractFactors, kept between its calls (the passes of a
  // validation extract again and again on tables of one size): normalised
  // scores (n x A), deflated response and score (n), weight (m),
  // projections (A).
  std::vector<double> m_workScores, m_workResponse, m_workScore, m_workWeight, m_workProjections;
};
