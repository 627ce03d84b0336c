// What libStorvik.so exports: the COM entry points and the foundation's C
// interface as interfaces/FoundationC.h lists it for the hosts (err_*, i_*,
// Gen*, GetCOMInterface, ProcessCOMErrorBSTR), nothing else. The exported
// functions work on the one error stack and the one set of heaps that every
// module of the process shares.
#include <dlfcn.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "WarehouseTestSupport.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "interfaces/FoundationC.h"

using namespace whtest;

namespace {

#define VELMARIN_FOUNDATION_C_NAME(name) #name,
const char* const kExported[] = {
    "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
    // The foundation's C interface, as the hosts' header lists it.
    VELMARIN_FOUNDATION_C_FUNCTIONS(VELMARIN_FOUNDATION_C_NAME)};
#undef VELMARIN_FOUNDATION_C_NAME

class ExportsTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    module = dlopen(LibraryPath("Storvik").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
  }
  void TearDown() override {
    if (module) dlclose(module);
    WarehouseTest::TearDown();
  }
  template <class F>
  F* Symbol(const char* name) {
    return reinterpret_cast<F*>(dlsym(module, name));
  }
  void* module = nullptr;
};

TEST_F(ExportsTest, ExactlyTheEntryPointsAndTheFoundationInterfaceLeaveTheLibrary) {
  const std::set<std::string> expected(std::begin(kExported), std::end(kExported));
  const std::set<std::string> exported = testsupport::ExportedSymbols(LibraryPath("Storvik"));
  std::vector<std::string> extra, missing;
  std::set_difference(exported.begin(), exported.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), exported.begin(), exported.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << "leaked: " << ::testing::PrintToString(extra);
  EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
  for (const char* name : kExported) EXPECT_NE(dlsym(module, name), nullptr) << name;
  // Test hooks and the library's own helpers stay inside.
  for (const char* name : {"err_SetFixedTime", "err_LogRecord", "err_ResetLogConfig", "err_FormatMessage",
                           "i_fail_after", "i_stoponblock_count", "GetCharPtrForCopy", "ErrTextToBSTR"})
    EXPECT_EQ(dlsym(module, name), nullptr) << name;
}

TEST_F(ExportsTest, TheExportedFunctionsShareTheProcessWideStackAndHeaps) {
  FoundationC c;
  ASSERT_TRUE(c.Load([this](const char* name) { return dlsym(module, name); }));

  // A record declared through Storvik's copy is the test's newest record.
  void* record = c.err_Declare("Storvik export test", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "shared");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(err_IsError(), record);
  ULONG code = 0;
  ASSERT_TRUE(c.err_GetCode(err_IsError(), code));
  EXPECT_EQ(code, 20000u);
  ASSERT_TRUE(c.err_ClearAll(c.err_IsError()));
  EXPECT_EQ(err_IsError(), nullptr);

  // A block from Storvik's heap functions is freed by the test's copy.
  void* block = c.i_malloc0(40, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(i_verify_heap(block));
  EXPECT_TRUE(c.i_verify_heap(block));
  i_free(block);
}

TEST_F(ExportsTest, TheStringHelpersWorkThroughTheServer) {
  FoundationC c;
  ASSERT_TRUE(c.Load([this](const char* name) { return dlsym(module, name); }));
  char* clsid = c.GenStringFromCLSID(IID_IUnknown);
  ASSERT_NE(clsid, nullptr);
  EXPECT_STREQ(clsid, "{00000000-0000-0000-C000-000000000046}");
  delete[] clsid;
  BSTR text = c.GenBSTRFromCharPtr("Gr\xC3\xBC\xC3\x9F");  // UTF-8 of "Gruss" with u-umlaut and sharp s
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 4u);
  char* back = c.GenCharPtrFromBSTR(text);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, "Gr\xC3\xBC\xC3\x9F");
  delete[] back;
  SysFreeString(text);
  // With nothing pending the error text says so.
  c.err_ClearAll(c.err_IsError());
  BSTR none = c.GenErrorBSTR(false);
  char* noneText = c.GenCharPtrFromBSTR(none);
  EXPECT_STREQ(noneText, "Undeclared error!");
  delete[] noneText;
  SysFreeString(none);
  // An unregistered class gives no object (and no window).
  EXPECT_EQ(c.GetCOMInterface(IID_IUnknown, IID_IUnknown, false), nullptr);
}

}  // namespace
