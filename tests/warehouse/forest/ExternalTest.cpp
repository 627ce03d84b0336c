// IExternal through its vtable and through IDispatch::Invoke by dispid.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Every method of the interface by its dispatch identifier, with the
// argument types an automation client sends: the answers are those of the
// tree built here, and the storage methods write, reopen and copy a file.
TEST_F(ExternalTest, EveryDispidReachesItsMethod) {
  auto str = [](const char16_t* text) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(text);
    return x;
  };
  // Invokes and returns the result as a 32-bit value (S_OK required).
  auto value = [&](DISPID id, std::vector<VARIANT> args) -> ULONG {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Call(id, args, &result);
    for (VARIANT& a : args) VariantClear(&a);
    EXPECT_EQ(hr, S_OK) << "dispid " << id << "\n" << DescribeErrors();
    EXPECT_TRUE(result.vt == VT_UI4 || result.vt == VT_I4 || result.vt == VT_EMPTY) << "dispid " << id;
    const ULONG v = result.vt == VT_EMPTY ? 0u : result.ulVal;
    VariantClear(&result);
    return v;
  };

  const EXTERN_DATA_WAREHOUSE_ID root = value(DISPID_IEXTERNAL_ADDCHILD, {U4(0), I4(0)});
  value(DISPID_IEXTERNAL_LABEL, {U4(root), I4(edttDATASET)});
  value(DISPID_IEXTERNAL_NAME, {U4(root), str(u"top")});
  const EXTERN_DATA_WAREHOUSE_ID a = value(DISPID_IEXTERNAL_ADDCHILD, {U4(root), I4(0)});
  value(DISPID_IEXTERNAL_LABEL, {U4(a), I4(edttXVAR_DATA)});
  value(DISPID_IEXTERNAL_INDEX, {U4(a), I4(3)});
  value(DISPID_IEXTERNAL_NAME, {U4(a), str(u"a")});
  const EXTERN_DATA_WAREHOUSE_ID b = value(DISPID_IEXTERNAL_ADDSIBLING, {U4(a), I4(0)});
  value(DISPID_IEXTERNAL_LABEL, {U4(b), I4(edttYVAR_DATA)});
  ASSERT_TRUE(root && a && b);

  struct Case {
    DISPID id;
    std::vector<VARIANT> args;
    ULONG expected;
  };
  const Case cases[] = {
      {DISPID_IEXTERNAL_GETINDEX, {U4(a)}, 3u},
      {DISPID_IEXTERNAL_GETLABEL, {U4(a)}, static_cast<ULONG>(edttXVAR_DATA)},
      {DISPID_IEXTERNAL_CHILD, {U4(root)}, b},
      {DISPID_IEXTERNAL_PARENT, {U4(b)}, root},
      {DISPID_IEXTERNAL_ROOT, {U4(a)}, root},
      {DISPID_IEXTERNAL_SIBLING, {U4(b)}, a},
      {DISPID_IEXTERNAL_FINDANCESTOR, {I4(edttDATASET), U4(a)}, root},
      {DISPID_IEXTERNAL_FINDCHILD, {I4(edttYVAR_DATA), U4(root)}, b},
      {DISPID_IEXTERNAL_FINDDESCENDANT, {I4(edttXVAR_DATA), U4(root)}, a},
      {DISPID_IEXTERNAL_FINDINDEXCHILD, {I4(edttXVAR_DATA), I4(3), U4(root)}, a},
      {DISPID_IEXTERNAL_FINDSIBLING, {I4(edttXVAR_DATA), U4(b)}, a},
      {DISPID_IEXTERNAL_FINDNAMEDANCESTOR, {str(u"top"), U4(a)}, root},
      {DISPID_IEXTERNAL_FINDNAMEDCHILD, {str(u"a"), U4(root)}, a},
      {DISPID_IEXTERNAL_FINDNAMEDDESCENDANT, {str(u"a"), U4(0)}, a},
      {DISPID_IEXTERNAL_FINDNAMEDSIBLING, {str(u"a"), U4(b)}, a},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.id, c.args), c.expected) << "dispid " << c.id;

  RecordingCallback listener;
  IShareData* sd = nullptr;
  ASSERT_EQ(ext->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&sd)), S_OK);
  ASSERT_EQ(sd->Advise(&listener, root), S_OK);
  value(DISPID_IEXTERNAL_CHANGED, {U4(a)});
  EXPECT_EQ(listener.events, std::vector<std::string>{Event('D', root)});
  ASSERT_EQ(sd->Unadvise(&listener, root), S_OK);

  // Storages: create and save a native file, close it, open it again under
  // a new root (the detected type is written back), save a copy, close.
  char folder[] = "whext_files_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::u16string wdir(dir.begin(), dir.end());
  const EXTERN_DATA_STORAGE_ID created =
      value(DISPID_IEXTERNAL_CREATE, {U4(root), str((wdir + u"/p.qrl2").c_str()), I4(efttNATIVE)});
  ASSERT_NE(created, 0u);
  value(DISPID_IEXTERNAL_SAVE, {U4(created), U4(0)});
  value(DISPID_IEXTERNAL_CLOSE, {U4(created)});
  const EXTERN_DATA_WAREHOUSE_ID root2 = value(DISPID_IEXTERNAL_ADDCHILD, {U4(0), I4(0)});
  LONG type = efttUNKNOWN;
  VARIANT typeArg;
  VariantInit(&typeArg);
  typeArg.vt = VT_BYREF | VT_I4;
  typeArg.plVal = &type;
  const EXTERN_DATA_STORAGE_ID opened =
      value(DISPID_IEXTERNAL_OPEN, {U4(root2), str((wdir + u"/p.qrl2").c_str()), U4(0), typeArg});
  ASSERT_NE(opened, 0u);
  EXPECT_EQ(type, efttNATIVE);
  EXPECT_NE(value(DISPID_IEXTERNAL_FINDNAMEDDESCENDANT, {str(u"a"), U4(root2)}), 0u);
  value(DISPID_IEXTERNAL_SAVEAS, {U4(opened), str((wdir + u"/copy.qrl2").c_str()), U4(0)});
  value(DISPID_IEXTERNAL_CLOSE, {U4(opened)});
  EXPECT_TRUE(std::filesystem::exists(dir + "/copy.qrl2"));

  value(DISPID_IEXTERNAL_REMOVE, {U4(a)});
  EXPECT_EQ(value(DISPID_IEXTERNAL_CHILD, {U4(root)}), b);
  EXPECT_EQ(value(DISPID_IEXTERNAL_SIBLING, {U4(b)}), 0u);
  sd->Release();
  std::filesystem::remove_all(dir);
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
