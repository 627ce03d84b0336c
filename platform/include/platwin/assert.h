// Assertions of the program's own invariants: a condition that can only be
// false through a bug of ours (a corrupt table, a broken link), never
// through anything a caller or a file does; those are errors the code
// reports. Active in the sanitizer and fuzzing builds (VELMARIN_ASSERTIONS)
// and in builds without NDEBUG; elsewhere the condition is still compiled,
// so it stays type-checked, but never evaluated.
//
// A failed assertion prints "<file>:<line>: assertion failed: <condition>"
// and the stack (when a sanitizer runtime is present) to standard error and
// aborts the process.
#pragma once

#include "platwin/types.h"

PLATWIN_API __attribute__((noreturn)) void plat_assert_failed(const char* condition, const char* file, int line);

#if defined(VELMARIN_ASSERTIONS) || !defined(NDEBUG)
#define PLAT_ASSERTIONS_ACTIVE 1
#define PLAT_ASSERT(condition) \
  (static_cast<bool>(condition) ? static_cast<void>(0) : plat_assert_failed(#condition, __FILE__, __LINE__))
#else
#define PLAT_ASSERTIONS_ACTIVE 0
#define PLAT_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
