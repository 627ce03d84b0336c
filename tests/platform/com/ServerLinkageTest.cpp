// How a server library is built (velmarin_add_server): it exports only its
// entry points, binds its own symbols to its own definitions, and reaches
// the process-wide state through libplatwin.so rather than a copy of it.
// Read from the ELF file itself, as `readelf -d --dyn-syms` would show it.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ComTestSupport.h"

namespace {

struct DynamicInfo {
  bool readable = false;
  std::set<std::string> exported;  // defined global, weak and unique symbols
  std::set<std::string> unique;    // STB_GNU_UNIQUE ones (merged across RTLD_LOCAL)
  std::set<std::string> needed;    // DT_NEEDED libraries
  bool symbolic = false;           // DT_SYMBOLIC or DF_SYMBOLIC
};

DynamicInfo ReadDynamicInfo(const std::string& path) {
  DynamicInfo info;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return info;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shoff + std::size_t(header.e_shnum) * header.e_shentsize > file.size())
    return info;
  auto section = [&](std::size_t i) {
    Elf64_Shdr s;
    std::memcpy(&s, file.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  auto text = [&](const Elf64_Shdr& strings, std::size_t offset) {
    return std::string(file.data() + strings.sh_offset + offset);
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    if (s.sh_type == SHT_DYNSYM) {
      const Elf64_Shdr strings = section(s.sh_link);
      for (std::size_t k = 1; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
        Elf64_Sym sym;
        std::memcpy(&sym, file.data() + s.sh_offset + k * sizeof sym, sizeof sym);
        const unsigned bind = ELF64_ST_BIND(sym.st_info);
        if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) continue;
        info.exported.insert(text(strings, sym.st_name));
        if (bind == STB_GNU_UNIQUE) info.unique.insert(text(strings, sym.st_name));
      }
    } else if (s.sh_type == SHT_DYNAMIC) {
      const Elf64_Shdr strings = section(s.sh_link);
      for (std::size_t k = 0; k < s.sh_size / sizeof(Elf64_Dyn); ++k) {
        Elf64_Dyn d;
        std::memcpy(&d, file.data() + s.sh_offset + k * sizeof d, sizeof d);
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_NEEDED) info.needed.insert(text(strings, d.d_un.d_val));
        if (d.d_tag == DT_SYMBOLIC || (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_SYMBOLIC))) info.symbolic = true;
      }
    }
  }
  info.readable = true;
  return info;
}

struct ServerCase {
  const char* file;
  std::set<std::string> exports;
};

class ServerLinkage : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerLinkage, ExportsOnlyItsEntryPointsAndBindsToItself) {
  const ServerCase& c = GetParam();
  const DynamicInfo info = ReadDynamicInfo(comtest::BinFolder() + "/" + c.file);
  ASSERT_TRUE(info.readable) << c.file;
  EXPECT_EQ(info.exported, c.exports);
  EXPECT_TRUE(info.unique.empty()) << "shared across modules: " << ::testing::PrintToString(info.unique);
  EXPECT_TRUE(info.symbolic) << "not linked with -Bsymbolic";
  EXPECT_EQ(info.needed.count("libplatwin.so"), 1u) << "the platform layer is not shared";
}

const std::set<std::string> kServerEntryPoints = {"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                                  "DllRegisterServer", "DllUnregisterServer"};

INSTANTIATE_TEST_SUITE_P(TestServers, ServerLinkage,
                         ::testing::Values(ServerCase{"libtestsrv_a.so", kServerEntryPoints},
                                           ServerCase{"libtestsrv_b.so", kServerEntryPoints}),
                         [](const ::testing::TestParamInfo<ServerCase>& p) {
                           return std::string(p.param.file).substr(3, 9);  // "testsrv_a"
                         });

// The platform layer itself is the one shared library that holds the
// process-wide state; it exports its interface and binds normally.
TEST(PlatformLinkage, HoldsTheProcessWideEntryPoints) {
  const DynamicInfo info = ReadDynamicInfo(comtest::BinFolder() + "/libplatwin.so");
  ASSERT_TRUE(info.readable);
  for (const char* name : {"GetProcessHeap", "HeapWalk", "CoCreateInstance", "SetErrorInfo", "GetErrorInfo",
                           "SysAllocStringLen", "SafeArrayCreate", "PlatHandleAlloc", "StgOpenStorage"})
    EXPECT_EQ(info.exported.count(name), 1u) << name;
  // Its own helpers stay inside.
  for (const auto& name : info.exported)
    EXPECT_EQ(name.rfind("_ZN14platwin_detail", 0), std::string::npos) << name;
}

}  // namespace
