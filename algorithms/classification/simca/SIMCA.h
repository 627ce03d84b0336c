// SIMCA: classification by one principal component model per class.
//
// SIMCASET is the computation of a SIMCA run: it checks X, the class
// vector and the options, builds a global PCA of all samples (3 NIPALS
// factors, the GPCA of the score plots), splits X by class and builds one
// SIMCA class model per class (its scaled data, SVD, total variance and best
// factor count). Every result table is computed on request from the class
// models: class distances and cut-offs, class lists, misclassifications,
// interclass residuals and distances, discriminating and total modelling
// power, GPCA scores and score ellipses, and the per-class tables. Nothing
// else is cached, so a changed factor count (SetClassBestI) shows in every
// later table.
//
// Residuals of a matrix M against class c: M scaled with the class's offset
// and divisor vectors, projected on its first k_c loadings, and M - T V'.
// Matrices are the core's (columns = variables or factors, rows = samples);
// tables returned are new (reference count 0) unless said otherwise.
#pragma once

#include <memory>
#include <vector>

#include "algorithms/framework/AlgBase.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "interfaces/IDoSIMCA.h"
#include "platwin/types.h"

// The class assignment that training and prediction share: for a Q-column
// by n-row matrix of class distances and the Q cut-offs, a class fits a
// sample when distance - cut-off <= tolerance. A new n-row matrix holding
// in row s the 1-based indices of the classes that fit sample s, nearest
// first (ties: the lower index first), 0 past them; as many columns as the
// most fitting classes of a sample, at least 1. Null when a matrix cannot
// be made.
Matrix* GenFittingClassIndices(Matrix* distances, Vector* cutoffs, float tolerance);
// The class values of such an index matrix (0 stays 0), from a class table
// (column 1 the class values).
Matrix* GenClassValuesOfIndices(Matrix* indices, Matrix* classInfo);
// The 1-based index of `value` in column 1 of the class table (within
// 1e-24; the last such row), 0 when it holds none.
ULONG ClassIndexOf(Matrix* classInfo, float value);
// A new (Q + 1)-column by `rows`-row table of counts: for each sample s
// with a true class row trueRows[s] (1-based; 0 leaves the sample out), the
// column of its nearest fitting class (column 1 of `indices`), Q + 1 when
// it fits none.
Matrix* GenMisclassificationTable(Matrix* indices, const std::vector<ULONG>& trueRows, ULONG Q, ULONG rows);

// One class model.
class SIMCA {
 public:
  struct Settings {
    float probability = 0.0f;
    SCALING scaling = NOSCALE;
    ULONG maxFactors = 0;
    ScopeChoice scope = LOCAL;
    ULONG numVariables = 0;
    ULONG classNumber = 0;  // 1-based position in the class table
    float classValue = 0.0f;
    ULONG classSize = 0;
  };

  SIMCA() = default;
  SIMCA(const SIMCA&) = delete;
  SIMCA& operator=(const SIMCA&) = delete;

  void SetSettings(const Settings& s) { m_settings = s; }
  const Settings& GetSettings() const { return m_settings; }
  void SetClassX(Matrix* X) { m_classX.reset(X); }
  Matrix* GetClassX() const { return m_classX.get(); }
  // The class's scaling vectors (the global ones with GLOBAL scope).
  void SetScaling(Vector* offset, Vector* factor);
  Vector* GetOffset() const { return m_offset.get(); }
  Vector* GetFactor() const { return m_factor.get(); }

  // Scales the class X (LOCAL: with new vectors of its own data, which the
  // class keeps; GLOBAL: with the vectors set), decomposes it with the
  // maximum factor count and takes the total variance and the best factor
  // count. False when a step fails (a total variance of 1e38 declares
  // nothing).
  bool Build();
  // A restored decomposition (U: f by n_c, S: f by f, V: f by p).
  void SetDecomposition(Matrix* U, Matrix* S, Matrix* V) {
    m_U.reset(U);
    m_S.reset(S);
    m_V.reset(V);
  }
  // The scaled class X of a restore: the class X scaled with the vectors
  // set. False when that fails.
  bool ScaleClassXWithVectors();
  void SetScaledX(Matrix* X) { m_scaledX.reset(X); }

  Matrix* GetU() const { return m_U.get(); }
  Matrix* GetS() const { return m_S.get(); }
  Matrix* GetV() const { return m_V.get(); }
  Matrix* GetScaledX() const { return m_scaledX.get(); }
  float GetTotalVar() const { return m_totalVar; }
  void SetTotalVar(float t) { m_totalVar = t; }
  ULONG GetBestI() const { return m_bestI; }
  void SetBestI(ULONG k) { m_bestI = k; }
  // The number of loadings held (the maximum factors of a run).
  ULONG GetFactorCount() const { return m_V ? m_V->GetCols() : 0; }

  // r_c: 1 when the scaling centres the data and n_c <= p.
  ULONG CompsReduction() const;
  // n_c - k_c - r_c, 1 when that is 0 (the residual degrees of freedom).
  ULONG ResidualDoF() const;
  // p - k_c, 1 when that is 0.
  ULONG VariableDoF() const;

  // New residuals of M (a copy scaled with the class's vectors) after k_c
  // factors; null when the scaling or the projection fails.
  Matrix* GenResidualsOf(Matrix* M) const;
  // New residuals of the scaled class X after k_c factors.
  Matrix* GenOwnResiduals() const;
  // s0: the model residual of the class; 0 when k_c >= p.
  float ModelResidual() const;
  // s0 sqrt(FTabl(1, ResidualDoF, probability)).
  float DistanceCutoff() const;

  // ---- per-class tables ----
  Matrix* GenScores() const;  // U S (all factors held)
  Matrix* GenEigenvalues() const;
  Matrix* GenXResiduals() const;
  Matrix* GenXReconstructed() const;
  Matrix* GenModelingPower() const;
  Matrix* GenOutlierDiagnostics() const;
  Matrix* GenOutlierCutoffs() const;
  // The scaled class X (held by the class).
  Matrix* GetPreprocessedX() const { return m_scaledX.get(); }

 private:
  Settings m_settings;
  float m_totalVar = 0.0f;
  ULONG m_bestI = 0;
  numerics::Held<Vector> m_offset;
  numerics::Held<Vector> m_factor;
  numerics::Held<Matrix> m_U;
  numerics::Held<Matrix> m_V;
  numerics::Held<Matrix> m_S;
  numerics::Held<Matrix> m_classX;
  numerics::Held<Matrix> m_scaledX;
};

class SIMCASET : public AlgBase {
 public:
  // The factors of the global PCA, and the points of each class's score
  // ellipse.
  static constexpr ULONG kGPCAFactors = 3;
  static constexpr ULONG kEllipsePoints = 400;

  SIMCASET() = default;
  ~SIMCASET() override = default;

  void SetX(Matrix* X);
  void SetOptions(SCALING scaling, ScopeChoice scope, LONG maxFactors, float probability);
  void SetClassVector(Vector* classes) { m_classes.reset(classes); }

  // The checks of a run, in order; false with the first failure declared
  // (every invariant variable and class pair of a LOCAL run is declared).
  bool CanRun();
  // CanRun, the global PCA, the class split and the class models.
  bool Run();

  // The class split of a restore: class table, class models with their
  // settings and class X (no decomposition). False when it fails.
  bool SplitClasses();
  // The global PCA of a restore.
  void SetGPCA(Vector* offset, Vector* factor, Matrix* loadings);

  // ---- counts and members ----
  ULONG GetNumSamples() const { return m_ulSamples; }
  ULONG GetNumVariables() const { return m_ulVariables; }
  ULONG GetNumClasses() const { return static_cast<ULONG>(m_models.size()); }
  LONG GetMaxFactors() const { return m_lMaxFactors; }
  SCALING GetScaling() const { return m_scaling; }
  ScopeChoice GetScope() const { return m_scope; }
  float GetProbability() const { return m_fProbability; }
  Matrix* GetX() const { return m_X.get(); }
  Vector* GetClassVector() const { return m_classes.get(); }
  Matrix* GetClassInfo() const { return m_classInfo.get(); }
  Vector* GetGlobalOffset() const { return m_globalOffset.get(); }
  Vector* GetGlobalFactor() const { return m_globalFactor.get(); }
  Vector* GetGPCAOffset() const { return m_gpcaOffset.get(); }
  Vector* GetGPCAFactor() const { return m_gpcaFactor.get(); }
  Matrix* GetGPCALoadings() const { return m_gpcaLoadings.get(); }

  // Class model `index` (1-based, clamped: 0 gives class 1, above Q class
  // Q); null without classes.
  SIMCA* GetClass(LONG index) const;
  // Overwrites the best factor count of class `index` (clamped).
  void SetClassBestI(LONG index, ULONG k);

  // ---- whole-set tables ----
  Matrix* GenClassPredicted();
  Matrix* GenGPCAScores();
  Matrix* GenGPCAEllipses();
  Matrix* GenClassDistances();
  Matrix* GenClassDistanceCutoffs();
  Matrix* GenMisclassifications();
  Matrix* GenInterclassResiduals();
  Matrix* GenInterclassDistances();
  // Null (nothing declared) with a single class: there is no other class
  // to discriminate from.
  Matrix* GenDiscriminatingPower();
  Matrix* GenTotalModelingPower();
  // The class's samples on the global PCA: 3 by n_c.
  Matrix* GenClassGPCAScores(LONG index);

  // The ellipse point set of a score matrix T (3 columns, n rows) at
  // probability p: 3 columns by 3 * kEllipsePoints rows; null for fewer
  // than 3 rows, or when a step fails.
  static Matrix* GenEllipse(Matrix* T, float p);

 private:
  bool BuildGPCA();
  bool BuildClassModels();
  // X scaled with the GPCA vectors and projected on its loadings.
  Matrix* ProjectOnGPCA(Matrix* X);

  numerics::Held<Matrix> m_X;
  numerics::Held<Vector> m_classes;
  numerics::Held<Matrix> m_classInfo;
  float m_fProbability = 0.0f;
  ULONG m_ulSamples = 0;
  ULONG m_ulVariables = 0;
  ScopeChoice m_scope = LOCAL;
  LONG m_lMaxFactors = 0;
  SCALING m_scaling = NOSCALE;
  numerics::Held<Vector> m_globalOffset;
  numerics::Held<Vector> m_globalFactor;
  std::vector<std::unique_ptr<SIMCA>> m_models;
  numerics::Held<Matrix> m_gpcaLoadings;
  numerics::Held<Vector> m_gpcaOffset;
  numerics::Held<Vector> m_gpcaFactor;
};
