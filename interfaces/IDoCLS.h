// The CLS run object of the algorithm suite (class CoCLS): builds a
// classical least squares model (the pure-component profiles K-hat of the
// calibration spectra X and the known component amounts Y, with the best of
// five baselines) from a warehouse subset (RunDW), hands out its result
// tables (GetResultMatrix with a CLSResult selector) and rebuilds a
// computed run from arrays (IDoCLSRestore).
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information. Result
// tables are SAFEARRAYs of 4-byte floats, column after column, with
// separate column and row counts. One run per object.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows: n samples, p
// variables, m components). The best baseline in force (1 "None" .. 5
// "Cubic") decides the residuals, fits, diagnostics and regression
// vectors; a positive BestBaseline1offset sets it for this and later
// reads. Per-component tables take ChildIdx, the 1-based component.
enum CLSResult : LONG {
  clsPures = 0,                     // m by p: K-hat transposed, one column per pure component
  clsKhat = 1,                      // p by m
  clsErrors = 2,                    // 3 by m (SEC, RSS, r), 6 by m validated (SEV, PRESS, r', SEC, RSS, r)
  clsXResiduals = 3,                // p by n
  clsModelResiduals = 4,            // m + 1 by 5: per baseline the X residual sum of squares, then each SEC
  clsValidatedPredictedY = 5,       // m by n; none without validation
  clsValidatedXResiduals = 6,       // p by n; none without validation
  clsPerY_YFit = 7,                 // 4 by n, 6 by n validated
  clsPerY_BoundedPures = 8,         // 3 by p: the pure profile and its upper and lower bound
  clsPerY_OutlierDiagnostics = 9,   // 4 by n: distance, sample residual, F ratio, probability
  clsOutlierDiagnosticCutoffs = 10, // 1 by 4: distance, sample residual and F limits, probability
  clsPerY_RegressionVector = 11,    // 1 by p
  clsAlgRunX = 12,                  // p by n: the X the run used, after the transforms
};

static_assert(sizeof(CLSResult) == 4);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifier of CoCLS ({9BC9E02D-...}) as those of
// the PLS run object are from CoPLS's.

// {9BC9E02C-0C22-495D-B74A-5EBAB20D380A}
inline constexpr IID IID_IDoCLS = {0x9BC9E02C, 0x0C22, 0x495D, {0xB7, 0x4A, 0x5E, 0xBA, 0xB2, 0x0D, 0x38, 0x0A}};
// {9BC9E02A-0C22-495D-B74A-5EBAB20D380A}
inline constexpr IID IID_IDoCLSRestore = {0x9BC9E02A, 0x0C22, 0x495D, {0xB7, 0x4A, 0x5E, 0xBA, 0xB2, 0x0D, 0x38, 0x0A}};

// ---- IDoCLS --------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoCLS : IUnknown {
  // Not implemented (E_NOTIMPL): Initialize, SetTransformHelper,
  // GetAlignToAnchors and Run. A CLS model is built from the warehouse, and
  // RunDW applies the recipe the host stored with the data
  // (IForAlgRun::AddTransformOptions).
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                                        ROptCLSstruct* Options, SAFEARRAY** ColumnBitmap,
                                        SAFEARRAY** ClassVariable) = 0;
  // The best baseline in force, 1 ("None") to 5 ("Cubic").
  virtual HRESULT STDMETHODCALLTYPE GetBestBaseline(LONG* plngBestBaseline1offset) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(CLSResult eWhich, LONG ChildIdx, LONG BestBaseline1offset,
                                                    LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Builds the model from the warehouse: `dwhAlgOptsAsLong` is the
  // ALGRUN_OPTIONS node under the subset; with a record, its options are
  // stored there first. The model goes into a new MODEL child of that node.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhAlgOptsAsLong, ROptCLSstruct* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// ---- IDoCLSRestore -------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder. A restore is
// RestoreAlg and, for a validated model, RestoreAlgValidation.

struct IDoCLSRestore : IUnknown {
  // The run's data and options from the subset above `dwhAlgOptsAsLong`
  // (as RunDW reads them) with the stored K-hat (p by m) and baseline
  // statistics (m + 1 by 5), and the best baseline (1..5).
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhAlgOptsAsLong, SAFEARRAY** ppsaKhat,
                                               SAFEARRAY** ppsaModelResidual, LONG BestBaseline1offset) = 0;
  // The validated tables of the five baselines (None, Constant, Linear,
  // Quadratic, Cubic): the predicted Y (NumYs by NumXRows) of each, then
  // the X residuals (NumXCols by NumXRows) of each.
  virtual HRESULT STDMETHODCALLTYPE RestoreAlgValidation(
      LONG NumYs, LONG NumXCols, LONG NumXRows, SAFEARRAY** ppsaPredYNone, SAFEARRAY** ppsaPredYConstant,
      SAFEARRAY** ppsaPredYLinear, SAFEARRAY** ppsaPredYQuadratic, SAFEARRAY** ppsaPredYCubic,
      SAFEARRAY** ppsaXResNone, SAFEARRAY** ppsaXResConstant, SAFEARRAY** ppsaXResLinear,
      SAFEARRAY** ppsaXResQuadratic, SAFEARRAY** ppsaXResCubic) = 0;
};
