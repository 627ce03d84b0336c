// CCoGeneral: the class behind CoGeneral (IDGeneral, IUGeneral,
// IUGeneralPrediction): the host's door to the suite's process-wide state,
// the warehouse that every object of the suite uses and the flag that lets
// predictions pad or truncate X to the model's width. It keeps no state of
// its own.
#pragma once

#include "interfaces/IGeneral.h"
#include "platwin/server.h"

class CCoGeneral : public platwin::ObjectRoot,
                   public platwin::DispatchImpl<CCoGeneral, IDGeneral>,
                   public IUGeneral,
                   public IUGeneralPrediction,
                   public platwin::SupportErrorInfo<&IID_IDGeneral, &IID_IUGeneral, &IID_IUGeneralPrediction> {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CCoGeneral)
    PLAT_INTERFACE_ENTRY(IID_IDGeneral, IDGeneral)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDGeneral)
    PLAT_INTERFACE_ENTRY(IID_IUGeneral, IUGeneral)
    PLAT_INTERFACE_ENTRY(IID_IUGeneralPrediction, IUGeneralPrediction)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  PLAT_BEGIN_DISPATCH_MAP(CCoGeneral)
    PLAT_DISP_FUNC(DISPID_IDGENERAL_ALLOWMODELXVARMISMATCH, "AllowModelXVarMismatch",
                   &CCoGeneral::AllowModelXVarMismatch)
  PLAT_END_DISPATCH_MAP()

  // IDGeneral and IUGeneralPrediction: the mismatch flag is set only for a
  // value whose low 16 bits are all ones.
  HRESULT STDMETHODCALLTYPE AllowModelXVarMismatch(BOOL vbAllow) override;

  // IUGeneral.
  HRESULT STDMETHODCALLTYPE GetStorvik(IUnknown** ppStorvik) override;
  HRESULT STDMETHODCALLTYPE SetStorvik(IUnknown* pStorvik) override;
};
