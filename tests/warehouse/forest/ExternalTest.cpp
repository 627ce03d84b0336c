// IExternal through its vtable and through IDispatch::Invoke by dispid.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "WarehouseTestSupport.h"
#include "foundation/ErrorStack.h"

using namespace whtest;

namespace {

// Drives one forest object along two routes, direct calls on the IExternal vtable and Invoke with
// packed VARIANT arguments, and checks the ids, HRESULTs and error state that come back. The
// fixture holds one reference from SetUp to TearDown, and Call is the way into Invoke for a
// dispid. Ids returned by one step feed the next, so the steps within a test depend on their
// order. Node id 0 stands for no node: as a parent it makes a new root, as the subject of Parent
// or GetName it is an error.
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
  // Invokes a method with arguments given in declaration order (cleared
  // afterwards).
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* excep = nullptr) {
    // Receives the index of a bad argument and is dropped here; the tests judge a call by its
    // HRESULT and EXCEPINFO.
    UINT argErr = 0;
    return InvokeMember(ext, id, DISPATCH_METHOD, std::move(args), result, excep, &argErr);
  }

  IExternal* ext = nullptr;
};

TEST_F(ExternalTest, AddChildByDispidReturnsTheNewNode) {
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(DISPID_IEXTERNAL_ADDCHILD, {VarU4(0), VarI4(0)}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_UI4);
  const EXTERN_DATA_WAREHOUSE_ID root = result.ulVal;
  EXPECT_NE(root, 0u);
  EXTERN_DATA_WAREHOUSE_ID parent = 1;
  // Plain re-initialising is enough because the old value is a VT_UI4, which owns no memory.
  VariantInit(&result);
  ASSERT_EQ(Call(DISPID_IEXTERNAL_ADDCHILD, {VarU4(root), VarI4(0)}, &result), S_OK);
  EXPECT_EQ(ext->Parent(result.ulVal, &parent), S_OK);
  EXPECT_EQ(parent, root);
  DISPID id = 0;
  // All lower case on purpose: the name lookup must ignore case. It is an array because LPOLESTR
  // points to writable characters.
  OLECHAR name[] = u"findnamedchild";
  LPOLESTR names[] = {name};
  EXPECT_EQ(ext->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_IEXTERNAL_FINDNAMEDCHILD);
}

TEST_F(ExternalTest, EachCallStartsWithACleanStack) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  // Planted before the call, so an empty stack afterwards shows that AddChild discarded it and
  // added nothing of its own.
  err_Declare("earlier", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "left over");
  EXPECT_EQ(ext->AddChild(0, 0, &root), S_OK);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(ExternalTest, WarningsGiveSFalseAndAreTakenOffTheStack) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_EQ(ext->AddChild(0, 0, &node), S_OK);
  ASSERT_EQ(ext->Label(node, edttMODEL), S_OK);
  // The node already carries edttMODEL; giving it a different label succeeds with a warning, hence
  // S_FALSE and not E_FAIL.
  EXPECT_EQ(ext->Label(node, edttRESULT), S_FALSE);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(ExternalTest, FailuresSetTheComErrorObject) {
  EXTERN_DATA_WAREHOUSE_ID parent = 0;
  // Empties the thread's error slot, so the object fetched below can only come from the failing
  // Parent call.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(ext->Parent(0, &parent), E_FAIL);
  EXPECT_TRUE(HasError(10161));  // stays on the stack until the next call
  IErrorInfo* raw = nullptr;
  // GetErrorInfo hands over a reference and clears the slot, so the object can be fetched only
  // once.
  ASSERT_EQ(GetErrorInfo(0, &raw), S_OK);
  ASSERT_NE(raw, nullptr);
  Released<IErrorInfo> info(raw);
  Bstr source, description;
  info->GetSource(source.out());
  info->GetDescription(description.out());
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IExternal);
  ASSERT_NE(source.get(), nullptr);
  EXPECT_EQ(source.Text(), u"Storvik.CoForest.1");
  EXPECT_NE(description.get(), nullptr);
  EXPECT_GT(SysStringLen(description.get()), 0u);

  // Through Invoke the failure arrives as DISP_E_EXCEPTION carrying E_FAIL.
  Variant result;
  ExcepInfo excep;
  EXPECT_EQ(Call(DISPID_IEXTERNAL_PARENT, {VarU4(0)}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
}

TEST_F(ExternalTest, NamesTravelAsBstrs) {
  EXTERN_DATA_WAREHOUSE_ID root = 0, child = 0, found = 0;
  ASSERT_EQ(ext->AddChild(0, 0, &root), S_OK);
  ASSERT_EQ(ext->AddChild(root, 0, &child), S_OK);
  // The a-umlaut lies outside ASCII, so a faulty text conversion in either direction would show up
  // in the comparisons below.
  const Bstr name(u"Proben \u00e4");
  ASSERT_EQ(ext->Name(child, name.get()), S_OK);
  EXPECT_EQ(ext->FindNamedChild(name.get(), root, &found), S_OK);
  EXPECT_EQ(found, child);

  BSTR out = SysAllocString(u"old");  // freed and replaced
  ASSERT_EQ(ext->GetName(child, &out), S_OK);
  EXPECT_EQ(Bstr::Take(out).Text(), u"Proben \u00e4");

  // By dispid with a by-reference BSTR; an unnamed node gives an empty text.
  Bstr byRef;
  Variant result;
  ASSERT_EQ(Call(DISPID_IEXTERNAL_GETNAME, {VarU4(root), VarRef(byRef.out())}, &result), S_OK);
  ASSERT_NE(byRef.get(), nullptr);
  EXPECT_EQ(SysStringLen(byRef.get()), 0u);

  // A missing out pointer is reported with the parameter's name under 10166, while the bad node
  // below gives 10161.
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
  // Invokes and returns the result as a 32-bit value (S_OK required).
  auto value = [&](DISPID id, std::vector<VARIANT> args) -> ULONG {
    Variant result;
    const HRESULT hr = Call(id, std::move(args), &result);
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void.
    // After a failure the lambda still returns a value.
    EXPECT_EQ(hr, S_OK) << "dispid " << id << "\n" << DescribeErrors();
    EXPECT_TRUE(result.vt == VT_UI4 || result.vt == VT_I4 || result.vt == VT_EMPTY) << "dispid " << id;
    // ulVal and lVal share the same 32 bits of the union, so a signed index of 3 reads as 3u.
    // Methods without a result leave VT_EMPTY, which counts as 0.
    return result.vt == VT_EMPTY ? 0u : result.ulVal;
  };

  const EXTERN_DATA_WAREHOUSE_ID root = value(DISPID_IEXTERNAL_ADDCHILD, {VarU4(0), VarI4(0)});
  value(DISPID_IEXTERNAL_LABEL, {VarU4(root), VarI4(edttDATASET)});
  value(DISPID_IEXTERNAL_NAME, {VarU4(root), VarBstr(u"top")});
  const EXTERN_DATA_WAREHOUSE_ID a = value(DISPID_IEXTERNAL_ADDCHILD, {VarU4(root), VarI4(0)});
  value(DISPID_IEXTERNAL_LABEL, {VarU4(a), VarI4(edttXVAR_DATA)});
  value(DISPID_IEXTERNAL_INDEX, {VarU4(a), VarI4(3)});
  value(DISPID_IEXTERNAL_NAME, {VarU4(a), VarBstr(u"a")});
  const EXTERN_DATA_WAREHOUSE_ID b = value(DISPID_IEXTERNAL_ADDSIBLING, {VarU4(a), VarI4(0)});
  value(DISPID_IEXTERNAL_LABEL, {VarU4(b), VarI4(edttYVAR_DATA)});
  ASSERT_TRUE(root && a && b);

  struct Case {
    DISPID id;
    std::vector<VARIANT> args;
    ULONG expected;
  };
  // Children are listed newest first: b was added after a, so Child(root) is b and Sibling(b) is
  // a, and the sibling searches start from b to reach a. The searches take what is sought first
  // and the starting node last; starting at node 0 looks through the whole forest.
  const Case cases[] = {
      {DISPID_IEXTERNAL_GETINDEX, {VarU4(a)}, 3u},
      {DISPID_IEXTERNAL_GETLABEL, {VarU4(a)}, static_cast<ULONG>(edttXVAR_DATA)},
      {DISPID_IEXTERNAL_CHILD, {VarU4(root)}, b},
      {DISPID_IEXTERNAL_PARENT, {VarU4(b)}, root},
      {DISPID_IEXTERNAL_ROOT, {VarU4(a)}, root},
      {DISPID_IEXTERNAL_SIBLING, {VarU4(b)}, a},
      {DISPID_IEXTERNAL_FINDANCESTOR, {VarI4(edttDATASET), VarU4(a)}, root},
      {DISPID_IEXTERNAL_FINDCHILD, {VarI4(edttYVAR_DATA), VarU4(root)}, b},
      {DISPID_IEXTERNAL_FINDDESCENDANT, {VarI4(edttXVAR_DATA), VarU4(root)}, a},
      {DISPID_IEXTERNAL_FINDINDEXCHILD, {VarI4(edttXVAR_DATA), VarI4(3), VarU4(root)}, a},
      {DISPID_IEXTERNAL_FINDSIBLING, {VarI4(edttXVAR_DATA), VarU4(b)}, a},
      {DISPID_IEXTERNAL_FINDNAMEDANCESTOR, {VarBstr(u"top"), VarU4(a)}, root},
      {DISPID_IEXTERNAL_FINDNAMEDCHILD, {VarBstr(u"a"), VarU4(root)}, a},
      {DISPID_IEXTERNAL_FINDNAMEDDESCENDANT, {VarBstr(u"a"), VarU4(0)}, a},
      {DISPID_IEXTERNAL_FINDNAMEDSIBLING, {VarBstr(u"a"), VarU4(b)}, a},
  };
  // Copying c.args copies the VARIANT structs but not their strings, and Call clears the copy. A
  // case with a BSTR can therefore run only once.
  for (const Case& c : cases) EXPECT_EQ(value(c.id, c.args), c.expected) << "dispid " << c.id;

  RecordingCallback listener;
  IShareData* sd = nullptr;
  ASSERT_EQ(ext->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&sd)), S_OK);
  ASSERT_EQ(sd->Advise(&listener, root), S_OK);
  value(DISPID_IEXTERNAL_CHANGED, {VarU4(a)});
  // The change was made on a, but the listener sits on root and is told root's id.
  EXPECT_EQ(listener.events, std::vector<std::string>{Event('D', root)});
  // The listener is a local that dies before TearDown releases the forest, so it must be unhooked
  // here.
  ASSERT_EQ(sd->Unadvise(&listener, root), S_OK);

  // Storages: create and save a native file, close it, open it again under
  // a new root (the detected type is written back), save a copy, close.
  char folder[] = "whext_files_XXXXXX";
  // mkdtemp writes the final name over the X characters, so folder has to be a writable array.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::u16string wdir(dir.begin(), dir.end());
  const EXTERN_DATA_STORAGE_ID created =
      value(DISPID_IEXTERNAL_CREATE, {VarU4(root), VarBstr(wdir + u"/p.qrl2"), VarI4(efttNATIVE)});
  ASSERT_NE(created, 0u);
  value(DISPID_IEXTERNAL_SAVE, {VarU4(created), VarU4(0)});
  value(DISPID_IEXTERNAL_CLOSE, {VarU4(created)});
  const EXTERN_DATA_WAREHOUSE_ID root2 = value(DISPID_IEXTERNAL_ADDCHILD, {VarU4(0), VarI4(0)});
  LONG type = efttUNKNOWN;
  const EXTERN_DATA_STORAGE_ID opened =
      value(DISPID_IEXTERNAL_OPEN, {VarU4(root2), VarBstr(wdir + u"/p.qrl2"), VarU4(0), VarRef(&type)});
  ASSERT_NE(opened, 0u);
  EXPECT_EQ(type, efttNATIVE);
  // The first tree still holds its own "a", so the search starts at root2 to prove that the node
  // came from the file.
  EXPECT_NE(value(DISPID_IEXTERNAL_FINDNAMEDDESCENDANT, {VarBstr(u"a"), VarU4(root2)}), 0u);
  value(DISPID_IEXTERNAL_SAVEAS, {VarU4(opened), VarBstr(wdir + u"/copy.qrl2"), VarU4(0)});
  value(DISPID_IEXTERNAL_CLOSE, {VarU4(opened)});
  EXPECT_TRUE(std::filesystem::exists(dir + "/copy.qrl2"));

  // With a gone, b stays the first child and has no sibling left, which is answered with 0.
  value(DISPID_IEXTERNAL_REMOVE, {VarU4(a)});
  EXPECT_EQ(value(DISPID_IEXTERNAL_CHILD, {VarU4(root)}), b);
  EXPECT_EQ(value(DISPID_IEXTERNAL_SIBLING, {VarU4(b)}), 0u);
  sd->Release();
  std::filesystem::remove_all(dir);
}

TEST_F(ExternalTest, OpenWritesTheFileTypeBack) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(ext->AddChild(0, 0, &root), S_OK);
  // Starts as a requested type, so the 0 checked below shows that the argument is written back
  // even when opening fails.
  LONG type = efttASCII;
  Variant result;
  ExcepInfo excep;
  EXPECT_EQ(Call(DISPID_IEXTERNAL_OPEN, {VarU4(root), VarBstr(u"does-not-exist.dat"), VarU4(0), VarRef(&type)},
                 &result, &excep),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(type, 0);  // the type used: none
  // One argument where four are expected is refused as a dispatch error, not as DISP_E_EXCEPTION
  // from the method.
  EXPECT_EQ(Call(DISPID_IEXTERNAL_OPEN, {VarU4(root)}, &result), DISP_E_BADPARAMCOUNT);
}

}  // namespace
