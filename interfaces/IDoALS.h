// The ALS run object of the algorithm suite (class CoALS): resolves the
// mixtures of a warehouse subset into source amounts and source profiles
// by alternating least squares (RunDW), hands out its result tables
// (GetResultMatrix with an ALSResult selector), its scaling vectors and
// pure indices, and rebuilds a finished run from stored arrays
// (IDoALSRestore).
//
// Every method clears the pending errors first and returns S_OK, or E_FAIL
// with the error texts as the thread's COM error information. Arrays are
// SAFEARRAYs of 4-byte floats with separate column and row counts, column
// after column. The object has no run states: RunDW and RestoreAlg may be
// called again, each replacing the former results. Unlike IDoPLS, the
// array-based Run comes second.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (n samples, m variables, K the maximum
// number of sources, k the sources of the current solution). Shapes are
// given as rows by columns; the arrays' counts are columns and rows as
// always. Columns of a K-column table beyond k are 0.
enum ALSResult : LONG {
  alsEigenvalues = 0,       // K by 3: eigenvalue, percent, cumulative percent (NIPALS of scaled X)
  alsLoadings = 1,          // m by K
  alsScores = 2,            // n by K
  alsSourceProfiles = 3,    // m by K
  alsSourceAmounts = 4,     // n by K
  alsInitialProfiles = 5,   // m by K, the starting profiles of the current k
  alsInitialAmounts = 6,    // n by K, least-squares amounts of those profiles
  alsXResiduals = 7,        // n by m: X minus the reconstruction
  alsXReconstructed = 8,    // n by m: amounts times profiles, unscaled
  alsLackOfFit = 9,         // K by 1: unexplained fraction of X with 1..K sources
};

static_assert(sizeof(ALSResult) == 4);

// ---- Interface identifiers ------------------------------------------------------

// {AA8D0EEC-E008-4280-BE79-58A4C53482DD}
inline constexpr IID IID_IDoALS = {0xAA8D0EEC, 0xE008, 0x4280, {0xBE, 0x79, 0x58, 0xA4, 0xC5, 0x34, 0x82, 0xDD}};
// {AA8D0EEA-E008-4280-BE79-58A4C53482DD}
inline constexpr IID IID_IDoALSRestore = {0xAA8D0EEA, 0xE008, 0x4280, {0xBE, 0x79, 0x58, 0xA4, 0xC5, 0x34, 0x82, 0xDD}};

// ---- IDoALS --------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoALS : IUnknown {
  // Not implemented (E_NOTIMPL): Initialize, Run, SetTransformHelper and
  // GetAlignToAnchors. RunDW applies the recipe the host stored with the
  // data (IForAlgRun::AddTransformOptions).
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** XDataNoExcl, LONG NumXCols, LONG NumXRows,
                                        ROptALSstruct* Options, SAFEARRAY** ColumnBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaVec) = 0;
  // svOffset or svFactor of X (m entries).
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaVec) = 0;
  // Iterations and relative change of the fit (percent) of the last solve.
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfIterationsToConverge(LONG* NumToConverge) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValueAtConvergence(float* ConvergenceValue) = 0;
  // The number of sources k of the current solution.
  virtual HRESULT STDMETHODCALLTYPE GetBestNumberOfSources(LONG* NumSources) = 0;
  // The K pure indices (1-based samples or variables, as floats).
  virtual HRESULT STDMETHODCALLTYPE GetPureIndices(SAFEARRAY** ppsaVec) = 0;
  // A table of ALSResult. A positive BestSolution (1..K) other than k makes
  // it the current number of sources, solved anew, for the profiles,
  // amounts, residuals and reconstruction (3, 4, 7, 8).
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(ALSResult eWhich, LONG BestSolution, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Resolves the subset above the ALGRUN_OPTIONS node `dwhOptions` (with a
  // record, its options are stored there first); the model goes into a new
  // MODEL child of that node.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptALSstruct* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// ---- IDoALSRestore -------------------------------------------------------------

struct IDoALSRestore : IUnknown {
  // The run's data and options from the subset above `dwhOptions`, the
  // scaling vectors (m entries each), the K pure indices, the profiles (m
  // by K) and amounts (n by K) when given, and the number of sources (1..K)
  // of the solution; a solution without k-column tables is solved anew
  // from the pure indices.
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** OffsetVec, SAFEARRAY** FactorVec,
                                               SAFEARRAY** PureIndices, SAFEARRAY** Profiles, SAFEARRAY** Amounts,
                                               LONG BestSolution) = 0;
};
