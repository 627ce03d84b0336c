// The fixture the model-file tests share: the suite's global warehouse, a
// fresh folder for the files a test writes, no COM error information left
// from an earlier test, and the older model files of the test data.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platwin/com.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/PlatformTestSupport.h"

namespace servicetest {

class ModelFileTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = testsupport::FreshTestFolder("");
    SetErrorInfo(0, nullptr);
  }

  // An older model file of tests/data/warehouse/models.
  static std::string LegacyPath(const char* name) {
    return testsupport::TestDataFolder() + "/warehouse/models/" + name;
  }

  std::string folder_;
};

}  // namespace servicetest
