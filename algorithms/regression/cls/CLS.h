// CLS: the classical least squares calibration. Every calibration sample
// (a row of X, n x p) is modelled as the sum of the pure-component profiles
// K-hat (m x p) weighted by its known amounts (a row of Y, n x m), plus one
// of five baselines (CLSBaseline.h). The run estimates K-hat = pinv(Y) X,
// fits every baseline (on the calibration, or on validation segments),
// keeps the baseline statistics (5 x (m + 1): the X residual sum of
// squares and one standard error per component) and chooses the simplest
// baseline whose residuals are not significantly larger than the best ones
// (an F test at the modelling probability). The result tables are computed
// on request from K-hat, the statistics, the validated matrices and the
// best baseline in force, which a caller may change.
//
// Shapes are written rows x columns; Matrix* results are new (reference
// count 0) unless said otherwise; null means failure (a reason on the
// error stack, or a numerical failure left to the caller to report).
// Components j are 1-based and checked by the caller.
#pragma once

#include "algorithms/framework/AlgBase.h"
#include "algorithms/regression/cls/CLSBaseline.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "platwin/types.h"

class Matrix;
class StateAuthority;
class Vector;

class CLS : public AlgBase {
 public:
  // The engine authority of the run (owned; may be null).
  explicit CLS(StateAuthority* authority);
  ~CLS() override;

  // X (n x p) and Y (n x m); both take a reference (null clears).
  void SetX(Matrix* X);
  void SetY(Matrix* Y);
  // The class vector of a CLASSVAR validation.
  void SetClassVector(Vector* classes);
  void SetOptions(ULONG validation, LONG leaveOut, float probability);

  // The whole calibration: checks, K-hat, the baseline statistics (validated
  // when a validation is chosen), the best baseline, state 4.
  bool Run();
  // The checks of a run (source "CLS").
  bool CanRun();
  // The checks of the validation options (source "CLS::IsValidationOK").
  bool IsValidationOK();

  // Replaces the best baseline (0..4); above 4 error 20024 and nothing
  // stored.
  bool SetBestBaseline0offset(ULONG baseline);
  ULONG GetBestBaseline0offset() const { return m_ulBestBaseline; }

  // A restored state: K-hat (m x p), the statistics (5 x (m + 1)), the
  // validated tables of baseline b (a baseline outside 0..4 stores nothing).
  void SetKhat(Matrix* K);
  void SetModelResiduals(Matrix* statistics);
  void SetValidatedXResiduals(ULONG baseline, Matrix* M);
  void SetValidatedPredictedY(ULONG baseline, Matrix* M);

  // ---- Results ----
  // As stored (no new reference).
  Matrix* GetKhat() const { return m_pKhat; }
  Matrix* GetModelResiduals() const { return m_pStatistics; }
  // The validated tables of the best baseline as stored (null when not
  // validated).
  Matrix* GetValidatedXResiduals() const;
  Matrix* GetValidatedPredictedY() const;
  // New: K-hat transposed (p x m), and a copy of K-hat (m x p).
  Matrix* GetPures() const;
  Matrix* GenKhatCopy() const;
  // n x (m + b*) amounts of the calibration samples; with `cut` n x m.
  Matrix* PredictAmounts(bool cut);
  Matrix* GetXResiduals();
  Matrix* GetErrors();
  Matrix* GetYFit(ULONG j);
  Matrix* GetBoundedPures(ULONG j);
  Matrix* GetOutlierDiagnostics(ULONG j);
  Matrix* GetOutlierDiagnosticCutoffs();
  Matrix* GetRegressionVector(ULONG j);

  ULONG GetNumSamples() const { return m_ulSamples; }
  ULONG GetNumVariables() const { return m_ulVariables; }
  ULONG GetNumComponents() const { return m_ulComponents; }
  ULONG GetValidationMethod() const { return m_ulValidation; }
  LONG GetLeaveOut() const { return m_lLeaveOut; }
  float GetProbability() const { return m_fProbability; }
  Matrix* GetX() const { return m_pX; }
  Matrix* GetY() const { return m_pY; }
  bool IsValidated() const { return m_ulValidation != NOVAL; }

 private:
  // K = pinv(Y) X (m x p).
  static Matrix* EstimateKhat(Matrix* X, Matrix* Y);
  bool ComputeBaselineStatistics();
  // The training X and Y and the test X of a validation segment.
  struct SegmentRows {
    numerics::Held<Matrix> train, trainY, test;
  };
  bool Validate();
  bool ValidateSegment(const class ValMap& map, ULONG segment, SegmentRows& rows);
  bool ComputeValidatedBaselineStatistics();
  // The amounts (n x (m + b*)) and residuals (n x p) of the calibration
  // with the best baseline.
  bool FitBest(Matrix** amounts, Matrix** residuals);
  // The degrees of freedom of the diagnostics: n - m without validation, n
  // with; 0 and below count as 1.
  unsigned DiagnosticFreedom() const;

  Matrix* m_pX = nullptr;
  Matrix* m_pY = nullptr;
  Vector* m_pClasses = nullptr;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  ULONG m_ulComponents = 0;
  ULONG m_ulValidation = NOVAL;
  LONG m_lLeaveOut = 0;
  float m_fProbability = 0.95f;
  ULONG m_ulBestBaseline = 0;
  Matrix* m_pKhat = nullptr;
  Matrix* m_pStatistics = nullptr;
  Matrix* m_pValXRes[clsbase::kBaselines] = {};
  Matrix* m_pValPredY[clsbase::kBaselines] = {};
};
