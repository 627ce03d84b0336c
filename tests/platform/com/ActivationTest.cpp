// In-process activation through the registry: by CLSID and by ProgID from
// test servers registered with the registration tool, failures of
// unregistered classes and missing libraries, last registration wins, and
// the server framework's reference counting and module lock.
#include <dlfcn.h>

#include "ComTestSupport.h"
#include "TestServer.h"

using comtest::PrivateRegistry;
using testsupport::Wide;

namespace {

// Every Activation test starts without a registry file, because PrivateRegistry deletes it and
// points PLATWIN_REGISTRY at a path of the test's own. A test then registers classes, either by
// running the registration tool as a child process, which inherits that variable, or by calling
// PlatRegisterClass directly. Activation then runs inside the test process, so the file is what
// carries the tool's result over to it. Objects, factories and strings handed out must be released
// by the test. The two plain TESTs at the end use neither the registry nor a server.
class Activation : public PrivateRegistry {
 protected:
  // The ASSERT leaves only this helper, so after a failed registration the calling test is marked
  // as failed but runs on.
  static void RegisterWithTool(const std::string& library) {
    std::string out;
    ASSERT_EQ(comtest::RegTool({"/s"}, library, &out), 0) << out;
  }
  // Tells which library currently serves the shared class by creating an object, asking it and
  // releasing it again. Server A answers 1 and server B answers 2; 0 means that activation failed.
  static LONG LibraryOfNewObject(HRESULT* hr = nullptr) {
    ITestDual* obj = nullptr;
    const HRESULT r = CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestDual,
                                       reinterpret_cast<void**>(&obj));
    // Stored before the early return, so that callers expecting a failure still get its code.
    if (hr) *hr = r;
    if (FAILED(r)) return 0;
    LONG which = 0;
    obj->get_Library(&which);
    obj->Release();
    return which;
  }
};

TEST_F(Activation, CreatesByClsidAndByProgIdUntilUnregistered) {
  RegisterWithTool(comtest::ServerA());

  ITestDual* obj = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestDual,
                             reinterpret_cast<void**>(&obj)),
            S_OK);
  LONG sum = 0;
  EXPECT_EQ(obj->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  obj->Release();

  // The last name differs in letter case and must resolve as well: ProgID lookup ignores case.
  const char* names[] = {kTestObjectProgId, kTestObjectVersionIndependentProgId, "platTEST.object"};
  for (const char* name : names) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgIDA(name, &clsid), S_OK) << name;
    EXPECT_EQ(clsid, CLSID_PlatTestObject);
    std::u16string wide = Wide(name);
    CLSID clsid2{};
    ASSERT_EQ(CLSIDFromProgID(wide.c_str(), &clsid2), S_OK);
    EXPECT_EQ(clsid2, CLSID_PlatTestObject);
    // CLSIDFromString accepts a ProgID as well as the braced form of a CLSID.
    ASSERT_EQ(CLSIDFromString(wide.c_str(), &clsid2), S_OK);
    EXPECT_EQ(clsid2, CLSID_PlatTestObject);
    IUnknown* unk = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    unk->Release();
  }
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_PlatTestObject, &progId), S_OK);
  EXPECT_EQ(comtest::Utf8(progId), kTestObjectProgId);
  // The returned string belongs to the caller and comes from the task allocator, so it is freed
  // with CoTaskMemFree.
  CoTaskMemFree(progId);

  // The registration names the library, the threading model and the type library.
  const std::string text = comtest::ReadFile(registry_);
  // The registry file is plain text with a tab between a value's name and its data, which is what
  // these searches rely on.
  EXPECT_NE(text.find("ThreadingModel\tApartment"), std::string::npos) << text;
  EXPECT_NE(text.find("TypeLib\t{5B1E2A10-3C4D-4E5F-8A9B-0C1D2E3F4A54}"), std::string::npos) << text;

  std::string out;
  ASSERT_EQ(comtest::RegTool({"/u", "/s"}, comtest::ServerA(), &out), 0) << out;
  // Starts as a non-null dummy, so the null check below proves that a failed activation clears the
  // out pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestDual, &none),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none, nullptr);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgIDA(kTestObjectProgId, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_PlatTestObject, &progId), REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, LastRegistrationWinsBetweenTwoLibraries) {
  RegisterWithTool(comtest::ServerA());
  EXPECT_EQ(LibraryOfNewObject(), 1);
  RegisterWithTool(comtest::ServerB());
  EXPECT_EQ(LibraryOfNewObject(), 2);
  // Registering A a second time must take the class back from B, so the order of registration
  // decides, not which library came first.
  RegisterWithTool(comtest::ServerA());
  EXPECT_EQ(LibraryOfNewObject(), 1);
  // Unregistering B (no longer the registered library of the shared class)
  // removes only what B still owns.
  std::string out;
  ASSERT_EQ(comtest::RegTool({"/u", "/s"}, comtest::ServerB(), &out), 0) << out;
  EXPECT_EQ(LibraryOfNewObject(), 1);
  IUnknown* other = nullptr;
  // Only B had registered this second class, so unregistering B leaves no entry for it.
  EXPECT_EQ(CoCreateInstance(CLSID_PlatTestOther, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&other)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, MissingLibraryGivesDllNotFound) {
  PlatClassRegistration reg{CLSID_PlatTestObject, nullptr, "/nonexistent/folder/libgone.so", "Apartment",
                            nullptr, nullptr, nullptr};
  // Registration succeeds although the path does not exist; the library is first needed at
  // activation, which is where the failure shows.
  ASSERT_EQ(PlatRegisterClass(&reg), S_OK);
  HRESULT hr = S_OK;
  LibraryOfNewObject(&hr);
  EXPECT_EQ(hr, CO_E_DLLNOTFOUND);
  // The reason is left as error information.
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands the thread's error object over to the caller, who must release it.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR d = nullptr;
  info->GetDescription(&d);
  EXPECT_NE(comtest::Utf8(d).find("libgone.so"), std::string::npos);
  SysFreeString(d);
  info->Release();
}

TEST_F(Activation, LibraryWithoutEntryPointGivesErrorInDll) {
  // This library exists and can be loaded but offers no class object entry point, which separates
  // this case from a missing file.
  const std::string lib = comtest::BinFolder() + "/libplatwin.so";
  PlatClassRegistration reg{CLSID_PlatTestObject, nullptr, lib.c_str(), "Apartment", nullptr, nullptr, nullptr};
  ASSERT_EQ(PlatRegisterClass(&reg), S_OK);
  HRESULT hr = S_OK;
  LibraryOfNewObject(&hr);
  EXPECT_EQ(hr, CO_E_ERRORINDLL);
}

TEST_F(Activation, ClassUnknownToItsLibraryIsNotAvailable) {
  // B's second class registered to library A, which does not implement it.
  char real[4096];
  ASSERT_NE(realpath(comtest::ServerA().c_str(), real), nullptr);
  PlatClassRegistration reg{CLSID_PlatTestOther, nullptr, real, "Apartment", nullptr, nullptr, nullptr};
  ASSERT_EQ(PlatRegisterClass(&reg), S_OK);
  IUnknown* unk = nullptr;
  // Here the library loads and has its entry point, and it is the server itself that refuses the
  // CLSID.
  EXPECT_EQ(CoCreateInstance(CLSID_PlatTestOther, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unk)),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(Activation, ArgumentChecks) {
  RegisterWithTool(comtest::ServerA());
  EXPECT_EQ(CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
  void* p = nullptr;
  // Only in-process servers exist.
  EXPECT_EQ(CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  // No aggregation.
  IUnknown* outer = nullptr;
  // Any live object will do as the outer unknown, since a non-null outer is enough to be refused.
  ASSERT_EQ(CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer)),
            S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_PlatTestObject, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_NOAGGREGATION);
  outer->Release();
  // An interface the class lacks.
  EXPECT_EQ(CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p),
            E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  CLSID c{};
  EXPECT_EQ(CLSIDFromProgIDA("No.Such.Class", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgIDA(nullptr, &c), E_INVALIDARG);
  std::u16string braced = Wide("{5B1E2A10-3C4D-4E5F-8A9B-0C1D2E3F4A51}");
  ASSERT_EQ(CLSIDFromString(braced.c_str(), &c), S_OK);
  EXPECT_EQ(c, CLSID_PlatTestObject);
  std::u16string broken = Wide("{5B1E2A10-3C4D}");
  EXPECT_EQ(CLSIDFromString(broken.c_str(), &c), CO_E_CLASSSTRING);
}

TEST_F(Activation, ObjectsHaveOneIdentityAndHoldTheModule) {
  RegisterWithTool(comtest::ServerA());
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_PlatTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // RTLD_NOLOAD yields a handle only if activation has already loaded this library. The handle
  // also keeps it mapped, so canUnload stays callable after the last object is gone.
  void* handle = dlopen(comtest::ServerA().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);  // the factory is alive

  ITestDual* dual = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestDual, reinterpret_cast<void**>(&dual)), S_OK);
  // A count of 0 shows that the created object keeps no reference to its factory; from here on the
  // object alone holds the module.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnload(), S_FALSE);  // the object is alive

  IUnknown* u1 = nullptr;
  IUnknown* u2 = nullptr;
  IDispatch* disp = nullptr;
  ISupportErrorInfo* sei = nullptr;
  ASSERT_EQ(dual->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
  ASSERT_EQ(dual->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  ASSERT_EQ(dual->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
  ASSERT_EQ(sei->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
  // COM identity: asking for IUnknown through any interface of an object must give the same
  // pointer, here once through dual and once through sei.
  EXPECT_EQ(u1, u2);
  EXPECT_EQ(static_cast<IDispatch*>(dual), disp);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_ITestDual), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(dual->QueryInterface(IID_IErrorInfo, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(dual->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Each successful QueryInterface added a reference. All four must be given back before the
  // release of dual can return 0.
  u1->Release();
  u2->Release();
  disp->Release();
  sei->Release();
  EXPECT_EQ(dual->Release(), 0u);
  EXPECT_EQ(canUnload(), S_OK);

  // LockServer holds the module without objects.
  ASSERT_EQ(CoGetClassObject(CLSID_PlatTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  // The lock count belongs to the module, not to a factory, so a new factory can undo the lock
  // taken through the released one.
  ASSERT_EQ(CoGetClassObject(CLSID_PlatTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(handle);  // only drops the reference taken by RTLD_NOLOAD
}

TEST_F(Activation, ServerErrorsNameTheClassAndInterface) {
  RegisterWithTool(comtest::ServerA());
  ITestDual* obj = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_PlatTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestDual,
                             reinterpret_cast<void**>(&obj)),
            S_OK);
  EXPECT_EQ(obj->Fail(7), E_FAIL);
  // The object can go before the error is read, because the error information is held by the
  // thread.
  obj->Release();
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR source = nullptr, description = nullptr;
  info->GetSource(&source);
  info->GetDescription(&description);
  GUID g{};
  info->GetGUID(&g);
  EXPECT_EQ(comtest::Utf8(source), kTestObjectProgId);
  EXPECT_EQ(comtest::Utf8(description), "failure 7");
  EXPECT_EQ(g, IID_ITestDual);
  SysFreeString(source);
  SysFreeString(description);
  info->Release();
}

TEST(ComInit, CountsPerThreadAndRefusesAModelChange) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // A refused call does not count: two successful calls came before it, so exactly two
  // CoUninitialize calls balance them.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  CoUninitialize();
  // S_OK rather than S_FALSE or a refusal shows that the count fell to zero and the thread's
  // earlier model was forgotten.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
  CoUninitialize();  // unbalanced: harmless
  // S_OK again, so the surplus call above did not push the count below zero.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(TaskMemory, AllocatesReallocatesAndFrees) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(16));
  ASSERT_NE(p, nullptr);
  std::memset(p, 'x', 16);
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  // Index 15 is the last of the 16 bytes filled before growing, so the old contents were carried
  // over.
  EXPECT_EQ(p[15], 'x');
  // Resizing to 0 frees the block, so p must not be used or freed after this.
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // freed
  CoTaskMemFree(nullptr);
  // A request for zero bytes still gives a real pointer, which has to be freed like any other.
  void* z = CoTaskMemAlloc(0);
  EXPECT_NE(z, nullptr);
  CoTaskMemFree(z);
}

}  // namespace
