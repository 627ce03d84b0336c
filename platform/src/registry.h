// The file-backed class registry shared by the activation functions.
// Internal to the platform library.
#pragma once

#include <string>

#include "platwin/com.h"

namespace platwin_detail {

struct ClassRecord {
  CLSID clsid = GUID_NULL;
  std::string description;
  std::string library;
  std::string threadingModel;
  std::string progId;
  std::string versionIndependentProgId;
  bool hasTypeLib = false;
  GUID typeLib = GUID_NULL;
};

// S_OK with the record, REGDB_E_CLASSNOTREG when the class is not
// registered, REGDB_E_READREGDB when the registry cannot be read.
HRESULT registryFindClass(REFCLSID clsid, ClassRecord* out);
// The class registered last under a ProgID or version-independent ProgID
// (compared without regard to ASCII case); REGDB_E_CLASSNOTREG when none.
HRESULT registryFindProgId(const std::string& progId, CLSID* out);

}  // namespace platwin_detail
