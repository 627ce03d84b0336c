// LWRPdt: locally weighted regression prediction. Every sample to predict
// gets its own calibration: the N calibration samples nearest to it
// (Euclidean distance in the unscaled X), scaled with the model's scaling,
// a local PLS or PCR model of F factors, and the sample predicted with it.
//
// The distance matrix (calibration rows by prediction columns, as
// Matrix::Distance computes it) is computed once per prediction; the N
// nearest rows of each column, in ascending order with equal distances in
// the order Vector::SortPlusIdx gives them, are the neighbours (a partial
// selection, not a sort of the whole column). N must lie in 1..calibration
// samples: SetModelOptions accepts any N, CheckNeighbours (called by
// PredictLocal, and by the predictor when it binds a model) refuses the
// others with error 20000 naming N and the count.
//
// A local model keeps min(F, factors extracted) factors; its X residual SS
// and SEC (statistics column 1) are read at that count.
//
// Results (shapes columns x rows, n prediction samples, p variables), all
// held by the object until the next prediction (getters give no new
// reference; null before a successful prediction):
//   predicted Y          1 x n
//   X residuals          p x n       X reconstructed   p x n
//   outlier diagnostics  4 x n       outlier cutoffs   4 x n (each row the
//                                    4 prediction cutoffs of its model)
//   prediction table     5 x n with a reference Y, else 3 x n
//   error analysis       1 x 8 with a reference Y (RMSEP, SEP, bias,
//                        PRESS, r, F, slope, intercept), else null
//   local residual SS, local SEC   per sample
#pragma once

#include <vector>

#include "algorithms/framework/AlgBase.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "platwin/types.h"

class Calibration;

class LWRPdt : public AlgBase {
 public:
  // The regression algorithm codes of an LWR model (ALGO_ID): 5 gives
  // local PLS models, anything else local PCR models.
  static constexpr ULONG kAlgPLS = 5;
  static constexpr ULONG kAlgPCR = 6;

  LWRPdt() = default;

  // The calibration X (samples rows) and Y (first column used); held.
  // False when either is null, empty, or their rows differ.
  bool SetCalibration(Matrix* X, Matrix* Y);
  void SetModelOptions(ULONG factors, ULONG neighbours, ULONG algorithm, SCALING scaling);
  void SetPredictionProbability(float p) { m_fPredProbability = p; }

  // N within 1..calibration samples and F at least 1; otherwise error
  // 20000 (source `source`) with the reason, and false.
  bool CheckNeighbours(const char* source) const;
  // The calibration X and the first column of Y hold no value that is not
  // a number and no missing-value marker (1e38); otherwise error 20035
  // (source `source`) naming the block, and false.
  bool CheckCalibration(const char* source) const;

  // Predicts every row of X (source "LWRPdt :: PredictLocal"); `refY`
  // (null: none) must hold one value per row of X. False with the reason
  // declared; the results of a failed prediction are dropped.
  bool PredictLocal(Matrix* X, Vector* refY);

  // ---- Results ----
  Matrix* GetPredictedY() const { return m_predY.get(); }
  Matrix* GetXResiduals() const { return m_xResiduals.get(); }
  Matrix* GetXReconstructed() const { return m_xReconstructed.get(); }
  Matrix* GetOutlierDiagnostics() const { return m_diagnostics.get(); }
  Matrix* GetOutlierCutoffs() const { return m_cutoffs.get(); }
  Matrix* GetPredictionTable() const { return m_table.get(); }
  Matrix* GetErrorAnalysis() const { return m_errorAnalysis.get(); }
  Vector* GetLocalResidualSS() const { return m_localRSS.get(); }
  Vector* GetLocalSEC() const { return m_localSEC.get(); }
  Vector* GetNeighbours() const { return m_neighbours.get(); }
  Matrix* GetDistances() const { return m_distances.get(); }

  ULONG GetNumFactors() const { return m_ulFactors; }
  ULONG GetNumNeighbours() const { return m_ulNeighbours; }
  ULONG GetRegressionAlg() const { return m_ulAlgorithm; }
  SCALING GetScaling() const { return m_eScaling; }
  ULONG GetCalibrationSamples() const { return m_ulCalSamples; }
  ULONG GetCalibrationVariables() const { return m_ulCalVariables; }
  float GetPredictionProbability() const { return m_fPredProbability; }

 private:
  // Sample i (1-based): neighbours, local scaling, local model, results.
  bool PredictSample(ULONG i);
  // The local model of the current neighbours, run; null on failure.
  Calibration* RunLocalModel();
  // Copies the results of local model `c` for sample i into the tables.
  bool StoreSample(Calibration* c, ULONG i);
  bool ComputeErrorAnalysis();
  void DropResults();
  // The factors of every local model: F, but no more than the N scaled
  // neighbours hold (min(N, variables) less CompsReduce), and at least 1.
  ULONG LocalFactors() const;

  numerics::Held<Matrix> m_calX, m_calY;
  numerics::Held<Matrix> m_predX;
  numerics::Held<Vector> m_refY;
  numerics::Held<Vector> m_neighbours;
  numerics::Held<Matrix> m_target;
  numerics::Held<Matrix> m_localX;
  numerics::Held<Vector> m_xOffset, m_xScale;
  numerics::Held<Matrix> m_localY;
  numerics::Held<Vector> m_yOffset, m_yScale;
  numerics::Held<Vector> m_localRSS, m_localSEC;
  numerics::Held<Matrix> m_predY;
  numerics::Held<Matrix> m_xResiduals, m_xReconstructed;
  numerics::Held<Matrix> m_diagnostics, m_cutoffs;
  numerics::Held<Matrix> m_table, m_errorAnalysis;
  float m_fPredProbability = 0.95f;
  ULONG m_ulPredSamples = 0, m_ulPredVariables = 0;
  ULONG m_ulCalSamples = 0, m_ulCalVariables = 0;
  ULONG m_ulFactors = 0, m_ulNeighbours = 0, m_ulAlgorithm = kAlgPLS;
  SCALING m_eScaling = MCENTER;
  numerics::Held<Matrix> m_distances;
  // Per prediction: the place of each calibration row among equal
  // distances, the selection buffer, the current sample's neighbours, the
  // calibration X row by row.
  std::vector<ULONG> m_tieRank, m_candidates, m_nearRows;
  std::vector<float> m_calRows;
};
