// The general object (CCoGeneral: IDGeneral, IUGeneral, IUGeneralPrediction)
// with the built Storvik server: the suite's warehouse handed over or created
// on first demand (the first one stays), handed out with a reference of the
// caller's own, refused when it is no warehouse; the model X-variable
// mismatch flag set only by the automation value of true; error information
// for the three interfaces.
#include <gtest/gtest.h>

#include <string>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoGeneral.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "interfaces/IExternal.h"
#include "interfaces/IShareData.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::TakeErrorInfo;
using GeneralObject = platwin::ComObject<CCoGeneral>;

// The identity (IUnknown) of an object.
IUnknown* Identity(IUnknown* object) {
  IUnknown* unknown = nullptr;
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (unknown != nullptr) unknown->Release();
  return unknown;
}

class CoGeneralTest : public testsupport::ErrorScopeTest {
 protected:
  static void SetUpTestSuite() {
    testsupport::RegisterServer("TqenUS");
    // Registers Storvik for the warehouses the suite creates itself.
    if (IShareData* forest = cobasetest::CreateForest()) forest->Release();
  }
  static void TearDownTestSuite() { ReleaseGlobalDW(); }

  void SetUp() override {
    ErrorScopeTest::SetUp();
    // Every test starts without a warehouse of the suite.
    ReleaseGlobalDW();
    SetModelXVarMismatchAllowed(false);
    SetErrorInfo(0, nullptr);
    object_ = GeneralObject::New();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    if (object_ != nullptr) object_->Release();
    ErrorScopeTest::TearDown();
  }

  IUGeneral* General() { return object_; }

  GeneralObject* object_ = nullptr;
};

TEST_F(CoGeneralTest, GetStorvikBeforeSetStorvikCreatesTheSuitesOwnWarehouse) {
  ASSERT_FALSE(HasGlobalDW());
  IUnknown* first = nullptr;
  ASSERT_EQ(General()->GetStorvik(&first), S_OK) << TakeErrorInfo();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(HasGlobalDW());
  EXPECT_EQ(first, static_cast<IUnknown*>(GetGlobalDW()));
  IUnknown* second = nullptr;
  ASSERT_EQ(General()->GetStorvik(&second), S_OK);
  EXPECT_EQ(second, first);
  // Each caller holds a reference of its own: releasing both leaves the
  // suite's warehouse alive and working.
  first->Release();
  second->Release();
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_EQ(GetGlobalDW()->AddChild(0, 3, &node), S_OK);
  EXPECT_EQ(GetGlobalDW()->Remove(node), S_OK);
}

TEST_F(CoGeneralTest, SetStorvikTakesTheWarehouseOfAnyInterfaceAndTheFirstStays) {
  // The host's CoForest, handed over by its identity (its IExternal).
  IShareData* forest = cobasetest::CreateForest();
  ASSERT_NE(forest, nullptr);
  IUnknown* unknown = Identity(forest);
  ASSERT_NE(unknown, nullptr);
  IExternal* external = nullptr;
  ASSERT_EQ(forest->QueryInterface(IID_IExternal, reinterpret_cast<void**>(&external)), S_OK);
  EXPECT_EQ(Identity(external), unknown);
  ASSERT_EQ(General()->SetStorvik(unknown), S_OK) << TakeErrorInfo();
  ASSERT_TRUE(HasGlobalDW());
  EXPECT_EQ(GetGlobalDW(), forest);
  IUnknown* back = nullptr;
  ASSERT_EQ(General()->GetStorvik(&back), S_OK);
  EXPECT_EQ(Identity(back), unknown);
  back->Release();

  // A second warehouse later: S_OK, the first stays.
  IShareData* other = cobasetest::CreateForest();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(General()->SetStorvik(other), S_OK);
  EXPECT_EQ(GetGlobalDW(), forest);
  other->Release();
  external->Release();
  // The suite keeps its own reference: the host may let go of its own.
  forest->Release();
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_EQ(GetGlobalDW()->AddChild(0, 3, &node), S_OK);
  EXPECT_EQ(GetGlobalDW()->Remove(node), S_OK);
}

TEST_F(CoGeneralTest, SetStorvikAfterTheSuiteCreatedItsOwnKeepsTheFirst) {
  IUnknown* own = nullptr;
  ASSERT_EQ(General()->GetStorvik(&own), S_OK);
  IShareData* host = cobasetest::CreateForest();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(General()->SetStorvik(host), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(GetGlobalDW()), own);
  host->Release();
  own->Release();
}

TEST_F(CoGeneralTest, SetStorvikRefusesNullAndObjectsThatAreNoWarehouse) {
  EXPECT_EQ(General()->SetStorvik(nullptr), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("Supplied storvik pointer is missing."), std::string::npos);
  EXPECT_EQ(testsupport::FindError(ALGERR_MISSING_OBJECT).source, "CCoGeneral::SetStorvik");
  // The general object itself is no warehouse.
  EXPECT_EQ(General()->SetStorvik(Identity(General())), E_FAIL);
  EXPECT_NE(TakeErrorInfo().find("not of the expected type"), std::string::npos);
  EXPECT_FALSE(HasGlobalDW());
  // No place for the answer: E_FAIL without error information.
  EXPECT_EQ(General()->GetStorvik(nullptr), E_FAIL);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_FALSE(HasGlobalDW());
}

TEST_F(CoGeneralTest, GetStorvikWithoutAPlaceReportsNoEarlierErrorInformation) {
  // The error information of an earlier failure that the host did not
  // read is not this call's: it answers E_FAIL with none at all.
  ASSERT_EQ(General()->SetStorvik(nullptr), E_FAIL);
  EXPECT_EQ(General()->GetStorvik(nullptr), E_FAIL);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  if (info != nullptr) info->Release();
}

TEST_F(CoGeneralTest, OnlyTheAutomationTrueAllowsTheMismatch) {
  IDGeneral* dual = object_;
  IUGeneralPrediction* prediction = object_;
  IDispatch* dispatch = dual;
  struct Case {
    BOOL value;
    bool allowed;
  } cases[] = {
      {-1, true}, {0xFFFF, true}, {0x7FFFFFFF, true}, {1, false}, {0, false}, {0xFFFE, false}, {0x10000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetModelXVarMismatchAllowed(!c.allowed);
    EXPECT_EQ(dual->AllowModelXVarMismatch(c.value), S_OK);
    EXPECT_EQ(GetModelXVarMismatchAllowed(), c.allowed);
    SetModelXVarMismatchAllowed(!c.allowed);
    EXPECT_EQ(prediction->AllowModelXVarMismatch(c.value), S_OK);
    EXPECT_EQ(GetModelXVarMismatchAllowed(), c.allowed);
    SetModelXVarMismatchAllowed(!c.allowed);
    testsupport::Variant result;
    EXPECT_EQ(testsupport::InvokeMember(dispatch, DISPID_IDGENERAL_ALLOWMODELXVARMISMATCH, DISPATCH_METHOD,
                                        {testsupport::VarI4(c.value)}, &result),
              S_OK);
    EXPECT_EQ(GetModelXVarMismatchAllowed(), c.allowed);
  }
  // By name, as a scripting host calls it.
  OLECHAR name[] = u"allowmodelxvarmismatch";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_IDGENERAL_ALLOWMODELXVARMISMATCH);
}

TEST_F(CoGeneralTest, ErrorInformationIsSupportedForItsThreeInterfaces) {
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  for (const IID* iid : {&IID_IDGeneral, &IID_IUGeneral, &IID_IUGeneralPrediction})
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(*iid), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IShareData), S_FALSE);
  // One identity behind every interface.
  for (const IID* iid : {&IID_IDGeneral, &IID_IUGeneral, &IID_IUGeneralPrediction, &IID_IDispatch}) {
    IUnknown* itf = nullptr;
    ASSERT_EQ(object_->QueryInterface(*iid, reinterpret_cast<void**>(&itf)), S_OK);
    EXPECT_EQ(Identity(itf), Identity(support));
    itf->Release();
  }
  support->Release();
}

}  // namespace
