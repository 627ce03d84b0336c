// The failure end of PLAT_ASSERT and VM_ASSERT: reports the broken invariant
// with its place and the stack, then aborts.
#include "platwin/assert.h"

#include <cstdio>
#include <cstdlib>

// Present when the process carries a sanitizer runtime.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

void plat_assert_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
  std::fflush(stderr);
  std::abort();
}
