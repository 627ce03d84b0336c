// The PCR predictor of the algorithm suite (class CoPCRPredict): binds a PCR
// model that lies in the warehouse (a model handle of CoModel::LoadFromFile
// or the MODEL node of a PCR run), predicts the Y values of new samples
// given as arrays or as a warehouse subset, optionally after adjusting them
// to the model's instrument, and returns the prediction tables per Y.
// IUPCRPredict is the vtable interface, IDPCRPredict the dual one for
// scripting clients; the methods behave as those of the PLS predictor
// (interfaces/IPLSPredict.h) with PCRPredResult in place of PLSPredResult.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (as PLSPredResult of the same name; there is
// no full-width residual table and no preprocessed X).
enum PCRPredResult : LONG {
  pcrpredPerYErrorAnalysis = 0,             // 1 by 8; needs a reference Y
  pcrpredPerYScores = 1,                    // A by m
  pcrpredPerYOutlierDiagnostics = 2,        // 4 by m: distance, F ratio, F probability, leverage
  pcrpredPerYOutlierDiagnosticCutoffs = 3,  // 1 by 4
  pcrpredPerYPredictedY = 4,                // 1 by m, in the units of Y
  pcrpredPerYFit = 5,                       // 5 by m with a reference Y, else 3 by m
  pcrpredPerYXResiduals = 6,                // p by m
  pcrpredPerYXReconstructed = 7,            // p by m
  pcrpredAdjustedX = 8,                     // after an adjusted prediction only; not per Y
  pcrpredPerY_OSC_X = 9,                    // models with orthogonal signal correction only
  pcrpredPerY_ScoresContribution = 10,      // p by m, of factor BestI (the Y's count is kept)
  pcrpredPerY_ModelScoreStats = 11,         // 2 by k: means and deviations of the calibration scores
};

static_assert(sizeof(PCRPredResult) == 4);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifier of CoPCRPredict ({FDFF825D-...}) as
// those of the PLS predictor are from CoPLSPredict's.

// {FDFF825B-48C0-4F9B-9445-6EA73C5DC230}
inline constexpr IID IID_IUPCRPredict = {0xFDFF825B, 0x48C0, 0x4F9B, {0x94, 0x45, 0x6E, 0xA7, 0x3C, 0x5D, 0xC2, 0x30}};
// {FDFF825C-48C0-4F9B-9445-6EA73C5DC230}
inline constexpr IID IID_IDPCRPredict = {0xFDFF825C, 0x48C0, 0x4F9B, {0x94, 0x45, 0x6E, 0xA7, 0x3C, 0x5D, 0xC2, 0x30}};

// Dispatch identifiers of IDPCRPredict.
enum : DISPID {
  DISPID_IDPCRPREDICT_INITIALIZE = 1,
  DISPID_IDPCRPREDICT_PREDICT = 2,
  DISPID_IDPCRPREDICT_GETRESULTMATRIXDC = 3,
};

// ---- IUPCRPredict ----------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUPCRPredict : IUnknown {
  // Binds the model (handle of CoModel or a PCR run's MODEL node) with a
  // model-transfer adjustment: eCTtype adjNONE needs no repeats; otherwise
  // Xrepeats holds NumRepeats rows of all the model's X variables and
  // Yrepeats NumRepeats rows of its Y variables.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) = 0;
  // Predicts the samples of a warehouse subset the host built. A probability
  // of 0 keeps the model's; MapYrefToModel gives, per model Y, the 1-based
  // column of the subset's Y block that holds its reference (0: none).
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** MapYrefToModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PCRPredResult eWhich, LONG ChildIdx, LONG BestI, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Predicts the samples of X (NumXCols by NumXRows). The anchors are the
  // alignment anchors of models that align their data (NumAnchorCols by
  // NumXRows); Yref (NumYrefCols by NumXRows) and the map as in PredictDW.
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                            SAFEARRAY** Anchors, LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref,
                                            SAFEARRAY** MapYrefToModel) = 0;
  // GetResultMatrix with the table as a VARIANT of type VT_ARRAY | VT_R4.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PCRPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
  // Initialize without an adjustment.
  virtual HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) = 0;
  // Predict without anchors, reference or map.
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability) = 0;
};

// ---- IDPCRPredict ----------------------------------------------------------------
// Slot order after the seven IUnknown and IDispatch methods; never reorder.

struct IDPCRPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                            SAFEARRAY** Anchors, LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref,
                                            SAFEARRAY** MapYrefToModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PCRPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
};
