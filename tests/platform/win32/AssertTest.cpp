// PLAT_ASSERT where assertions are on (as in the sanitizer, fuzzing and
// Debug builds): a false condition ends the process naming the condition and
// its place; a true one is evaluated once and does nothing.
#include <gtest/gtest.h>

#ifndef VELMARIN_ASSERTIONS
#define VELMARIN_ASSERTIONS 1
#endif
#include "platwin/assert.h"

namespace {

static_assert(PLAT_ASSERTIONS_ACTIVE == 1);

TEST(AssertDeathTest, AFalseConditionEndsTheProcessNamingItAndItsPlace) {
  const int parts = 2;
  EXPECT_DEATH(PLAT_ASSERT(parts + 1 == 4), "AssertTest\\.cpp:[0-9]+: assertion failed: parts \\+ 1 == 4");
}

TEST(AssertTest, ATrueConditionIsEvaluatedOnceAndDoesNothing) {
  int evaluated = 0;
  PLAT_ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);
}

}  // namespace
