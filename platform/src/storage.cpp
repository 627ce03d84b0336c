// Compound files: a reader that validates every sector chain, the directory
// tree and the stream sizes against the file, an in-memory tree of storages
// and streams behind IStorage/IStream, and a writer that lays the tree out
// again as a version-3 compound file (512-byte sectors, 64-byte mini
// sectors for streams below 4096 bytes).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platwin/storage.h"
#include "platwin/win32.h"
#include "refcounted.h"
#include "win32_internal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Values from here to kDifSect mark special FAT entries and are never real sector numbers; parse()
// caps the sector count below them so that a chain can tell an id from a marker by one range
// check.
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kMiniSectorSize = 64;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::size_t kHeaderDifat = 109;
// A directory entry has 64 bytes for its name, which is 32 UTF-16 units with the terminator, so 31
// remain for the text.
constexpr std::size_t kMaxNameChars = 31;
// Bounds the recursion of Reader::children(), so a file with deeply nested storages is refused
// before it can exhaust the call stack.
constexpr unsigned kMaxDepth = 256;
constexpr std::uint8_t kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5;

// The four accessors build values byte by byte, so the little-endian file fields may lie at any
// alignment and the host's byte order does not matter.
std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24; }
void put16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8); }
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = std::uint8_t(v >> (8 * k));
}

FILETIME getTime(const std::uint8_t* p) { return FILETIME{get32(p), get32(p + 4)}; }
void putTime(std::uint8_t* p, const FILETIME& t) { put32(p, t.dwLowDateTime), put32(p + 4, t.dwHighDateTime); }

FILETIME now() {
  using namespace std::chrono;
  // FILETIME counts 100 ns ticks from 1601 while the system clock counts from 1970: nanoseconds
  // are divided by 100 and the constant shifts the origin. The sum is then split into the two
  // 32-bit halves.
  auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 + 116444736000000000LL;
  return FILETIME{DWORD(ticks), DWORD(std::uint64_t(ticks) >> 32)};
}

// ---- the tree ------------------------------------------------------------

struct Node {
  std::u16string name;
  DWORD type = STGTY_STORAGE;
  CLSID clsid = GUID_NULL;
  DWORD stateBits = 0;
  FILETIME ctime{}, mtime{};
  // Stays empty for a storage, which is why fillStat() can report data.size() as the size of
  // either kind.
  Bytes data;                                  // streams
  // Kept in no particular order once elements are created or renamed; Writer sorts again before it
  // builds the directory. The shared pointers let an open Stream or Storage outlive the removal of
  // its element.
  std::vector<std::shared_ptr<Node>> children;  // storages
};
using NodePtr = std::shared_ptr<Node>;

char16_t upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  // The Latin-1 small letters lie 32 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the
  // division sign in the middle of that range and has no capital. Characters outside both ranges
  // compare as they are.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  return c;
}

// Must fold case exactly as nameLess() does: two names are the same here just when neither sorts
// before the other, and the directory's search order depends on that.
bool sameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (upper(a[k]) != upper(b[k])) return false;
  return true;
}

// Directory order of siblings: shorter names first, then by upper case.
bool nameLess(const std::u16string& a, const std::u16string& b) {
  // Length decides before any letter does, so "z" comes before "aa".
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t k = 0; k < a.size(); ++k)
    if (upper(a[k]) != upper(b[k])) return upper(a[k]) < upper(b[k]);
  return false;
}

// ---- reading -------------------------------------------------------------

class Reader {
 public:
  explicit Reader(const Bytes& file) : f_(file) {}

  // Builds the tree in the order the tables depend on each other: the FAT first, since every other
  // chain is followed through it, then the directory, the mini FAT and the mini stream, and the
  // entries last. On failure `root` may already hold part of a tree, so the caller must drop it.
  HRESULT parse(NodePtr& root) {
    // A wrong signature means the file is of another kind, and one with the right signature that
    // ends inside the header is damaged; the two get different error codes.
    if (f_.size() < sizeof kSignature || std::memcmp(f_.data(), kSignature, sizeof kSignature) != 0)
      return STG_E_INVALIDHEADER;
    if (f_.size() < kHeaderSize) return STG_E_DOCFILECORRUPT;
    const std::uint8_t* h = f_.data();
    std::uint16_t major = get16(h + 0x1A), shift = get16(h + 0x1E);
    // The byte-order mark must read as little-endian, and the mini sector shift must be 6 because
    // 1 << 6 is the fixed kMiniSectorSize that gatherMini() works with.
    if (get16(h + 0x1C) != 0xFFFE || get16(h + 0x20) != 6) return STG_E_INVALIDHEADER;
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return STG_E_INVALIDHEADER;
    v4_ = major == 4;
    // Shift 9 gives sectors of 512 bytes and shift 12 gives 4096. The header takes up one whole
    // sector of that size, so in a version-4 file sector 0 starts at byte 4096.
    ss_ = std::size_t(1) << shift;
    if (f_.size() < ss_) return STG_E_DOCFILECORRUPT;
    // Rounds up after taking off the header. A file of 1300 bytes with 512-byte sectors has (1300
    // - 512 + 511) / 512 = 2 sectors, the second holding just 276 bytes; sector() checks how much
    // of it is there.
    sectors_ = (f_.size() - ss_ + ss_ - 1) / ss_;  // the last one may be short
    if (sectors_ > kFatSect) sectors_ = kFatSect;
    cutoff_ = get32(h + 0x38);

    if (!readFat(h)) return STG_E_DOCFILECORRUPT;
    std::vector<std::uint32_t> dirChain;
    // An empty directory chain is refused because entry(0), the root, is read below without
    // another check. One sector already yields at least four entries.
    if (!chain(get32(h + 0x30), fat_, sectors_, dirChain) || dirChain.empty()) return STG_E_DOCFILECORRUPT;
    // Asks for whole sectors, so unlike a stream's last sector, a directory sector cut short by
    // the end of the file is an error.
    if (!gather(dirChain, dirChain.size() * ss_, dir_)) return STG_E_DOCFILECORRUPT;
    entries_ = dir_.size() / kEntrySize;

    std::vector<std::uint32_t> miniFatChain;
    // A file without small streams has end-of-chain as its start here, which gives an empty chain
    // and an empty mini FAT rather than an error.
    if (!chain(get32(h + 0x3C), fat_, sectors_, miniFatChain)) return STG_E_DOCFILECORRUPT;
    Bytes miniFatBytes;
    if (!gather(miniFatChain, miniFatChain.size() * ss_, miniFatBytes)) return STG_E_DOCFILECORRUPT;
    for (std::size_t k = 0; k + 4 <= miniFatBytes.size(); k += 4) miniFat_.push_back(get32(&miniFatBytes[k]));

    const std::uint8_t* rootEntry = entry(0);
    if (rootEntry[0x42] != kTypeRoot) return STG_E_DOCFILECORRUPT;
    // The root entry's own stream is the mini stream, the container from which the 64-byte sectors
    // of small streams are cut. It must be loaded before children() runs, because readStream()
    // copies out of it.
    std::uint64_t miniSize = sizeOf(rootEntry);
    std::vector<std::uint32_t> miniChain;
    if (!chain(get32(rootEntry + 0x74), fat_, sectors_, miniChain)) return STG_E_DOCFILECORRUPT;
    // Compared in 64 bits before the size is narrowed to size_t; it also keeps a false size from
    // causing a huge allocation, since the chain is limited by the sectors in the file.
    if (miniSize > std::uint64_t(miniChain.size()) * ss_) return STG_E_DOCFILECORRUPT;
    if (!gather(miniChain, std::size_t(miniSize), mini_)) return STG_E_DOCFILECORRUPT;

    used_.assign(entries_, false);
    // With the root marked as seen, an entry that links back to index 0 is refused like any other
    // repeated one.
    used_[0] = true;
    root = std::make_shared<Node>();
    fillCommon(*root, rootEntry);
    return children(get32(rootEntry + 0x4C), *root, 0) ? S_OK : STG_E_DOCFILECORRUPT;
  }

 private:
  // Start of sector `id` when `bytes` of it lie inside the file, else null.
  const std::uint8_t* sector(std::uint32_t id, std::size_t bytes) const {
    if (id >= sectors_) return nullptr;
    // The added 1 skips the header, which fills the space of one sector ahead of sector 0.
    std::size_t start = (std::size_t(id) + 1) * ss_;
    if (start > f_.size() || f_.size() - start < bytes) return nullptr;
    return f_.data() + start;
  }

  // Collects the FAT's own sector numbers, first from the header's 109 slots and then from the
  // linked DIFAT sectors, and joins those sectors into one table. The slots end at 0x4C + 4 * 109
  // = 512, exactly the header size that parse() has checked.
  bool readFat(const std::uint8_t* h) {
    std::uint32_t fatCount = get32(h + 0x2C);
    // The FAT cannot have more sectors than the file, so this bounds the lists built below before
    // any memory is taken for them.
    if (fatCount > sectors_) return false;
    std::vector<std::uint32_t> fatSectors;
    for (std::size_t k = 0; k < kHeaderDifat && fatSectors.size() < fatCount; ++k)
      fatSectors.push_back(get32(h + 0x4C + 4 * k));
    std::uint32_t next = get32(h + 0x44);
    // The last word of a DIFAT sector links to the next one, which leaves 127 FAT sector numbers
    // in a 512-byte sector and 1023 in one of 4096 bytes.
    std::size_t perDifat = ss_ / 4 - 1, visited = 0;
    while (fatSectors.size() < fatCount) {
      const std::uint8_t* d = sector(next, ss_);
      if (!d || ++visited > sectors_) return false;
      for (std::size_t k = 0; k < perDifat && fatSectors.size() < fatCount; ++k) fatSectors.push_back(get32(d + 4 * k));
      next = get32(d + 4 * perDifat);
    }
    fat_.reserve(fatSectors.size() * (ss_ / 4));
    for (std::uint32_t s : fatSectors) {
      const std::uint8_t* p = sector(s, ss_);
      if (!p) return false;
      for (std::size_t k = 0; k < ss_ / 4; ++k) fat_.push_back(get32(p + 4 * k));
    }
    return true;
  }

  // Follows a chain from `start`; false when it leaves the table or the
  // sector range, or runs longer than there are sectors (a loop).
  static bool chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::size_t limit,
                    std::vector<std::uint32_t>& out) {
    out.clear();
    // Taking the smaller of the two limits makes table[cur] a valid index and each id a sector in
    // range. The free, FAT and DIFAT markers are above any bound, so a chain that runs into one of
    // them fails too.
    std::size_t bound = std::min(limit, table.size());
    for (std::uint32_t cur = start; cur != kEndOfChain; cur = table[cur]) {
      if (cur >= bound || out.size() >= bound) return false;
      out.push_back(cur);
    }
    return true;
  }

  // Concatenates the first `bytes` bytes of the sectors of a chain.
  bool gather(const std::vector<std::uint32_t>& sectors, std::size_t bytes, Bytes& out) const {
    // The chain may be longer than needed but not shorter. For 1000 bytes in 512-byte sectors the
    // loop copies 512 and then 488, and further sectors of the chain are ignored.
    if (bytes > sectors.size() * ss_) return false;
    out.resize(bytes);
    std::size_t done = 0;
    for (std::uint32_t s : sectors) {
      if (done == bytes) break;
      // Requiring just the bytes still wanted lets a stream end in a short last sector of the
      // file.
      std::size_t n = std::min(ss_, bytes - done);
      const std::uint8_t* p = sector(s, n);
      if (!p) return false;
      std::memcpy(out.data() + done, p, n);
      done += n;
    }
    return true;
  }

  // Works like gather(), but the sector numbers count 64-byte pieces of mini_ and not sectors of
  // the file, and there is no header to skip: mini sector 3 starts at byte 192.
  bool gatherMini(const std::vector<std::uint32_t>& sectors, std::size_t bytes, Bytes& out) const {
    if (bytes > sectors.size() * kMiniSectorSize) return false;
    out.resize(bytes);
    std::size_t done = 0;
    for (std::uint32_t s : sectors) {
      if (done == bytes) break;
      std::size_t n = std::min(kMiniSectorSize, bytes - done);
      std::size_t at = std::size_t(s) * kMiniSectorSize;
      if (at > mini_.size() || mini_.size() - at < n) return false;
      std::memcpy(out.data() + done, mini_.data() + at, n);
      done += n;
    }
    return true;
  }

  // Does no range check; callers pass 0, which the non-empty directory guarantees, or an id
  // already compared with entries_.
  const std::uint8_t* entry(std::uint32_t id) const { return dir_.data() + std::size_t(id) * kEntrySize; }

  // Version 3 files keep garbage in the high word of the size.
  std::uint64_t sizeOf(const std::uint8_t* e) const {
    std::uint64_t low = get32(e + 0x78);
    return v4_ ? (low | std::uint64_t(get32(e + 0x7C)) << 32) : low;
  }

  static void fillCommon(Node& n, const std::uint8_t* e) {
    std::memcpy(&n.clsid, e + 0x50, sizeof n.clsid);
    n.stateBits = get32(e + 0x60);
    n.ctime = getTime(e + 0x64);
    n.mtime = getTime(e + 0x6C);
  }

  // Copies a stream's bytes into the node, so nothing in the tree refers to the file buffer
  // afterwards. Which table the start sector belongs to depends on the size alone.
  bool readStream(const std::uint8_t* e, Node& n) const {
    std::uint64_t size = sizeOf(e);
    if (size > f_.size()) return false;  // a stream cannot be larger than its file
    if (size == 0) return true;          // the start sector of an empty stream means nothing
    std::vector<std::uint32_t> sectors;
    // The cutoff comes from the file's header, while Writer uses its own constant. A stream of
    // exactly the cutoff size lies in ordinary sectors.
    if (size < cutoff_) {
      // The mini stream's length need not be a multiple of 64, so a partial last piece counts as a
      // sector; gatherMini() then checks that the bytes wanted from it are there.
      std::size_t miniSectors = mini_.size() / kMiniSectorSize + (mini_.size() % kMiniSectorSize ? 1 : 0);
      return chain(get32(e + 0x74), miniFat_, miniSectors, sectors) && gatherMini(sectors, std::size_t(size), n.data);
    }
    return chain(get32(e + 0x74), fat_, sectors_, sectors) && gather(sectors, std::size_t(size), n.data);
  }

  // Walks the sibling tree under a storage; every entry may appear once.
  bool children(std::uint32_t top, Node& parent, unsigned depth) {
    if (depth > kMaxDepth) return false;
    std::vector<std::uint32_t> pending;
    if (top != kNoStream) pending.push_back(top);
    while (!pending.empty()) {
      std::uint32_t id = pending.back();
      pending.pop_back();
      // The used_ flags are shared by the whole parse, so a loop among siblings, a storage that
      // contains itself and an entry with two parents all end here as corruption.
      if (id >= entries_ || used_[id]) return false;
      used_[id] = true;
      const std::uint8_t* e = entry(id);
      std::uint8_t type = e[0x42];
      if (type != kTypeStorage && type != kTypeStream) return false;
      std::uint16_t nameBytes = get16(e + 0x40);
      if (nameBytes > 64 || nameBytes % 2) return false;
      auto node = std::make_shared<Node>();
      // The length is in bytes and includes the terminator: 12 bytes are 6 units, of which 5 are
      // copied. The largest accepted length, 64, gives 31 characters, and a length of 0 gives an
      // empty name.
      for (std::size_t k = 0; k + 1 < nameBytes / 2u; ++k) node->name.push_back(char16_t(get16(e + 2 * k)));
      fillCommon(*node, e);
      if (type == kTypeStream) {
        node->type = STGTY_STREAM;
        if (!readStream(e, *node)) return false;
      } else if (!children(get32(e + 0x4C), *node, depth + 1)) {
        return false;
      }
      parent.children.push_back(node);
      for (std::uint32_t side : {get32(e + 0x44), get32(e + 0x48)})
        if (side != kNoStream) pending.push_back(side);
    }
    // The stack yields siblings in an order that depends on the shape of the tree, so they are
    // sorted by name here. The file's own left and right order is not checked.
    std::sort(parent.children.begin(), parent.children.end(),
              [](const NodePtr& a, const NodePtr& b) { return nameLess(a->name, b->name); });
    return true;
  }

  // A reference and not a copy: the buffer must outlive the Reader. The finished tree does not
  // need it.
  const Bytes& f_;
  bool v4_ = false;
  std::size_t ss_ = 512, sectors_ = 0, entries_ = 0;
  std::uint32_t cutoff_ = kMiniCutoff;
  std::vector<std::uint32_t> fat_, miniFat_;
  Bytes dir_, mini_;
  std::vector<bool> used_;
};

// ---- writing -------------------------------------------------------------

class Writer {
 public:
  // Sizes everything before it writes anything, because the FAT must also cover its own sectors.
  // The file is laid out as FAT, DIFAT, mini FAT, directory, mini stream and large streams. The
  // members pile up and the result is moved out, so each save needs a new Writer.
  Bytes write(const Node& root) {
    flatten(root);
    // Mini stream and mini FAT for the small streams.
    for (Item& it : items_) {
      if (it.node->type != STGTY_STREAM || it.node->data.empty()) continue;
      if (it.node->data.size() < kMiniCutoff) {
        std::size_t count = (it.node->data.size() + kMiniSectorSize - 1) / kMiniSectorSize;
        // A small stream's start is its index in the mini FAT. If that has 3 entries, a stream of
        // 100 bytes gets start 3 and takes two mini sectors: entry 3 points to 4, entry 4 ends the
        // chain, and mini_ grows from 192 to 320 bytes.
        it.start = std::uint32_t(miniFat_.size());
        for (std::size_t k = 0; k < count; ++k)
          miniFat_.push_back(k + 1 < count ? std::uint32_t(miniFat_.size() + 1) : kEndOfChain);
        std::size_t at = mini_.size();
        mini_.resize(at + count * kMiniSectorSize, 0);
        std::memcpy(mini_.data() + at, it.node->data.data(), it.node->data.size());
      } else {
        // Keeps a pointer into items_, which holds because flatten() has added every item by now;
        // growing items_ after this point would leave the pointer dangling.
        big_.push_back(&it);
      }
    }
    std::size_t dirSectors = ceil(items_.size() * kEntrySize), miniFatSectors = ceil(miniFat_.size() * 4),
                miniSectors = ceil(mini_.size()), bigSectors = 0;
    for (Item* it : big_) bigSectors += ceil(it->node->data.size());
    std::size_t base = dirSectors + miniFatSectors + miniSectors + bigSectors;
    std::size_t fatCount = 0, difatCount = 0;
    // FAT and DIFAT sectors need FAT entries themselves, so the counts are repeated until they
    // settle. With base 128 the first round asks for 1 FAT sector, 129 sectors then need 2, and
    // 130 still need 2, which ends the loop.
    for (;;) {
      std::size_t total = base + fatCount + difatCount;
      std::size_t needFat = (total + 127) / 128;
      // The header lists 109 FAT sectors and each DIFAT sector 127 more, so 110 to 236 FAT sectors
      // need one DIFAT sector and 237 need two.
      std::size_t needDifat = needFat > kHeaderDifat ? (needFat - kHeaderDifat + 126) / 127 : 0;
      if (needFat == fatCount && needDifat == difatCount) break;
      fatCount = needFat, difatCount = needDifat;
    }
    std::size_t total = base + fatCount + difatCount;
    // Entries past the last sector in use keep the free marker, as the FAT comes in whole sectors
    // of 128 entries.
    fat_.assign(fatCount * 128, kFreeSect);
    out_.assign(kHeaderSize + total * 512, 0);

    std::uint32_t next = 0;
    std::uint32_t fatStart = next;
    // FAT and DIFAT sectors carry their marker instead of a link. They are found through the
    // header and the DIFAT, not by following a chain.
    for (std::size_t k = 0; k < fatCount; ++k) fat_[next++] = kFatSect;
    std::uint32_t difatStart = next;
    for (std::size_t k = 0; k < difatCount; ++k) fat_[next++] = kDifSect;
    std::uint32_t miniFatStart = place(next, miniFatSectors, packWords(miniFat_));
    std::uint32_t dirStart = next;
    // Only reserves and links the directory's sectors. Their contents must wait until the mini
    // stream and the large streams have been placed, since the entries record those start sectors.
    next += std::uint32_t(dirSectors);
    link(dirStart, dirSectors);
    std::uint32_t miniStart = place(next, miniSectors, mini_);
    for (Item* it : big_) it->start = place(next, ceil(it->node->data.size()), it->node->data);

    writeDirectory(dirStart, miniStart);
    writeHeader(fatStart, fatCount, difatStart, difatCount, dirStart, miniFatStart, miniFatSectors);
    // Comes last because each link() and place() above still changes the table.
    for (std::size_t k = 0; k < fatCount; ++k)
      for (std::size_t j = 0; j < 128; ++j) put32(sectorAt(fatStart + std::uint32_t(k)) + 4 * j, fat_[k * 128 + j]);
    return std::move(out_);
  }

 private:
  struct Item {
    // Borrowed from the tree being saved, which must not change or go away while write() runs.
    const Node* node;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    bool red = false;
    std::uint32_t start = kEndOfChain;
  };

  static std::size_t ceil(std::size_t bytes) { return (bytes + 511) / 512; }
  std::uint8_t* sectorAt(std::uint32_t id) { return out_.data() + kHeaderSize + std::size_t(id) * 512; }

  static Bytes packWords(const std::vector<std::uint32_t>& words) {
    Bytes b(words.size() * 4);
    for (std::size_t k = 0; k < words.size(); ++k) put32(&b[4 * k], words[k]);
    return b;
  }

  void link(std::uint32_t start, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) fat_[start + k] = k + 1 < count ? std::uint32_t(start + k + 1) : kEndOfChain;
  }

  // Puts `data` into `count` consecutive sectors from `next`; returns the
  // first sector, or end-of-chain when there is none.
  std::uint32_t place(std::uint32_t& next, std::size_t count, const Bytes& data) {
    if (count == 0) return kEndOfChain;
    std::uint32_t start = next;
    link(start, count);
    std::memcpy(sectorAt(start), data.data(), data.size());
    next += std::uint32_t(count);
    return start;
  }

  // Gives every node a directory index (root 0) and builds each storage's
  // sibling tree, balanced, with the deepest level red.
  void flatten(const Node& root) {
    items_.push_back(Item{&root});
    // items_ grows while it is walked, which makes this a breadth-first pass: the children of one
    // storage get neighbouring indexes. Items are reached by index throughout because push_back
    // may move them.
    for (std::size_t k = 0; k < items_.size(); ++k) {
      const Node* n = items_[k].node;
      if (n->type != STGTY_STORAGE || n->children.empty()) continue;
      std::vector<std::uint32_t> ids;
      for (const NodePtr& c : n->children) {
        ids.push_back(std::uint32_t(items_.size()));
        items_.push_back(Item{c.get()});
      }
      // Directory indexes follow the order of the children, but the tree must follow nameLess(),
      // so the ids are sorted apart from the items they refer to.
      std::sort(ids.begin(), ids.end(),
                [this](std::uint32_t a, std::uint32_t b) { return nameLess(items_[a].node->name, items_[b].node->name); });
      // Finds the smallest depth whose full tree, 2^(maxDepth + 1) - 1 nodes, holds all siblings.
      // For 5 siblings, 1 and 3 are too few and 7 is enough, so maxDepth becomes 2.
      unsigned maxDepth = 0;
      while ((std::size_t(2) << maxDepth) - 1 < ids.size()) ++maxDepth;
      items_[k].child = balance(ids, 0, ids.size(), 0, maxDepth);
    }
  }

  // Takes the middle of a sorted range as the subtree's top and recurses into both halves. Five
  // ids give ids[2] on top, ids[1] and ids[4] below it, and ids[0] and ids[3] on the last level.
  std::uint32_t balance(const std::vector<std::uint32_t>& ids, std::size_t lo, std::size_t hi, unsigned depth,
                        unsigned maxDepth) {
    if (lo >= hi) return kNoStream;
    std::size_t mid = lo + (hi - lo) / 2;
    std::uint32_t id = ids[mid];
    items_[id].left = balance(ids, lo, mid, depth + 1, maxDepth);
    items_[id].right = balance(ids, mid + 1, hi, depth + 1, maxDepth);
    // Halving fills every level but the last. With just that level red, no red entry has a red
    // child and each path down passes the same number of black ones, as a red-black tree requires.
    // A lone top entry stays black.
    items_[id].red = depth == maxDepth && depth > 0;
    return id;
  }

  void writeDirectory(std::uint32_t dirStart, std::uint32_t miniStart) {
    // Fills whole sectors: 5 items take 640 bytes, so two sectors with 8 slots. The 3 spare slots
    // get just their empty links, because a zero there would point to the root entry.
    std::size_t slots = ceil(items_.size() * kEntrySize) * (512 / kEntrySize);
    for (std::size_t k = 0; k < slots; ++k) {
      std::uint8_t* e = sectorAt(dirStart + std::uint32_t(k / 4)) + (k % 4) * kEntrySize;
      put32(e + 0x44, kNoStream), put32(e + 0x48, kNoStream), put32(e + 0x4C, kNoStream);
      if (k >= items_.size()) continue;
      const Item& it = items_[k];
      const Node& n = *it.node;
      const std::u16string name = k == 0 ? u"Root Entry" : n.name;
      for (std::size_t c = 0; c < name.size(); ++c) put16(e + 2 * c, name[c]);
      // Counts bytes including the terminator, which the zeroed buffer already supplies: "Root
      // Entry" gives (10 + 1) * 2 = 22. The limit of 31 characters in validName() and in Reader
      // keeps the name from running into this field.
      put16(e + 0x40, std::uint16_t((name.size() + 1) * 2));
      e[0x42] = k == 0 ? kTypeRoot : (n.type == STGTY_STREAM ? kTypeStream : kTypeStorage);
      e[0x43] = it.red ? 0 : 1;
      put32(e + 0x44, it.left), put32(e + 0x48, it.right), put32(e + 0x4C, it.child);
      std::memcpy(e + 0x50, &n.clsid, sizeof n.clsid);
      put32(e + 0x60, n.stateBits);
      // Times reach the file just for storages below the root. Those set on a stream or on the
      // root last only as long as the open document.
      if (n.type == STGTY_STORAGE && k != 0) putTime(e + 0x64, n.ctime), putTime(e + 0x6C, n.mtime);
      // The root's start and size describe the mini stream, the counterpart of what
      // Reader::parse() takes from entry 0. Without small streams these are end-of-chain and 0.
      if (k == 0) {
        put32(e + 0x74, miniStart);
        put32(e + 0x78, std::uint32_t(mini_.size()));
      } else if (n.type == STGTY_STREAM) {
        put32(e + 0x74, n.data.empty() ? kEndOfChain : it.start);
        put32(e + 0x78, std::uint32_t(n.data.size()));
      }
    }
  }

  void writeHeader(std::uint32_t fatStart, std::size_t fatCount, std::uint32_t difatStart, std::size_t difatCount,
                   std::uint32_t dirStart, std::uint32_t miniFatStart, std::size_t miniFatSectors) {
    std::uint8_t* h = out_.data();
    std::memcpy(h, kSignature, sizeof kSignature);
    put16(h + 0x18, 0x3E), put16(h + 0x1A, 3), put16(h + 0x1C, 0xFFFE), put16(h + 0x1E, 9), put16(h + 0x20, 6);
    put32(h + 0x2C, std::uint32_t(fatCount));
    put32(h + 0x30, dirStart);
    put32(h + 0x38, kMiniCutoff);
    put32(h + 0x3C, miniFatStart);
    put32(h + 0x40, std::uint32_t(miniFatSectors));
    put32(h + 0x44, difatCount ? difatStart : kEndOfChain);
    put32(h + 0x48, std::uint32_t(difatCount));
    for (std::size_t k = 0; k < kHeaderDifat; ++k)
      put32(h + 0x4C + 4 * k, k < fatCount ? fatStart + std::uint32_t(k) : kFreeSect);
    // FAT sectors beyond the header's 109 go into the DIFAT sectors, 127
    // each, the last word linking to the next DIFAT sector.
    for (std::size_t d = 0; d < difatCount; ++d) {
      std::uint8_t* s = sectorAt(difatStart + std::uint32_t(d));
      for (std::size_t j = 0; j < 127; ++j) {
        // Continues where the header stops: the first word of DIFAT sector 0 is FAT sector 109,
        // and that of DIFAT sector 1 is 109 + 127 = 236.
        std::size_t fatIndex = kHeaderDifat + d * 127 + j;
        put32(s + 4 * j, fatIndex < fatCount ? fatStart + std::uint32_t(fatIndex) : kFreeSect);
      }
      put32(s + 4 * 127, d + 1 < difatCount ? difatStart + std::uint32_t(d + 1) : kEndOfChain);
    }
  }

  std::vector<Item> items_;
  std::vector<Item*> big_;
  std::vector<std::uint32_t> miniFat_, fat_;
  Bytes mini_, out_;
};

// ---- files, sharing and documents -------------------------------------------

bool toPath(LPCOLESTR name, std::string& path) {
  if (!name || !*name) return false;
  // Counts the characters itself and passes the length on, so the converted size has no terminator
  // in it and the std::string needs no trimming.
  int chars = 0;
  while (name[chars]) ++chars;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, name, chars, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  path.assign(std::size_t(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, name, chars, path.data(), bytes, nullptr, nullptr) != bytes) return false;
  path = platwin::detail::posixPath(path);  // Windows separators and drive
  return !path.empty();
}

// Covers the failures of opening and examining a file; an errno value that is not listed becomes a
// general read fault.
HRESULT fromErrno(int e) {
  switch (e) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    case ENOSPC: return STG_E_MEDIUMFULL;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    default: return STG_E_READFAULT;
  }
}

HRESULT readFile(const std::string& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fromErrno(errno);
  struct stat st {};
  HRESULT hr = S_OK;
  // fopen() can open a directory for reading on Linux, so the file type is checked on the open
  // descriptor before st_size is used as the amount to read.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    hr = STG_E_ACCESSDENIED;
  } else {
    out.resize(std::size_t(st.st_size));
    if (!out.empty() && std::fread(out.data(), 1, out.size(), f) != out.size()) hr = STG_E_READFAULT;
  }
  std::fclose(f);
  return hr;
}

// Writes the file through a temporary sibling that replaces it at the end;
// the file keeps its permissions.
HRESULT writeFile(const std::string& path, const Bytes& data) {
  // A sibling lies in the same folder, and so on the same file system, which rename() needs in
  // order to replace the target in one step.
  std::string temp = path + ".stg~";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return errno == ENOENT ? STG_E_PATHNOTFOUND : fromErrno(errno);  // the folder is missing
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  struct stat old {};
  if (ok && stat(path.c_str(), &old) == 0) ok = fchmod(fileno(f), old.st_mode & 07777) == 0;
  // fclose() stands first so that it runs whether or not the steps before it worked. Its result
  // counts because buffered bytes may fail to be written only now, and the old file must not be
  // replaced then.
  ok = (std::fclose(f) == 0) && ok;
  // Until the rename succeeds the old file is untouched, so on failure it is enough to remove the
  // temporary one.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return STG_E_WRITEFAULT;
  }
  return S_OK;
}

// The low two bits hold the access: 0 reads, 1 writes, 2 does both, and validMode() refuses 3. The
// bits under 0x70 hold the sharing; a sharing value of 0 denies nothing to others.
bool wantsWrite(DWORD mode) { return (mode & 3) != 0; }
bool wantsRead(DWORD mode) { return (mode & 3) != STGM_WRITE; }
bool deniesRead(DWORD mode) { DWORD s = mode & 0x70; return s == STGM_SHARE_EXCLUSIVE || s == STGM_SHARE_DENY_READ; }
bool deniesWrite(DWORD mode) { DWORD s = mode & 0x70; return s == STGM_SHARE_EXCLUSIVE || s == STGM_SHARE_DENY_WRITE; }
bool validMode(DWORD mode) { return (mode & 3) != 3 && (mode & 0x70) <= STGM_SHARE_DENY_NONE; }

// Open compound files of this process by canonical path, with their modes.
struct ShareTable {
  std::mutex lock;
  std::multimap<std::string, DWORD> open;
};
ShareTable& shares() {
  // Allocated once and never freed, so a document that is released while the process exits can
  // still take its entry out.
  static ShareTable* t = new ShareTable;
  return *t;
}

bool shareAcquire(const std::string& key, DWORD mode) {
  ShareTable& t = shares();
  std::lock_guard<std::mutex> g(t.lock);
  auto range = t.open.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    DWORD other = it->second;
    // Both directions count: what the new opener wants against what the others deny, and what the
    // others already do against what the new one denies. If a file is open for writing, a reader
    // that denies writing is refused even though the writer itself denies nothing.
    if ((wantsRead(mode) && deniesRead(other)) || (wantsWrite(mode) && deniesWrite(other)) ||
        (wantsRead(other) && deniesRead(mode)) || (wantsWrite(other) && deniesWrite(mode)))
      return false;
  }
  t.open.emplace(key, mode);
  return true;
}

void shareRelease(const std::string& key, DWORD mode) {
  ShareTable& t = shares();
  std::lock_guard<std::mutex> g(t.lock);
  auto range = t.open.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    // Removes one entry with exactly this mode, so the caller must pass the value it acquired
    // with. Two openers with equal modes have two equal entries, and either may go. If none
    // matches, nothing happens.
    if (it->second == mode) {
      t.open.erase(it);
      return;
    }
  }
}

std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  // realpath() fails for a file that does not exist yet, and the path then serves as its own key;
  // openDocument() computes the key again once a new file has been written.
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// One open compound file: its tree, its mode and whether it changed.
struct Document {
  std::string path, key;
  DWORD mode = 0;
  bool dirty = false;
  NodePtr root;

  ~Document() {
    // Saves while the sharing entry is still held, so no other opener in this process gets in
    // before the write is over. A failure cannot be reported from here; callers who need the
    // result use IStorage::Commit first.
    if (dirty) save();
    shareRelease(key, mode);
  }
  bool writable() const { return wantsWrite(mode); }
  HRESULT save() {
    if (!writable() || !dirty) return S_OK;
    HRESULT hr = writeFile(path, Writer().write(*root));
    // After a failed write the flag stays set, so a later Commit or the destructor tries again.
    if (SUCCEEDED(hr)) dirty = false;
    return hr;
  }
};
using DocPtr = std::shared_ptr<Document>;

// The result comes from the COM task allocator because it is handed out in STATSTG, whose receiver
// frees it with CoTaskMemFree().
LPOLESTR taskString(const std::u16string& s) {
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
  if (out) {
    std::copy(s.begin(), s.end(), out);
    out[s.size()] = 0;
  }
  return out;
}

std::u16string widen(const std::string& s) {
  std::u16string out;
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n > 0) {
    out.resize(std::size_t(n));
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  }
  return out;
}

HRESULT fillStat(const Node& n, const std::u16string& name, DWORD mode, STATSTG* stat, DWORD flags) {
  if (!stat) return STG_E_INVALIDPOINTER;
  // Clearing the structure first leaves pwcsName null when the caller asked for no name, and the
  // fields not set below at zero.
  std::memset(stat, 0, sizeof *stat);
  if (!(flags & STATFLAG_NONAME)) {
    stat->pwcsName = taskString(name);
    if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  stat->type = n.type;
  stat->cbSize.QuadPart = n.data.size();
  stat->mtime = n.mtime;
  stat->ctime = n.ctime;
  stat->grfMode = mode;
  stat->clsid = n.clsid;
  stat->grfStateBits = n.stateBits;
  return S_OK;
}

using platwin_detail::RefCounted;

// A position over bytes that live in the shared node: streams opened on the same element, and
// clones, see each other's writes at once but move separately. If the element is deleted
// meanwhile, the node lives on through node_, yet it is outside the tree, so its bytes are no
// longer saved.
class Stream final : public RefCounted<IStream> {
 public:
  Stream(DocPtr doc, NodePtr node, DWORD mode, std::uint64_t pos = 0)
      : doc_(std::move(doc)), node_(std::move(node)), mode_(mode), pos_(pos) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return answer(riid, {IID_IStream, IID_ISequentialStream}, ppv);
  }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG cb, ULONG* read) override {
    if (!buffer && cb) return STG_E_INVALIDPOINTER;
    if (!wantsRead(mode_)) return STG_E_ACCESSDENIED;
    const Bytes& d = node_->data;
    // Reading at or past the end succeeds with 0 bytes, and a read across the end is cut: with 10
    // bytes, position 8 and cb 4, n is 2.
    ULONG n = pos_ >= d.size() ? 0 : ULONG(std::min<std::uint64_t>(cb, d.size() - pos_));
    if (n) std::memcpy(buffer, d.data() + pos_, n);
    pos_ += n;
    if (read) *read = n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!data && cb) return STG_E_INVALIDPOINTER;
    if (!wantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (pos_ + cb > UINT32_MAX) return STG_E_MEDIUMFULL;  // stream sizes are 32-bit in the file
    Bytes& d = node_->data;
    // Fills the gap after a seek past the end with zeros: a 10-byte stream written with 4 bytes at
    // position 20 becomes 24 bytes long, with bytes 10 to 19 zero.
    if (d.size() < pos_ + cb) d.resize(std::size_t(pos_ + cb), 0);
    if (cb) std::memcpy(d.data() + pos_, data, cb);
    pos_ += cb;
    doc_->dirty = true;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = (long long)pos_; break;
      case STREAM_SEEK_END: base = (long long)node_->data.size(); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    long long target;
    // A target before the start or one that overflows is refused and leaves the position as it
    // was. One past the end is accepted; the stream grows when it is written.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    pos_ = std::uint64_t(target);
    if (newPosition) newPosition->QuadPart = pos_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    if (!wantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (size.QuadPart > UINT32_MAX) return STG_E_MEDIUMFULL;
    // The position does not move when the stream shrinks. It may then lie past the end, which
    // Read() and Write() both allow for.
    node_->data.resize(std::size_t(size.QuadPart), 0);
    doc_->dirty = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    std::uint64_t done = 0, put = 0;
    std::uint8_t buffer[4096];
    HRESULT hr = S_OK;
    // Goes through Read(), so the source position advances and the access check applies. The end
    // of the stream stops the loop with success and smaller counts. If the target fails, `done`
    // includes the last block read while `put` counts what the target reported.
    while (done < cb.QuadPart) {
      ULONG got = 0, wrote = 0;
      hr = Read(buffer, ULONG(std::min<std::uint64_t>(sizeof buffer, cb.QuadPart - done)), &got);
      if (FAILED(hr) || got == 0) break;
      done += got;
      hr = target->Write(buffer, got, &wrote);
      put += wrote;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = done;
    if (written) written->QuadPart = put;
    return hr;
  }
  // Written bytes are already in the shared tree, so there is nothing to pass on here; they go to
  // disk with Storage::Commit or the end of the document.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    return fillStat(*node_, node_->name, mode_, stat, flags);
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    *clone = new Stream(doc_, node_, mode_, pos_);
    return S_OK;
  }

 private:
  DocPtr doc_;
  NodePtr node_;
  DWORD mode_;
  std::uint64_t pos_;
};

// Walks a copy of the child list taken when it was made, so adding or deleting elements does not
// disturb it. The nodes themselves are shared, and a later rename or resize does show.
class Enumerator final : public RefCounted<IEnumSTATSTG> {
 public:
  Enumerator(std::vector<NodePtr> items, std::size_t pos = 0) : items_(std::move(items)), pos_(pos) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return answer(riid, {IID_IEnumSTATSTG}, ppv);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, STATSTG* elements, ULONG* fetched) override {
    if (!elements) return STG_E_INVALIDPOINTER;
    ULONG n = 0;
    for (; n < count && pos_ < items_.size(); ++n, ++pos_) {
      HRESULT hr = fillStat(*items_[pos_], items_[pos_]->name, 0, &elements[n], STATFLAG_DEFAULT);
      if (FAILED(hr)) {
        // The caller receives no elements on failure and would not free the names already
        // allocated for this call, so they are freed here.
        for (ULONG k = 0; k < n; ++k) CoTaskMemFree(elements[k].pwcsName);
        if (fetched) *fetched = 0;
        return hr;
      }
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // pos_ never exceeds the item count, so the subtraction cannot wrap; skipping too far stops at
    // the end and returns S_FALSE.
    std::size_t left = items_.size() - pos_;
    pos_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    *clone = new Enumerator(items_, pos_);
    return S_OK;
  }

 private:
  std::vector<NodePtr> items_;
  std::size_t pos_;
};

// Refuses null, empty names, the four separator characters and names longer than 31 units. The
// length test comes before the append, so the 32nd character fails.
bool validName(LPCOLESTR name, std::u16string& out) {
  if (!name) return false;
  out.clear();
  for (std::size_t k = 0; name[k]; ++k) {
    char16_t c = name[k];
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || out.size() >= kMaxNameChars) return false;
    out.push_back(c);
  }
  return !out.empty();
}

// A view of one storage node with its own access mode. Elements are found and made through the
// private open() and create(), and each object handed out holds the document, so the file stays
// open until the last one is released.
class Storage final : public RefCounted<IStorage> {
 public:
  Storage(DocPtr doc, NodePtr node, DWORD mode) : doc_(std::move(doc)), node_(std::move(node)), mode_(mode) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return answer(riid, {IID_IStorage}, ppv);
  }
  HRESULT STDMETHODCALLTYPE CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    NodePtr node;
    HRESULT hr = create(name, mode, STGTY_STREAM, node);
    if (SUCCEEDED(hr)) *stream = new Stream(doc_, node, mode);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE OpenStream(LPCOLESTR name, void*, DWORD mode, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    NodePtr node;
    HRESULT hr = open(name, mode, STGTY_STREAM, node);
    if (SUCCEEDED(hr)) *stream = new Stream(doc_, node, mode);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateStorage(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStorage** storage) override {
    if (!storage) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    NodePtr node;
    HRESULT hr = create(name, mode, STGTY_STORAGE, node);
    if (SUCCEEDED(hr)) *storage = new Storage(doc_, node, mode);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE OpenStorage(LPCOLESTR name, IStorage*, DWORD mode, SNB, DWORD,
                                        IStorage** storage) override {
    if (!storage) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    NodePtr node;
    HRESULT hr = open(name, mode, STGTY_STORAGE, node);
    if (SUCCEEDED(hr)) *storage = new Storage(doc_, node, mode);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
  HRESULT STDMETHODCALLTYPE MoveElementTo(LPCOLESTR, IStorage*, LPCOLESTR, DWORD) override {
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }
  // Saves the whole document, from whichever storage it is called on, and does nothing if there
  // are no changes.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return doc_->save(); }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) override {
    if (!elements) return STG_E_INVALIDPOINTER;
    *elements = new Enumerator(node_->children);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DestroyElement(LPCOLESTR name) override {
    HRESULT hr = checkWrite();
    if (FAILED(hr)) return hr;
    auto it = find(name);
    if (it == node_->children.end()) return STG_E_FILENOTFOUND;
    node_->children.erase(it);
    touch();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RenameElement(LPCOLESTR oldName, LPCOLESTR newName) override {
    HRESULT hr = checkWrite();
    if (FAILED(hr)) return hr;
    std::u16string fresh;
    if (!validName(newName, fresh)) return STG_E_INVALIDNAME;
    auto it = find(oldName);
    if (it == node_->children.end()) return STG_E_FILENOTFOUND;
    auto clash = find(newName);
    // A match with the element itself is allowed, so "data" can be renamed to "DATA", which find()
    // regards as the same name.
    if (clash != node_->children.end() && clash != it) return STG_E_FILEALREADYEXISTS;
    (*it)->name = fresh;
    touch();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetElementTimes(LPCOLESTR name, const FILETIME* ctime, const FILETIME*,
                                            const FILETIME* mtime) override {
    HRESULT hr = checkWrite();
    if (FAILED(hr)) return hr;
    // Without a name the times apply to this storage itself. The access time is ignored, as a node
    // has no place for it.
    Node* n = node_.get();
    if (name) {
      auto it = find(name);
      if (it == node_->children.end()) return STG_E_FILENOTFOUND;
      n = it->get();
    }
    if (ctime) n->ctime = *ctime;
    if (mtime) n->mtime = *mtime;
    doc_->dirty = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
    HRESULT hr = checkWrite();
    if (FAILED(hr)) return hr;
    node_->clsid = clsid;
    doc_->dirty = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) override {
    HRESULT hr = checkWrite();
    if (FAILED(hr)) return hr;
    // Changes just the bits in the mask: old bits 0x0F with bits 0xF0 and mask 0x3C keep 0x03,
    // take 0x30 and give 0x33.
    node_->stateBits = (node_->stateBits & ~mask) | (bits & mask);
    doc_->dirty = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    bool isRoot = node_ == doc_->root;
    // The root reports the path of its file as its name, while the other storages report their
    // name in the directory.
    return fillStat(*node_, isRoot ? widen(doc_->path) : node_->name, mode_, stat, flags);
  }

 private:
  // Both modes must allow writing: a storage opened for reading stays read-only inside a writable
  // document.
  HRESULT checkWrite() const { return wantsWrite(mode_) && doc_->writable() ? S_OK : STG_E_ACCESSDENIED; }
  void touch() {
    node_->mtime = now();
    doc_->dirty = true;
  }
  std::vector<NodePtr>::iterator find(LPCOLESTR name) {
    std::u16string n;
    // An invalid or null name gives end(), which callers treat as not found. The iterator is good
    // only until the child list changes.
    if (!validName(name, n)) return node_->children.end();
    return std::find_if(node_->children.begin(), node_->children.end(),
                        [&](const NodePtr& c) { return sameName(c->name, n); });
  }
  HRESULT open(LPCOLESTR name, DWORD mode, DWORD type, NodePtr& out) {
    if (!validMode(mode)) return STG_E_INVALIDFLAG;
    std::u16string n;
    if (!validName(name, n)) return name ? STG_E_FILENOTFOUND : STG_E_INVALIDNAME;
    if (wantsWrite(mode) && checkWrite() != S_OK) return STG_E_ACCESSDENIED;
    auto it = find(name);
    // An element of the other kind counts as missing, so opening a stream by a storage's name
    // gives the same error as an unknown name.
    if (it == node_->children.end() || (*it)->type != type) return STG_E_FILENOTFOUND;
    out = *it;
    return S_OK;
  }
  HRESULT create(LPCOLESTR name, DWORD mode, DWORD type, NodePtr& out) {
    if (!validMode(mode) || !wantsWrite(mode)) return STG_E_INVALIDFLAG;
    HRESULT hr = checkWrite();
    if (FAILED(hr)) return hr;
    std::u16string n;
    if (!validName(name, n)) return STG_E_INVALIDNAME;
    auto it = find(name);
    if (it != node_->children.end()) {
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      // STGM_CREATE replaces an element of either kind, and a storage goes with all that is in it.
      // Objects still open on the old node keep it alive, but detached from the tree.
      node_->children.erase(it);
    }
    out = std::make_shared<Node>();
    out->name = n;
    out->type = type;
    // Streams keep zero times here, in line with writeDirectory(), which does not store times for
    // them.
    if (type == STGTY_STORAGE) out->ctime = out->mtime = now();
    node_->children.push_back(out);
    touch();
    return S_OK;
  }

  DocPtr doc_;
  NodePtr node_;
  DWORD mode_;
};

// Joins a tree to its path, sharing entry and first Storage. The tree is either just read from the
// file or, with `fresh`, new and written at once, so that a path that cannot be written fails here
// and not at a later Commit.
HRESULT openDocument(const std::string& path, DWORD mode, NodePtr root, bool fresh, IStorage** storage) {
  auto doc = std::make_shared<Document>();
  doc->path = path;
  doc->mode = mode;
  doc->root = std::move(root);
  doc->key = canonical(path);
  if (!shareAcquire(doc->key, mode)) {
    // The destructor still runs on this return and would release an entry by key and mode.
    // Clearing both keeps it from removing one that belongs to another opener of the same file.
    doc->mode = 0;
    doc->key.clear();  // nothing was registered
    return STG_E_LOCKVIOLATION;
  }
  if (fresh) {
    doc->dirty = true;
    HRESULT hr = doc->save();
    if (FAILED(hr)) {
      // Keeps the destructor from trying the failed write a second time; it then just releases the
      // sharing entry.
      doc->dirty = false;
      return hr;
    }
    // The file exists now: register it under its canonical name.
    std::string key = canonical(path);
    // A relative path has only now become resolvable, so its key may change from "x.doc" to its
    // absolute form. Later openers look the file up under that form and would miss a conflict
    // under the old key.
    if (key != doc->key) {
      shareRelease(doc->key, mode);
      doc->key = key;
      shareAcquire(key, mode);
    }
  }
  *storage = new Storage(doc, doc->root, mode);
  return S_OK;
}

}  // namespace

PLATWIN_API HRESULT StgIsStorageFile(LPCOLESTR name) {
  std::string path;
  if (!toPath(name, path)) return STG_E_INVALIDNAME;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fromErrno(errno);
  std::uint8_t header[kHeaderSize];
  std::size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  // A file shorter than a full header is not an error but simply no compound file, so it gives
  // S_FALSE. The rest of the header is checked just when the file is opened.
  return got == sizeof header && std::memcmp(header, kSignature, sizeof kSignature) == 0 ? S_OK : S_FALSE;
}

PLATWIN_API HRESULT StgOpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                   IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (!validMode(mode) || (mode & STGM_CREATE)) return STG_E_INVALIDFLAG;
  std::string path;
  if (!toPath(name, path)) return STG_E_INVALIDNAME;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fromErrno(errno);
  // A file without any write permission bit counts as read-only, also for root.
  if (wantsWrite(mode) && ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)) return STG_E_ACCESSDENIED;
  {
    // Refuse a sharing conflict before reading anything.
    std::string key = canonical(path);
    // Only a probe: the entry is given back at once, and openDocument() registers the real one
    // after parsing, when it checks for conflicts again.
    if (!shareAcquire(key, mode)) return STG_E_LOCKVIOLATION;
    shareRelease(key, mode);
  }
  Bytes file;
  HRESULT hr = readFile(path, file);
  if (FAILED(hr)) return hr;
  NodePtr root;
  hr = Reader(file).parse(root);
  if (FAILED(hr)) return hr;
  return openDocument(path, mode, root, false, storage);
}

PLATWIN_API HRESULT StgCreateDocfile(LPCOLESTR name, DWORD mode, DWORD reserved, IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (!validMode(mode) || !wantsWrite(mode)) return STG_E_INVALIDFLAG;
  std::string path;
  if (!toPath(name, path)) return STG_E_INVALIDNAME;
  struct stat st {};
  // An existing file is refused unless STGM_CREATE is given. With the flag it stays in place until
  // openDocument() has the sharing entry and the new file is renamed over it.
  if (stat(path.c_str(), &st) == 0 && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
  auto root = std::make_shared<Node>();
  root->name = u"Root Entry";
  return openDocument(path, mode, root, true, storage);
}
