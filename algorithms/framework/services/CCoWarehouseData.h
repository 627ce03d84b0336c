// CCoWarehouseData: the class behind CoWarehouseData (IForAlgRun,
// IForRanvik). Through IForAlgRun it builds one run's dataset from the
// host's arrays and hands out the ALGRUN_OPTIONS node a run's RunDW takes;
// through IForRanvik it stores matrices as datasets for profile alignment
// and reads alignment results back.
//
// The dataset built by SupplyAlgRunData (DATASET > SUBSET "FullData" >
// ALGRUN_OPTIONS) stays in the warehouse while the object lives, whatever
// later calls fail, and is removed with the object; the recipe made by
// AddTransformOptions is held (tagged) by the object until then as well.
// The datasets of AddAsDataset belong to the caller, who removes them with
// Remove.
#pragma once

#include "interfaces/IShareData.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/server.h"

class TransformOptions;

class CCoWarehouseData : public platwin::ObjectRoot,
                         public IForAlgRun,
                         public IForRanvik,
                         public platwin::SupportErrorInfo<&IID_IForAlgRun, &IID_IForRanvik> {
 public:
  CCoWarehouseData();
  ~CCoWarehouseData();
  CCoWarehouseData(const CCoWarehouseData&) = delete;
  CCoWarehouseData& operator=(const CCoWarehouseData&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoWarehouseData)
    PLAT_INTERFACE_ENTRY(IID_IForAlgRun, IForAlgRun)
    PLAT_INTERFACE_ENTRY(IID_IForRanvik, IForRanvik)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // IForAlgRun.
  HRESULT STDMETHODCALLTYPE SupplyAlgRunData(SAFEARRAY** X, SAFEARRAY** Y, SAFEARRAY** C, LONG NumSamples,
                                             LONG NumXs, LONG NumYs, LONG* pHandle) override;
  HRESULT STDMETHODCALLTYPE AddTransformOptions(SAFEARRAY** MethodList, TransformOpts* Options) override;
  HRESULT STDMETHODCALLTYPE AddCommonHelpers(SAFEARRAY** MSCIdeal, SAFEARRAY** DivideByThis,
                                             SAFEARRAY** BLCSubtractThis) override;
  HRESULT STDMETHODCALLTYPE AddMaskHelpers(SAFEARRAY** MSCMask, SAFEARRAY** DivideByMask,
                                           SAFEARRAY** BLCMask) override;
  HRESULT STDMETHODCALLTYPE AddAlignHelpers(SAFEARRAY** AlignToProfile, SAFEARRAY** AlignToAnchors,
                                            SAFEARRAY** Anchors, LONG NumAnchors) override;

  // IForRanvik.
  HRESULT STDMETHODCALLTYPE AddAsDataset(SAFEARRAY** Matrix, LONG NumCols, LONG NumRows,
                                         LONG* pDatasetID) override;
  HRESULT STDMETHODCALLTYPE Remove(LONG DatasetID, LONG ResultID) override;
  HRESULT STDMETHODCALLTYPE GetAlignedData(LONG DatasetID, LONG ResultID, LONG* NumCols, LONG* NumRows,
                                           SAFEARRAY** ppsaData) override;
  HRESULT STDMETHODCALLTYPE GetAlignQualifier(LONG DatasetID, LONG ResultID, AlignmentQualifier eWhich,
                                              float* pfValue) override;

  // What the object built (0 / null before).
  EXTERN_DATA_WAREHOUSE_ID GetSubsetNode() const { return m_dwhSubset; }
  EXTERN_DATA_WAREHOUSE_ID GetOptionsNode() const { return m_dwhOptions; }
  TransformOptions* GetTransformOptions() const { return m_pTransformOptions; }

 private:
  // The call order of IForAlgRun (source "CCoWarehouseData::CanContinue"):
  // a subset must exist ("Call SupplyAlgRunData first"); with
  // needTransform the recipe must exist ("Call AddTransformOptions
  // first"), without it must not ("Call AddTransformOptions after
  // SupplyAlgRunData").
  bool CanContinue(bool needTransform) const;
  // Lets the recipe go (untag) and forgets it.
  void ReleaseTransformOptions();
  // The dataset must be labelled DATASET, the result RESULT and be a child
  // of the dataset or of its XVAR_DATA child (where an alignment puts it)
  // (source "CCoWarehouseData::ConfirmIDRelationship").
  static bool ConfirmIDRelationship(EXTERN_DATA_WAREHOUSE_ID dataset, EXTERN_DATA_WAREHOUSE_ID result);

  bool DoSupplyAlgRunData(SAFEARRAY** X, SAFEARRAY** Y, SAFEARRAY** C, LONG NumSamples, LONG NumXs, LONG NumYs,
                          LONG* pHandle);
  bool DoAddTransformOptions(SAFEARRAY** MethodList, TransformOpts* Options);

  EXTERN_DATA_WAREHOUSE_ID m_dwhSubset;   // the SUBSET of SupplyAlgRunData
  EXTERN_DATA_WAREHOUSE_ID m_dwhOptions;  // its ALGRUN_OPTIONS child (the handle)
  TransformOptions* m_pTransformOptions;  // tagged by the object
  ULONG m_ulTransformTag;
  LONG m_lNumXs;
  LONG m_lNumYs;
  LONG m_lNumSamples;
};
