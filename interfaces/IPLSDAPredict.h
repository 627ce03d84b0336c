// The PLS-DA predictor of the algorithm suite (class CoPLSDAPredict): binds
// a PLS-DA model that lies in the warehouse (a model handle of
// CoModel::LoadFromFile or the MODEL node of a PLS-DA run), predicts every
// class's dummy response for new samples given as arrays or as a warehouse
// subset, assigns classes, and compares the assignments with a reference
// class vector when one is given. No model-transfer adjustment.
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information. Class k
// (1..K) of the model is named by the value k; per-class tables take it as
// ChildIdx.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (0 to 8, 11) and GetSummaryResultMatrix (9,
// 10); shapes columns by rows: n prediction samples, p model variables, A
// model factors, k the class's best factor count, c the longest class list.
enum PLSDAPredResult : LONG {
  plsdapredPerCPredictedY = 0,                // 1 by n
  plsdapredPerCScores = 1,                    // A by n
  plsdapredPerCOutlierDiagnostics = 2,        // 4 by n: distance, F ratio, F probability, leverage
  plsdapredPerCOutlierDiagnosticCutoffs = 3,  // 1 by 4
  plsdapredPerCFit = 4,                       // 3 by n: reference, predicted, difference; needs a reference
  plsdapredPerCXResiduals = 5,                // p by n
  plsdapredPerCXReconstructed = 6,            // p by n
  plsdapredPerC_OSC_X = 7,                    // the class's X as its calibration used it
  plsdapredPerC_ScoresContribution = 8,       // p by n, of factor BestI (the class's count is kept)
  plsdapredClassPredicted = 9,                // summary only: c by n class values (0: none)
  plsdapredMisclassifications = 10,           // summary only: K + 1 by K + 1; needs a reference
  plsdapredPerC_ModelScoreStats = 11,         // 2 by k
};

static_assert(sizeof(PLSDAPredResult) == 4);

// ---- Interface identifiers ------------------------------------------------------

// {95639E08-90D7-44BD-9867-1416CEC270C5}
inline constexpr IID IID_IUPLSDAPredict = {0x95639E08, 0x90D7, 0x44BD, {0x98, 0x67, 0x14, 0x16, 0xCE, 0xC2, 0x70, 0xC5}};

// ---- IUPLSDAPredict --------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUPLSDAPredict : IUnknown {
  // Binds the PLS-DA model (handle of CoModel or a PLS-DA run's MODEL
  // node); a failure leaves no predictor.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) = 0;
  // Predicts the samples of a warehouse subset the host built;
  // ppsaCvarRef, when given, holds the reference class value of every
  // sample (1e38: unknown). A probability of 0 keeps the model's.
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, SAFEARRAY** ppsaCvarRef, float PredProbability) = 0;
  // A per-class table; a positive BestI sets the class's best factor count
  // for this and later reads.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSDAPredResult eWhich, LONG ChildIdx, LONG BestI,
                                                    LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // The class lists or the misclassification table of the last
  // prediction; ppsaBesti, when given, holds K best factor counts.
  virtual HRESULT STDMETHODCALLTYPE GetSummaryResultMatrix(PLSDAPredResult eWhich, SAFEARRAY** ppsaBesti,
                                                           LONG* NumCols, LONG* NumRows,
                                                           SAFEARRAY** ppsaResult) = 0;
  // Predicts the samples of X (NumXCols by NumXRows), with the reference
  // class values and alignment anchors (NumAnchorCols by NumXRows) when
  // given.
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                            SAFEARRAY** ppsaCvarRef, SAFEARRAY** Anchors, LONG NumAnchorCols) = 0;
};
