// Message codes that the algorithm suite declares (ALGERR_*), named from its
// code table algorithms/AlgorithmCodes.def; the codes of the layers below
// come along.
#pragma once

#include "core/CoreCodes.h"

enum : ULONG {
#define MESSAGE_CODE(name, code, parameters) name = code,
#include "algorithms/AlgorithmCodes.def"
#undef MESSAGE_CODE
};
