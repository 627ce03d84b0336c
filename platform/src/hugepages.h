// Huge-page advice for large anonymous blocks (not exported).
#pragma once

#include <cstddef>

namespace platwin::detail {

// The size of one transparent huge page on x86-64 and arm64 (4 KiB base
// pages); blocks smaller than this are left alone.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks the kernel to back the huge-page-aligned part of a block of at least
// kHugePageBytes with huge pages when it first touches them, so that a large
// array costs one fault per 2 MiB instead of one per 4 KiB. Nothing about
// the block changes for its owner (address, size, contents, how it is
// freed); where the kernel offers no huge pages the advice is dropped
// silently, and errno is left as it was.
void adviseHugePages(void* block, std::size_t bytes) noexcept;

}  // namespace platwin::detail
