// A test server: exports the shared block as its copy of the static
// library sees it, and registers a string table for its own module.
#include "SharedBlock.h"

namespace {
const PlatStringEntry kStrings[] = {{1, SHARED_BLOCK_SERVER_TEXT}};

struct RegisterStrings {
  RegisterStrings() {
    PlatRegisterStringTable(PlatModuleFromAddress(reinterpret_cast<const void*>(&kStrings)), kStrings, 1);
  }
} registerStrings;
}  // namespace

PLATWIN_API void* SharedBlockGet() { return SharedBlockFindOrCreate(); }
PLATWIN_API const void* SharedBlockCopy() { return SharedBlockCopyAddress(); }
