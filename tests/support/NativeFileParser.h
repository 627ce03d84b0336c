// An independent reader of native project files for the tests: it decodes
// the header, the block table, the tag-reference table and the table of
// contents straight from the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nativefile {

// Parse walks one file held in memory: a 40-byte head gives the offsets a, b and c, which lead to
// the blocks, the entries and the named records, all gathered in a Parsed. When a size check
// fails, it returns at once with what it has so far and ok still false. A caller therefore looks
// at ok before relying on the tables. Numbers are copied in the byte order of the machine running
// the tests.
struct Block {
  uint64_t offset;
  uint32_t size;
  uint32_t link;
};
struct Entry {
  uint32_t id, parts, first, refs, key, type;
};
struct TocRecord {
  uint32_t parent, flags, label, index, key;
  std::string name;
  bool named;
};

struct Parsed {
  bool ok = false;
  uint32_t marker = 0, version = 0, entryCount = 0, nodeCount = 0;
  uint64_t a = 0, b = 0, c = 0;
  uint32_t blockFormat = 0, unusedHead = 0, holeHead = 0;
  std::vector<Block> blocks;
  uint32_t tagFormat = 0, handedOut = 0;
  std::vector<Entry> entries;
  std::vector<TocRecord> toc;
  std::vector<uint64_t> tocAt;  // offset of each TOC record
  uint64_t tocEnd = 0;

  // Gives the first match when several entries share a key. The pointer leads into entries, so it
  // lasts only as long as this Parsed and its unchanged vector.
  const Entry* EntryOfKey(uint32_t key) const {
    for (const Entry& e : entries) {
      if (e.key == key) return &e;
    }
    return nullptr;
  }
};

// Copying with memcpy allows any alignment. Nothing is checked here: the caller makes sure that
// four bytes exist from `at` on.
inline uint32_t U32(const std::string& s, uint64_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
inline uint64_t U64(const std::string& s, uint64_t at) {
  uint64_t v = 0;
  std::memcpy(&v, s.data() + at, 8);
  return v;
}

inline Parsed Parse(const std::string& s) {
  Parsed p;
  if (s.size() < 40) return p;
  p.marker = U32(s, 0);
  p.version = U32(s, 4);
  p.entryCount = U32(s, 8);
  p.nodeCount = U32(s, 12);
  p.a = U64(s, 16);
  p.b = U64(s, 24);
  p.c = U64(s, 32);
  if (p.a + 16 > s.size()) return p;
  p.blockFormat = U32(s, p.a);
  const uint32_t n = U32(s, p.a + 4);
  p.unusedHead = U32(s, p.a + 8);
  p.holeHead = U32(s, p.a + 12);
  // With n = 3 the table needs 16 + 48 = 64 bytes from a. The 16ull makes the product 64 bits
  // wide, so a huge count cannot wrap round to a small one.
  if (p.a + 16 + 16ull * n > s.size()) return p;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t at = p.a + 16 + 16ull * i;
    p.blocks.push_back({U64(s, at), U32(s, at + 8), U32(s, at + 12)});
  }
  if (p.b + 8 + 24ull * p.entryCount > s.size()) return p;
  p.tagFormat = U32(s, p.b);
  p.handedOut = U32(s, p.b + 4);
  for (uint32_t i = 0; i < p.entryCount; ++i) {
    const uint64_t at = p.b + 8 + 24ull * i;
    p.entries.push_back({U32(s, at), U32(s, at + 4), U32(s, at + 8), U32(s, at + 12), U32(s, at + 16), U32(s, at + 20)});
  }
  uint64_t at = p.c;
  for (uint32_t i = 0; i < p.nodeCount; ++i) {
    if (at + 24 > s.size()) return p;
    TocRecord r{U32(s, at), U32(s, at + 4), U32(s, at + 8), U32(s, at + 12), U32(s, at + 16), {}, false};
    // Noted before the name is checked, so a file cut off inside a name leaves tocAt one longer
    // than toc.
    p.tocAt.push_back(at);
    const uint32_t length = U32(s, at + 20);
    at += 24;
    if (length > 0) {
      if (at + length > s.size()) return p;
      // The stored length counts one byte more than the name: 5 gives four characters and moves on
      // by five. Length 1 is a present but empty name, length 0 no name at all.
      r.name.assign(s.data() + at, length - 1);
      r.named = true;
      at += length;
    }
    p.toc.push_back(r);
  }
  p.tocEnd = at;
  p.ok = true;
  return p;
}

}  // namespace nativefile
