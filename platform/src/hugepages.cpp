// Huge-page advice for the platform's large blocks (heaps, task memory,
// safe-array data): one madvise over the 2 MiB-aligned interior of a block.
#include "hugepages.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

namespace platwin::detail {

void adviseHugePages(void* block, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (!block || bytes < kHugePageBytes) return;
  const auto first = reinterpret_cast<std::uintptr_t>(block);
  if (bytes > UINTPTR_MAX - first) return;
  const std::uintptr_t mask = kHugePageBytes - 1;
  const std::uintptr_t begin = (first + mask) & ~mask;
  const std::uintptr_t end = (first + bytes) & ~mask;
  if (end <= begin) return;
  // The advice only changes how untouched pages are backed; a kernel without
  // transparent huge pages (or a range it refuses) keeps 4 KiB pages.
  const int saved = errno;
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  errno = saved;
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace platwin::detail
