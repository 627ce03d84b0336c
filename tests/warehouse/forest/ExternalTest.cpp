// IExternal through its vtable and through IDispatch::Invoke by dispid.
#include "WarehouseTestSupport.h"
#include "foundation/ErrorStack.h"

using namespace whtest;

namespace {

class ExternalTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    ext = CreateForest<IExternal>(IID_IExternal);
    ASSERT_NE(ext, nullptr);
  }
  void TearDown() override {
    ext->Release();
    WarehouseTest::TearDown();
  }
  // Invokes a method with arguments given in declaration order.
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* excep = nullptr) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    UINT argErr = 0;
    return ext->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, excep, &argErr);
  }
  static VARIANT U4(ULONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_UI4;
    x.ulVal = v;
    return x;
  }
  static VARIANT I4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
  }

  IExternal* ext = nullptr;
};

TEST_F(ExternalTest, AddChildByDispidReturnsTheNewNode) {
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(DISPID_IEXTERNAL_ADDCHILD, {U4(0), I4(0)}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_UI4);
  const EXTERN_DATA_WAREHOUSE_ID root = result.ulVal;
  EXPECT_NE(root, 0u);
  EXTERN_DATA_WAREHOUSE_ID parent = 1;
  VariantInit(&result);
  ASSERT_EQ(Call(DISPID_IEXTERNAL_ADDCHILD, {U4(root), I4(0)}, &result), S_OK);
  EXPECT_EQ(ext->Parent(result.ulVal, &parent), S_OK);
  EXPECT_EQ(parent, root);
  DISPID id = 0;
  OLECHAR name[] = u"findnamedchild";
  LPOLESTR names[] = {name};
  EXPECT_EQ(ext->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_IEXTERNAL_FINDNAMEDCHILD);
}

TEST_F(ExternalTest, EachCallStartsWithACleanStack) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  err_Declare("earlier", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "left over");
  EXPECT_EQ(ext->AddChild(0, 0, &root), S_OK);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(ExternalTest, WarningsGiveSFalseAndAreTakenOffTheStack) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_EQ(ext->AddChild(0, 0, &node), S_OK);
  ASSERT_EQ(ext->Label(node, edttMODEL), S_OK);
  EXPECT_EQ(ext->Label(node, edttRESULT), S_FALSE);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(ExternalTest, FailuresSetTheComErrorObject) {
  EXTERN_DATA_WAREHOUSE_ID parent = 0;
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(ext->Parent(0, &parent), E_FAIL);
  EXPECT_TRUE(HasError(10161));  // stays on the stack until the next call
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  BSTR source = nullptr, description = nullptr;
  info->GetSource(&source);
  info->GetDescription(&description);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IExternal);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(std::u16string(source), u"Storvik.CoForest.1");
  EXPECT_NE(description, nullptr);
  EXPECT_GT(SysStringLen(description), 0u);
  SysFreeString(source);
  SysFreeString(description);
  info->Release();

  // Through Invoke the failure arrives as DISP_E_EXCEPTION carrying E_FAIL.
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  EXPECT_EQ(Call(DISPID_IEXTERNAL_PARENT, {U4(0)}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
}

TEST_F(ExternalTest, NamesTravelAsBstrs) {
  EXTERN_DATA_WAREHOUSE_ID root = 0, child = 0, found = 0;
  ASSERT_EQ(ext->AddChild(0, 0, &root), S_OK);
  ASSERT_EQ(ext->AddChild(root, 0, &child), S_OK);
  BSTR name = SysAllocString(u"Proben \u00e4");
  ASSERT_EQ(ext->Name(child, name), S_OK);
  EXPECT_EQ(ext->FindNamedChild(name, root, &found), S_OK);
  EXPECT_EQ(found, child);
  SysFreeString(name);

  BSTR out = SysAllocString(u"old");  // freed and replaced
  ASSERT_EQ(ext->GetName(child, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"Proben \u00e4");
  SysFreeString(out);

  // By dispid with a by-reference BSTR; an unnamed node gives an empty text.
  BSTR byRef = nullptr;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BYREF | VT_BSTR;
  arg.pbstrVal = &byRef;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(DISPID_IEXTERNAL_GETNAME, {U4(root), arg}, &result), S_OK);
  ASSERT_NE(byRef, nullptr);
  EXPECT_EQ(SysStringLen(byRef), 0u);
  SysFreeString(byRef);

  EXPECT_EQ(ext->GetName(child, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "bstrName"));
  BSTR none = nullptr;
  EXPECT_EQ(ext->GetName(0, &none), E_FAIL);
  EXPECT_TRUE(HasError(10161));
}

TEST_F(ExternalTest, OpenWritesTheFileTypeBack) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(ext->AddChild(0, 0, &root), S_OK);
  LONG type = efttASCII;
  VARIANT typeArg;
  VariantInit(&typeArg);
  typeArg.vt = VT_BYREF | VT_I4;
  typeArg.plVal = &type;
  VARIANT fileName;
  VariantInit(&fileName);
  fileName.vt = VT_BSTR;
  fileName.bstrVal = SysAllocString(u"does-not-exist.dat");
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  EXPECT_EQ(Call(DISPID_IEXTERNAL_OPEN, {U4(root), fileName, U4(0), typeArg}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(type, 0);  // the type used: none
  VariantClear(&fileName);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  EXPECT_EQ(Call(DISPID_IEXTERNAL_OPEN, {U4(root)}, &result), DISP_E_BADPARAMCOUNT);
}

}  // namespace
