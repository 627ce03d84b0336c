// The SMCR predictor of the algorithm suite (class CoSMCRPredict): binds an
// SMCR model (a handle of CoModel or an SMCR run's MODEL node) and gives,
// for new samples given as an array or as a warehouse subset, their
// normalised scores and the amounts of the two sources at the predictor's
// solution (the model's optimal one until GetResultMatrix chooses another).
//
// The interfaces behave as the ALS predictor's
// (interfaces/IALSPredict.h) with SMCRPredResult in place of ALSPredResult.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (n predicted samples; columns by rows).
enum SMCRPredResult : LONG {
  smcrpredScoresNormalized = 0,  // 2 by n
  smcrpredSourceAmounts = 1,     // 2 by n
};

static_assert(sizeof(SMCRPredResult) == 4);

// {2EB89D9E-F4EE-4EE6-882E-EF6C498C8F43}
inline constexpr IID IID_IUSMCRPredict = {0x2EB89D9E, 0xF4EE, 0x4EE6, {0x88, 0x2E, 0xEF, 0x6C, 0x49, 0x8C, 0x8F, 0x43}};
// {2EB89D9F-F4EE-4EE6-882E-EF6C498C8F43}
inline constexpr IID IID_IDSMCRPredict = {0x2EB89D9F, 0xF4EE, 0x4EE6, {0x88, 0x2E, 0xEF, 0x6C, 0x49, 0x8C, 0x8F, 0x43}};

// Dispatch identifiers of IDSMCRPredict.
enum : DISPID {
  DISPID_IDSMCRPREDICT_INITIALIZE = 1,
  DISPID_IDSMCRPREDICT_PREDICT = 2,
  DISPID_IDSMCRPREDICT_GETRESULTMATRIXDC = 3,
};

// ---- IUSMCRPredict ---------------------------------------------------------------
// "IUSMCRPredict Interface for vtable clients". Slot order after the three
// IUnknown methods; never reorder.

struct IUSMCRPredict : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset) = 0;
  // BestSolution 1..21 becomes the predictor's solution, 0 keeps it; other
  // values are refused.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(SMCRPredResult eWhich, LONG BestSolution, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Anchors,
                                            LONG NumAnchorCols) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(SMCRPredResult eWhich, LONG BestSolution, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows) = 0;
};

// ---- IDSMCRPredict ---------------------------------------------------------------
// "IDSMCRPredict Interface for scripting clients". Slot order after the
// seven IUnknown and IDispatch methods; never reorder.

struct IDSMCRPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Anchors,
                                            LONG NumAnchorCols) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(SMCRPredResult eWhich, LONG BestSolution, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
};
