// The CLS predictor of the algorithm suite (class CoCLSPredict): binds a
// CLS model that lies in the warehouse (a model handle of
// CoModel::LoadFromFile or the MODEL node of a CLS run), predicts the
// component amounts of new samples given as arrays or as a warehouse
// subset, optionally after adjusting them to the model's instrument, and
// returns the prediction tables. IUCLSPredict is the vtable interface,
// IDCLSPredict the dual one for scripting clients.
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information. Arrays of
// data are SAFEARRAYs of 4-byte floats with separate column and row counts.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows: n new samples, p
// model variables, m model components). The model's best baseline decides
// them; a positive BestBaseline1offset (1..5) replaces it for this and
// later reads (models written before version 251 keep baseline 1).
enum CLSPredResult : LONG {
  clspredYPredictions = 0,              // m by n: predicted amounts
  clspredErrorAnalysis = 1,             // c by 8, one column per component with a reference; 1 by 8 zeros
                                        // without one: RMSEP, SEP, bias, PRESS, r, slope, intercept, baseline
  clspredXResiduals = 2,                // p by n
  clspredPerY_YFit = 3,                 // 4 by n with a reference (reference, predicted, residual, error), else 2 by n
  clspredPerY_OutlierDiagnostics = 4,   // 4 by n: distance, sample residual, F ratio, probability
  clspredOutlierDiagnosticCutoffs = 5,  // 1 by 4
  clspredAdjustedX = 6,                 // after an adjusted prediction only
};

static_assert(sizeof(CLSPredResult) == 4);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifier of CoCLSPredict ({DF9FD78A-...}) as
// those of the PLS predictor are from CoPLSPredict's.

// {DF9FD788-D0E3-4F1D-A8C5-262C38AA590D}
inline constexpr IID IID_IUCLSPredict = {0xDF9FD788, 0xD0E3, 0x4F1D, {0xA8, 0xC5, 0x26, 0x2C, 0x38, 0xAA, 0x59, 0x0D}};
// {DF9FD789-D0E3-4F1D-A8C5-262C38AA590D}
inline constexpr IID IID_IDCLSPredict = {0xDF9FD789, 0xD0E3, 0x4F1D, {0xA8, 0xC5, 0x26, 0x2C, 0x38, 0xAA, 0x59, 0x0D}};

// Dispatch identifiers of IDCLSPredict.
enum : DISPID {
  DISPID_IDCLSPREDICT_INITIALIZE = 1,
  DISPID_IDCLSPREDICT_PREDICT = 2,
  DISPID_IDCLSPREDICT_GETRESULTMATRIXDC = 3,
};

// ---- IUCLSPredict ----------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUCLSPredict : IUnknown {
  // Binds the model (handle of CoModel or a CLS run's MODEL node) with a
  // model-transfer adjustment: eCTtype adjNONE needs no repeats; otherwise
  // ppsaXrepeats holds NumRepeats rows of all the model's X variables and
  // ppsaYrepeats NumRepeats rows of its components.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** ppsaXrepeats,
                                               SAFEARRAY** ppsaYrepeats) = 0;
  // Predicts the samples of a warehouse subset the host built. A probability
  // of 0 keeps the one in force (the model's after Initialize);
  // ppsaMapYrefToModel gives, per model component, the 1-based column of
  // the subset's Y block that holds its reference (0: none).
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability,
                                              SAFEARRAY** ppsaMapYrefToModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(CLSPredResult eWhich, LONG YIdx1offset, LONG BestBaseline1offset,
                                                    LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Predicts the samples of X (NumXCols by NumXRows). The anchors are the
  // alignment anchors of models that align their data (NumAnchorCols by
  // NumXRows); ppsaYref (NumYrefCols by NumXRows) and the map as in
  // PredictDW.
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                            float PredProbability, SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols,
                                            LONG NumYrefCols, SAFEARRAY** ppsaYref,
                                            SAFEARRAY** ppsaMapYrefToModel) = 0;
  // GetResultMatrix with the table as a VARIANT of type VT_ARRAY | VT_R4.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(CLSPredResult eWhich, LONG YIdx1offset,
                                                      LONG BestBaseline1offset, LONG* NumCols, LONG* NumRows,
                                                      VARIANT* pvarResult) = 0;
  // Initialize without an adjustment.
  virtual HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) = 0;
  // Predict without anchors, reference or map.
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                              float PredProbability) = 0;
};

// ---- IDCLSPredict ----------------------------------------------------------------
// Slot order after the seven IUnknown and IDispatch methods; never reorder.

struct IDCLSPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** ppsaXrepeats,
                                               SAFEARRAY** ppsaYrepeats) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                            float PredProbability, SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols,
                                            LONG NumYrefCols, SAFEARRAY** ppsaYref,
                                            SAFEARRAY** ppsaMapYrefToModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(CLSPredResult eWhich, LONG YIdx1offset,
                                                      LONG BestBaseline1offset, LONG* NumCols, LONG* NumRows,
                                                      VARIANT* pvarResult) = 0;
};
