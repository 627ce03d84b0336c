// The check every service object's null out-pointer refusals share: each
// call fails with E_FAIL, declares error 20050 naming the argument with the
// method's source, and sets the COM error information saying it is missing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "algorithms/AlgorithmCodes.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/support/FoundationTestSupport.h"

namespace servicetest {

struct NullOutCase {
  const char* what;
  std::function<HRESULT()> call;  // the method with one null out-pointer
  const char* source;
  const char* param;  // the argument named
};

inline void ExpectNullOutPointersRefused(std::initializer_list<NullOutCase> cases) {
  for (const NullOutCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), E_FAIL);
    const testsupport::ErrorSeen e = testsupport::FindError(ALGERR_MISSING_OBJECT);
    EXPECT_EQ(e.source, c.source) << testsupport::DescribeErrors();
    EXPECT_EQ(e.param, c.param);
    EXPECT_NE(algtest::TakeErrorInfo().find(std::string(c.param) + " is missing."), std::string::npos);
  }
}

}  // namespace servicetest
