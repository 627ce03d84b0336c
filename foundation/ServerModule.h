// The edge of a server module: which library the calling code belongs to,
// and the string table that a module registers for itself as it loads.
// Each server compiles its own copy of this header, so the answers are
// always its own library's. (A server that declares errors also keeps an
// ErrorScope of foundation/ErrorScope.h open while it is loaded.)
#pragma once

#include <cstddef>

#include "platwin/types.h"
#include "platwin/win32.h"

namespace boundary {

namespace {

// An address inside the module that compiles the including file.
inline const char kModuleAnchor = 0;

// The module (shared library, or the program) that holds the calling code.
inline HMODULE ThisModule() { return PlatModuleFromAddress(&kModuleAnchor); }

}  // namespace

// Registers a string table for the module that holds it, when the object is
// made: a namespace-scope ModuleStringTable registers its module's table as
// the library loads.
class ModuleStringTable {
 public:
  template <std::size_t N>
  explicit ModuleStringTable(const PlatStringEntry (&table)[N]) {
    PlatRegisterStringTable(PlatModuleFromAddress(table), table, N);
  }
  ModuleStringTable(const ModuleStringTable&) = delete;
  ModuleStringTable& operator=(const ModuleStringTable&) = delete;
};

}  // namespace boundary
