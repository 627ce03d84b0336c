// CRes: self-modelling curve resolution of a two-source mixture. The rows
// of X (samples by variables) are scaled to unit sums of absolute values;
// in the plane of the first two factors of that normalised X each source
// lies between an inner bound (the most extreme sample) and an outer bound
// (set by the ratios of the normalised loadings). Twenty-one evenly spaced
// solutions lie between them; for the selected one CRes gives profiles,
// amounts and residuals, and for each source its pair of extreme profiles
// and amounts. CRESPdt applies a saved model to new samples.
//
// Shapes (rows by columns; a Matrix is built (cols, rows)):
//   X n by m; scores, normalised scores T n by 2; loadings, normalised
//   loadings L m by 2; eigenvalues 2 by 3; bounds B 4 by 2 (rows: outer
//   bound of source 1, inner bound of source 1, inner bound of source 2,
//   outer bound of source 2; columns t1, t2).
// Get*/Gen* returning a Matrix* hand out a new object (reference count 0)
// or null; the setters take a reference and release the former object.
#pragma once

#include "algorithms/framework/AlgBase.h"
#include "core/Matrix.h"
#include "core/RefClass.h"
#include "core/Vector.h"
#include "platwin/types.h"

// The solutions between the inner (1) and the outer (21) bounds.
inline constexpr LONG kCResSolutions = 21;

// A new copy of X with each row divided by the sum of the absolute values
// of its elements (a sum within 1e-24 of 0 counts as 1e-24); null on
// failure.
Matrix* NormalizeRows(Matrix* X);
// The points of solution v of both sources: x[0], y[0] source 1, x[1], y[1]
// source 2, a fraction (v - 1) / 20 of the way from the inner to the outer
// bound.
void GetSolutionPoints(Matrix* B, float x[2], float y[2], LONG solution);
// A new n by 2 matrix of the amounts of both sources: each sample's row sum
// of X split by the ratio of its distances (in T) to the two points.
Matrix* AmountsFromScores(Matrix* T, const float x[2], const float y[2], Matrix* X);

class CRes : public AlgBase {
 public:
  CRes() = default;
  ~CRes() override;

  void SetX(Matrix* X);
  // The scaling is always NOSCALE, whatever is passed.
  void SetOptions(LONG scaling, LONG sources);
  // Checks, factors of X and of the row-normalised X, the bounds; the
  // selected solution becomes 1. Source "CRES": the X checks, 20625 when the
  // assumed number of sources is not 2, 20000 naming the cause when the
  // bounds cannot be formed (the extreme samples share their first
  // normalised score, or an outer bound lies at infinity).
  bool Run();

  void SetSolution(LONG solution) { m_lSolution = solution; }
  LONG GetSolution() const { return m_lSolution; }
  ULONG GetNumVariables() const { return m_ulVariables; }
  ULONG GetNumSamples() const { return m_ulSamples; }

  // The stored objects (no new reference; may be null).
  Matrix* GetEigenvalues() const { return m_pEigenvalues; }
  Matrix* GetScoresTable() const { return m_pScores; }
  Matrix* GetLoadingsTable() const { return m_pLoadings; }
  Matrix* GetScoresNormalized() const { return m_pScoresNorm; }
  Matrix* GetLoadingsNormalized() const { return m_pLoadingsNorm; }
  Matrix* GetScoreBounds() const { return m_pBounds; }
  Vector* GetXOffset() const { return m_pOffset; }
  Vector* GetXFactor() const { return m_pFactor; }

  void SetEigenvalues(Matrix* M) { Replace(m_pEigenvalues, M); }
  void SetScoresTable(Matrix* M) { Replace(m_pScores, M); }
  void SetLoadingsTable(Matrix* M) { Replace(m_pLoadings, M); }
  void SetScoresNormalized(Matrix* M) { Replace(m_pScoresNorm, M); }
  void SetLoadingsNormalized(Matrix* M) { Replace(m_pLoadingsNorm, M); }
  void SetScoreBounds(Matrix* M) { Replace(m_pBounds, M); }
  void SetXOffset(Vector* v) { Replace(m_pOffset, v); }
  void SetXFactor(Vector* v) { Replace(m_pFactor, v); }

  // Results of the selected solution (null when a needed matrix is missing
  // or a product fails).
  Matrix* GetSourceProfiles() const;  // m by 2
  Matrix* GetSourceAmounts() const;   // n by 2
  Matrix* GetXResiduals() const;      // n by m
  // The inner- and outer-bound profiles (m by 2) and amounts (n by 2) of
  // source 1, or of source 2 for any other value.
  Matrix* GetBoundedProfiles(LONG source) const;
  Matrix* GetBoundedAmounts(LONG source) const;

  // The bounds of the normalised scores T (n by 2) and loadings L (m by 2);
  // null with error 20000 naming the cause when they cannot be formed.
  static Matrix* ComputeBounds(Matrix* T, Matrix* L);

 private:
  bool ComputeFactors();
  bool ComputeNormalizedFactors();
  // Profiles L (x, y)' of the points.
  Matrix* ProfilesOf(const float x[2], const float y[2]) const;

  Matrix* m_pX = nullptr;
  Matrix* m_pScores = nullptr;
  Matrix* m_pLoadings = nullptr;
  Matrix* m_pEigenvalues = nullptr;
  Matrix* m_pScoresNorm = nullptr;
  Matrix* m_pLoadingsNorm = nullptr;
  Matrix* m_pBounds = nullptr;
  Vector* m_pOffset = nullptr;
  Vector* m_pFactor = nullptr;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  LONG m_lScaling = 0;
  LONG m_lSources = 0;
  LONG m_lSolution = 1;
};

// The prediction of an SMCR model: normalised scores of new samples on the
// model's normalised loadings and their amounts at the predictor's
// solution.
class CRESPdt {
 public:
  CRESPdt() = default;
  ~CRESPdt();
  CRESPdt(const CRESPdt&) = delete;
  CRESPdt& operator=(const CRESPdt&) = delete;

  void SetModelMatrix(Matrix* bounds) { Replace(m_pBounds, bounds); }
  void SetLoadingsNormalized(Matrix* L) { Replace(m_pLoadingsNorm, L); }
  void SetXOffset(Vector* v) { Replace(m_pOffset, v); }
  void SetXFactor(Vector* v) { Replace(m_pFactor, v); }
  void SetSolution(LONG solution) { m_lSolution = solution; }
  LONG GetSolution() const { return m_lSolution; }
  void SetFactorCount(LONG factors) { m_lFactors = factors; }
  // Stores a copy of X (null clears).
  bool SetX(Matrix* X);
  bool HasX() const { return m_pX != nullptr; }

  // n by 2 normalised scores (projected on the model's two loading columns
  // whatever factor count the model records) and n by 2 amounts.
  Matrix* GetScoresNormalized() const;
  Matrix* GetSourceAmounts() const;

 private:
  Matrix* m_pX = nullptr;
  Vector* m_pOffset = nullptr;
  Vector* m_pFactor = nullptr;
  Matrix* m_pBounds = nullptr;
  Matrix* m_pLoadingsNorm = nullptr;
  ULONG m_ulSamples = 0;
  ULONG m_ulVariables = 0;
  LONG m_lSolution = 1;
  LONG m_lFactors = 0;
};
