// CCoRanvik: the class behind CoRanvik, profile alignment through COM.
// IURanvik1 aligns one warehouse dataset to another and stores the result
// under the sample's X node; IURanvik2 keeps an aligner between calls
// (Initialize), stores targets as warehouse datasets and aligns the
// caller's arrays to them. The aligner works on copies: neither the host's
// arrays nor the warehouse's data change.
#pragma once

#include <memory>

#include "algorithms/framework/CoBase.h"
#include "interfaces/Calvex.h"
#include "interfaces/IRanvik.h"
#include "platwin/server.h"

class AlgAlign;
class Matrix;

class CCoRanvik : public platwin::ObjectRoot,
                  public CoBase,
                  public platwin::SupportErrorInfo<&IID_IURanvik1, &IID_IURanvik2>,
                  public IURanvik1,
                  public IURanvik2 {
 public:
  CCoRanvik();
  ~CCoRanvik();
  CCoRanvik(const CCoRanvik&) = delete;
  CCoRanvik& operator=(const CCoRanvik&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoRanvik)
    PLAT_INTERFACE_ENTRY(IID_IURanvik1, IURanvik1)
    PLAT_INTERFACE_ENTRY(IID_IURanvik2, IURanvik2)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IURanvik1 ----
  HRESULT STDMETHODCALLTYPE RunDW(LONG SampleToAlignDataset, LONG TargetDataset, ROptRanvikstruct* Options,
                                  LONG* pAligned) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;

  // ---- IURanvik2 ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG lngSegmentSz, LONG lngWarpFactor, LONG lngNumShiftPoints,
                                       LONG lngNumSegmentsToPad, LONG lngPadType) override;
  HRESULT STDMETHODCALLTYPE WarehouseTarget(SAFEARRAY** ppsaTarget, LONG NumXVars, LONG NumXRows,
                                            LONG* pTargetID) override;
  // The node's record must be a float array (20064 otherwise).
  HRESULT STDMETHODCALLTYPE Run(LONG dwhTargetId, SAFEARRAY** ppsaSample, LONG NumXCols, LONG NumXRows,
                                ALIGNMENT_ALG eMode, float* pfQuality) override;
  HRESULT STDMETHODCALLTYPE GetAlignedData(LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) override;
  // Only the X node of a target dataset (an XVAR_DATA child of a DATASET
  // root) is taken: its dataset goes; anything else is refused.
  HRESULT STDMETHODCALLTYPE RemoveTarget(LONG TargetID) override;

  // The aligner of IURanvik2 (null before Initialize and after a failed
  // Run).
  AlgAlign* GetAligner() const { return m_pAlign.get(); }
  // A fixed seed of the aligners' noise (tests); without one each aligner
  // seeds its noise from its inputs.
  void SetNoiseSeed(unsigned seed) {
    m_bSeeded = true;
    m_uSeed = seed;
  }

 private:
  bool DoRunDW(EXTERN_DATA_WAREHOUSE_ID sample, EXTERN_DATA_WAREHOUSE_ID target, const ROptRanvikstruct& options,
               LONG* pAligned);
  bool DoRun(EXTERN_DATA_WAREHOUSE_ID target, SAFEARRAY** sample, LONG cols, LONG rows, ALIGNMENT_ALG mode,
             float* quality);
  void Seed(AlgAlign& aligner) const;

  std::unique_ptr<AlgAlign> m_pAlign;
  bool m_bSeeded = false;
  unsigned m_uSeed = 0;
};
