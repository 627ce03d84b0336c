// PCA: the computational class of principal component analysis, free of COM
// and of the warehouse.
//
// It takes one X (samples rows by variables columns), scales its columns
// (ScalingChoice), extracts K factors with NIPALS (progress and
// cancellation through the run's StateAuthority), optionally rotates the
// leading ones by varimax, tabulates the residual sum of squares per factor
// count, optionally cross-validates (CROSS or STEP segments of the leave-out
// number), chooses the current factor count k (OptFact on the PRESS values
// with validation, MalTest on the eigenvalues without) and optionally
// prepares the Q-limit thetas. Every result is then computed on request for
// the current k; SetBestI changes k.
//
// Shapes are columns by rows: scores K by n, loadings K by m, the
// eigenvalue table 3 by K (eigenvalue, percent, cumulative percent), the
// residual table 1 by K (2 by K validated: column 1 PRESS, column 2 the
// calibration residual), the Q-threshold table K by 3 (theta1..3 of each
// factor count).
//
// CanRun refuses (error source "PCA", severity 2): a bad X (CheckXData); a
// scaling or rotation choice outside its list (20032 "Scaling Method",
// "Rotation Method"); a validation other than NOVAL, CROSS or STEP (20032
// "Validation Method": a class validation needs a class vector that PCA
// never has); K outside 1..min(n - L, m) - r (20013 with K; L the leave-out
// number of a validation, r the centring's component); a rotated factor
// count outside 2..K (20220); a leave-out number outside 1..min(n / 2, 255)
// (20014); a constant column under a dividing scaling (10176).
#pragma once

#include "algorithms/framework/AlgBase.h"
#include "platwin/types.h"

class Matrix;
class StateAuthority;
class Vector;

class PCA : public AlgBase {
 public:
  // Takes ownership of the run's engine authority (may be null).
  explicit PCA(StateAuthority* authority = nullptr);
  ~PCA() override;

  // Holds X; m and n become its column and row counts (0 for null).
  void SetXData(Matrix* X);
  // K, scaling, modelling probability, Q-threshold flag, validation,
  // leave-out number, rotation kind, rotated factor count.
  void SetOptions(LONG factors, SCALING scaling, float probability, bool qThresholds, LONG validation,
                  LONG leaveOut, LONG rotation, LONG rotated);
  // The current factor count when 1 <= k <= K; false (nothing changed)
  // otherwise.
  bool SetBestI(LONG k);

  bool CanRun();
  // CanRun, preprocessing, factors, rotation, residual table, validation,
  // the choice of k, Q thresholds; the engine authority moves the run from
  // 3 to 4 at the end. False on any failure (a cancellation declares
  // nothing).
  bool Run();
  // Step 2 of Run alone: the preprocessed X and new centre and scale
  // vectors from X (a restore redoes it).
  bool Preprocess();

  // ---- Restore setters (each held; the previous one released) ----
  void SetLoadingsTable(Matrix* loadings);  // also the AlgBase loadings
  void SetScoresTable(Matrix* scores);      // also the AlgBase scores
  void SetEigenvalueTable(Matrix* eigenvalues);
  void SetResidualTable(Matrix* residuals);
  void SetCentre(Vector* centre);
  void SetScale(Vector* scale);
  void SetQThresholds(Matrix* thresholds);

  // ---- Settings and counts ----
  ULONG GetBestI() const { return m_ulCurrent; }
  LONG GetNumFactors() const { return m_lFactors; }
  ULONG GetNumVariables() const { return m_ulVariables; }
  ULONG GetNumSamples() const { return m_ulSamples; }
  SCALING GetScaling() const { return m_eScaling; }
  LONG GetValidation() const { return m_lValidation; }
  float GetProbability() const { return m_fProbability; }

  // ---- Held results (no new reference; null when absent) ----
  Matrix* GetEigenvalueTable() const { return m_pEigenvalues; }
  Matrix* GetResidualTable() const { return m_pResiduals; }
  Matrix* GetScoresTable() const { return m_pScoresK; }
  Matrix* GetLoadingsTable() const { return m_pLoadingsK; }
  Matrix* GetRotatedEigenvalues() const { return m_pRotEigenvalues; }
  Matrix* GetRotatedScores() const { return m_pRotScores; }
  Matrix* GetRotatedLoadings() const { return m_pRotLoadings; }
  Matrix* GetQThresholds() const { return m_pQThresholds; }
  Matrix* GetPreprocessedX() const { return m_pPreprocessed; }
  Vector* GetCentre() const { return m_pCentre; }
  Vector* GetScale() const { return m_pScale; }

  // ---- Computed results for the current k (new matrices, count 0; null
  // on failure) ----
  Matrix* GenMahalanobisDistance();     // 1 by n
  Matrix* GenQ();                       // 1 by n
  Matrix* GenOutlierDiagnostics();      // 5 by n
  Matrix* GenOutlierCutoffs();          // 1 by 5
  Matrix* GenScoreLimits();             // K by 2: minimum, maximum
  Matrix* GenErrorContribution();       // m by n
  Matrix* GenXResidualsScaled();        // m by n, times the scale vector
  Matrix* GenXReconstructedUnscaled();  // m by n
  Matrix* GenModelingPower();           // 1 by m
  // Factor f (0: the current count); f above K is error 20024.
  Matrix* GenScoresContribution(LONG f);
  Matrix* GenCumulativeScoreContribution();
  // The sum of squares of the preprocessed X (1e38 when it overflows).
  float GetTotalVariance();

  // The residual of the preprocessed X after `k` factors (new).
  Matrix* GenResiduals(ULONG k);

 private:
  bool Extract();
  bool Rotate();
  bool BuildResidualTable();
  bool CrossValidate();
  bool ChooseFactors();
  // The Q-threshold table (built only when absent); false when any thetas
  // are missing.
  bool BuildQThresholds();
  // The mean residual per sample of k factors: residual table (1, k) / n.
  float MeanResidual(ULONG k) const;
  ULONG ProgressStep() const;

  Matrix* m_pX = nullptr;
  Matrix* m_pPreprocessed = nullptr;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  LONG m_lFactors = 0;
  SCALING m_eScaling = NOSCALE;
  LONG m_lRotation = 0;
  LONG m_lRotated = 0;
  LONG m_lValidation = 0;
  LONG m_lLeaveOut = 0;
  float m_fTotalVariance = 0.0f;
  ULONG m_ulCurrent = 0;
  float m_fProbability = 0.95f;
  bool m_bQThresholds = false;
  Matrix* m_pScoresK = nullptr;
  Matrix* m_pLoadingsK = nullptr;
  Matrix* m_pEigenvalues = nullptr;
  Matrix* m_pRotScores = nullptr;
  Matrix* m_pRotLoadings = nullptr;
  Matrix* m_pRotEigenvalues = nullptr;
  Matrix* m_pResiduals = nullptr;
  Matrix* m_pQThresholds = nullptr;
  Vector* m_pCentre = nullptr;
  Vector* m_pScale = nullptr;
};
