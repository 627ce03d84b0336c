// SIMPdt, SIMPdtSet: the prediction core of SIMCA models. A SIMPdt is one
// class model rebuilt from a saved model (a SIMCA class model: scaling
// vectors, U, S, V, size, factor count, total variance) with what a
// prediction of new samples leaves behind (their scores and residuals on
// the class); the SIMPdtSet holds one per class and classifies new X: a
// distance, a probability and a cut-off test against every class, and the
// classes each sample fits, nearest first.
#pragma once

#include <memory>
#include <vector>

#include "algorithms/classification/simca/SIMCA.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"

class SIMPdt {
 public:
  SIMPdt() = default;
  SIMPdt(const SIMPdt&) = delete;
  SIMPdt& operator=(const SIMPdt&) = delete;

  // The class model (settings, vectors and decomposition as saved).
  SIMCA& Model() { return m_model; }
  const SIMCA& Model() const { return m_model; }

  // Predicts the samples of X (not changed): their scores, residuals,
  // distances (augmented by the score-range term when `augment`) and
  // probabilities, and the class's cut-off at `probability`. False when
  // the scaling or the projection fails.
  bool Predict(Matrix* X, float probability, bool augment);

  const std::vector<double>& Distances() const { return m_distances; }
  const std::vector<double>& Probabilities() const { return m_probabilities; }
  float GetCutoff() const { return m_cutoff; }
  float GetModelResidual() const { return m_s0; }

  // ---- per-class tables (new matrices) ----
  Matrix* GenScores() const;
  Matrix* GenScoreCutoffs() const;
  Matrix* GenXResiduals() const;
  Matrix* GenXReconstructed() const;
  Matrix* GenModelScoreStats() const;

 private:
  // The training scores U S at k factors (k by n_c).
  Matrix* GenTrainingScores() const;

  SIMCA m_model;
  numerics::Held<Matrix> m_scores;
  numerics::Held<Matrix> m_residuals;
  std::vector<double> m_distances;
  std::vector<double> m_probabilities;
  float m_s0 = 0.0f;
  float m_cutoff = 0.0f;
};

class SIMPdtSet {
 public:
  SIMPdtSet(float probability, SCALING scaling, ULONG classes);
  SIMPdtSet(const SIMPdtSet&) = delete;
  SIMPdtSet& operator=(const SIMPdtSet&) = delete;

  ULONG GetNumClasses() const { return static_cast<ULONG>(m_classes.size()); }
  SIMPdt* GetClass(ULONG index) const;  // 1-based; null outside 1..Q
  SCALING GetScaling() const { return m_scaling; }
  float GetProbability() const { return m_probability; }
  void SetProbability(float p) { m_probability = p; }
  bool GetAugment() const { return m_augment; }
  void SetAugment(bool augment) { m_augment = augment; }

  // Classifies the samples of X (kept as the set's new X). False when a
  // class's prediction or a table fails.
  bool Predict(Matrix* X);
  bool HasPrediction() const { return static_cast<bool>(m_indices); }

  Matrix* GetNewX() const { return m_newX.get(); }
  // The class table (column 1 the class values, column 2 the sizes).
  Matrix* GetClassInfo() const { return m_classInfo.get(); }
  Matrix* GetPredictedValues() const { return m_values.get(); }
  Matrix* GetPredictedIndices() const { return m_indices.get(); }
  Matrix* GetDistances() const { return m_distances.get(); }
  Matrix* GetCutoffs() const { return m_cutoffs.get(); }
  Matrix* GetProbabilities() const { return m_probabilities.get(); }

  // The (Q + 1) by (Q + 1) table of the last prediction against the known
  // classes (one per new sample; 1e38 leaves a sample out).
  Matrix* GenMisclassifications(Vector* known) const;
  // The last new X on a global PCA given by its vectors and loadings.
  Matrix* GenGPCAScores(Vector* offset, Vector* factor, Matrix* loadings) const;

  // Builds the class table from the class models' values and sizes.
  bool MakeClassInfo();

 private:
  float m_probability;
  SCALING m_scaling;
  bool m_augment = false;
  std::vector<std::unique_ptr<SIMPdt>> m_classes;
  numerics::Held<Matrix> m_classInfo;
  numerics::Held<Matrix> m_newX;
  numerics::Held<Matrix> m_cutoffs;
  numerics::Held<Matrix> m_distances;
  numerics::Held<Matrix> m_probabilities;
  numerics::Held<Matrix> m_values;
  numerics::Held<Matrix> m_indices;
};
