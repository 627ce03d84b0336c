// Memory of the platform's blocks (heaps, task memory, safe-array data),
// with the process-wide policy for large ones (not exported).
#pragma once

#include <cstddef>

#include "hugepages.h"

namespace platwin::detail {

// Blocks of this size and more get a mapping of their own, aligned to and
// a multiple of kHugePageBytes and advised for huge pages; smaller ones come
// from the C library's allocator.
constexpr std::size_t kLargeBlockBytes = kHugePageBytes;

// At most this much freed large-block memory is kept for the next large
// requests; beyond it the blocks freed longest ago go back to the system.
constexpr std::size_t kKeptLimitBytes = std::size_t{256} << 20;

// A block of at least `bytes` (0 counts as 1); null when memory runs out.
// `zero`: the first `bytes` bytes are zero; otherwise the contents are
// unspecified (a large block may be one freed before, still in memory,
// which saves faulting its pages in again).
void* blockAlloc(std::size_t bytes, bool zero) noexcept;

// Frees a block of blockAlloc or blockRealloc; null is ignored.
void blockFree(void* block) noexcept;

// Resizes a block (null: a new one) keeping the first min(old, new) bytes;
// null when memory runs out, the block then unchanged.
void* blockRealloc(void* block, std::size_t bytes) noexcept;

// The bytes a block can hold without moving.
std::size_t blockUsableSize(void* block) noexcept;

// Gives every kept large block back to the system; the bytes given back.
std::size_t trimKeptBlocks() noexcept;

// The bytes of the large blocks kept now (at most kKeptLimitBytes).
std::size_t keptBlockBytes() noexcept;

}  // namespace platwin::detail
