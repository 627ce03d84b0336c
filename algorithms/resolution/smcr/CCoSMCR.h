// CCoSMCR: the class behind CoSMCR, the run object through which a host
// resolves the two-source mixtures of a warehouse subset by self-modelling
// curve resolution (CRes), reads the tables of any of the 21 solutions, or
// rebuilds a finished run from stored arrays.
//
// Like CCoALS it stands on CoBaseRun's frames without a state machine. The
// model of a run ("MCR <time stamp>", kind 10) goes into a type-48 holder:
// the header (the record's scaling and factor count), the selected
// solution, 21 solutions, the scaling vectors, the normalised loadings and
// the normalised score bounds.
#pragma once

#include "algorithms/framework/CoBaseRun.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoSMCR.h"
#include "platwin/server.h"

class CRes;

class CCoSMCR : public platwin::ObjectRoot,
                public CoBaseRun,
                public platwin::SupportErrorInfo<&IID_IDoSMCR, &IID_IDoSMCRRestore>,
                public IDoSMCR,
                public IDoSMCRRestore {
 public:
  CCoSMCR() = default;
  ~CCoSMCR();
  CCoSMCR(const CCoSMCR&) = delete;
  CCoSMCR& operator=(const CCoSMCR&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoSMCR)
    PLAT_INTERFACE_ENTRY(IID_IDoSMCR, IDoSMCR)
    PLAT_INTERFACE_ENTRY(IID_IDoSMCRRestore, IDoSMCRRestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IDoSMCR ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** methods, TransformOpts* options) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem item, SAFEARRAY** helper, LONG cols,
                                               LONG rows) override;
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG numXCols, LONG numXRows, ROptSMCRstruct* options,
                                SAFEARRAY** columnBitmap) override;
  HRESULT STDMETHODCALLTYPE GetBestSolution(LONG* bestSolution) override;
  HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector which, SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(SMCRResult which, LONG child, LONG bestSolution, LONG* cols, LONG* rows,
                                            SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE RunDW(LONG node, ROptSMCRstruct* options) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(float* progress) override;

  // ---- IDoSMCRRestore ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG node, SAFEARRAY** offsets, SAFEARRAY** factors, SAFEARRAY** eigenvalues,
                                       SAFEARRAY** loadings, SAFEARRAY** scores, SAFEARRAY** normalizedLoadings,
                                       SAFEARRAY** normalizedScores, SAFEARRAY** bounds, LONG bestSolution) override;

  CRes* GetComputationalClass() const { return m_pCRes; }

 private:
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, bool release, bool run);
  bool GenResults(EXTERN_DATA_WAREHOUSE_ID optionsNode);
  bool Restore(SAFEARRAY** offsets, SAFEARRAY** factors, SAFEARRAY** eigenvalues, SAFEARRAY** loadings,
               SAFEARRAY** scores, SAFEARRAY** normalizedLoadings, SAFEARRAY** normalizedScores, SAFEARRAY** bounds,
               LONG bestSolution);

  CRes* m_pCRes = nullptr;
};
