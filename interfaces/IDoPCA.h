// The PCA run object of the algorithm suite (class CoPCA): principal
// component analysis of a warehouse subset (IDoPCAEZ::RunEZ) or of arrays
// (IDoPCA::Run), with an optional varimax rotation, cross-validation and Q
// limits; hands out its result tables (GetResultMatrix with a PCAResult
// selector) for any current number of factors, its scaling vectors, and
// rebuilds a computed run from stored arrays (IDoPCARestore,
// IDoPCARestore1).
//
// Conventions as for the PLS run object (interfaces/IDoPLS.h): error
// information of the thread on E_FAIL, float arrays column after column,
// one run per object. CancelRun and GetProgress work from another thread
// while a run is under way; a cancelled run answers E_FAIL without error
// information.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// Rotation of the PCA factors (eRotationChoice of ROptPCAstruct).
enum RotationChoice : LONG {
  NOROT = 0,            // no rotation
  RAW = 1,              // varimax of the loadings as they are
  NORMAL_ROT = 2,       // varimax with every variable's loadings scaled to unit length
  WEIGHTED_ROT = 3,     // varimax of the loadings weighted by sqrt(eigenvalue)
  WEIGHTED_NORMAL = 4,  // both
  MAX_ROTATING = 5,     // the number of choices
};

// The tables of GetResultMatrix (shapes columns by rows; n samples, m
// variables, K factors extracted, k the current factor count). A positive
// NumFactors sets k for this and later reads (ignored outside 1..K), except
// for pcaAlgRunX and pcaPreprocessedX, which ignore it, and
// pcaScoresContribution, which reads factor NumFactors (0: factor k) and
// keeps k.
enum PCAResult : LONG {
  pcaEigenvalues = 0,                  // 3 by K: eigenvalue, percent, cumulative percent
  pcaESS = 1,                          // 1 by K; 2 by K validated (PRESS, calibration residual)
  pcaScores = 2,                       // K by n
  pcaLoadings = 3,                     // K by m
  pcaOutlierDiagnostics = 4,           // 5 by n: Mahalanobis distance, sample residual, F ratio, probability, Q
  pcaXResiduals = 5,                   // m by n, times the scale vector
  pcaXReconstructed = 6,               // m by n, in the units of X
  pcaModelingPower = 7,                // 1 by m
  pcaRotatedEigenvalues = 8,           // 3 by K; none without rotation
  pcaRotatedScores = 9,                // K by n
  pcaRotatedLoadings = 10,             // K by m
  pcaOutlierDiagnosticCutoffs = 11,    // 1 by 5: T2, sample residual, F, probability, Q
  pcaScoreLimits = 12,                 // K by 2: minimum, maximum
  pcaAlgRunX = 13,                     // m by n: the X the run used, after the transforms
  pcaScoresContribution = 14,          // m by n: X with column j times loading (j, f)
  pcaPreprocessedX = 15,               // m by n: that X scaled
  pcaQ_akaSPE = 16,                    // 1 by n
  pcaMahalanobisDistance = 17,         // 1 by n
  pcaErrorContribution = 18,           // m by n: squared residuals
  pcaThetaForQcutoff = 19,             // K by 3; none when the run computed no Q limits
  pcaCumulativeScoreContribution = 20, // m by n
};

static_assert(sizeof(RotationChoice) == 4 && sizeof(PCAResult) == 4);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifier of CoPCA ({DEEA0088-...}) as those of
// the PLS run object are from CoPLS's.

// {DEEA0087-B6E5-11D7-9101-00104B317D58}
inline constexpr IID IID_IDoPCA = {0xDEEA0087, 0xB6E5, 0x11D7, {0x91, 0x01, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {DEEA0086-B6E5-11D7-9101-00104B317D58}
inline constexpr IID IID_IDoPCAEZ = {0xDEEA0086, 0xB6E5, 0x11D7, {0x91, 0x01, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {DEEA0085-B6E5-11D7-9101-00104B317D58}
inline constexpr IID IID_IDoPCARestore = {0xDEEA0085, 0xB6E5, 0x11D7, {0x91, 0x01, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {DEEA0084-B6E5-11D7-9101-00104B317D58}
inline constexpr IID IID_IDoPCARestore1 = {0xDEEA0084, 0xB6E5, 0x11D7, {0x91, 0x01, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};

// ---- IDoPCA --------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoPCA : IUnknown {
  // The preprocessing recipe of the array-based Run.
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  // The align-to anchors the run's recipe refined (a float array), or S_OK
  // with no array when the recipe does not align.
  virtual HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) = 0;
  // Runs on arrays: X (NumXCols by NumXRows), the options and a column
  // bitmap (one byte per X column, non-zero: excluded; may be empty). No
  // node is left in the warehouse; the results stay in the object.
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptPCAstruct* Options,
                                        SAFEARRAY** ColumnBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PCAResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                                    SAFEARRAY** ppsaResult) = 0;
  // svOffset (the centre vector) or svFactor (the scale vector).
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaResult) = 0;
  // The current factor count.
  virtual HRESULT STDMETHODCALLTYPE GetBestI(LONG* BestI) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE GetTotalVar(float* TotalVar) = 0;
  // Not implemented (E_NOTIMPL): warehouse runs go through IDoPCAEZ::RunEZ.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptPCAstruct* Options) = 0;
  // Asks a run under way to stop (S_OK); otherwise abandons the object
  // (S_OK, S_FALSE when that is refused).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  // The fraction of the run done, 0 to 1.
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// ---- IDoPCAEZ ------------------------------------------------------------------

struct IDoPCAEZ : IUnknown {
  // Runs on the subset above `dwhOptions` (the ALGRUN_OPTIONS node); with a
  // record, its options are stored there first. The model goes into a new
  // MODEL child of that node.
  virtual HRESULT STDMETHODCALLTYPE RunEZ(LONG dwhOptions, ROptPCAstruct* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(PCAResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                                    SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBestI(LONG* BestI) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaResult) = 0;
};

// ---- IDoPCARestore, IDoPCARestore1 -------------------------------------------------
// The run's data and options from the subset above `dwhOptions`, then the
// stored tables: eigenvalues (3 by K), loadings (K by m), scores (K by n),
// the residual table (1 by K), the centre and scale vectors (m each), with
// IDoPCARestore1 the Q thresholds (K by 3), and the current factor count
// (1..K).

struct IDoPCARestore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** Eigenvalues, SAFEARRAY** Loadings,
                                               SAFEARRAY** Scores, SAFEARRAY** Error, SAFEARRAY** Offset,
                                               SAFEARRAY** Factor, LONG BestNumFactors) = 0;
};

struct IDoPCARestore1 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** Eigenvalues, SAFEARRAY** Loadings,
                                               SAFEARRAY** Scores, SAFEARRAY** Error, SAFEARRAY** Offset,
                                               SAFEARRAY** Factor, SAFEARRAY** ppsaQcrit, LONG BestNumFactors) = 0;
};
