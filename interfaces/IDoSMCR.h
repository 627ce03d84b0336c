// The SMCR run object of the algorithm suite (class CoSMCR): resolves the
// two-source mixtures of a warehouse subset by self-modelling curve
// resolution (RunDW), hands out its result tables for one of 21 solutions
// between the inner and outer bounds of the sources (GetResultMatrix with
// an SMCRResult selector) and its scaling vectors, and rebuilds a finished
// run from stored arrays (IDoSMCRRestore).
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information. Arrays are
// SAFEARRAYs of 4-byte floats with separate column and row counts, column
// after column. The object has no run states: RunDW and RestoreAlg may be
// called again, each replacing the former results. The record's scaling
// and factor count are recorded in the model but change nothing: the
// resolution always works on unscaled data with two sources.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (n samples, m variables; rows by columns).
enum SMCRResult : LONG {
  smcrEigenvalues = 0,              // 2 by 3: eigenvalue, percent, cumulative percent
  smcrScores = 1,                   // n by 2
  smcrLoadings = 2,                 // m by 2
  smcrScoresNormalized = 3,         // n by 2: scores of the row-normalised X
  smcrScoresNormalizedBounds = 4,   // 4 by 2: outer 1, inner 1, inner 2, outer 2
  smcrLoadingsNormalized = 5,       // m by 2
  smcrSourceProfiles = 6,           // m by 2, of the selected solution
  smcrSourceAmounts = 7,            // n by 2
  smcrXResiduals = 8,               // n by m
  smcrPerSourceBoundedProfile = 9,  // m by 2: inner- and outer-bound profile of source ChildIdx
  smcrPerSourceBoundedAmount = 10,  // n by 2: inner- and outer-bound amounts of source ChildIdx
};

static_assert(sizeof(SMCRResult) == 4);

// {BB3CD12C-3E45-4434-A8E9-C1AD7DF4D8BC}
inline constexpr IID IID_IDoSMCR = {0xBB3CD12C, 0x3E45, 0x4434, {0xA8, 0xE9, 0xC1, 0xAD, 0x7D, 0xF4, 0xD8, 0xBC}};
// {BB3CD12A-3E45-4434-A8E9-C1AD7DF4D8BC}
inline constexpr IID IID_IDoSMCRRestore = {0xBB3CD12A, 0x3E45, 0x4434, {0xA8, 0xE9, 0xC1, 0xAD, 0x7D, 0xF4, 0xD8, 0xBC}};

// ---- IDoSMCR -------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoSMCR : IUnknown {
  // Not implemented (E_NOTIMPL): Initialize, SetTransformHelper,
  // GetAlignToAnchors and Run. RunDW applies the recipe the host stored
  // with the data (IForAlgRun::AddTransformOptions).
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaVec) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** XDataNoExcl, LONG NumXCols, LONG NumXRows,
                                        ROptSMCRstruct* Options, SAFEARRAY** ColumnBitmap) = 0;
  // The selected solution (1..21).
  virtual HRESULT STDMETHODCALLTYPE GetBestSolution(LONG* BestSolution) = 0;
  // svOffset (zeros) or svFactor (ones) of X.
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaVec) = 0;
  // A table of SMCRResult; ChildIdx picks the source of 9 and 10 (1: source
  // 1, any other positive value source 2). BestSolution 1..21 becomes the
  // selected solution, 0 keeps it; other values are refused.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(SMCRResult eWhich, LONG ChildIdx, LONG BestSolution,
                                                    LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Resolves the subset above the ALGRUN_OPTIONS node `dwhOptions` (with a
  // record, its options are stored there first); the model goes into a new
  // MODEL child of that node.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptSMCRstruct* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// ---- IDoSMCRRestore ------------------------------------------------------------

struct IDoSMCRRestore : IUnknown {
  // X from the subset above `dwhOptions`, then the stored tables (each
  // required, in the shape of its SMCRResult table: eigenvalues 2 by 3,
  // loadings m by 2, scores n by 2, the normalised loadings and scores,
  // bounds 4 by 2; the scaling vectors of m entries) and the selected
  // solution (1..21). Nothing is recomputed.
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** XOffsetVec, SAFEARRAY** XFactorVec,
                                               SAFEARRAY** Eigenvalues, SAFEARRAY** Loadings, SAFEARRAY** Scores,
                                               SAFEARRAY** NormalizedLoadings, SAFEARRAY** NormalizedScores,
                                               SAFEARRAY** NormalizedScoreBounds, LONG BestSolution) = 0;
};
