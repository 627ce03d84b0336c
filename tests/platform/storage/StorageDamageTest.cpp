// Damaged compound files: every broken chain, directory or size is refused
// with an error, never read beyond the file or followed forever.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "StorageTestSupport.h"

namespace {

constexpr DWORD kRead = STGM_READ | STGM_SHARE_DENY_WRITE;
// End-of-chain mark in the FAT. The free-sector mark 0xFFFFFFFF lies just above it, so a test for
// s < kEnd stops at both.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;

// Joins four bytes, lowest first, as the file stores them: 01 02 00 00 gives 0x0201, or 513. The
// caller must make sure that at + 3 lies inside the vector.
std::uint32_t get32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8 | std::uint32_t(f[at + 2]) << 16 |
         std::uint32_t(f[at + 3]) << 24;
}
// Counterpart of get32: overwrites four bytes in place and does not grow the vector.
void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) f[at + k] = std::uint8_t(v >> (8 * k));
}

// Locations inside an intact version-3 file whose FAT fits in the header.
struct Layout {
  // A reference, not a copy: after a put32 the methods follow the damaged chains, so every place
  // has to be looked up before it is overwritten. The vector must outlive the Layout.
  const std::vector<std::uint8_t>& f;
  // The 512-byte header comes before sector 0, hence the + 1: sector 0 starts at 512 and sector 3
  // at 2048.
  std::size_t sectorOffset(std::uint32_t s) const { return (std::size_t(s) + 1) * 512; }
  // The header lists the FAT sectors from 0x4C on, and each holds 128 entries of four bytes.
  // Sector 300 uses list item 2, at 0x54, and entry 44 there, which is byte 176 of that FAT
  // sector.
  std::size_t fatEntry(std::uint32_t s) const { return sectorOffset(get32(f, 0x4C + 4 * (s / 128))) + 4 * (s % 128); }
  std::uint32_t next(std::uint32_t s) const { return get32(f, fatEntry(s)); }
  // Offset of a directory entry; SIZE_MAX beyond the directory.
  std::size_t entry(std::uint32_t id) const {
    std::uint32_t s = get32(f, 0x30);
    // Four entries of 128 bytes fill a directory sector, so the chain is followed id / 4 times.
    // Entry 6 takes one step and then lies 256 bytes into the sector.
    for (std::uint32_t k = 0; k < id / 4 && s < kEnd; ++k) s = next(s);
    return s < kEnd ? sectorOffset(s) + 128 * (id % 4) : SIZE_MAX;
  }
  // Returns the directory id of the first entry with exactly this name, case included, or
  // 0xFFFFFFFF if the first 64 entries have none. The damages below use the result unchecked, so
  // their names must exist in the fixture.
  std::uint32_t find(const std::u16string& name) const {
    for (std::uint32_t id = 0; id < 64; ++id) {
      std::size_t e = entry(id);
      if (e == SIZE_MAX) break;
      // Names are stored as up to 32 UTF-16 units, low byte first, and end at the first zero unit.
      std::u16string n;
      for (std::size_t k = 0; k < 32 && (f[e + 2 * k] || f[e + 2 * k + 1]); ++k)
        n.push_back(char16_t(f[e + 2 * k] | f[e + 2 * k + 1] << 8));
      if (n == name) return id;
    }
    return 0xFFFFFFFF;
  }
  // Looks only into the first mini FAT sector, so m must be below 128.
  std::size_t miniFatEntry(std::uint32_t m) const { return sectorOffset(get32(f, 0x3C)) + 4 * m; }
};

// Each test writes its own file, so that tests may run side by side.
HRESULT openBytes(const std::vector<std::uint8_t>& bytes, const char16_t* file, IStorage** stg) {
  std::string name;
  // Narrows unit by unit, so file names must be plain ASCII; otherwise the file written and the
  // file opened would differ.
  for (const char16_t* c = file; *c; ++c) name.push_back(char(*c));
  writeAll(name, bytes);
  return StgOpenStorage(file, nullptr, kRead, nullptr, 0, stg);
}

// One way to break a file: apply edits the bytes of the named fixture in place, and opening the
// result must return expected.
struct Damage {
  const char* what;
  const char* fixture;
  std::function<void(std::vector<std::uint8_t>&)> apply;
  HRESULT expected;
};

TEST(DamagedCompoundFile, IsRefusedWithAnError) {
  const HRESULT CORRUPT = STG_E_DOCFILECORRUPT, HEADER = STG_E_INVALIDHEADER;
  const std::vector<Damage> damages = {
      {"truncated inside the header", "workbook.xls", [](auto& f) { f.resize(300); }, CORRUPT},
      {"header only", "workbook.xls", [](auto& f) { f.resize(512); }, CORRUPT},
      {"truncated to one sector", "workbook.xls", [](auto& f) { f.resize(1024); }, CORRUPT},
      {"truncated to half", "workbook.xls", [](auto& f) { f.resize(f.size() / 2); }, CORRUPT},
      {"last byte missing", "workbook.xls", [](auto& f) { f.pop_back(); }, CORRUPT},
      {"last byte missing", "nested.cfb", [](auto& f) { f.pop_back(); }, CORRUPT},
      {"byte order mark", "workbook.xls", [](auto& f) { f[0x1C] = 0xFF; }, HEADER},
      {"sector shift", "workbook.xls", [](auto& f) { f[0x1E] = 10; }, HEADER},
      {"FAT sector count", "workbook.xls", [](auto& f) { put32(f, 0x2C, 0xFFFFFFFF); }, CORRUPT},
      {"FAT sector index", "workbook.xls", [](auto& f) { put32(f, 0x4C, 0x00FFFFFF); }, CORRUPT},
      {"no directory", "workbook.xls", [](auto& f) { put32(f, 0x30, kEnd); }, CORRUPT},
      {"directory beyond the file", "workbook.xls", [](auto& f) { put32(f, 0x30, 100000); }, CORRUPT},
      {"directory chain loops", "workbook.xls",
       [](auto& f) {
         Layout l{f};
         std::uint32_t d = get32(f, 0x30);
         // The first directory sector names itself as its successor, so following the chain never
         // reaches an end mark.
         put32(f, l.fatEntry(d), d);
       },
       CORRUPT},
      {"stream chain loops", "workbook.xls",
       [](auto& f) {
         Layout l{f};
         // Offset 0x74 of a directory entry holds the first sector of its stream.
         std::uint32_t start = get32(f, l.entry(l.find(u"Workbook")) + 0x74);
         // Sends the second sector back to the first, a loop of two that a check for
         // self-reference alone would miss. The stream must span at least two sectors.
         put32(f, l.fatEntry(l.next(start)), start);
       },
       CORRUPT},
      {"stream chain leaves the file", "workbook.xls",
       [](auto& f) {
         Layout l{f};
         put32(f, l.fatEntry(get32(f, l.entry(l.find(u"Workbook")) + 0x74)), 0x7FFFFFF0);
       },
       CORRUPT},
      {"stream chain hits a free sector", "workbook.xls",
       [](auto& f) {
         Layout l{f};
         put32(f, l.fatEntry(get32(f, l.entry(l.find(u"Workbook")) + 0x74)), 0xFFFFFFFF);
       },
       CORRUPT},
      {"stream chain ends early", "workbook.xls",
       [](auto& f) {
         Layout l{f};
         // The chain now ends after one sector while the size in the directory entry still asks
         // for more.
         put32(f, l.fatEntry(get32(f, l.entry(l.find(u"Workbook")) + 0x74)), kEnd);
       },
       CORRUPT},
      {"stream larger than the file", "workbook.xls",
       [](auto& f) {
         Layout l{f};
         // Offset 0x78 holds the stream size. The chain stays intact, so only comparing it with
         // the size reveals the damage.
         put32(f, l.entry(l.find(u"Workbook")) + 0x78, 0x7FFFFFFF);
       },
       CORRUPT},
      {"sibling points at itself", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         // Offset 0x4C of an entry is its child; for entry 0, the root, that is the top of the
         // tree of its elements. Offsets 0x44 and 0x48 are the left and right siblings.
         std::uint32_t child = get32(f, l.entry(0) + 0x4C);
         put32(f, l.entry(child) + 0x44, child);
       },
       CORRUPT},
      {"sibling points at the root", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         std::uint32_t child = get32(f, l.entry(0) + 0x4C);
         put32(f, l.entry(child) + 0x48, 0);
       },
       CORRUPT},
      {"sibling beyond the directory", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         std::uint32_t child = get32(f, l.entry(0) + 0x4C);
         put32(f, l.entry(child) + 0x44, 5000);
       },
       CORRUPT},
      {"storage contains its parent", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         std::uint32_t inner = l.find(u"Inner");
         // Deeper gets Inner as its child, so a walk down the storages would return to where it
         // came from.
         put32(f, l.entry(l.find(u"Deeper")) + 0x4C, inner);
       },
       CORRUPT},
      {"unused entry in the tree", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         // Byte 0x42 is the entry type, and 0 marks an unused entry, which nothing in the tree may
         // refer to.
         f[l.entry(l.find(u"Small")) + 0x42] = 0;
       },
       CORRUPT},
      {"name length", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         // The name length counts bytes including the terminator, so 64 is the most the field can
         // hold.
         f[l.entry(l.find(u"Small")) + 0x40] = 66;
       },
       CORRUPT},
      {"root is not a root", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         // Type 1 is an ordinary storage; entry 0 must have the root type 5.
         f[l.entry(0) + 0x42] = 1;
       },
       CORRUPT},
      {"mini chain loops", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         std::uint32_t start = get32(f, l.entry(l.find(u"Small")) + 0x74);
         put32(f, l.miniFatEntry(start), start);
       },
       CORRUPT},
      {"mini chain leaves the mini stream", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         std::uint32_t start = get32(f, l.entry(l.find(u"Small")) + 0x74);
         put32(f, l.miniFatEntry(start), 100000);
       },
       CORRUPT},
      {"mini stream larger than its chain", "nested.cfb",
       [](auto& f) {
         Layout l{f};
         // The size in the root entry is that of the mini stream. One MiB is more than its sector
         // chain provides.
         put32(f, l.entry(0) + 0x78, 0x00100000);
       },
       CORRUPT},
  };
  for (const Damage& d : damages) {
    std::vector<std::uint8_t> bytes = readAll(fixturePath(d.fixture));
    ASSERT_FALSE(bytes.empty());
    d.apply(bytes);
    // A non-null marker shows that a failed open really sets the pointer to null; starting from
    // null would prove nothing.
    IStorage* stg = reinterpret_cast<IStorage*>(1);
    EXPECT_EQ(openBytes(bytes, u"damaged.bin", &stg), d.expected) << d.fixture << ": " << d.what;
    EXPECT_EQ(stg, nullptr) << d.what;
    // Releases a storage that opened against expectation, but not the marker, which is no object.
    if (stg && stg != reinterpret_cast<IStorage*>(1)) stg->Release();
  }
}

// Reads every stream below a storage; returns the number of bytes read.
std::uint64_t readEverything(IStorage* stg, int depth = 0) {
  std::uint64_t total = 0;
  IEnumSTATSTG* elements = nullptr;
  // A storage that cannot be listed counts as zero bytes, since damage found this late is an
  // acceptable outcome.
  if (FAILED(stg->EnumElements(0, nullptr, 0, &elements))) return 0;
  STATSTG st;
  ULONG fetched = 0;
  while (elements->Next(1, &st, &fetched) == S_OK) {
    if (st.type == STGTY_STREAM) {
      IStream* s = nullptr;
      if (SUCCEEDED(stg->OpenStream(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s))) {
        std::vector<std::uint8_t> data;
        // The result is ignored on purpose: a damaged stream may fail midway, and whatever arrived
        // is counted.
        readStream(s, data, 4096);
        total += data.size();
        s->Release();
      }
    } else if (st.type == STGTY_STORAGE && depth < 8) {
      IStorage* sub = nullptr;
      if (SUCCEEDED(stg->OpenStorage(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub))) {
        // The depth check above ends the descent after eight levels, however the storages are
        // linked.
        total += readEverything(sub, depth + 1);
        sub->Release();
      }
    }
    // Next allocates the name for the caller, so it is freed for every element, whether it could
    // be opened or not.
    CoTaskMemFree(st.pwcsName);
  }
  elements->Release();
  return total;
}

// Random damage to the header, FAT, directory and mini FAT: every file
// either opens and reads in full or is refused; nothing crashes or hangs
// (the sanitizer build checks every access).
TEST(DamagedCompoundFile, RandomDamageNeverCrashes) {
  for (const char* fixture : {"nested.cfb", "workbook.xls"}) {
    const std::vector<std::uint8_t> intact = readAll(fixturePath(fixture));
    ASSERT_GT(intact.size(), 1024u);
    Layout l{intact};
    std::vector<std::size_t> hot;  // structure bytes
    for (std::size_t k = 0; k < 512; ++k) hot.push_back(k);
    for (std::uint32_t id = 0; id < 12 && l.entry(id) != SIZE_MAX; ++id)
      for (std::size_t k = 0; k < 128; ++k) hot.push_back(l.entry(id) + k);
    for (std::size_t k = 0; k < 512; ++k) hot.push_back(l.sectorOffset(get32(intact, 0x4C)) + k);
    // Without a mini FAT the header holds an end mark here, which must not be turned into a file
    // offset.
    if (get32(intact, 0x3C) < 0xFFFFFFF0u)
      for (std::size_t k = 0; k < 512; ++k) hot.push_back(l.sectorOffset(get32(intact, 0x3C)) + k);
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    auto rnd = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat after a short cycle, so the lowest eight are
      // dropped before the callers take remainders.
      return seed >> 8;
    };
    int opened = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
      std::vector<std::uint8_t> bytes = intact;
      int flips = 1 + int(rnd() % 6);
      // The same place may be drawn twice and the new byte may equal the old one, so a round can
      // leave the file intact.
      for (int k = 0; k < flips; ++k) bytes[hot[rnd() % hot.size()]] = std::uint8_t(rnd());
      // About one round in four also cuts the file to a random shorter length, possibly to
      // nothing.
      if (rnd() % 4 == 0) bytes.resize(rnd() % bytes.size());
      IStorage* stg = nullptr;
      HRESULT hr = openBytes(bytes, u"fuzzed.bin", &stg);
      if (SUCCEEDED(hr)) {
        ++opened;
        readEverything(stg);
        stg->Release();
      } else {
        ++refused;
        EXPECT_EQ(stg, nullptr);
      }
    }
    // Guards the test itself: if no file were refused, the damage would not be reaching the
    // structures.
    EXPECT_GT(refused, 0) << fixture;
    EXPECT_EQ(opened + refused, 300);
  }
}

}  // namespace
