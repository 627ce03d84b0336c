// The PLS run object of the algorithm suite (class CoPLS): builds a
// partial-least-squares regression with one calibration per Y column from a
// warehouse subset (RunDW) or from arrays (Run), hands out its result tables
// (GetResultMatrix with a PLSResult selector) and its scaling vectors, and
// rebuilds a computed run from arrays (IDoPLSRestore).
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information (a cancelled
// run sets none). Arrays are SAFEARRAYs of 4-byte floats (the column bitmap
// of Run: bytes, non-zero for an excluded variable) with separate column and
// row counts, column after column. The object supports one run: RunDW on a
// fresh object, Run after Initialize, or RestoreAlg followed by the per-Y
// restores; afterwards its tables may be read as often as wanted.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows). Per-Y tables take
// ChildIdx1, the 1-based Y; k is the Y's best factor count, A the factors
// extracted, n the calibration samples, p the X variables, c the OSC
// components. A positive BestI sets the Y's best factor count for this and
// later reads (at most A), except for plsPerY_ScoresContribution, which
// reads factor BestI (0: the Y's count) and keeps the count held.
enum PLSResult : LONG {
  plsPerY_Eigenvalues = 0,              // 3 by A: eigenvalue, percent, cumulative percent
  plsPerY_ESSY = 1,                     // 3 by A, 6 by A when validated: per-factor statistics
  plsPerY_ESSX = 2,                     // 1 by A: X residual sum of squares per factor
  plsPerY_FactorSelect = 3,             // the factor-selection table
  plsPerY_YFit = 4,                     // 3 by n, 5 by n when validated
  plsPerY_Scores = 5,                   // A by n: U S
  plsPerY_Loadings = 6,                 // A by p: V
  plsPerY_S = 7,                        // A by A
  plsPerY_U = 8,                        // A by n
  plsPerY_UY = 9,                       // 1 by A
  plsPerY_OutlierDiagnostics = 10,      // 5 by n
  plsPerY_OutlierDiagnosticCutoffs = 11,  // 1 by 5
  plsPerY_XResiduals = 12,              // p by n, with k factors
  plsPerY_XReconstructed = 13,          // p by n, with k factors
  plsPerY_RegressionVector = 14,        // 1 by p, with k factors
  plsPerY_CorrelationSpectrum = 15,     // 1 by p
  plsPerY_ScoresNipals = 16,            // A by n
  plsPerY_LoadingsNipals = 17,          // A by p
  plsPerY_ValidatedPredictedY = 18,     // A by n; none without validation
  plsPerY_ValidatedESS = 19,            // A by n; none without validation
  plsPerY_ValidatedMDist = 20,          // A by n; none without validation
  plsAlgRunX = 21,                      // the X the run used, after the transforms; not per Y
  plsPreprocessedX = 22,                // that X scaled with the X offset and scale; not per Y
  plsPerY_OSC_Weights = 23,             // c by p; none without OSC
  plsPerY_OSC_Loadings = 24,            // c by p
  plsPerY_OSC_Scores = 25,              // c by n
  plsPerY_OSC_X = 26,                   // p by n: the corrected X of the Y
  plsPerY_ScoresContribution = 27,      // p by n: X with column j times V(BestI, j)
};

static_assert(sizeof(PLSResult) == 4);

// ---- Interface identifiers ------------------------------------------------------

// {9F570ABD-3336-4CA6-92FE-B0836DF4250C}
inline constexpr IID IID_IDoPLS = {0x9F570ABD, 0x3336, 0x4CA6, {0x92, 0xFE, 0xB0, 0x83, 0x6D, 0xF4, 0x25, 0x0C}};
// {9F570ABB-3336-4CA6-92FE-B0836DF4250C}
inline constexpr IID IID_IDoPLSRestore = {0x9F570ABB, 0x3336, 0x4CA6, {0x92, 0xFE, 0xB0, 0x83, 0x6D, 0xF4, 0x25, 0x0C}};

// ---- IDoPLS --------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoPLS : IUnknown {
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
                                        ROptPLSstruct* Options, SAFEARRAY** ColumnBitmap,
                                        SAFEARRAY** ClassVariable) = 0;
  // The best factor count of every Y.
  virtual HRESULT STDMETHODCALLTYPE GetBestIForAllY(SAFEARRAY** ppsaResult) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE GetTotalVar(float* TotalVar) = 0;
  // svOffset or svFactor of X, or of all Ys when bForYs is -1 (any other
  // value, 1 included, means X).
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Builds the model from the warehouse: `dwhOptions` is the ALGRUN_OPTIONS
  // node under the subset; with a record, its options are stored there
  // first. The model goes into a new MODEL child of that node.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptPLSstruct* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// ---- IDoPLSRestore -------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder. A restore is
// RestoreAlg, then RestoreAlgPerY for every Y and, for a validated model,
// RestorePerYValidation for every Y; the object holds results once all
// have been given.

struct IDoPLSRestore : IUnknown {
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
