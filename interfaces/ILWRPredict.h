// The locally weighted regression predictor of the algorithm suite (class
// CoLWRPredict): binds an LWR model that lies in the warehouse (a model
// handle of CoModel::LoadFromFile, or a node holding an LWR model record)
// and predicts new samples, each with a PLS or PCR model of its nearest
// calibration samples. IULWRPredict is its vtable interface.
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information. Arrays of
// data are SAFEARRAYs of 4-byte floats with separate column and row counts;
// element k of a table is column k / rows, row k % rows. PredProbability,
// the probability of the uncertainties and cut-offs, lies between 0.0001
// and 0.9999.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows; m the prediction
// samples, p the model's X variables).
enum LWRPredResult : LONG {
  lwrpredErrorAnalysis = 0,             // 1 by 8: RMSEP, SEP, bias, PRESS, r, factors, slope, intercept;
                                        // after a prediction with a reference Y only
  lwrpredPredictedY = 1,                // 1 by m, in the units of Y
  lwrpredYFit = 2,                      // 5 by m with a reference Y, else 3 by m
  lwrpredOutlierDiagnostics = 3,        // 4 by m: distance, F ratio, F probability, leverage
  lwrpredOutlierDiagnosticCutoffs = 4,  // 4 by m: each sample's local model's cut-offs
  lwrpredXReconstructed = 5,            // p by m
  lwrpredXResiduals = 6,                // p by m
};
static_assert(sizeof(LWRPredResult) == 4);

// {A0466B8E-F554-433E-BBCB-9E1AD5E373C4}
inline constexpr IID IID_IULWRPredict = {0xA0466B8E, 0xF554, 0x433E, {0xBB, 0xCB, 0x9E, 0x1A, 0xD5, 0xE3, 0x73, 0xC4}};

// Slot order after the three IUnknown methods; never reorder.
struct IULWRPredict : IUnknown {
  // Binds the LWR model on dwhModel and builds the predictor; the model's
  // number of neighbours must lie between 1 and its calibration samples.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) = 0;
  // Predicts the samples of a warehouse subset the host built; a Y block of
  // one column is the reference Y.
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability) = 0;
  // Predicts the samples of X (NumXCols by NumXRows).
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                              float PredProbability) = 0;
  // A table of the last prediction; NumFactors is not used.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(LWRPredResult eWhich, LONG NumFactors, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
};
