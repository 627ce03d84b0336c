// CCoRankSamples: the class behind CoRankSamples, which ranks the samples of
// a data table (IURankSamples for vtable clients, the dual IDRankSamples for
// scripting ones; both Run methods are one).
#pragma once

#include <span>

#include "algorithms/framework/DualDispatch.h"
#include "algorithms/resolution/ranking/RankObject.h"
#include "algorithms/resolution/ranking/RankSamples.h"
#include "interfaces/Calvex.h"
#include "interfaces/IRank.h"
#include "platwin/server.h"

class CCoRankSamples : public platwin::ObjectRoot,
                       public RankObject<CCoRankSamples, RankSamples, udtSampleSelectOptions>,
                       public DualDispatch<CCoRankSamples, IDRankSamples>,
                       public IURankSamples,
                       public platwin::SupportErrorInfo<&IID_IURankSamples, &IID_IDRankSamples> {
 public:
  CCoRankSamples() = default;

  PLAT_BEGIN_INTERFACE_MAP(CCoRankSamples)
    PLAT_INTERFACE_ENTRY(IID_IURankSamples, IURankSamples)
    PLAT_INTERFACE_ENTRY(IID_IDRankSamples, IDRankSamples)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDRankSamples)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhSubset, udtSampleSelectOptions* Options, SAFEARRAY** ppsaResult) override {
    return DoRunDW(dwhSubset, Options, ppsaResult);
  }
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** ppsaSamplesToRank, LONG NumXVars, LONG NumSamples,
                                udtSampleSelectOptions* Options, VARIANT* pvarResult) override {
    return DoRun(ppsaSamplesToRank, NumXVars, NumSamples, nullptr, Options, pvarResult);
  }

  static std::span<const DualMember<CCoRankSamples>> DualMembers();

  // ---- The ranking's own (RankObject) ----
  static const RankKind kKind;
  static bool NeedsClasses(const udtSampleSelectOptions&) { return false; }
  // The method and, for Duplex only, the validation count.
  static void Configure(RankSamples& rank, const udtSampleSelectOptions& options);
};
