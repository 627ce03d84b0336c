// Checks on the newest pending error record of the calling thread.
#pragma once

#include <gtest/gtest.h>

#include "foundation/ErrorStack.h"

namespace tagreftest {

// Checks that a record is pending and that the newest one has this code,
// severity and source; hands it out in `record` (left for the caller to
// clear). Call it inside ASSERT_NO_FATAL_FAILURE.
inline void ExpectNewestError(ULONG code, ULONG severity, const char* source, void** record) {
  *record = err_IsError();
  ASSERT_NE(*record, nullptr);
  ULONG seenCode = 0, seenSeverity = 0;
  char* seenSource = nullptr;
  ASSERT_TRUE(err_GetCode(*record, seenCode));
  ASSERT_TRUE(err_GetSeverity(*record, seenSeverity));
  ASSERT_TRUE(err_GetSource(*record, seenSource));
  EXPECT_EQ(seenCode, code);
  EXPECT_EQ(seenSeverity, severity);
  EXPECT_STREQ(seenSource, source);
}

}  // namespace tagreftest
