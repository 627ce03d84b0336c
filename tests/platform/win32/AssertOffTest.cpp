// PLAT_ASSERT where assertions are off (a release build): the condition is
// compiled, so it must stay well-formed, but never evaluated.
#include <gtest/gtest.h>

#undef VELMARIN_ASSERTIONS
#ifndef NDEBUG
#define NDEBUG 1
#endif
#include "platwin/assert.h"

namespace {

static_assert(PLAT_ASSERTIONS_ACTIVE == 0);

TEST(AssertOffTest, TheConditionIsNeverEvaluated) {
  int evaluated = 0;
  PLAT_ASSERT(++evaluated == 5);
  PLAT_ASSERT(false);
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
