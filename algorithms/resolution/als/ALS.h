// ALS: multivariate curve resolution by alternating least squares. A data
// matrix X (samples by variables) is resolved into k sources, amounts C
// (samples by k) and profiles S (variables by k) with X ~ C S'. The starting
// profiles come from pure samples or pure variables found in the factor
// space of X; each iteration solves for C from S' and for S' from C through
// pseudo-inverses and imposes the chosen constraints (non-negativity and
// unimodality of amounts and of profiles, closure).
//
// Shapes (mathematical, rows by columns; a Matrix is built (cols, rows)):
//   X, Xs      n by m        C          n by k
//   S'         k by m        (one row per source)
//   scores     n by K        loadings   m by K      eigenvalues K by 3
//   lack of fit K by 1       pure indices: K floats, 1-based
// Every Get*/Gen* returning a Matrix* hands out a new object (reference
// count 0) or null; the setters take a reference and release the former
// object.
#pragma once

#include "algorithms/framework/AlgBase.h"
#include "core/Held.h"
#include "interfaces/AlgOptionRecords.h"
#include "platwin/types.h"

class Matrix;
class Vector;

// Relative tolerance of every pseudo-inverse of the resolution.
inline constexpr float kALSPInvTolerance = 1.0f / 1e12f;

// B := D pinv(A) (pinv by an SVD of A keeping min(rows, columns) factors).
// False when the pseudo-inverse or the product cannot be formed.
bool SolveByPInv(Matrix* A, Matrix* B, Matrix* D);
// Every element below 0 becomes 0.
void ClipNegatives(Matrix* M);
// Each column divided by the sum of the absolute values of its elements
// (summed in single precision; a sum within 1e-24 of 0 counts as 1e-24). A
// matrix of exactly one row is left as it is.
void NormalizeColumnSums(Matrix* M);
// The same over the rows (the columns of M'): each row divided by its sum of
// absolute values; a matrix of exactly one column is left as it is.
void NormalizeRowSums(Matrix* M);
// Each column made unimodal about its first maximum: walking away from the
// peak, a value rising more than 0.01 % over the running reference is
// flattened to its neighbour nearer the peak.
void ImposeUnimodality(Matrix* M);
// ImposeUnimodality over each row of M (each source's profile in S').
void ImposeRowUnimodality(Matrix* M);

class ALS : public AlgBase {
 public:
  ALS();
  ~ALS() override;

  // ---- Inputs ----------------------------------------------------------
  void SetX(Matrix* X);
  void SetOptions(ScalingChoice scaling, LONG maxSources, bool nonNegAmounts, bool nonNegProfiles,
                  bool unimodalAmounts, bool unimodalProfiles, LONG closure, LONG initialEstimates);
  void SetConvergence(LONG maxIterations, float tolerance);
  void SetInitialNumSources(LONG sources) { m_lInitialSources = sources; }
  // The number of sources of the current solution; a later Solve works for
  // it.
  void SetNumSources(LONG k) { m_lSources = k; }
  void SetXOffset(Vector* v);
  void SetXFactor(Vector* v);
  void SetPureIndices(Vector* v);
  void SetLackOfFit(Matrix* L);

  // ---- Operations ------------------------------------------------------
  // Option checks (source "ALS::CanRun"): the X checks of AlgBase; 20650
  // for K < 2; 20651 (min(m, n)) for K above it; 20032 for a closure choice
  // outside 0..2 ("Closure Choice"), an initial-estimates source outside
  // 0..1 ("Initial Estimates") and a negative iteration limit ("Maximum
  // Iterations").
  bool CanRun();
  // Xs := X scaled; with useStored the stored offset and factor vectors are
  // applied (they must hold one entry per variable), otherwise new ones are
  // computed. On failure Xs is dropped.
  bool ScaleX(bool useStored);
  // The whole resolution: checks, scaling, factors, pure indices, the best
  // number of sources, the lack-of-fit pass over 1..K and the solution for
  // the best number.
  bool Run();
  // Alternating least squares for the current k, from the initial profiles;
  // nothing is recomputed when a solution for k is there. On failure k
  // returns to the column count of the amounts held before.
  bool Solve();
  // A restored solution (profiles m by some columns, amounts n by some
  // columns; either may be null), then Xs from the stored vectors. The
  // options pass the run's checks first: a later solve relies on them (a
  // negative iteration limit would leave it without a limit).
  bool Restore(Matrix* profiles, Matrix* amounts);
  void SetSolution(Matrix* profiles, Matrix* amounts);

  // ---- Results ---------------------------------------------------------
  void GetConvergence(LONG* iterations, float* value) const;
  LONG GetNumSources() const { return m_lSources; }
  LONG GetMaxSources() const { return m_lMaxSources; }
  LONG GetInitialEstimatesSource() const { return m_eInitialEstimates; }
  ULONG GetNumVariables() const { return m_ulVariables; }
  ULONG GetNumSamples() const { return m_ulSamples; }
  Matrix* GetSourceAmounts() const;      // n by K (columns beyond k zero)
  Matrix* GetSourceProfiles() const;     // m by K
  Matrix* GetInitialProfiles();          // m by K, for the current k
  Matrix* GetInitialAmounts();           // n by K
  Matrix* GetXReconstructed() const;     // n by m, unscaled
  Matrix* GetXResiduals() const;         // n by m
  // The stored objects (no new reference; may be null).
  Vector* GetXOffset() const { return m_pOffset; }
  Vector* GetXFactor() const { return m_pFactor; }
  Vector* GetPureIndices() const { return m_pPureIndices; }
  Matrix* GetEigenvalues() const { return m_pEigenvalues; }
  Matrix* GetLackOfFit() const { return m_pLackOfFit; }
  Matrix* GetAmountsRef() const { return m_pC; }
  Matrix* GetProfilesTRef() const { return m_pST; }
  Matrix* GetScaledX() const { return m_pXs; }
  float GetTotalSumOfSquares() const { return m_fTotalSS; }

  // ---- Steps (public for the tests) --------------------------------------
  // New vector of K 1-based indices of the purest items (rows of the
  // loadings, p rows by K columns) in the space of the factors; null when a
  // sum or a division fails.
  static Vector* FindPureIndices(Matrix* eigenvalues, Matrix* loadings);
  // New k by m initial profiles from the first k pure indices; null (20050
  // "Pure indices" when there are fewer than k of them, 20024 for an index
  // outside the samples or variables) when they cannot be formed.
  Matrix* GenInitialProfiles(LONG k);
  // sqrt(sum of squares of (Xs - C S') / (n m)); 1e38 on failure.
  float Fit(Matrix* C, Matrix* ST) const;

 private:
  bool ComputeFactors();
  bool FindPureSamples();
  Matrix* ComputeLackOfFit();
  bool Iterate(numerics::Held<Matrix>& ST, numerics::Held<Matrix>& C, ULONG& iterations, float& change);
  Matrix* Widen(Matrix* M, bool transpose) const;

  Matrix* m_pX = nullptr;
  Matrix* m_pXs = nullptr;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  ScalingChoice m_eScaling = NOSCALE;
  LONG m_lMaxSources = 0;
  LONG m_lSources = 0;
  bool m_bUnimodalAmounts = false;
  bool m_bUnimodalProfiles = false;
  bool m_bNonNegAmounts = false;
  bool m_bNonNegProfiles = false;
  LONG m_eClosure = ccNONE;
  LONG m_eInitialEstimates = iesROWS;
  LONG m_lMaxIterations = 0;
  LONG m_lIterations = 0;
  float m_fTolerance = 0.0f;
  float m_fValueAtConvergence = 0.0f;
  LONG m_lInitialSources = 0;
  Matrix* m_pEigenvalues = nullptr;
  float m_fTotalSS = 0.0f;
  Vector* m_pOffset = nullptr;
  Vector* m_pFactor = nullptr;
  Vector* m_pPureIndices = nullptr;
  Matrix* m_pC = nullptr;
  Matrix* m_pST = nullptr;
  Matrix* m_pLackOfFit = nullptr;
};
