// The KNN run object of the algorithm suite (class CoKNN): the k-nearest-
// neighbour classifier of a warehouse subset (RunDW, with the class vector
// from one column of the subset's C block), its result tables for any
// current K, its scaling vectors and class-fit cut-offs, and the rebuilding
// of a finished run from stored arrays (IDoKNNRestore).
//
// Conventions as for the PLS run object (interfaces/IDoPLS.h): error
// information of the thread on E_FAIL, float arrays column after column.
// The object keeps no run state: RunDW and RestoreAlg may be called again.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows; n samples, m
// variables, Q classes, K the maximum K, k the current K). A positive
// NumNeighbors sets k for this and later reads (refused above K), except for
// knnAlgRunX and knnPreprocessedX, which ignore it.
enum KNNResult : LONG {
  knnMisses = 0,                 // 1 by K: misclassified training samples per K; none after a restore
  knnVotesWithClassIndices = 1,  // K by n
  knnVotesWithClassValues = 2,   // K by n
  knnMisclassifcations = 3,      // Q by Q at k: columns the voted class, rows the true class
  knnClassFit = 4,               // Q by n; none when a class has fewer than 4 samples, or after a restore
  knnClassIndices = 5,           // 1 by n
  knnClassInfo = 6,              // 2 by Q: class value, size
  knnNearDistanceStats = 7,      // 2 by Q: mean, deviation; none as knnClassFit
  knnAlgRunX = 8,                // m by n: the X the run used, after the transforms
  knnPreprocessedX = 9,          // m by n: that X scaled
};

static_assert(sizeof(KNNResult) == 4);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifier of CoKNN ({5A026706-...}) as those of
// the PLS run object are from CoPLS's.

// {5A026705-BEC8-11D7-9109-00104B317D58}
inline constexpr IID IID_IDoKNN = {0x5A026705, 0xBEC8, 0x11D7, {0x91, 0x09, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};
// {5A026703-BEC8-11D7-9109-00104B317D58}
inline constexpr IID IID_IDoKNNRestore = {0x5A026703, 0xBEC8, 0x11D7, {0x91, 0x09, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};

// ---- IDoKNN --------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IDoKNN : IUnknown {
  // Not implemented (E_NOTIMPL): Initialize, SetTransformHelper,
  // GetAlignToAnchors and Run. KNN runs on warehouse subsets only, and
  // RunDW applies the recipe the host stored with the data
  // (IForAlgRun::AddTransformOptions).
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** ClassVector,
                                        ROptKNNstruct* Options, SAFEARRAY** ColumnBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(KNNResult eWhich, LONG NumNeighbors, LONG* NumCols, LONG* NumRows,
                                                    SAFEARRAY** ppsaResult) = 0;
  // svOffset or svFactor of the run's scaling.
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaResult) = 0;
  // The current K.
  virtual HRESULT STDMETHODCALLTYPE GetBestK(LONG* BestK) = 0;
  // Per class, the two-sided t value of its degrees of freedom at
  // Probability.
  virtual HRESULT STDMETHODCALLTYPE GetClassFitCutoffs(float Probability, SAFEARRAY** ppsaResult) = 0;
  // Runs on the subset above `dwhOptions` (the ALGRUN_OPTIONS node), the
  // class vector being column CblockInxBase1 (from 1) of its C block; with
  // a record, its options are stored there first. The model goes into a
  // new MODEL child of that node.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, LONG CblockInxBase1, ROptKNNstruct* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// ---- IDoKNNRestore -------------------------------------------------------------
// The run's data and options from the subset above `dwhOptions`, then the
// stored tables: class indices (1 by n), class info (2 by NumClasses),
// votes (K by n), the offset and factor vectors (m each), and the current
// K (1..K).

struct IDoKNNRestore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** ClassIndices, SAFEARRAY** ClassInfo,
                                               SAFEARRAY** Votes, SAFEARRAY** Offset, SAFEARRAY** Factor,
                                               LONG NumClasses, LONG BestK) = 0;
};
