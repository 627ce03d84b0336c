// The Calvex server as a host meets it: registered with the registration
// tool, each of its 29 classes is found by its ProgID and version-
// independent ProgID and is created, or (while its implementation is not in
// the library yet) refuses creation with error information saying so; each
// class answers ISupportErrorInfo for its own interfaces only; the library
// may be unloaded once every object is gone; unregistration removes every
// class; only the four Dll* entry points leave the library; and a process
// that used the suite's warehouse ends cleanly.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IALSPredict.h"
#include "interfaces/ICLSPredict.h"
#include "interfaces/IDoALS.h"
#include "interfaces/IDoCLS.h"
#include "interfaces/IDoHCA.h"
#include "interfaces/IDoKNN.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IPCAPredict.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/IDoTransform.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IDoSIMCA.h"
#include "interfaces/IDoSMCR.h"
#include "interfaces/IFileData.h"
#include "interfaces/IGeneral.h"
#include "interfaces/IKNNPredict.h"
#include "interfaces/ILWRPredict.h"
#include "interfaces/IModel.h"
#include "interfaces/IPCRPredict.h"
#include "interfaces/IPLSDA.h"
#include "interfaces/IPLSDAPredict.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/IRank.h"
#include "interfaces/IRanvik.h"
#include "interfaces/ISIMCAPredict.h"
#include "interfaces/ISMCRPredict.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/platwin.h"
#include "platwin/typeinfo.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using testsupport::ComErrorText;
using testsupport::LibraryPath;
using testsupport::RunRegistrationTool;
using testsupport::TakeComErrorInfo;

struct ClassCase {
  const char* name;  // the coclass, "Co..."
  const CLSID* clsid;
  std::vector<const IID*> own;  // its own interfaces; empty while it is not built
  int resource;                 // its registry script's resource id
};

#define CALVEX_OWN_INTERFACES(...) \
  { __VA_ARGS__ }

// The object map, in its order: every line of the class table.
const std::vector<ClassCase>& Classes() {
#define CALVEX_COCLASS(resource, Coclass, Implementation, progId, independentProgId, clsid, own) \
  {#Coclass, &CLSID_##Coclass, std::vector<const IID*> CALVEX_OWN_INTERFACES own, resource},
  static const std::vector<ClassCase> classes = {
#include "interfaces/CalvexClasses.def"
  };
#undef CALVEX_COCLASS
  return classes;
}

std::string GuidText(REFGUID guid) {
  char text[40];
  StringFromGUIDA(guid, text, sizeof text);
  return text;
}

class CalvexServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RunRegistrationTool(LibraryPath("Storvik"), false));
    ASSERT_TRUE(RunRegistrationTool(LibraryPath("TqenUS"), false));
    ASSERT_TRUE(RunRegistrationTool(LibraryPath("Calvex"), false)) << "platregsvr could not register Calvex";
  }

  // Creates the class; on a refusal checks that it says "not built yet".
  static IUnknown* Create(const ClassCase& c, REFCLSID clsid) {
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&object));
    if (!c.own.empty()) {
      EXPECT_EQ(hr, S_OK) << c.name << ": " << TakeComErrorInfo().description;
      EXPECT_NE(object, nullptr) << c.name;
    } else {
      EXPECT_EQ(hr, E_NOTIMPL) << c.name;
      EXPECT_EQ(object, nullptr) << c.name;
      const ComErrorText error = TakeComErrorInfo();
      EXPECT_EQ(error.description, std::string(c.name) + " is not built yet.");
      EXPECT_EQ(error.source, std::string("VmAsObjs.") + c.name + ".1");
    }
    return object;
  }
};

TEST_F(CalvexServer, EveryClassIsRegisteredUnderItsProgIDs) {
  ASSERT_EQ(Classes().size(), 29u);
  std::set<std::string> distinct;
  for (const ClassCase& c : Classes()) {
    const std::string progId = std::string("VmAsObjs.") + c.name + ".1";
    const std::string independent = std::string("VmAsObjs.") + c.name;
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgIDA(progId.c_str(), &found), S_OK) << progId;
    EXPECT_TRUE(IsEqualGUID(found, *c.clsid)) << progId << " names " << GuidText(found);
    found = CLSID{};
    ASSERT_EQ(CLSIDFromProgIDA(independent.c_str(), &found), S_OK) << independent;
    EXPECT_TRUE(IsEqualGUID(found, *c.clsid)) << independent;
    LPOLESTR name = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(*c.clsid, &name), S_OK) << c.name;
    EXPECT_EQ(testsupport::Utf8(name), progId);
    CoTaskMemFree(name);
    distinct.insert(GuidText(*c.clsid));
  }
  EXPECT_EQ(distinct.size(), 29u);
  // The type library of the suite.
  EXPECT_EQ(GuidText(LIBID_Calvex), "{E040DFE0-A1CB-11D7-90EE-00104B317D58}");
}

// The class table lists the object map in the order of the registry
// scripts' resources, from 104 (CoHCA) to 135 (CoLWRPredict).
TEST(CalvexClassTable, ListsTheClassesInTheOrderOfTheirResources) {
  ASSERT_EQ(Classes().size(), 29u);
  EXPECT_EQ(Classes().front().resource, 104);
  EXPECT_EQ(Classes().back().resource, 135);
  for (std::size_t i = 1; i < Classes().size(); ++i)
    EXPECT_LT(Classes()[i - 1].resource, Classes()[i].resource) << Classes()[i].name;
}

TEST_F(CalvexServer, EveryClassIsCreatedByIdentifierAndProgIDOrSaysItIsNotBuiltYet) {
  for (const ClassCase& c : Classes()) {
    for (const std::string& progId : {std::string("VmAsObjs.") + c.name + ".1", std::string("VmAsObjs.") + c.name}) {
      CLSID clsid{};
      ASSERT_EQ(CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(testsupport::Wide(progId).c_str()), &clsid), S_OK);
      if (IUnknown* object = Create(c, clsid)) object->Release();
    }
    if (IUnknown* object = Create(c, *c.clsid)) {
      // Each of its own interfaces is reached from the object.
      for (const IID* iid : c.own) {
        IUnknown* itf = nullptr;
        EXPECT_EQ(object->QueryInterface(*iid, reinterpret_cast<void**>(&itf)), S_OK) << c.name << GuidText(*iid);
        if (itf != nullptr) itf->Release();
      }
      object->Release();
    }
  }
  // Aggregation is refused.
  IUnknown* outer = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CoGeneral, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer)),
            S_OK);
  IUnknown* inner = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CoModel, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  outer->Release();
}

TEST_F(CalvexServer, SupportErrorInfoAnswersForTheClassesOwnInterfacesOnly) {
  for (const ClassCase& c : Classes()) {
    if (c.own.empty()) continue;
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISupportErrorInfo,
                               reinterpret_cast<void**>(&support)),
              S_OK)
        << c.name;
    for (const IID* iid : c.own) EXPECT_EQ(support->InterfaceSupportsErrorInfo(*iid), S_OK) << c.name;
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE) << c.name;
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo), S_FALSE) << c.name;
    // Another class's interface is not its own.
    const IID& foreign = c.clsid == &CLSID_CoAlgLinkedModel ? IID_IDoPLS : IID_IAlgLinkedModel;
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(foreign), S_FALSE) << c.name;
    support->Release();
  }
  // A failing method names the class and its interface in the error
  // information.
  IAlgLinkedModel* linked = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CoAlgLinkedModel, nullptr, CLSCTX_INPROC_SERVER, IID_IAlgLinkedModel,
                             reinterpret_cast<void**>(&linked)),
            S_OK);
  testsupport::Bstr file(u"never.mod");
  EXPECT_EQ(linked->SaveToFile(file.get()), E_FAIL);
  const ComErrorText error = TakeComErrorInfo();
  EXPECT_EQ(error.source, "VmAsObjs.CoAlgLinkedModel.1");
  EXPECT_NE(error.description.find("The model"), std::string::npos) << error.description;
  linked->Release();
}

TEST_F(CalvexServer, TheLibraryMayBeUnloadedOnceEveryObjectIsReleased) {
  std::vector<IUnknown*> objects;
  for (const ClassCase& c : Classes()) {
    if (c.own.empty()) continue;
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK)
        << c.name;
    objects.push_back(object);
  }
  // The library that the class registry loaded.
  void* module = dlopen(LibraryPath("Calvex").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) objects[i]->Release();
  EXPECT_EQ(canUnload(), S_FALSE);  // one object is left
  objects.back()->Release();
  EXPECT_EQ(canUnload(), S_OK);
  // A locked class factory keeps it loaded too.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_CoModel, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  ASSERT_EQ(CoGetClassObject(CLSID_CoModel, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(module);  // the NOLOAD reference only; the library stays
}

TEST_F(CalvexServer, UnregistrationRemovesEveryClass) {
  ASSERT_TRUE(RunRegistrationTool(LibraryPath("Calvex"), true));
  for (const ClassCase& c : Classes()) {
    CLSID found{};
    EXPECT_NE(CLSIDFromProgIDA((std::string("VmAsObjs.") + c.name + ".1").c_str(), &found), S_OK) << c.name;
    EXPECT_NE(CLSIDFromProgIDA((std::string("VmAsObjs.") + c.name).c_str(), &found), S_OK) << c.name;
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG)
        << c.name;
  }
  // The other servers stay.
  CLSID forest{};
  EXPECT_EQ(CLSIDFromProgIDA("Storvik.CoForest.1", &forest), S_OK);
  // Registering again brings every class back.
  ASSERT_TRUE(RunRegistrationTool(LibraryPath("Calvex"), false));
  CLSID found{};
  EXPECT_EQ(CLSIDFromProgIDA("VmAsObjs.CoLWRPredict.1", &found), S_OK);
}

TEST(CalvexLibrary, ExportsOnlyTheFourEntryPoints) {
  const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                          "DllUnregisterServer"};
  EXPECT_EQ(testsupport::ExportedSymbols(LibraryPath("Calvex")), expected);
}

SAFEARRAY* FloatVector(const std::vector<float>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  void* at = nullptr;
  SafeArrayAccessData(sa, &at);
  std::memcpy(at, values.data(), values.size() * sizeof(float));
  SafeArrayUnaccessData(sa);
  return sa;
}

// Puts data into the suite's own warehouse (loaded on the suite's first
// need, after Calvex), runs a PLS model on them (its MODEL node holds a
// reference to the run object) and ends the process the usual way, leaving
// the objects and their nodes to the end as a host may.
[[noreturn]] void UseTheWarehouseAndExit() {
  IForAlgRun* data = nullptr;
  IDoPLS* pls = nullptr;
  if (FAILED(CoCreateInstance(CLSID_CoWarehouseData, nullptr, CLSCTX_INPROC_SERVER, IID_IForAlgRun,
                              reinterpret_cast<void**>(&data))) ||
      FAILED(CoCreateInstance(CLSID_CoPLS, nullptr, CLSCTX_INPROC_SERVER, IID_IDoPLS, reinterpret_cast<void**>(&pls))))
    std::_Exit(2);
  // Six samples of three variables, y depending on them.
  SAFEARRAY* xs = FloatVector({1, 2, 3, 4, 5, 7, 2, 1, 4, 3, 6, 5, 0, 1, 1, 2, 2, 4});
  SAFEARRAY* ys = FloatVector({3, 4, 8, 9, 13, 16});
  SAFEARRAY* none = nullptr;
  LONG handle = 0;
  if (FAILED(data->SupplyAlgRunData(&xs, &ys, &none, 6, 3, 1, &handle)) || handle == 0) std::_Exit(3);
  SafeArrayDestroy(xs);
  SafeArrayDestroy(ys);
  ROptPLSstruct options{};
  options.eScalingChoice = MCENTER;
  options.lNumFactorsToExtract = 2;
  options.fModelingProb = 0.95f;
  options.eValidationChoice = NOVAL;
  if (FAILED(pls->RunDW(handle, &options))) std::_Exit(4);
  pls->Release();  // the model node keeps the run object
  std::fprintf(stderr, "ran\n");
  std::exit(0);
}

// A process that used the suite's warehouse ends cleanly: the module's end
// does not call into the warehouse's library, which has already ended by
// then.
TEST_F(CalvexServer, AProcessThatUsedTheSuitesWarehouseEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(UseTheWarehouseAndExit(), ::testing::ExitedWithCode(0), "ran");
}

// The CLUSTER_INFO record type is in the suite's type library once the
// library has loaded: found by GUID there, and the type of the records that
// CoHCA hands out for a run on data the host supplied.
TEST_F(CalvexServer, CoHCAHandsOutRecordsOfTheRegisteredClusterInfoType) {
  IForAlgRun* data = nullptr;
  IDoHCA* hca = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CoWarehouseData, nullptr, CLSCTX_INPROC_SERVER, IID_IForAlgRun,
                             reinterpret_cast<void**>(&data)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_CoHCA, nullptr, CLSCTX_INPROC_SERVER, IID_IDoHCA, reinterpret_cast<void**>(&hca)),
            S_OK);
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_Calvex, 1, 0, 0, &lib), S_OK);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(GUID_CLUSTER_INFO, &info), S_OK);
  IRecordInfo* record = nullptr;
  ASSERT_EQ(GetRecordInfoFromTypeInfo(info, &record), S_OK);
  ULONG size = 0;
  record->GetSize(&size);
  EXPECT_EQ(size, 16u);
  BSTR name = nullptr;
  record->GetName(&name);
  EXPECT_EQ(testsupport::Utf8(name), "CLUSTER_INFO");
  SysFreeString(name);
  // Five samples of two variables.
  SAFEARRAY* xs = FloatVector({0, 1, 3, 7, 8, 0, 0, 0, 1, 1});
  SAFEARRAY* none = nullptr;
  LONG handle = 0;
  ASSERT_EQ(data->SupplyAlgRunData(&xs, &none, &none, 5, 2, 0, &handle), S_OK);
  SafeArrayDestroy(xs);
  ROptHCAstruct options{};
  options.eLinkageMethod = SINGLE;
  options.vbLinkSamples = VARIANT_TRUE;
  ASSERT_EQ(hca->RunDW(handle, &options), S_OK) << TakeComErrorInfo().description;
  float maximum = 0;
  LONG count = 0;
  SAFEARRAY* merges = nullptr;
  ASSERT_EQ(hca->GetClusterDataSA(&maximum, &count, &merges), S_OK);
  EXPECT_EQ(count, 4);
  // Points (0, 0), (1, 0), (3, 0), (7, 1), (8, 1): the last merge joins
  // (3, 0) and (7, 1).
  EXPECT_FLOAT_EQ(maximum, std::sqrt(17.0f));
  IRecordInfo* handed = nullptr;
  ASSERT_EQ(SafeArrayGetRecordInfo(merges, &handed), S_OK);
  EXPECT_TRUE(handed->IsMatchingType(record));
  handed->Release();
  SafeArrayDestroy(merges);
  record->Release();
  info->Release();
  lib->Release();
  hca->Release();
  data->Release();
}

}  // namespace
