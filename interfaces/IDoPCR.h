// The PCR run object of the algorithm suite (class CoPCR): builds a
// principal-component regression with one calibration per Y column from a
// warehouse subset (RunDW) or from arrays (Run), hands out its result tables
// (GetResultMatrix with a PCRResult selector) and its scaling vectors, and
// rebuilds a computed run from arrays (IDoPCRRestore).
//
// The methods behave as those of the PLS run object (interfaces/IDoPLS.h),
// with ROptPCRstruct and PCRResult in place of the PLS record and
// selector: error information of the thread on E_FAIL, float arrays column
// after column, one run per object.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows, as PLSResult of
// the same name). PCR has no NIPALS-convention tables, so the values after
// 15 are PLS's shifted down by two. Per-Y tables take ChildIdx1, the
// 1-based Y; a positive BestI sets the Y's best factor count for this and
// later reads (at most A), except for pcrPerY_ScoresContribution, which
// reads factor BestI (0: the Y's count) and keeps the count held.
enum PCRResult : LONG {
  pcrPerY_Eigenvalues = 0,                // 3 by A: eigenvalue, percent, cumulative percent
  pcrPerY_ESSY = 1,                       // 3 by A, 6 by A when validated: per-factor statistics
  pcrPerY_ESSX = 2,                       // 1 by A: X residual sum of squares per factor
  pcrPerY_FactorSelect = 3,               // PCR's factor-selection table
  pcrPerY_YFit = 4,                       // 3 by n, 5 by n when validated
  pcrPerY_Scores = 5,                     // A by n: U S
  pcrPerY_Loadings = 6,                   // A by p: V
  pcrPerY_S = 7,                          // A by A
  pcrPerY_U = 8,                          // A by n
  pcrPerY_UY = 9,                         // 1 by A
  pcrPerY_OutlierDiagnostics = 10,        // 5 by n
  pcrPerY_OutlierDiagnosticCutoffs = 11,  // 1 by 5
  pcrPerY_XResiduals = 12,                // p by n, with k factors
  pcrPerY_XReconstructed = 13,            // p by n, with k factors
  pcrPerY_RegressionVector = 14,          // 1 by p, with k factors
  pcrPerY_CorrelationSpectrum = 15,       // 1 by p
  pcrPerY_ValidatedPredictedY = 16,       // A by n; none without validation
  pcrPerY_ValidatedESS = 17,              // A by n; none without validation
  pcrPerY_ValidatedMDist = 18,            // A by n; none without validation
  pcrAlgRunX = 19,                        // the X the run used, after the transforms; not per Y
  pcrPreprocessedX = 20,                  // that X scaled with the X offset and scale; not per Y
  pcrPerY_OSC_Weights = 21,               // c by p; none without OSC
  pcrPerY_OSC_Loadings = 22,              // c by p
  pcrPerY_OSC_Scores = 23,                // c by n
  pcrPerY_OSC_X = 24,                     // p by n: the corrected X of the Y
  pcrPerY_ScoresContribution = 25,        // p by n: X with column j times V(BestI, j)
};

static_assert(sizeof(PCRResult) == 4);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifier of CoPCR ({C5B0BA4F-...}) as those of
// the PLS run object are from CoPLS's.

// {C5B0BA4E-8CD5-4D8F-8108-0B6A60FF217E}
inline constexpr IID IID_IDoPCR = {0xC5B0BA4E, 0x8CD5, 0x4D8F, {0x81, 0x08, 0x0B, 0x6A, 0x60, 0xFF, 0x21, 0x7E}};
// {C5B0BA4C-8CD5-4D8F-8108-0B6A60FF217E}
inline constexpr IID IID_IDoPCRRestore = {0xC5B0BA4C, 0x8CD5, 0x4D8F, {0x81, 0x08, 0x0B, 0x6A, 0x60, 0xFF, 0x21, 0x7E}};

// ---- IDoPCR --------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoPCR : IUnknown {
  // The preprocessing recipe of the array-based Run: a list of
  // TransformMethods codes and the options record.
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  // One helper item of that recipe (a float array, a byte mask or a float
  // matrix of cols by rows, as the item takes).
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) = 0;
  // Builds the model from arrays: X (NumXCols by NumXRows), Y (NumYs by
  // NumXRows), the options, the column bitmap (one byte per X column,
  // non-zero: excluded; may be empty) and a class variable that is not used.
  // No node is left in the warehouse; the results stay in the object.
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                                        ROptPCRstruct* Options, SAFEARRAY** ColumnBitmap,
                                        SAFEARRAY** ClassVariable) = 0;
  // The best factor count of every Y.
  virtual HRESULT STDMETHODCALLTYPE GetBestIForAllY(SAFEARRAY** ppsaResult) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE GetTotalVar(float* TotalVar) = 0;
  // svOffset or svFactor of X, or of all Ys when bForYs is -1 (any other
  // value, 1 included, means X).
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PCRResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Builds the model from the warehouse: `dwhOptions` is the ALGRUN_OPTIONS
  // node under the subset; with a record, its options are stored there
  // first. The model goes into a new MODEL child of that node.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptPCRstruct* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// ---- IDoPCRRestore -------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder. A restore is
// RestoreAlg, then RestoreAlgPerY for every Y and, for a validated model,
// RestorePerYValidation for every Y; the object holds results once all
// have been given.

struct IDoPCRRestore : IUnknown {
  // The run's data and options from the subset above `dwhOptions` (as RunDW
  // reads them) with the stored scaling vectors.
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** XOffset, SAFEARRAY** XFactor,
                                               SAFEARRAY** YOffsets, SAFEARRAY** YFactors) = 0;
  // The factors of Y ChildIndex: U (A by n), S (A by A), V (A by p), UY (1
  // by A), the statistics table (3 or 6 by A), the A eigenvalues, and with
  // OSC the weights and loadings (c by p); BestI its best factor count.
  virtual HRESULT STDMETHODCALLTYPE RestoreAlgPerY(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                                   SAFEARRAY** UY, SAFEARRAY** Error, SAFEARRAY** Eigenvalues,
                                                   SAFEARRAY** DOSCWeights, SAFEARRAY** DOSCLoadings,
                                                   LONG BestI) = 0;
  // The validated tables of Y ChildIndex (MaxFactorsExtracted by NumSmps
  // each); a null ESS or distance array restores nothing for that table.
  virtual HRESULT STDMETHODCALLTYPE RestorePerYValidation(LONG ChildIndex, LONG MaxFactorsExtracted, LONG NumSmps,
                                                          SAFEARRAY** ValidatedPredictedY,
                                                          SAFEARRAY** ValidatedESS,
                                                          SAFEARRAY** ValidatedDistances) = 0;
};
