// The process-wide warehouse when none can be created (this program
// registers no server in its class registry): every road to the warehouse
// fails with a clear error instead of a crash.
#include <gtest/gtest.h>

#include <string>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/CoBase.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "foundation/NVector.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using testsupport::FindError;
using testsupport::HasError;
using testsupport::TagRefPtr;

class GlobalWarehouseTest : public testsupport::ErrorScopeTest {};

TEST_F(GlobalWarehouseTest, AFailedCreationIsDeclaredAndLogged) {
  const std::string logs = testsupport::FreshTestFolder("") + "/";
  testsupport::LogInto(logs);
  ASSERT_FALSE(HasGlobalDW());
  EXPECT_EQ(GetGlobalDW(), nullptr);
  const testsupport::ErrorSeen e = FindError(ERR_CODE_GENERAL);
  EXPECT_EQ(e.source, "GetGlobalDW");
  EXPECT_EQ(e.param.rfind("Storvik error: ", 0), 0u) << e.param;
  ASSERT_GT(e.param.size(), std::string("Storvik error:  ").size());
  EXPECT_EQ(e.param.back(), ' ');
  EXPECT_NE(e.param[e.param.size() - 2], '\n');
  bool posted = false;
  for (const std::string& text : testsupport::PostedMessages(logs)) posted = posted || text == e.param;
  EXPECT_TRUE(posted) << "the text is posted to the log as well";
  EXPECT_FALSE(HasGlobalDW());
}

TEST_F(GlobalWarehouseTest, CoBaseGetGDWAddsNoWarehouse) {
  EXPECT_EQ(CoBase::GetGDW(), nullptr);
  EXPECT_TRUE(HasError(ERR_CODE_NO_WAREHOUSE, "CoBase::GetGDW"));
}

TEST_F(GlobalWarehouseTest, TheBuildersRefuseWithoutAWarehouse) {
  EXTERN_DATA_WAREHOUSE_ID node = 5;
  TagRefPtr<NVectorFloat> x(new NVectorFloat(2, 2, 2));
  x->Tag();
  EXPECT_FALSE(WarehouseData(&node, x.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(node, 0u);
  EXPECT_TRUE(HasError(ERR_CODE_NO_WAREHOUSE, "WarehouseData"));
  node = 5;
  EXPECT_FALSE(WarehouseRanvikNVF(&node, x.get()));
  EXPECT_TRUE(HasError(ERR_CODE_NO_WAREHOUSE, "WarehouseRanvikNVF"));
  EXPECT_EQ(WarehouseDataByBlock(0, edttXVAR_DATA, x.get(), 3), 0u);
  EXPECT_TRUE(HasError(ERR_CODE_NO_WAREHOUSE, "WarehouseDataByBlock"));
  EXPECT_EQ(GetSubsetData(3), nullptr);
  EXPECT_TRUE(HasError(ERR_CODE_NO_WAREHOUSE, "GetSubsetData"));
  CoBase base;
  EXPECT_EQ(base.GenTransformedX(3, nullptr), nullptr);
  EXPECT_TRUE(HasError(ERR_CODE_NO_WAREHOUSE, "CoBase::GetGDW"));
  // The caller's record is untouched: its own tag still holds it.
  EXPECT_TRUE(x->HasTags());
  x->Untag(1);
  x.release();
}

}  // namespace
