// The table-driven IDispatch of the server framework, through a test
// server object: names, DISPIDs, argument conversion and the error cases.
#include "ComTestSupport.h"
#include "TestServer.h"

using comtest::PrivateRegistry;
using testsupport::VarBstr;
using testsupport::VarI4;
using testsupport::VarR8;
using testsupport::Wide;

namespace {

class Dispatch : public PrivateRegistry {
 protected:
  void SetUp() override {
    PrivateRegistry::SetUp();
    std::string out;
    ASSERT_EQ(comtest::RegTool({"/s"}, comtest::ServerA(), &out), 0) << out;
    ASSERT_EQ(CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&disp_)),
              S_OK);
  }
  void TearDown() override {
    if (disp_) disp_->Release();
    PrivateRegistry::TearDown();
  }

  // Calls with arguments given in declaration order (they are passed
  // reversed, as IDispatch expects). The arguments are cleared afterwards.
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* excep = nullptr,
               UINT* argErr = nullptr) {
    return testsupport::InvokeMember(disp_, id, flags, std::move(args), result, excep, argErr);
  }

  IDispatch* disp_ = nullptr;
};

TEST_F(Dispatch, FindsNamesWithoutRegardToCase) {
  const struct {
    const char* name;
    DISPID id;
  } cases[] = {{"Add", DISPID_TEST_ADD},     {"add", DISPID_TEST_ADD},       {"ADD", DISPID_TEST_ADD},
               {"concat", DISPID_TEST_CONCAT}, {"Scale", DISPID_TEST_SCALE}, {"lIbRaRy", DISPID_TEST_LIBRARY}};
  for (const auto& c : cases) {
    std::u16string name = Wide(c.name);
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
  std::u16string unknown = Wide("Subtract"), adder = Wide("Adder"), ad = Wide("Ad");
  for (std::u16string* n : {&unknown, &adder, &ad}) {
    LPOLESTR names[] = {n->data()};
    DISPID id = 0;
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
  }
  // Parameter names are not known.
  std::u16string method = Wide("Add"), param = Wide("a");
  LPOLESTR names[] = {method.data(), param.data()};
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_TEST_ADD);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  UINT count = 99;
  EXPECT_EQ(disp_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(Dispatch, InvokesByDispidWithConversions) {
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD, {VarI4(40), VarI4(2)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 42);

  // Texts and doubles convert to the declared LONG parameters.
  ASSERT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {VarBstr("-17"), VarR8(20.0)}, &r), S_OK);
  EXPECT_EQ(r.lVal, 3);

  // Numbers convert to BSTR parameters; the result is a BSTR.
  ASSERT_EQ(Call(DISPID_TEST_CONCAT, DISPATCH_METHOD, {VarBstr("ab"), VarI4(12)}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(comtest::Utf8(r.bstrVal), "ab12");
  VariantClear(&r);

  // float parameters and result.
  ASSERT_EQ(Call(DISPID_TEST_MEAN, DISPATCH_METHOD, {VarI4(1), VarR8(2.5), VarBstr("4.25")}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R4);
  EXPECT_FLOAT_EQ(r.fltVal, 7.75f / 3.0f);

  // A VARIANT parameter receives the argument as given.
  ASSERT_EQ(Call(DISPID_TEST_KIND, DISPATCH_METHOD, {VarBstr("x")}, &r), S_OK);
  EXPECT_EQ(r.lVal, VT_BSTR);
  ASSERT_EQ(Call(DISPID_TEST_KIND, DISPATCH_METHOD, {VarR8(1)}, &r), S_OK);
  EXPECT_EQ(r.lVal, VT_R8);

  // Without a result variant the result is released (no leak).
  ASSERT_EQ(Call(DISPID_TEST_CONCAT, DISPATCH_METHOD, {VarBstr("a"), VarBstr("b")}, nullptr), S_OK);
}

TEST_F(Dispatch, DereferencesByReferenceArguments) {
  LONG a = 30;
  double b = 12;
  VARIANT va;
  VariantInit(&va);
  va.vt = VT_BYREF | VT_I4;
  va.plVal = &a;
  VARIANT vb;
  VariantInit(&vb);
  vb.vt = VT_BYREF | VT_R8;
  vb.pdblVal = &b;
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD, {va, vb}, &r), S_OK);
  EXPECT_EQ(r.lVal, 42);
  // A VARIANT by reference.
  VARIANT inner = VarI4(5);
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &inner;
  ASSERT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD, {outer, VarI4(1)}, &r), S_OK);
  EXPECT_EQ(r.lVal, 6);
}

TEST_F(Dispatch, PropertiesGetAndPut) {
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(Call(DISPID_TEST_SCALE, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R8);
  EXPECT_EQ(r.dblVal, 1.0);
  ASSERT_EQ(Call(DISPID_TEST_SCALE, DISPATCH_PROPERTYPUT, {VarBstr("2.5")}, nullptr), S_OK);
  ASSERT_EQ(Call(DISPID_TEST_SCALE, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.dblVal, 2.5);
  // A read-only property cannot be put.
  EXPECT_EQ(Call(DISPID_TEST_LIBRARY, DISPATCH_PROPERTYPUT, {VarI4(3)}, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(Dispatch, ErrorCases) {
  VARIANT r;
  VariantInit(&r);
  UINT argErr = 99;
  EXPECT_EQ(Call(12345, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD, {VarI4(1)}, &r), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD, {VarI4(1), VarI4(2), VarI4(3)}, &r), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD, {VarI4(1), VarBstr("abc")}, &r, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);  // index in the reversed array: the last argument
  EXPECT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD, {VarBstr("x"), VarI4(2)}, &r, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  EXPECT_EQ(r.vt, VT_EMPTY);

  // Named arguments other than the property-put value.
  VARIANT args[2] = {VarI4(1), VarI4(2)};
  DISPID named[1] = {1};
  DISPPARAMS params{args, named, 2, 1};
  EXPECT_EQ(disp_->Invoke(DISPID_TEST_ADD, IID_NULL, 0, DISPATCH_METHOD, &params, &r, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  // A non-null interface identifier.
  DISPPARAMS plain{args, nullptr, 2, 0};
  EXPECT_EQ(disp_->Invoke(DISPID_TEST_ADD, IID_ITestDual, 0, DISPATCH_METHOD, &plain, &r, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  // No parameter block at all for a method without arguments.
  EXPECT_EQ(disp_->Invoke(DISPID_TEST_LIBRARY, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &r, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(r.lVal, 1);
}

TEST_F(Dispatch, FailingMethodFillsExcepInfo) {
  EXCEPINFO excep;
  std::memset(&excep, 0xAB, sizeof excep);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(Call(DISPID_TEST_FAIL, DISPATCH_METHOD, {VarI4(9)}, &r, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(comtest::Utf8(excep.bstrSource), kTestObjectProgId);
  EXPECT_EQ(comtest::Utf8(excep.bstrDescription), "failure 9");
  EXPECT_EQ(excep.bstrHelpFile, nullptr);
  EXPECT_EQ(excep.pfnDeferredFillIn, nullptr);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  // The error information moved into EXCEPINFO.
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);

  // Without EXCEPINFO the error information stays with the thread.
  ASSERT_EQ(Call(DISPID_TEST_FAIL, DISPATCH_METHOD, {VarI4(3)}, &r, nullptr), DISP_E_EXCEPTION);
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  info->Release();
}

TEST_F(Dispatch, StaleErrorInformationIsNotReportedForALaterFailure) {
  PlatSetErrorInfoUtf8(GUID_NULL, "stale", "left over");
  EXCEPINFO excep{};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(Call(DISPID_TEST_ADD, DISPATCH_METHOD, {VarI4(1), VarI4(1)}, &r, &excep), S_OK);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

}  // namespace
