// Message codes. Every code is listed exactly once, with its name and the
// typed parameters its error records carry, in the code table of the layer
// that declares it:
//   foundation/MessageCodes.def   ERR_CODE_*  (this header)
//   core/CoreCodes.def            kErr*       (core/CoreCodes.h)
//   warehouse/WarehouseCodes.def  DWERR_*     (warehouse/WarehouseCodes.h)
// A later layer keeps its own table beside its sources in the same way
// (models/ModelCodes.def, algorithms/AlgorithmCodes.def,
// dialogs/DialogCodes.def) and includes it into named constants as below.
// A new code is one line in its layer's table and a text in every language
// module; the language tests join the tables, check that no code appears
// twice, that every err_Declare of the sources uses a listed code by name
// with the listed parameters, and that each module holds a matching text.
#pragma once

#include "platwin/types.h"

enum : ULONG {
#define MESSAGE_CODE(name, code, parameters) name = code,
#include "foundation/MessageCodes.def"
#undef MESSAGE_CODE
};
