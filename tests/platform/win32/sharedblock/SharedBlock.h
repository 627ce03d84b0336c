// Finds or creates the one shared block of the process: a zero-filled block
// of kSharedBlockSize bytes in the process heap whose first word is
// kSharedBlockMagic. Each module that links this library has its own copy
// of the code and of its cached pointer.
#pragma once

#include <cstdint>

#include "platwin/win32.h"

constexpr std::uint32_t kSharedBlockMagic = 0x5B10C4EDu;
constexpr SIZE_T kSharedBlockSize = 4088;

struct SharedBlock {
  std::uint32_t magic;
  std::uint32_t users;  // modules that have found or created the block
};

// The block, or null when the process heap cannot be locked.
SharedBlock* SharedBlockFindOrCreate();
// The first busy block of the heap larger than kSharedBlockSize - 1 bytes
// whose first word is the magic; the caller holds the heap lock.
SharedBlock* SharedBlockFindLocked(HANDLE heap);
// An address that belongs to this copy of the library.
const void* SharedBlockCopyAddress();
