// VM_ASSERT(condition): states an invariant of our own code, one that only a
// bug of ours can break (a table out of step, a link to a freed node, a tag
// bit that cannot be set). A caller's mistake or a bad file is not such a
// case: it is declared on the error stack (err_Declare...) and the call
// fails. Active in the sanitizer and fuzzing builds and in builds without
// NDEBUG; elsewhere the condition is type-checked but never evaluated, so it
// must have no effect the program relies on. A failure prints the condition
// and its place and aborts (platwin/assert.h).
#pragma once

#include "platwin/assert.h"

#define VM_ASSERT(condition) PLAT_ASSERT(condition)
