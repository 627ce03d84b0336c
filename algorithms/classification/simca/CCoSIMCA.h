// CCoSIMCA: the class behind CoSIMCA, the run object through which a host
// runs SIMCA on a warehouse subset (IDoSIMCA::RunDW, the classes read from a
// column of the subset's C block), reads its result tables (SIMCAResult)
// with any current factor count per class, and rebuilds a finished run from
// stored arrays (IDoSIMCARestore).
//
// It stands on CoBaseRun's frames without the run-state machine: RunDW and
// the restores may be called again, each replacing the SIMCASET. Its own
// parts: the SIMCASET, the result rows of SIMCAResult, the factor-count
// requests (ManageBestI) and the results writer: a ModelSIMCA "SIMCA <time
// stamp>" in a holder of type 52 that keeps this object's IDoSIMCA, under a
// new MODEL child of the options node.
//
// Beyond the plain road: factor counts are kept whole (0..maximum factors,
// others refused with 20024); a restore refuses arrays that do not fit the
// run's counts, a class column that names no C column, and an options node
// without a subset (20801).
#pragma once

#include <memory>

#include "algorithms/classification/simca/SIMCA.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/ResultRows.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoSIMCA.h"
#include "platwin/server.h"

class CCoSIMCA;

// What a result row reads: the run, its SIMCASET and the class ChildIdx.
struct SIMCAResultContext {
  CCoSIMCA* run;
  SIMCASET* set;
  LONG child;
};
using SIMCAResultRow = ResultRow<SIMCAResultContext>;

class CCoSIMCA : public platwin::ObjectRoot,
                 public CoBaseRun,
                 public IDoSIMCA,
                 public IDoSIMCARestore,
                 public platwin::SupportErrorInfo<&IID_IDoSIMCA, &IID_IDoSIMCARestore> {
 public:
  // The result rows of SIMCAResult (0 to 22).
  static const SIMCAResultRow kRows[23];

  CCoSIMCA();
  ~CCoSIMCA();
  CCoSIMCA(const CCoSIMCA&) = delete;
  CCoSIMCA& operator=(const CCoSIMCA&) = delete;

  // The computation of the last run or restore (null before one).
  SIMCASET* GetSet() const { return m_set.get(); }

  // ---- IDoSIMCA ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                               LONG NumRows) override;
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptSIMCAstruct* Options,
                                SAFEARRAY** ColumnBitmap) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(SIMCAResult eWhich, LONG ChildIdx, SAFEARRAY** ppsaBesti, LONG* NumCols,
                                            LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetScalingVector(LONG ChildIdx, ScalingVector eWhich, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetBestIForAllClasses(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetTotalVarForAllClasses(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetGPCAStuff(SAFEARRAY** ppsaOffset, SAFEARRAY** ppsaFactor, LONG* NumCols,
                                         LONG* NumRows, SAFEARRAY** ppsaLoadings) override;
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, LONG CblockInxBase1, ROptSIMCAstruct* Options) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(FLOAT* Progress) override;

  // ---- IDoSIMCARestore ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, LONG CblockInxBase1, SAFEARRAY** GPCAOffsetVec,
                                       SAFEARRAY** GPCAFactorVec, SAFEARRAY** GPCALoadings) override;
  HRESULT STDMETHODCALLTYPE RestoreAlgPerClass(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                               SAFEARRAY** Offset, SAFEARRAY** Factor, LONG MaxFactors,
                                               LONG NumSmpsInCategory, LONG BestI, FLOAT TotalVar) override;

  PLAT_BEGIN_INTERFACE_MAP(CCoSIMCA)
    PLAT_INTERFACE_ENTRY(IID_IDoSIMCA, IDoSIMCA)
    PLAT_INTERFACE_ENTRY(IID_IDoSIMCARestore, IDoSIMCARestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

 private:
  // The subset's X, options and class vector into a new SIMCASET; with
  // `run`, the probability checked and the set run.
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, LONG classColumn, bool run);
  bool WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode);
  // A factor-count request of GetResultMatrix (null array: none).
  bool ManageBestI(LONG classIndex, SAFEARRAY** besti);
  RestoreOutcome Restore(LONG optionsNode, LONG classColumn, SAFEARRAY** offset, SAFEARRAY** factor,
                         SAFEARRAY** loadings);
  RestoreOutcome RestorePerClass(LONG child, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V, SAFEARRAY** offset,
                                 SAFEARRAY** factor, LONG maxFactors, LONG samples, LONG best, float totalVar);
  // A getter of the whole-run vectors: 20000 "No results available; run the
  // alg first" (source `source`) before a run.
  template <class Read>
  HRESULT RunVectorGetter(const char* source, std::initializer_list<OutArg> outs, Read&& read);

  std::unique_ptr<SIMCASET> m_set;
};
