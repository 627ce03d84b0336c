// Calibration: the one-response factor regression under PLS and PCR.
//
// A derived class (PLS, PCR) computes, for a scaled X and a scaled y, the
// factor results
//   U   A columns x samples rows    orthonormal scores
//   V   A columns x variables rows  weights (PLS) or loadings (PCR)
//   S   A x A                       factor matrix (bidiagonal or diagonal)
//   UY  1 column x A rows           U'y
// and Calibration turns them into regression vectors, fitted and predicted
// values, the per-factor statistics table, the F-test choice of the number
// of factors, outlier diagnostics with their cut-offs and the per-Y result
// tables of the run and prediction objects.
//
// Shapes are written columns x rows (Matrix(cols, rows)). Every Gen* result
// and GetFactorSelect is a new matrix or vector the caller owns (reference
// count 0: AddRef to keep it, or hand it to whoever releases it), or null
// when it cannot be made; they declare nothing, except through IsYRefOK
// (the tables that need a reference Y). The plain member getters (GetU, ...)
// give the held object without a new reference. k is the best
// number of factors in force (GetBestFactors) unless an argument says
// otherwise. "Unscaled" values are in the units of the data: y times the Y
// scale plus the Y offset, X through ColUnscaleData with the X offset and
// scale.
//
// Matrices and vectors given to setters are held by reference (AddRef, the
// previous one released) unless the setter says it copies.
#pragma once

#include "algorithms/framework/AlgBase.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "platwin/types.h"

class Calibration : public AlgBase {
 public:
  // The algorithm codes of the derived objects.
  static constexpr ULONG kAlgPLS = 1;
  static constexpr ULONG kAlgPCR = 2;

  Calibration();
  ~Calibration() override;
  Calibration(const Calibration&) = delete;
  Calibration& operator=(const Calibration&) = delete;

  // Slot 0: the factor extraction of the derived class; fills U, V, S, UY,
  // the eigenvalues, the statistics table (ComputeStatistics) and the best
  // number of factors.
  virtual bool Run() = 0;
  // Slot 1: the per-factor selection table (cached; a new copy each call).
  // Columns, e being the columns of the eigenvalue table (3):
  //   1..e     eigenvalue table
  //   e+1..e+3 statistics columns 1..3 (validation ones when validated)
  //   e+4      combined criterion: RangeScale(roughness) + RangeScale(error)
  //   validated only: e+5..e+7 statistics columns 4..6, e+8 = 0
  //   last     norm of the regression vector with a factors
  // With fewer than 2 factors the criterion stays 0 and the norm column is
  // left out.
  virtual Matrix* GetFactorSelect();

  // ---- Set-up ----
  void SetCalibrationOptions(SCALING scaling, LONG factors, ULONG validationMethod, ULONG leaveOut, float totalSS,
                             float probability, float yOffset, float yScale);
  void SetPredictionOptions(SCALING scaling, LONG factors, float yOffset, float yScale, LONG predictionCount);
  // Calibration X (scaled); also sets the sample and variable counts.
  void SetX(Matrix* X);
  // Stores a copy of the scaled y (one column).
  bool SetY(Matrix* y);
  // Stores a copy of the (scaled) target X and holds its X offset and scale.
  bool SetTarget(Matrix* X, Vector* xOffset, Vector* xScale);
  // The same holding X itself instead of a copy, for a caller whose X
  // nobody changes afterwards (the prediction only reads its target).
  void ShareTarget(Matrix* X, Vector* xOffset, Vector* xScale);
  void SetXScaling(Vector* xOffset, Vector* xScale);
  void SetU(Matrix* U);
  void SetV(Matrix* V);
  void SetS(Matrix* S);
  void SetUY(Matrix* UY);
  void SetEigenvalues(Matrix* eig);
  void SetStatistics(Matrix* table);
  // The three validated tables (A columns x samples rows each); any may be
  // null.
  void SetValidatedResults(Matrix* predictedY, Matrix* residualSS, Matrix* distances);
  void SetCalibrationScores(Matrix* scores);
  void SetSEC(Vector* sec);
  // The X residual sum of squares per factor (1 column x A rows), as a
  // prediction restores it from its model.
  void SetResidualSS(Matrix* rss);
  // Stores a copy; null clears the reference.
  bool SetReferenceY(Vector* ref);
  void SetPredictionProbability(float p) { m_fPredProbability = p; }
  // Scores of any X by projection on V (true) or from the AlgBase slots.
  void SetProjectedScoresFlag(bool on) { m_bProjectedScores = on; }
  void SetAlgorithmCode(ULONG code) { m_ulAlgCode = code; }
  void SetBestFactors(ULONG k) { m_ulBestI = k; }
  // mode 0: loadings := V, projected scores := target X V;
  // mode 1: loadings := V, scores := U S. False when a product fails.
  bool SetAlgBaseSlots(int mode);
  // UY := U'y.
  bool ComputeUY();

  // ---- Statistics and the choice of factors ----
  // The per-factor statistics table from the fitted y: 3 columns (SEC,
  // PRESS, r) without validation, 6 with (calibration values in 4..6,
  // columns 1..3 zero until ComputeValidationStatistics). Also sets the SEC
  // vector (calibration SEC per factor).
  bool ComputeStatistics();
  // Columns 1..3 from the validated predicted Y (in data units) against
  // yRef (data units; null: the unscaled y of this object).
  bool ComputeValidationStatistics(Vector* yRef = nullptr);
  // Best factors := the F-test choice on the validation PRESS (column 2).
  ULONG ChooseFactorsByFTest();
  // The F-test rule: k* = first minimum of press; the smallest a <= k* with
  // press(a) / press(k*) < F. Empty or null press: 1; no a qualifies (only
  // when press(k*) is 0): k*.
  static ULONG FTestChoice(Vector* press, float F);
  // The same with F = FTabl(df, df, 0.75), df = min(samples, variables) -
  // CompsReduce(scaling, samples, variables), 1 when that is not positive.
  static ULONG FTestChoice(Vector* press, ULONG samples, ULONG variables, SCALING scaling);
  // Whether a reference Y is held and matches the target rows; declare:
  // 20050 / 20062 on failure.
  bool IsYRefOK(bool declare);

  // ---- Calibration results ----
  // b_k = V_k S_k^-1 UY_k (1 x variables, scaled units); k 0: best factors.
  Matrix* GenRegressionVector(ULONG k = 0);
  Matrix* GenFittedY();          // A x samples, scaled
  Matrix* GenUnscaledY();        // 1 x samples
  Matrix* GenYFitTable();        // 3 or 5 x samples
  Matrix* GenEigenvalueTable();  // 3 x A
  Matrix* GenXResidualSS();      // 1 x A (cached)
  Matrix* GenLeverage();         // A x samples
  // A x samples; K the maximum factor count whose column is zeroed.
  Matrix* GenStudentizedResiduals(ULONG K);
  // The K of the outlier diagnostics: min(variables, samples - leave-out
  // (validated only)) - CompsReduce(scaling, samples, variables).
  ULONG GetStudentizedLimit() const;
  Matrix* GenCalibrationDistances();    // 1 x samples
  Matrix* GenOutlierDiagnostics();      // 5 x samples
  Matrix* GenOutlierCutoffs();          // 1 x 5
  Matrix* GenCorrelationSpectrum();     // 1 x variables
  Matrix* GenUnscaledXReconstructed();  // variables x samples
  Matrix* GenUnscaledXResiduals();      // variables x samples
  Matrix* GenTargetXReconstructed();    // variables x target rows
  Matrix* GenTargetXResiduals();        // variables x target rows
  Matrix* GenProjectedScores();         // A x target rows
  // A copy of the (scaled) target X; null unless the prediction count is
  // positive.
  Matrix* GenTargetXTable();
  // Calibration X (target false) or target X with column j times V(f, j).
  Matrix* GenScoresContribution(ULONG factor, bool target);
  Matrix* GenScoresTable();     // A x samples: U S
  Matrix* GenScoresNipals();    // A x samples: column a of U times S(a, a)
  Matrix* GenLoadingsNipals();  // A x variables: (diag(S)^-1 U'X)'

  // ---- Prediction results (target X) ----
  Matrix* GenPredictedY();               // 1 x target rows, data units
  Matrix* GenPredictionTable();          // 5 (with reference) or 3 x target rows
  Matrix* GenPredictionResidualTable();  // 3 x target rows; needs a reference
  Matrix* GenPredictionErrorAnalysis();  // 1 x 8; needs a reference
  Matrix* GenPredictionDiagnostics();    // 4 x target rows
  Matrix* GenPredictionCutoffs();        // 1 x 4
  // 2 x k: means and standard deviations of the calibration scores (U S
  // when none are held).
  Matrix* GenScoreStatistics();
  // Leverage h of every target row: row sums of squares of T_k S_k^-1.
  Vector* GenPredictionLeverage();
  // Uncertainty of every target prediction (0 without calibration scores).
  Vector* GenPredictionUncertainty();

  // ---- Members ----
  bool GetProjectedScoresFlag() const { return m_bProjectedScores; }
  Matrix* GetX() const { return m_pX; }
  Matrix* GetTargetX() const { return m_pTargetX; }
  ULONG GetNumVariables() const { return m_ulVariables; }
  ULONG GetNumSamples() const { return m_ulSamples; }
  SCALING GetScaling() const { return m_eScaling; }
  LONG GetNumFactors() const { return m_lFactors; }
  ULONG GetValidationMethod() const { return m_ulValidation; }
  ULONG GetLeaveOut() const { return m_ulLeaveOut; }
  float GetProbability() const { return m_fProbability; }
  float GetPredictionProbability() const { return m_fPredProbability; }
  float GetTotalSS() const { return m_fTotalSS; }
  ULONG GetBestFactors() const { return m_ulBestI; }
  float GetYOffset() const { return m_fYOffset; }
  float GetYScale() const { return m_fYScale; }
  LONG GetPredictionCount() const { return m_lPredCount; }
  ULONG GetAlgorithmCode() const { return m_ulAlgCode; }
  Matrix* GetU() const { return m_pU; }
  Matrix* GetV() const { return m_pV; }
  Matrix* GetS() const { return m_pS; }
  Matrix* GetUY() const { return m_pUY; }
  Matrix* GetY() const { return m_pY; }
  Matrix* GetEigenvalues() const { return m_pEigenvalues; }
  Matrix* GetStatistics() const { return m_pStatistics; }
  Matrix* GetValidatedPredictedY() const { return m_pValPredY; }
  Matrix* GetValidatedResidualSS() const { return m_pValResidualSS; }
  Matrix* GetValidatedDistances() const { return m_pValDistances; }
  Vector* GetXScale() const { return m_pXScale; }
  Vector* GetXOffset() const { return m_pXOffset; }
  Matrix* GetCalibrationScores() const { return m_pCalScores; }
  Vector* GetSEC() const { return m_pSEC; }
  Vector* GetReferenceY() const { return m_pRefY; }
  // Factors held: V's columns (U's without V), 0 without either.
  ULONG GetFactorsHeld() const;

 protected:
  // k limited to 1..factors held; 0 means the best factors.
  ULONG EffectiveK(ULONG k) const;
  // Variables of the model: X's columns, else V's rows.
  ULONG ModelVariables() const;
  // Whether validated predictions are held for a validated run.
  bool HasValidation() const;
  // Scores of the target X: projection on V (flag set, or no projected
  // scores held), else the AlgBase projected scores; all factors.
  Matrix* GenTargetScores();
  // New scaled reconstruction (or residuals) of the target X with k
  // factors.
  Matrix* GenTargetPart(ULONG k, bool residuals);
  // F ratio and probability of every row given its residual SS e, the
  // total E and the calibration sample count m.
  void FRatios(Vector* e, double E, ULONG m, ULONG k, Matrix* out, ULONG colF, ULONG colP) const;
  // Degrees of freedom m - CompsReduce - k, 1 when that is not positive.
  unsigned ResidualDF(ULONG m, ULONG k) const;

  bool m_bProjectedScores = false;
  Matrix* m_pX = nullptr;
  Matrix* m_pTargetX = nullptr;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  SCALING m_eScaling = NOSCALE;
  LONG m_lFactors = 0;
  ULONG m_ulValidation = 0;
  ULONG m_ulLeaveOut = 0;
  float m_fProbability = 0.0f;
  float m_fPredProbability = 0.0f;
  float m_fTotalSS = 0.0f;
  ULONG m_ulBestI = 0;
  float m_fYOffset = 0.0f;
  float m_fYScale = 1.0f;
  LONG m_lPredCount = 0;
  ULONG m_ulAlgCode = 0;
  Matrix* m_pU = nullptr;
  Matrix* m_pV = nullptr;
  Matrix* m_pS = nullptr;
  Matrix* m_pUY = nullptr;
  Matrix* m_pY = nullptr;
  Matrix* m_pEigenvalues = nullptr;
  Matrix* m_pStatistics = nullptr;
  Matrix* m_pFactorSelect = nullptr;
  Matrix* m_pValPredY = nullptr;
  Matrix* m_pValResidualSS = nullptr;
  Matrix* m_pValDistances = nullptr;
  Vector* m_pXScale = nullptr;
  Vector* m_pXOffset = nullptr;
  Matrix* m_pCalScores = nullptr;
  Vector* m_pSEC = nullptr;
  Vector* m_pRefY = nullptr;
  Matrix* m_pResidualSS = nullptr;
};
