// The ALS predictor of the algorithm suite (class CoALSPredict): binds an
// ALS model (a handle of CoModel or an ALS run's MODEL node) and finds the
// amounts of the model's sources in new samples, given as an array or as a
// warehouse subset, with the reconstruction and the residuals.
//
// IUALSPredict is the vtable interface, IDALSPredict the dual one for
// scripting clients (Initialize, Predict and GetResultMatrixDC). Every
// method clears the pending errors first and returns S_OK, or E_FAIL with
// the error texts as the thread's COM error information. Arrays are
// SAFEARRAYs of 4-byte floats, column after column, with separate column
// and row counts.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (n predicted samples, m variables, k the
// model's sources; columns by rows).
enum ALSPredResult : LONG {
  alspredSourceAmounts = 0,     // k by n
  alspredXResiduals = 1,        // m by n
  alspredXReconstructed = 2,    // m by n
};

static_assert(sizeof(ALSPredResult) == 4);

// {6B710410-B280-423B-8E65-A62BD2657E0E}
inline constexpr IID IID_IUALSPredict = {0x6B710410, 0xB280, 0x423B, {0x8E, 0x65, 0xA6, 0x2B, 0xD2, 0x65, 0x7E, 0x0E}};
// {6B710411-B280-423B-8E65-A62BD2657E0E}
inline constexpr IID IID_IDALSPredict = {0x6B710411, 0xB280, 0x423B, {0x8E, 0x65, 0xA6, 0x2B, 0xD2, 0x65, 0x7E, 0x0E}};

// Dispatch identifiers of IDALSPredict.
enum : DISPID {
  DISPID_IDALSPREDICT_INITIALIZE = 1,
  DISPID_IDALSPREDICT_PREDICT = 2,
  DISPID_IDALSPREDICT_GETRESULTMATRIXDC = 3,
};

// ---- IUALSPredict ----------------------------------------------------------------
// "IUALSPredict Interface for vtable clients". Slot order after the three
// IUnknown methods; never reorder.

struct IUALSPredict : IUnknown {
  // Binds the model (a CoModel handle or an ALS run's MODEL node).
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) = 0;
  // Predicts the samples of a warehouse subset.
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset) = 0;
  // A table of ALSPredResult. BestSolution 0 or positive (a positive value
  // becomes the predictor's number of sources; the tables do not depend on
  // it); a negative one is refused.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(ALSPredResult eWhich, LONG BestSolution, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Predicts the samples of X (NumXCols by NumXRows) with alignment anchors
  // (NumAnchorCols by NumXRows; may be none).
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Anchors,
                                            LONG NumAnchorCols) = 0;
  // GetResultMatrix with the table as a VARIANT (VT_ARRAY | VT_R4).
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(ALSPredResult eWhich, LONG BestSolution, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
  // Predicts the samples of X (NumXCols by NumXRows).
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows) = 0;
};

// ---- IDALSPredict ----------------------------------------------------------------
// Slot order after the seven IUnknown and IDispatch methods; never reorder.

struct IDALSPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Anchors,
                                            LONG NumAnchorCols) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(ALSPredResult eWhich, LONG BestSolution, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
};
