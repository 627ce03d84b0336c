// Shared helpers of the core data-type tests: the shared error-scope
// fixture under the name these tests know it by, and the newest-error
// helpers of the shared test support.
#pragma once

#include "tests/support/FoundationTestSupport.h"

using CoreTypesTest = testsupport::ErrorScopeTest;
using testsupport::ClearErrors;
using testsupport::LastErrorCode;
using testsupport::LastErrorSource;
