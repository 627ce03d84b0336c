// The PLS-DA run object of the algorithm suite (class CoPLSDA): a
// partial-least-squares discriminant analysis. The host names a class
// variable (a column of the C block of a warehouse subset); the object
// makes one 0/1 response column per class, runs one PLS calibration per
// class, writes a PLS-DA model into the warehouse (RunDW), and hands out
// the per-class PLS tables, the classes assigned to the calibration samples
// and a misclassification table. IPLSDARestore rebuilds a computed run from
// arrays.
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information. Arrays are
// SAFEARRAYs of 4-byte floats with separate column and row counts, column
// after column. Class k (1..K) is the k-th smallest class value; per-class
// tables take that number as ChildIdx1 or ChildIndex.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (0 to 27, as PLSResult, one PLS calibration
// per class whose response is the class's dummy column) and of
// GetSummaryResultMatrix (28, 29). Shapes columns by rows: A factors
// extracted, n calibration samples, p X variables, c the longest class
// list, K classes.
enum PLSDAResult : LONG {
  plsdaPerC_Eigenvalues = 0,                 // 3 by A
  plsdaPerC_ESSY = 1,                        // 3 by A, 6 by A when validated
  plsdaPerC_ESSX = 2,                        // 1 by A
  plsdaPerC_FactorSelect = 3,                // the factor-selection table
  plsdaPerC_YFit = 4,                        // 3 by n, 5 by n when validated
  plsdaPerC_Scores = 5,                      // A by n
  plsdaPerC_Loadings = 6,                    // A by p
  plsdaPerC_S = 7,                           // A by A
  plsdaPerC_U = 8,                           // A by n
  plsdaPerC_UY = 9,                          // 1 by A
  plsdaPerC_OutlierDiagnostics = 10,         // 5 by n
  plsdaPerC_OutlierDiagnosticCutoffs = 11,   // 1 by 5
  plsdaPerC_XResiduals = 12,                 // p by n
  plsdaPerC_XReconstructed = 13,             // p by n
  plsdaPerC_RegressionVector = 14,           // 1 by p
  plsdaPerC_CorrelationSpectrum = 15,        // 1 by p
  plsdaPerC_ScoresNipals = 16,               // A by n
  plsdaPerC_LoadingsNipals = 17,             // A by p
  plsdaPerC_ValidatedPredictedY = 18,        // A by n; none without validation
  plsdaPerC_ValidatedESS = 19,               // A by n
  plsdaPerC_ValidatedMDist = 20,             // A by n
  plsdaAlgRunX = 21,                         // p by n; not per class
  plsdaPreprocessedX = 22,                   // p by n; not per class
  plsdaPerC_OSC_Weights = 23,                // c by p
  plsdaPerC_OSC_Loadings = 24,               // c by p
  plsdaPerC_OSC_Scores = 25,                 // c by n
  plsdaPerC_OSC_X = 26,                      // p by n
  plsdaPerC_ScoresContribution = 27,         // p by n, of factor BestI
  plsdaClassPredicted = 28,                  // summary only: c by n class values (0: none)
  plsdaMisclassifications = 29,              // summary only: K + 1 by K (true class by assigned class)
};

static_assert(sizeof(PLSDAResult) == 4);

// ---- Interface identifiers ------------------------------------------------------

// {BB0B72E0-5A93-4B4E-8340-F55280F54657}
inline constexpr IID IID_IPLSDA = {0xBB0B72E0, 0x5A93, 0x4B4E, {0x83, 0x40, 0xF5, 0x52, 0x80, 0xF5, 0x46, 0x57}};
// {BB0B72DE-5A93-4B4E-8340-F55280F54657}
inline constexpr IID IID_IPLSDARestore = {0xBB0B72DE, 0x5A93, 0x4B4E, {0x83, 0x40, 0xF5, 0x52, 0x80, 0xF5, 0x46, 0x57}};

// ---- IPLSDA --------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IPLSDA : IUnknown {
  // Builds the model from the warehouse: `dwhAlgOps` is the ALGRUN_OPTIONS
  // node under the subset, CblockInxBase1 the 1-based column of the
  // subset's C block that holds the class values (whole numbers, none 0);
  // with a record, its options are stored on the node first (CLASSVAR
  // validation is refused). The model goes into a new MODEL child.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhAlgOps, LONG CblockInxBase1, ROptPLSDAstruct* Options) = 0;
  // The best factor count of every class.
  virtual HRESULT STDMETHODCALLTYPE GetAllBestFactors(SAFEARRAY** ppsaResult) = 0;
  // svOffset or svFactor of X, or of all dummy responses when bForYs is -1.
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) = 0;
  // A per-class table (0 to 27); a positive BestI sets the class's best
  // factor count for this and later reads (27 reads factor BestI and keeps
  // the count).
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSDAResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // plsdaClassPredicted or plsdaMisclassifications; ppsaBesti, when given,
  // holds K best factor counts (each at least 1, capped at the factors
  // extracted) that stay in force.
  virtual HRESULT STDMETHODCALLTYPE GetSummaryResultMatrix(PLSDAResult eWhich, SAFEARRAY** ppsaBesti,
                                                           LONG* NumCols, LONG* NumRows,
                                                           SAFEARRAY** ppsaResult) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixID(PLSDAResult eWhich, LONG ChildIdx1, LONG BestI,
                                                      LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScalingVectorID(ScalingVector eWhich, BOOL bForYs,
                                                       SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// ---- IPLSDARestore -------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder. A restore is
// RestoreAlg, then RestoreAlgPerC for every class and, for a validated
// model, RestorePerCValidation for every class.

struct IPLSDARestore : IUnknown {
  // The run's data, class column and options from the subset above
  // `dwhAlgOptsAsLong` (as RunDW reads them) with the stored scaling
  // vectors (K entries for the responses).
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhAlgOptsAsLong, LONG CblockInxBase1, SAFEARRAY** XOffset,
                                               SAFEARRAY** XFactor, SAFEARRAY** YOffsets,
                                               SAFEARRAY** YFactors) = 0;
  // The factors of class ChildIndex (as IDoPLSRestore::RestoreAlgPerY).
  virtual HRESULT STDMETHODCALLTYPE RestoreAlgPerC(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                                   SAFEARRAY** UY, SAFEARRAY** Error, SAFEARRAY** Eigenvalues,
                                                   SAFEARRAY** DOSCWeights, SAFEARRAY** DOSCLoadings,
                                                   LONG BestI) = 0;
  // The validated tables of class ChildIndex (as
  // IDoPLSRestore::RestorePerYValidation).
  virtual HRESULT STDMETHODCALLTYPE RestorePerCValidation(LONG ChildIndex, LONG MaxFactorsExtracted, LONG NumSmps,
                                                          SAFEARRAY** ValidatedPredictedY,
                                                          SAFEARRAY** ValidatedESS,
                                                          SAFEARRAY** ValidatedDistances) = 0;
};
