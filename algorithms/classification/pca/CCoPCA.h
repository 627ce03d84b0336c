// CCoPCA: the class behind CoPCA, the run object through which a host runs
// a principal component analysis (PCA) on a warehouse subset (IDoPCAEZ::RunEZ)
// or on arrays (IDoPCA::Run), reads its result tables for any current
// number of factors, and rebuilds a computed run from stored arrays
// (IDoPCARestore, IDoPCARestore1).
//
// It stands on CoBaseRun's frames (state machine, RunDW road, getters,
// restores, CancelRun and GetProgress, which PCA alone of the runs
// implements: NIPALS reports its progress and watches for a cancel request
// of another thread). Its own parts: the PCA object, the result rows of
// PCAResult, and the results writer: a ModelPCA "PCA <time stamp>" in a
// holder of type 51 that keeps this object's IDoPCAEZ, under a new MODEL
// child of the options node.
//
// Every method clears pending errors on entry. A restore with a current
// factor count outside 1..K is refused (state 7). pcaScoresContribution
// reads factor NumFactors (0: the current count; above K refused).
#pragma once

#include "algorithms/classification/pca/PCA.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/ResultRows.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoPCA.h"
#include "platwin/server.h"

class CCoPCA;

// What a result row reads: the run, its PCA and, for the scores
// contribution, the factor.
struct PCAResultContext {
  CCoPCA* run;
  PCA* pca;
  LONG factor;
};
using PCAResultRow = ResultRow<PCAResultContext>;

class CCoPCA : public platwin::ObjectRoot,
               public CoBaseRun,
               public IDoPCA,
               public IDoPCAEZ,
               public IDoPCARestore,
               public IDoPCARestore1,
               public platwin::SupportErrorInfo<&IID_IDoPCA, &IID_IDoPCAEZ, &IID_IDoPCARestore, &IID_IDoPCARestore1> {
 public:
  // The result rows of PCAResult (0 to 20).
  static const PCAResultRow kRows[21];

  CCoPCA();
  // Waits for a run to end, then deletes the PCA and the authorities.
  ~CCoPCA();
  CCoPCA(const CCoPCA&) = delete;
  CCoPCA& operator=(const CCoPCA&) = delete;

  // The computational object of the last run or restore (null before one).
  PCA* GetPCA() const { return m_pPCA; }

  // ---- IDoPCA (IDoPCAEZ's getters are the same methods) ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                               LONG NumRows) override;
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptPCAstruct* Options,
                                SAFEARRAY** ColumnBitmap) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(PCAResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetBestI(LONG* BestI) override;
  HRESULT STDMETHODCALLTYPE GetTotalVar(float* TotalVar) override;
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptPCAstruct* Options) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) override;

  // ---- IDoPCAEZ ----
  HRESULT STDMETHODCALLTYPE RunEZ(LONG dwhOptions, ROptPCAstruct* Options) override;

  // ---- IDoPCARestore, IDoPCARestore1 ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** Eigenvalues, SAFEARRAY** Loadings,
                                       SAFEARRAY** Scores, SAFEARRAY** Error, SAFEARRAY** Offset, SAFEARRAY** Factor,
                                       LONG BestNumFactors) override;
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** Eigenvalues, SAFEARRAY** Loadings,
                                       SAFEARRAY** Scores, SAFEARRAY** Error, SAFEARRAY** Offset, SAFEARRAY** Factor,
                                       SAFEARRAY** ppsaQcrit, LONG BestNumFactors) override;

  PLAT_BEGIN_INTERFACE_MAP(CCoPCA)
    PLAT_INTERFACE_ENTRY(IID_IDoPCA, IDoPCA)
    PLAT_INTERFACE_ENTRY(IID_IDoPCAEZ, IDoPCAEZ)
    PLAT_INTERFACE_ENTRY(IID_IDoPCARestore, IDoPCARestore)
    PLAT_INTERFACE_ENTRY(IID_IDoPCARestore1, IDoPCARestore1)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

 private:
  // A new PCA from the subset's X and options (the engine authority goes
  // to it); false, with no PCA left, on failure.
  bool PrepareAlgRunCompClass(EXTERN_DATA_WAREHOUSE_ID subset);
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset);
  bool WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode);
  bool RunFromArrays(SAFEARRAY** X, LONG numXCols, LONG numXRows, const ROptPCAstruct* record,
                     SAFEARRAY** columnBitmap);
  RestoreOutcome Restore(const char* source, LONG optionsNode, SAFEARRAY** eigenvalues, SAFEARRAY** loadings,
                         SAFEARRAY** scores, SAFEARRAY** error, SAFEARRAY** offset, SAFEARRAY** factor,
                         SAFEARRAY** qcrit, LONG best);
  void DeletePCA();

  PCA* m_pPCA = nullptr;
};
