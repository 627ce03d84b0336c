// The SIMCA run object of the algorithm suite (class CoSIMCA): one principal
// component model per class of a warehouse subset (RunDW, the class vector
// being a column of the subset's C block), a global PCA of all samples for
// score plots, the class distances, cut-offs, class lists and
// misclassifications, the interclass residuals and distances, the
// discriminating and modelling powers and the per-class diagnostics
// (GetResultMatrix with a SIMCAResult selector); the number of factors of
// each class may be changed for later reads (the BestI array of
// GetResultMatrix). IDoSIMCARestore rebuilds a finished run from stored
// arrays.
//
// Conventions as for the PCA run object (interfaces/IDoPCA.h): error
// information of the thread on E_FAIL, float arrays column after column.
// The object keeps no run state: RunDW may be called again and replaces
// the run. RunDW applies the transform recipe and helper items the host
// stored with the data (IForAlgRun::AddTransformOptions and the Add...
// helpers). The array-based Run, the object's own recipe (Initialize,
// SetTransformHelper), GetAlignToAnchors, CancelRun and GetProgress are not
// implemented (E_NOTIMPL).
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// eScopeChoice of ROptSIMCAstruct: how each class model scales its data.
enum ScopeChoice : LONG {
  LOCAL = 0,      // each class by its own centre and divisor
  GLOBAL = 1,     // every class by the centre and divisor of the whole X
  MAX_SCOPE = 2,  // the number of choices
};

// The tables of GetResultMatrix (shapes columns by rows; Q classes, n
// samples, p variables, n_c the size and k_c the factor count of the class
// ChildIdx, which the per-class tables read: 1-based, 0 reads class 1 and
// an index above Q class Q).
enum SIMCAResult : LONG {
  simcaClassPredicted = 0,                    // (most fitting classes, at least 1) by n: class values, nearest first; 0 none
  simcaGPCAAllScores = 1,                     // 3 by n
  simcaGPCAAllScoreEllipses = 2,              // 3 by (1200 points per class with an ellipse)
  simcaClassDistances = 3,                    // Q by n
  simcaClassDistanceCutoffs = 4,              // 1 by Q
  simcaMisclassifications = 5,                // (Q + 1) by Q: predicted (last column: none) by true class
  simcaInterclassResiduals = 6,               // Q by Q
  simcaInterclassDistances = 7,               // Q by Q
  simcaDiscriminatingPower = 8,               // 1 by p; none with a single class
  simcaTotalModelingPower = 9,                // 1 by p
  simcaPerClassEigenvalues = 10,              // 3 by (maximum factors): eigenvalue, percent, cumulative percent
  simcaPerClassScores = 11,                   // (maximum factors) by n_c: U S
  simcaPerClassLoadings = 12,                 // (maximum factors) by p: V
  simcaPerClassOutlierDiagnostics = 13,       // 3 by n_c: Mahalanobis distance, sample residual, F probability
  simcaPerClassOutlierDiagnosticCutoffs = 14, // 1 by 3: T2 limit, residual limit, probability
  simcaPerClassXResiduals = 15,               // p by n_c, in data units (times the divisors)
  simcaPerClassXReconstructed = 16,           // p by n_c, in data units
  simcaPerClassModelingPower = 17,            // 3 by p: modelling power, residual variance, total variance
  simcaPerClassSVD_U = 18,                    // (maximum factors) by n_c
  simcaPerClassSVD_S = 19,                    // (maximum factors) by (maximum factors)
  simcaPerClassGPCAScores = 20,               // 3 by n_c
  simcaAlgRunX = 21,                          // p by n: the X the run used, after the transforms
  simcaPerClassPreprocessedX = 22,            // p by n_c: the class's scaled X
};

static_assert(sizeof(ScopeChoice) == 4 && sizeof(SIMCAResult) == 4);

// ---- Interface identifiers ----------------------------------------------------------
// Derived from the class identifier of CoSIMCA ({AFD1F12D-...}) as those of
// the PLS run object are from CoPLS's: the run interface one below it, the
// restore interface three below.

// {AFD1F12C-C454-11D7-910E-00104B317D58}
inline constexpr IID IID_IDoSIMCA = {0xAFD1F12C, 0xC454, 0x11D7, {0x91, 0x0E, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {AFD1F12A-C454-11D7-910E-00104B317D58}
inline constexpr IID IID_IDoSIMCARestore = {0xAFD1F12A,
                                            0xC454,
                                            0x11D7,
                                            {0x91, 0x0E, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};

// ---- IDoSIMCA -------------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoSIMCA : IUnknown {
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptSIMCAstruct* Options,
                                        SAFEARRAY** ColumnBitmap) = 0;
  // A table of the last run or restore. A BestI array (null: none) first
  // sets factor counts for this and later reads: one element sets class
  // ChildIdx (which must lie in 1..Q when Q > 1), Q elements set every
  // class; each count must lie in 0..maximum factors.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(SIMCAResult eWhich, LONG ChildIdx, SAFEARRAY** ppsaBesti,
                                                    LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // The offset (svOffset) or divisor (svFactor) vector of class ChildIdx;
  // ChildIdx below 1 gives the whole X's vectors of a GLOBAL run (nothing,
  // S_OK, after a LOCAL one).
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(LONG ChildIdx, ScalingVector eWhich,
                                                     SAFEARRAY** ppsaResult) = 0;
  // Q floats: each class's factor count.
  virtual HRESULT STDMETHODCALLTYPE GetBestIForAllClasses(SAFEARRAY** ppsaResult) = 0;
  // Q floats: each class's total variance (sum of squares of its scaled X).
  virtual HRESULT STDMETHODCALLTYPE GetTotalVarForAllClasses(SAFEARRAY** ppsaResult) = 0;
  // The global PCA: its offset and divisor vectors (p floats each) and its
  // loadings (NumCols 3 by NumRows p).
  virtual HRESULT STDMETHODCALLTYPE GetGPCAStuff(SAFEARRAY** ppsaOffset, SAFEARRAY** ppsaFactor, LONG* NumCols,
                                                 LONG* NumRows, SAFEARRAY** ppsaLoadings) = 0;
  // Runs SIMCA on the subset above the ALGRUN_OPTIONS node dwhOptions, the
  // class of each sample read from C-block column CblockInxBase1 (1-based);
  // with a record, its options are stored on the node first. A MODEL child
  // of the node receives the model.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, LONG CblockInxBase1, ROptSIMCAstruct* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(FLOAT* Progress) = 0;
};

// ---- IDoSIMCARestore ----------------------------------------------------------------
// RestoreAlg reads the subset and options again (no run) and takes the
// global PCA's arrays (p, p and 3 by p floats); RestoreAlgPerClass then
// gives each class its decomposition: U (MaxFactors by NumSmpsInCategory),
// S (MaxFactors by MaxFactors), V (MaxFactors by p), the offset and divisor
// vectors (p floats each), its factor count and total variance. Arrays that
// do not fit the run's counts are refused.

struct IDoSIMCARestore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, LONG CblockInxBase1, SAFEARRAY** GPCAOffsetVec,
                                               SAFEARRAY** GPCAFactorVec, SAFEARRAY** GPCALoadings) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreAlgPerClass(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                                       SAFEARRAY** Offset, SAFEARRAY** Factor, LONG MaxFactors,
                                                       LONG NumSmpsInCategory, LONG BestI, FLOAT TotalVar) = 0;
};
