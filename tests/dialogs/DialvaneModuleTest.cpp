// What libDialvane.so exports (the COM entry points with DllInstall, the
// foundation's C interface and the request functions, nothing else), the heaps it takes as it loads,
// and a host that loads Dialvane and the warehouse Storvik: it resolves
// both sets of the C interface and finds one error stack and one heap
// registry behind them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "interfaces/FileDialogC.h"
#include "interfaces/FoundationC.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

#define VELMARIN_C_NAME(name) #name,
const char* const kExported[] = {"DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer",
                                 "DllUnregisterServer", VELMARIN_FOUNDATION_C_FUNCTIONS(VELMARIN_C_NAME)
                                     VELMARIN_FILE_REQUEST_C_FUNCTIONS(VELMARIN_C_NAME)};
#undef VELMARIN_C_NAME

// A server loaded as a host loads it (never unloaded here).
void* Load(const char* name) {
  void* module = dlopen(testsupport::LibraryPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  return module;
}

class DialvaneModuleTest : public testsupport::ErrorScopeTest {};

TEST_F(DialvaneModuleTest, ExactlyTheEntryPointsTheFoundationInterfaceAndTheRequestFunctionsLeaveTheLibrary) {
  const std::set<std::string> expected(std::begin(kExported), std::end(kExported));
  EXPECT_EQ(testsupport::ExportedSymbols(testsupport::LibraryPath("Dialvane")), expected);
}

TEST_F(DialvaneModuleTest, AHostOfDialvaneAndStorvikSeesOneErrorStackAndOneHeapRegistry) {
  void* dialvane = Load("Dialvane");
  void* storvik = Load("Storvik");
  ASSERT_NE(dialvane, nullptr);
  ASSERT_NE(storvik, nullptr);
  FoundationC d, s;
  ASSERT_TRUE(d.Load([dialvane](const char* name) { return dlsym(dialvane, name); }));
  ASSERT_TRUE(s.Load([storvik](const char* name) { return dlsym(storvik, name); }));
  EXPECT_NE(reinterpret_cast<void*>(d.err_Declare), reinterpret_cast<void*>(s.err_Declare));

  // A record declared through Dialvane is Storvik's (and the host's) newest.
  void* record = d.err_Declare("Dialvane host test", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "shared");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(s.err_IsError(), record);
  EXPECT_EQ(testsupport::LastErrorSource(), "Dialvane host test");
  ASSERT_TRUE(s.err_ClearAll(s.err_IsError()));
  EXPECT_EQ(d.err_IsError(), nullptr);

  // One registry: the same heaps by index, and a block of one freed by the
  // other.
  for (ULONG index : {I_HEAP_GENERAL_2, I_HEAP_TAGREF, I_HEAP_ERRORS})
    EXPECT_EQ(d.i_create_heap(index, true), s.i_create_heap(index, true)) << index;
  void* block = d.i_malloc0(100, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(s.i_verify_heap(block));
  s.i_free(block);
  EXPECT_TRUE(d.i_heapsok());
}

TEST_F(DialvaneModuleTest, TheLoadedServerWorksInGeneralHeapTwo) {
  void* dialvane = Load("Dialvane");
  ASSERT_NE(dialvane, nullptr);
  FoundationC d;
  ASSERT_TRUE(d.Load([dialvane](const char* name) { return dlsym(dialvane, name); }));
  EXPECT_EQ(d.i_get_active_heap(), d.i_create_heap(I_HEAP_GENERAL_2, true));
}

}  // namespace
