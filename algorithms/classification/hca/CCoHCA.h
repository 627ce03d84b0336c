// CCoHCA: the class behind CoHCA, the run object through which a host
// clusters the X of a warehouse subset hierarchically (IDoHCA::RunDW) and
// reads the dendrogram as an array of CLUSTER_INFO records
// (GetClusterDataSA).
//
// It stands on CoBaseRun's data access and frames but builds no run-state
// machine: RunDW may be called again at any time and replaces the HCA, no
// model or results node is written, and the getter only checks that a run
// has been made (error 20065 otherwise). A failed run keeps the records its
// HCA wrote before failing. Sources "CCoHCA::<method>".
//
// The CLUSTER_INFO record type belongs to the suite's type library
// (LIBID_Calvex 1.0); RegisterClusterInfoRecord registers it, as the Calvex
// module does when the library loads.
#pragma once

#include "algorithms/framework/CoBaseRun.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoHCA.h"
#include "platwin/server.h"

class HCA;

class CCoHCA : public platwin::ObjectRoot,
               public CoBaseRun,
               public platwin::SupportErrorInfo<&IID_IDoHCA>,
               public IDoHCA {
 public:
  CCoHCA();
  ~CCoHCA();
  CCoHCA(const CCoHCA&) = delete;
  CCoHCA& operator=(const CCoHCA&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoHCA)
    PLAT_INTERFACE_ENTRY(IID_IDoHCA, IDoHCA)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // Registers CLUSTER_INFO (idxHi I4, idxLo I4, nSamps I4, mrDist R4; 16
  // bytes) under LIBID_Calvex 1.0.
  static HRESULT RegisterClusterInfoRecord();

  // ---- IDoHCA ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                               LONG NumRows) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptHCAstruct* Options,
                                SAFEARRAY** ColumnBitmap) override;
  HRESULT STDMETHODCALLTYPE GetClusterDataSA(FLOAT* pMaxDist, LONG* pNumRecs, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptHCAstruct* Options) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(FLOAT* Progress) override;

  // The computation of the last run (null before the first).
  HCA* GetComputation() const { return m_pHCA; }

 private:
  // Builds and runs a new HCA on the subset's X (source
  // "CCoHCA::RunUsingDW"); with `release`, the last run's data go first.
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, bool release);
  // The dendrogram as a new VT_RECORD array (source
  // "CCoHCA::GetClusterDataSA").
  HRESULT ReadClusterData(FLOAT* maxDist, LONG* numRecs, SAFEARRAY** result);

  static const boundary::AutomationEdge& Edge();

  HCA* m_pHCA = nullptr;
};
