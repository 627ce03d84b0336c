// CCoRankVariables: the class behind CoRankVariables, which ranks the
// variables of a data table (IURankVariables for vtable clients, the dual
// IDRankVariables for scripting ones; both Run methods are one).
#pragma once

#include <span>

#include "algorithms/framework/DualDispatch.h"
#include "algorithms/resolution/ranking/RankObject.h"
#include "algorithms/resolution/ranking/RankVariables.h"
#include "interfaces/Calvex.h"
#include "interfaces/IRank.h"
#include "platwin/server.h"

class CCoRankVariables : public platwin::ObjectRoot,
                         public RankObject<CCoRankVariables, RankVariables, udtVariableSelectOptions>,
                         public DualDispatch<CCoRankVariables, IDRankVariables>,
                         public IURankVariables,
                         public platwin::SupportErrorInfo<&IID_IURankVariables, &IID_IDRankVariables> {
 public:
  CCoRankVariables() = default;

  PLAT_BEGIN_INTERFACE_MAP(CCoRankVariables)
    PLAT_INTERFACE_ENTRY(IID_IURankVariables, IURankVariables)
    PLAT_INTERFACE_ENTRY(IID_IDRankVariables, IDRankVariables)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDRankVariables)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhSubset, udtVariableSelectOptions* Options, SAFEARRAY** ppsaResult) override {
    return DoRunDW(dwhSubset, Options, ppsaResult);
  }
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** ppsaX, LONG NumXVars, LONG NumSamples, SAFEARRAY** ppsaClassVec,
                                udtVariableSelectOptions* Options, VARIANT* pvarResult) override {
    return DoRun(ppsaX, NumXVars, NumSamples, ppsaClassVec, Options, pvarResult);
  }

  static std::span<const DualMember<CCoRankVariables>> DualMembers();

  // ---- The ranking's own (RankObject) ----
  static const RankKind kKind;
  static bool NeedsClasses(const udtVariableSelectOptions& options) {
    return RankVariables::NeedsClasses(options.eVariableMethod);
  }
  // The method and, for Slatz only, its limits.
  static void Configure(RankVariables& rank, const udtVariableSelectOptions& options);
};
