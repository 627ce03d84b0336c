// The PCA predictor of the algorithm suite (class CoPCAPredict): binds a PCA
// model that lies in the warehouse (a model handle of CoModel::LoadFromFile
// or the MODEL node of a PCA run), projects new samples given as arrays or
// as a warehouse subset onto the model's factors, optionally after
// adjusting them to the model's instrument, and returns their scores,
// residuals, outlier diagnostics and limits. IUPCAPredict is the vtable
// interface, IDPCAPredict the dual one for scripting clients (Initialize,
// Predict and GetResultMatrixDC). Failures answer E_FAIL with the error
// text as COM error information.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows; m' prediction
// samples, p included model variables, n calibration samples, K model
// factors, k the current factor count). A positive NumFactors sets k for
// this and later reads (at most K), except for pcapredAdjustedX,
// pcapredModelScores and pcapredScalingMatrix, which ignore it, and
// pcapredScoresContribution, which reads factor NumFactors (0: factor k)
// and keeps k. Each prediction resets k to the model's optimal count.
enum PCAPredResult : LONG {
  pcapredScores = 0,                         // K by m'
  pcapredOutlierDiagnostics = 1,             // 5 by m': Mahalanobis distance, sample residual, F ratio, probability, Q
  pcapredXResiduals = 2,                     // p by m', times the scale vector
  pcapredXReconstructed = 3,                 // p by m', in the units of X
  pcapredOutlierDiagnosticCutoffs = 4,       // 5 by 1: T2, sample residual, F, probability, Q limits
  pcapredScoreLimits = 5,                    // 3 by K: maximum, minimum, deviation of the model scores
  pcapredAdjustedX = 6,                      // p by m'; after an adjusted prediction only
  pcapredScoresContribution = 7,             // p by m'
  pcapredModelScores = 8,                    // K by n
  pcapredModelScoreStats = 9,                // K by 2: means, deviations of the model scores
  pcapredQ_akaSPE = 10,                      // 1 by m'
  pcapredMahalanobisDistance = 11,           // 1 by m'
  pcapredErrorContribution = 12,             // p by m'
  pcapredCumulativeScoreContribution = 13,   // p by m'
  pcapredLoadingsCovariance = 14,            // p by p; at most 500 variables
  pcapredScalingMatrix = 15,                 // 2 by p: centre, scale
  pcapredFullWidthXUnscaled = 16,            // all variables by m', excluded ones 1e38
  pcapredFullWidthTrainingSetUnscaled = 17,  // all variables by n
  pcapredPreprocessedX = 18,                 // p by m'
};

static_assert(sizeof(PCAPredResult) == 4);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifier of CoPCAPredict ({E87CB0F8-...}) as
// those of the PLS predictor are from CoPLSPredict's.

// {E87CB0F6-986A-49A3-AE5F-7CB811F1CEF8}
inline constexpr IID IID_IUPCAPredict = {0xE87CB0F6, 0x986A, 0x49A3, {0xAE, 0x5F, 0x7C, 0xB8, 0x11, 0xF1, 0xCE, 0xF8}};
// {E87CB0F7-986A-49A3-AE5F-7CB811F1CEF8}
inline constexpr IID IID_IDPCAPredict = {0xE87CB0F7, 0x986A, 0x49A3, {0xAE, 0x5F, 0x7C, 0xB8, 0x11, 0xF1, 0xCE, 0xF8}};

// Dispatch identifiers of IDPCAPredict.
enum : DISPID {
  DISPID_IDPCAPREDICT_INITIALIZE = 1,
  DISPID_IDPCAPREDICT_PREDICT = 2,
  DISPID_IDPCAPREDICT_GETRESULTMATRIXDC = 3,
};

// ---- IUPCAPredict ----------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUPCAPredict : IUnknown {
  // Binds the model with a model-transfer adjustment: eCTtype adjNONE needs
  // no repeats; otherwise ppsaXrepeats holds NumRepeats rows of all the
  // model's X variables, and vbUseMean (-1: true) pairs their mean.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** ppsaXrepeats, VARIANT_BOOL vbUseMean) = 0;
  // Predicts the samples of a warehouse subset. A probability of 0 keeps
  // the model's; a non-zero SDMult adds the score-range term to the sample
  // residual, 0 leaves it out.
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability, LONG SDMult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PCAPredResult eWhich, LONG NumFactors, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Predicts the samples of X (NumXCols by NumXRows); the anchors are the
  // alignment anchors of models that align their data (NumAnchorCols by
  // NumXRows).
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                            float PredProbability, LONG AugmentSampleResidual,
                                            SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols) = 0;
  // GetResultMatrix with the table as a VARIANT of type VT_ARRAY | VT_R4.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PCAPredResult eWhich, LONG NumFactors, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
  // Initialize without an adjustment.
  virtual HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) = 0;
  // Predict without anchors.
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                              float PredProbability, LONG AugmentSampleResidual) = 0;
};

// ---- IDPCAPredict ----------------------------------------------------------------
// Slot order after the seven IUnknown and IDispatch methods; never reorder.

struct IDPCAPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** ppsaXrepeats, VARIANT_BOOL vbUseMean) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                            float PredProbability, LONG AugmentSampleResidual,
                                            SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PCAPredResult eWhich, LONG NumFactors, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
};
