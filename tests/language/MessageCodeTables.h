// The code tables of every layer joined into one list: name, code, the
// typed parameters its error records carry, and the table that lists it. A
// layer's table joins here with its include; the tables of the layers still
// to come are taken as soon as their files exist.
#pragma once

namespace langtest {

struct MessageCodeEntry {
  const char* name;
  unsigned code;
  const char* types;  // s string, i signed, u unsigned, f float, d double, p pointer
  const char* table;  // the table file, as the compiler names it
};

inline constexpr MessageCodeEntry kMessageCodes[] = {
#define MESSAGE_CODE(name, code, parameters) {#name, code, parameters, __FILE__},
#include "foundation/MessageCodes.def"
#include "core/CoreCodes.def"
#if __has_include("models/ModelCodes.def")
#include "models/ModelCodes.def"
#endif
#include "warehouse/WarehouseCodes.def"
#if __has_include("algorithms/AlgorithmCodes.def")
#include "algorithms/AlgorithmCodes.def"
#endif
#if __has_include("dialogs/DialogCodes.def")
#include "dialogs/DialogCodes.def"
#endif
#undef MESSAGE_CODE
};

}  // namespace langtest
