// CCoKNN: the class behind CoKNN, the run object through which a host runs
// the k-nearest-neighbour classifier on a warehouse subset (IDoKNN::RunDW),
// reads its result tables for any current K, and rebuilds a finished run
// from stored arrays (IDoKNNRestore).
//
// It stands on CoBaseRun's frames without the run-state machine (RunDW and
// RestoreAlg may be called again; the array-based methods, CancelRun and
// GetProgress are not implemented). Its own parts: the KNN object, the
// result rows of KNNResult, and the results writer: a ModelKNN "KNN <time
// stamp>" in a holder of type 50 that keeps this object's IDoKNN, under a
// new MODEL child of the options node. The model holds no X: a linked
// model (CoAlgLinkedModel) takes the run's X into it.
//
// A NumNeighbors above the maximum K is refused (20024): no vote column
// would be read. A restore refuses arrays that do not fit the run's data,
// classes and maximum K, and a current K outside 1..K.
#pragma once

#include "algorithms/classification/knn/KNN.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/ResultRows.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoKNN.h"
#include "platwin/server.h"

class CCoKNN;

// What a result row reads: the run and its KNN.
struct KNNResultContext {
  CCoKNN* run;
  KNN* knn;
};
using KNNResultRow = ResultRow<KNNResultContext>;

class CCoKNN : public platwin::ObjectRoot,
               public CoBaseRun,
               public IDoKNN,
               public IDoKNNRestore,
               public platwin::SupportErrorInfo<&IID_IDoKNN, &IID_IDoKNNRestore> {
 public:
  // The result rows of KNNResult (0 to 9).
  static const KNNResultRow kRows[10];

  CCoKNN();
  ~CCoKNN();
  CCoKNN(const CCoKNN&) = delete;
  CCoKNN& operator=(const CCoKNN&) = delete;

  // The computational object of the last run or restore (null before one).
  KNN* GetKNN() const { return m_pKNN; }

  // ---- IDoKNN ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                               LONG NumRows) override;
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** ClassVector,
                                ROptKNNstruct* Options, SAFEARRAY** ColumnBitmap) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(KNNResult eWhich, LONG NumNeighbors, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetBestK(LONG* BestK) override;
  HRESULT STDMETHODCALLTYPE GetClassFitCutoffs(float Probability, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, LONG CblockInxBase1, ROptKNNstruct* Options) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) override;

  // ---- IDoKNNRestore ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** ClassIndices, SAFEARRAY** ClassInfo,
                                       SAFEARRAY** Votes, SAFEARRAY** Offset, SAFEARRAY** Factor, LONG NumClasses,
                                       LONG BestK) override;

  PLAT_BEGIN_INTERFACE_MAP(CCoKNN)
    PLAT_INTERFACE_ENTRY(IID_IDoKNN, IDoKNN)
    PLAT_INTERFACE_ENTRY(IID_IDoKNNRestore, IDoKNNRestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

 private:
  // A new KNN from the subset's X and options; with `run`, also its class
  // vector (C-block column `classColumn`) and the run. False, with the
  // reason declared, on failure.
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, LONG classColumn, bool run);
  bool WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode);
  RestoreOutcome Restore(LONG optionsNode, SAFEARRAY** classIndices, SAFEARRAY** classInfo, SAFEARRAY** votes,
                         SAFEARRAY** offset, SAFEARRAY** factor, LONG classes, LONG best);
  void DeleteKNN();

  KNN* m_pKNN = nullptr;
};
