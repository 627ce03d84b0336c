// PCAPdt: the prediction of new samples with a PCA model, free of COM.
//
// The samples (prediction X: included, transformed columns, unscaled) are
// scaled with the model's centre and scale vectors, projected onto its
// loadings (the AlgBase projected scores), reconstructed with the current
// k factors and compared with the model: residuals, Q, Mahalanobis
// distance against the model scores, the sample residual and its F ratio
// against the model's residual deviation, with their limits. Shapes are
// columns by rows.
#pragma once

#include "algorithms/framework/AlgBase.h"
#include <vector>

#include "platwin/types.h"

class DataBitmap;
class Matrix;
class Vector;

class PCAPdt : public AlgBase {
 public:
  PCAPdt() = default;
  ~PCAPdt() override;

  // Holds X and drops the preprocessed X.
  void SetXData(Matrix* X);
  // m, n, K, scaling and the current count k (1 .. K; 0 counts as 1); the residual
  // deviations s_j = sqrt((n - j - r) / n) d_j from the model's d_j.
  void SetModelInfo(ULONG variables, ULONG samples, ULONG factors, SCALING scaling, ULONG k);
  // The current count: min(K, k) (0 keeps it).
  void SetFactors(ULONG k);
  ULONG GetFactors() const { return m_ulCurrent; }
  ULONG GetNumFactors() const { return m_ulFactors; }
  // The preprocessed X from X with the model's vectors; true when it
  // exists.
  bool Prepare();
  // Prepare, then the model loadings become the AlgBase loadings and the
  // preprocessed X times them the projected scores.
  bool Project();

  // ---- The model's parts (each held) ----
  void SetCentre(Vector* v);
  void SetScale(Vector* v);
  void SetModelScores(Matrix* T);
  void SetModelLoadings(Matrix* P);
  void SetEigenvalues(Matrix* eig);
  void SetModelDeviations(Vector* d);
  void SetQThresholds(Matrix* thetas);
  void SetProbability(float p) { m_fProbability = p; }
  float GetProbability() const { return m_fProbability; }
  void SetAugment(bool augment) { m_bAugment = augment; }
  bool GetAugment() const { return m_bAugment; }
  Matrix* GetModelLoadings() const { return m_pLoadings; }
  Vector* GetCentre() const { return m_pCentre; }
  Vector* GetScale() const { return m_pScale; }

  // ---- Results (new matrices, count 0; null on failure) ----
  Matrix* GenScores();
  Matrix* GenOutlierDiagnostics();
  Matrix* GenXResiduals();
  Matrix* GenXReconstructed();
  Matrix* GenOutlierCutoffs();
  Matrix* GenScoreLimits();
  // Factor f (0: the current count); outside 1..K error 20024.
  Matrix* GenScoresContribution(LONG f);
  Matrix* GenModelScores();
  Matrix* GenModelScoreStats();
  Matrix* GenQ();
  Matrix* GenMahalanobisDistance();
  Matrix* GenErrorContribution();
  Matrix* GenCumulativeScoreContribution();
  // More than 500 variables: error 10152 (source
  // "PCAPdt::Gen_LoadingsCovariance").
  Matrix* GenLoadingsCovariance();
  Matrix* GenScalingMatrix();
  Matrix* GenFullWidthX(DataBitmap* columns);
  Matrix* GenFullWidthTrainingSet(DataBitmap* columns);
  Matrix* GenPreprocessedX();

  // The residual of the preprocessed X after k factors (new).
  Matrix* GenResiduals();
  // The sample residual of each prediction sample (with the score-range
  // term when the augment flag is set).
  bool SampleResiduals(std::vector<double>& sr);
  // s_k: the residual deviation of the current count (0 when none).
  float ResidualDeviation() const;

 private:
  Matrix* m_pX = nullptr;
  Matrix* m_pPreprocessed = nullptr;
  Vector* m_pCentre = nullptr;
  Vector* m_pScale = nullptr;
  Matrix* m_pModelScores = nullptr;
  Matrix* m_pLoadings = nullptr;
  Matrix* m_pEigenvalues = nullptr;
  Vector* m_pModelDeviations = nullptr;
  Matrix* m_pQThresholds = nullptr;
  float m_fProbability = 0.95f;
  bool m_bAugment = false;
  std::vector<double> m_deviations;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  ULONG m_ulFactors = 0;
  ULONG m_ulReduce = 0;
  SCALING m_eScaling = NOSCALE;
  ULONG m_ulCurrent = 0;
};
