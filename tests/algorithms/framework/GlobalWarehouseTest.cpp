// The process-wide warehouse when none can be created (this program
// registers no server in its class registry): every road to the warehouse
// fails with a clear error instead of a crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// A float array that counts its destructions.
int g_floatsDestroyed = 0;
TagRef::DestroyEntry g_floatsDestroy = nullptr;

struct CountedFloats : NVectorFloat {
  CountedFloats() : NVectorFloat(2, 2, 2) {
    g_floatsDestroy = m_pDestroy;
    m_pDestroy = &Counted;
  }
  static bool Counted(TagRef* self) {
    if (!g_floatsDestroy(self)) return false;
    ++g_floatsDestroyed;
    return true;
  }
};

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

// A record that nobody holds belongs to the builder from the call on: a
// failing builder frees it whichever way it fails, so that its callers, who
// hand it over and forget it, never leak it.
TEST_F(GlobalWarehouseTest, TheBuildersFreeARecordNobodyHoldsWhenTheyFail) {
  struct Builder {
    const char* name;
    std::function<bool(TagRef*)> call;
  };
  const std::vector<Builder> builders = {
      {"WarehouseData",
       [](TagRef* x) {
         EXTERN_DATA_WAREHOUSE_ID node = 5;
         return WarehouseData(&node, x, nullptr, nullptr, nullptr, nullptr);
       }},
      {"WarehouseData without a subset pointer",
       [](TagRef* x) { return WarehouseData(nullptr, x, nullptr, nullptr, nullptr, nullptr); }},
      {"WarehouseRanvikNVF",
       [](TagRef* x) {
         EXTERN_DATA_WAREHOUSE_ID node = 5;
         return WarehouseRanvikNVF(&node, x);
       }},
      {"WarehouseDataByBlock", [](TagRef* x) { return WarehouseDataByBlock(0, edttXVAR_DATA, x, 3) != 0; }},
      {"WarehouseDataByBlock with a bad label",
       [](TagRef* x) { return WarehouseDataByBlock(0, edttSUBSET, x, 3) != 0; }},
  };
  for (const Builder& b : builders) {
    SCOPED_TRACE(b.name);
    testsupport::ClearErrors();
    g_floatsDestroyed = 0;
    EXPECT_FALSE(b.call(new CountedFloats));
    EXPECT_EQ(g_floatsDestroyed, 1);
  }
}

}  // namespace
