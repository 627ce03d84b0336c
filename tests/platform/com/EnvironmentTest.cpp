// Every test runs with its private settings: all variables given to the
// tests by the build must arrive, not only the first.
#include "ComTestSupport.h"

namespace {

TEST(TestEnvironment, AllVariablesArrive) {
  for (const char* name : {"PLATWIN_REGISTRY", "PLATWIN_WINDIR", "VELMARIN_TESTDATA", "VELMARIN_BIN"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_NE(std::string(value), "") << name;
  }
  EXPECT_NE(std::string(std::getenv("PLATWIN_REGISTRY")).find("registry.txt"), std::string::npos);
  EXPECT_EQ(access((std::string(std::getenv("VELMARIN_BIN")) + "/platregsvr").c_str(), X_OK), 0);
}

}  // namespace
