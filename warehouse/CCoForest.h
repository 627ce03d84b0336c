// CCoForest: the warehouse object, coclass CoForest ("Storvik.CoForest.1").
//
// It answers IExternal (also as IDispatch), IShareData, IShareData2,
// IShareData3 and ISupportErrorInfo (which reports error information for
// IExternal only). The IShareData side and the IExternal side are separate
// bases because both interfaces have methods of the same name and
// signature that behave differently (IExternal clears the error stack and
// sets the COM error object; IShareData does neither).
#pragma once

#include "interfaces/IExternal.h"
#include "interfaces/IShareData.h"
#include "platwin/platwin.h"
#include "warehouse/CCoForestExternal.h"
#include "warehouse/CCoForestShare.h"

class CCoForest : public platwin::ObjectRoot,
                  public CCoForestExternal,
                  public CCoForestShare,
                  public platwin::SupportErrorInfo<&IID_IExternal> {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CCoForest)
    PLAT_INTERFACE_ENTRY(IID_IExternal, IExternal)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IExternal)
    PLAT_INTERFACE_ENTRY(IID_IShareData, IShareData)
    PLAT_INTERFACE_ENTRY(IID_IShareData2, IShareData2)
    PLAT_INTERFACE_ENTRY(IID_IShareData3, IShareData3)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // Makes the forest, the collections and the file-type table.
  HRESULT FinalConstruct() { return CreateWarehouse(); }

  IShareData3* ExternalShareData() override { return this; }
  Forest* ExternalForest() override { return GetForest(); }
};
