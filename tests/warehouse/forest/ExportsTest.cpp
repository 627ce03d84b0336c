// What libStorvik.so exports: the COM entry points and the foundation's C
// interface (err_*, i_*), nothing else. The exported functions work on the
// one error stack and the one set of heaps that every module of the process
// shares.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "WarehouseTestSupport.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"

using namespace whtest;

namespace {

std::string StorvikPath() {
  const char* bin = std::getenv("VELMARIN_BIN");
  return std::string(bin ? bin : ".") + "/libStorvik.so";
}

// Names of the defined global, weak and unique symbols of the file's dynamic
// symbol table (what `nm -D --defined-only` lists).
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](std::size_t i) {
    Elf64_Shdr s;
    std::memcpy(&s, file.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t k = 1; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + symbols.sh_offset + k * sizeof sym, sizeof sym);
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) continue;
      names.insert(file.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

const char* const kExported[] = {
    "DllCanUnloadNow",     "DllGetClassObject",     "DllRegisterServer",  "DllUnregisterServer",
    // Heaps.
    "i_create_heap",       "i_malloc",              "i_malloc0",          "i_realloc",
    "i_free",              "i_free0",               "i_get_active_heap",  "i_set_active",
    "i_destroy_heap",      "i_compressheap",        "i_heapok",           "i_heapsok",
    "i_heapscan",          "i_verify_heap",         "i_stoponblock",      "i_heapdump",
    "i_heapsdump",         "i_processheapsdump",    "i_compare_dumps",    "i_DWInterface",
    "i_DWInterfaceSet",
    // Error stack and log.
    "err_StartErrorHandling", "err_HaltErrorHandling", "err_IsHalted",    "err_Declare",
    "err_PostMessage",     "err_BoostSeverity",     "err_IsError",        "err_NextError",
    "err_Clear",           "err_ClearAll",          "err_GetSource",      "err_GetSeverity",
    "err_GetCode",         "err_GetNumParams",      "err_GetParamType",   "err_GetParam",
    "err_GetError",        "err_DeclareExisting",
};

class ExportsTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    module = dlopen(StorvikPath().c_str(), RTLD_NOW | RTLD_LOCAL);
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
  const std::set<std::string> exported = DefinedDynamicSymbols(StorvikPath());
  std::vector<std::string> extra, missing;
  std::set_difference(exported.begin(), exported.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), exported.begin(), exported.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << "leaked: " << ::testing::PrintToString(extra);
  EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
  for (const char* name : kExported) EXPECT_NE(dlsym(module, name), nullptr) << name;
  // Test hooks and the library's own helpers stay inside.
  for (const char* name : {"err_SetFixedTime", "err_LogRecord", "err_ResetLogConfig", "i_fail_after",
                           "i_stoponblock_count", "GenErrorBSTR"})
    EXPECT_EQ(dlsym(module, name), nullptr) << name;
}

TEST_F(ExportsTest, TheExportedFunctionsShareTheProcessWideStackAndHeaps) {
  auto* declare = Symbol<void*(const char*, ULONG, ULONG, ULONG, ...)>("err_Declare");
  auto* isError = Symbol<void*()>("err_IsError");
  auto* getCode = Symbol<bool(void*, ULONG&)>("err_GetCode");
  auto* clearAll = Symbol<bool(void*)>("err_ClearAll");
  auto* malloc0 = Symbol<void*(ULONG, HANDLE)>("i_malloc0");
  auto* verify = Symbol<bool(const void*)>("i_verify_heap");
  ASSERT_TRUE(declare && isError && getCode && clearAll && malloc0 && verify);

  // A record declared through Storvik's copy is the test's newest record.
  void* record = declare("Storvik export test", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "shared");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(err_IsError(), record);
  ULONG code = 0;
  ASSERT_TRUE(getCode(err_IsError(), code));
  EXPECT_EQ(code, 20000u);
  ASSERT_TRUE(clearAll(isError()));
  EXPECT_EQ(err_IsError(), nullptr);

  // A block from Storvik's heap functions is freed by the test's copy.
  void* block = malloc0(40, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(i_verify_heap(block));
  EXPECT_TRUE(verify(block));
  i_free(block);
}

}  // namespace
