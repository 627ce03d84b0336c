// CCoALS: the class behind CoALS, the run object through which a host
// resolves the mixtures of a warehouse subset by alternating least squares
// (ALS), reads the result tables, asks for another number of sources, or
// rebuilds a finished run from stored arrays.
//
// It stands on CoBaseRun's frames without a state machine: RunDW and
// RestoreAlg may be repeated, each replacing the computational class, and
// the getters only need one. The model of a run ("ALS <time stamp>", kind
// 11) goes into a type-47 holder under the options node: the header, the
// number of sources k, the constraints, the scaling vectors and the
// profiles of the solution (m by k).
#pragma once

#include "algorithms/framework/CoBaseRun.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoALS.h"
#include "platwin/server.h"

class ALS;

class CCoALS : public platwin::ObjectRoot,
               public CoBaseRun,
               public platwin::SupportErrorInfo<&IID_IDoALS, &IID_IDoALSRestore>,
               public IDoALS,
               public IDoALSRestore {
 public:
  CCoALS() = default;
  ~CCoALS();
  CCoALS(const CCoALS&) = delete;
  CCoALS& operator=(const CCoALS&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoALS)
    PLAT_INTERFACE_ENTRY(IID_IDoALS, IDoALS)
    PLAT_INTERFACE_ENTRY(IID_IDoALSRestore, IDoALSRestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IDoALS ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** methods, TransformOpts* options) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG numXCols, LONG numXRows, ROptALSstruct* options,
                                SAFEARRAY** columnBitmap) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem item, SAFEARRAY** helper, LONG cols,
                                               LONG rows) override;
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector which, SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE GetNumberOfIterationsToConverge(LONG* iterations) override;
  HRESULT STDMETHODCALLTYPE GetValueAtConvergence(float* value) override;
  HRESULT STDMETHODCALLTYPE GetBestNumberOfSources(LONG* sources) override;
  HRESULT STDMETHODCALLTYPE GetPureIndices(SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(ALSResult which, LONG bestSolution, LONG* cols, LONG* rows,
                                            SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE RunDW(LONG node, ROptALSstruct* options) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(float* progress) override;

  // ---- IDoALSRestore ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG node, SAFEARRAY** offsets, SAFEARRAY** factors, SAFEARRAY** pureIndices,
                                       SAFEARRAY** profiles, SAFEARRAY** amounts, LONG bestSolution) override;

  // The computational class of the last run or restore (null before).
  ALS* GetComputationalClass() const { return m_pALS; }

 private:
  // X and the options from the subset (its ALGRUN_OPTIONS child), a fresh
  // ALS prepared from them and, when asked, run.
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, bool release, bool run);
  void PrepareAlgRunCompClass(Matrix* X, const ROptALSstruct& record);
  // The model of the run into a new MODEL child of the options node.
  bool GenResults(EXTERN_DATA_WAREHOUSE_ID optionsNode);
  // The restore's steps after the fresh ALS is prepared.
  bool Restore(SAFEARRAY** offsets, SAFEARRAY** factors, SAFEARRAY** pureIndices, SAFEARRAY** profiles,
               SAFEARRAY** amounts, LONG bestSolution);
  // 1..K, else error 20024 naming `what`.
  bool IsSourceCountOK(LONG sources, const char* what, const char* source) const;

  ALS* m_pALS = nullptr;
};
