// Message codes that the numeric and data core declares (kErr*), named from
// its code table core/CoreCodes.def; the foundation's codes (ERR_CODE_*)
// come along.
#pragma once

#include "foundation/MessageCodes.h"

enum : ULONG {
#define MESSAGE_CODE(name, code, parameters) name = code,
#include "core/CoreCodes.def"
#undef MESSAGE_CODE
};
