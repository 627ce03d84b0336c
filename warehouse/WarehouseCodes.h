// Message codes that only the data warehouse declares (DWERR_*), named from
// its code table warehouse/WarehouseCodes.def, for every file of warehouse/
// and warehouse/formats/; the lower layers' codes (ERR_CODE_*, kErr*) come
// along. Include this header instead of keeping local constants.
#pragma once

#include "core/CoreCodes.h"

enum : ULONG {
#define MESSAGE_CODE(name, code, parameters) name = code,
#include "warehouse/WarehouseCodes.def"
#undef MESSAGE_CODE
};
