// The PLS predictor of the algorithm suite (class CoPLSPredict): binds a PLS
// model that lies in the warehouse (a model handle of CoModel::LoadFromFile
// or the MODEL node of a PLS run), predicts the Y values of new samples given
// as arrays or as a warehouse subset, optionally after adjusting them to the
// model's instrument, and returns the prediction tables per Y. IUPLSPredict
// is the vtable interface, IDPLSPredict the dual one for scripting clients;
// the methods they share reach the same implementations.
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information. Arrays of
// data are SAFEARRAYs of 4-byte floats with separate column and row counts;
// element k of a table is column k / rows, row k % rows. Tables are read
// with GetResultMatrix after a prediction, as often as wanted; a new
// Initialize or EZInitialize rebuilds the predictor and forgets the
// prediction.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows; k the Y's factor
// count, A the model's factors, m the prediction samples, p the model's X
// variables). YIdx1offset is the 1-based Y; a positive BestI sets the Y's
// factor count for this and later reads.
enum PLSPredResult : LONG {
  plspredPerYErrorAnalysis = 0,             // 1 by 8; needs a reference Y
  plspredPerYScores = 1,                    // A by m
  plspredPerYOutlierDiagnostics = 2,        // 4 by m: distance, F ratio, F probability, leverage
  plspredPerYOutlierDiagnosticCutoffs = 3,  // 1 by 4
  plspredPerYPredictedY = 4,                // 1 by m, in the units of Y
  plspredPerYFit = 5,                       // 5 by m with a reference Y, else 3 by m
  plspredPerYXResiduals = 6,                // p by m
  plspredPerYXReconstructed = 7,            // p by m
  plspredAdjustedX = 8,                     // after an adjusted prediction only; not per Y
  plspredPerY_OSC_X = 9,                    // models with orthogonal signal correction only
  plspredPerY_ScoresContribution = 10,      // p by m, of factor BestI (the Y's count is kept)
  plspredPerYXResidualsFullWidth = 11,      // X residuals over all the model's columns
  plspredPerY_ModelScoreStats = 12,         // 2 by k: means and deviations of the calibration scores
  plspredPreprocessedX = 13,                // not produced: always fails
};

static_assert(sizeof(PLSPredResult) == 4);

// ---- Interface identifiers ------------------------------------------------------

// {87E719D6-96EF-40F7-A2FF-238FE13E4E16}
inline constexpr IID IID_IUPLSPredict = {0x87E719D6, 0x96EF, 0x40F7, {0xA2, 0xFF, 0x23, 0x8F, 0xE1, 0x3E, 0x4E, 0x16}};
// {87E719D7-96EF-40F7-A2FF-238FE13E4E16}
inline constexpr IID IID_IDPLSPredict = {0x87E719D7, 0x96EF, 0x40F7, {0xA2, 0xFF, 0x23, 0x8F, 0xE1, 0x3E, 0x4E, 0x16}};

// Dispatch identifiers of IDPLSPredict.
enum : DISPID {
  DISPID_IDPLSPREDICT_INITIALIZE = 1,
  DISPID_IDPLSPREDICT_PREDICT = 2,
  DISPID_IDPLSPREDICT_GETRESULTMATRIXDC = 3,
};

// ---- IUPLSPredict ----------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUPLSPredict : IUnknown {
  // Binds the model (handle of CoModel or a PLS run's MODEL node) with a
  // model-transfer adjustment: eCTtype adjNONE needs no repeats; otherwise
  // Xrepeats holds NumRepeats rows of all the model's X variables and
  // Yrepeats NumRepeats rows of its Y variables.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) = 0;
  // Predicts the samples of a warehouse subset the host built. A probability
  // of 0 keeps the model's; MapYrefToModel gives, per model Y, the 1-based
  // column of the subset's Y block that holds its reference (0: none).
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** MapYrefToModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Predicts the samples of X (NumXCols by NumXRows). The anchors are the
  // alignment anchors of models that align their data (NumAnchorCols by
  // NumXRows); Yref (NumYrefCols by NumXRows) and the map as in PredictDW.
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                            SAFEARRAY** Anchors, LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref,
                                            SAFEARRAY** MapYrefToModel) = 0;
  // GetResultMatrix with the table as a VARIANT of type VT_ARRAY | VT_R4.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
  // Initialize without an adjustment.
  virtual HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) = 0;
  // Predict without anchors, reference or map.
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability) = 0;
};

// ---- IDPLSPredict ----------------------------------------------------------------
// Slot order after the seven IUnknown and IDispatch methods; never reorder.

struct IDPLSPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                            SAFEARRAY** Anchors, LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref,
                                            SAFEARRAY** MapYrefToModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
};
