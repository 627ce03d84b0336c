// OriginStamp: the record of who created data, where and when, with its
// scrambled, self-checking storage form.
#include "foundation/OriginStamp.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "foundation/ErrorStack.h"
#include "foundation/LittleEndian.h"
#include "foundation/MessageCodes.h"
#include "foundation/StreamProxy.h"
#include "platwin/platwin.h"

// Builds a record of four texts from the host service, the machine and the clock, and moves it to
// and from storage part by part. Storage requests arrive through entry functions the constructor
// installs; they lead to ReadPacked and WritePacked, which wrap StampUnpack and StampPack. Those
// two mirror each other and share NextTerm and kCheckLayout, so a change to either side must be
// made to both. Part 1 carries the sizes that parts 2 and 3 rely on, so it has to be read first.
// One cached service pointer serves the stamps of the whole process.
const CLSID kOriginHostClassIds[kOriginHostClassIdCount] = {
    {0x2EF56430, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56431, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56432, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56433, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56434, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56435, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56436, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56437, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56438, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
    {0x2EF56439, 0x12CC, 0x11D7, {0x97, 0x17, 0x00, 0x02, 0xE3, 0x15, 0xC5, 0x30}},
};

namespace {

constexpr ULONG kStampVersion = 8;
constexpr ULONG kKeyMask = 0x3FFF;      // 14 key bits
constexpr ULONG kSumMask = 0x3FFFF;     // 18 sum bits
constexpr ULONG kHeaderBytes = 8;       // size word and check word
constexpr ULONG kMinBlockBytes = 12;    // header and closing word

// Bit positions 0 to 31 of the check word: the sum bit (s) or key bit (k)
// each holds.
struct CheckBit {
  bool sum;
  unsigned bit;
};
// Sum bits 0 to 17 and key bits 0 to 13 appear exactly once each, which makes the split lossless.
// Moving an entry makes blocks already stored unreadable.
constexpr CheckBit kCheckLayout[32] = {
    {true, 15}, {false, 4}, {true, 14}, {false, 1}, {true, 2},   {true, 16},  {false, 13}, {false, 10},
    {true, 6},  {true, 0},  {false, 11}, {true, 9}, {false, 8},  {false, 9},  {true, 13},  {false, 2},
    {true, 4},  {true, 12}, {false, 7}, {true, 5},  {true, 7},   {false, 3},  {true, 17},  {true, 11},
    {false, 0}, {false, 6}, {true, 3},  {false, 5}, {true, 10},  {false, 12}, {true, 8},   {true, 1},
};

// With sum 65 (bits 6 and 0) and key 1 (bit 0), positions 8, 9 and 24 are set, giving 0x01000300;
// SplitCheckWord turns that back into 65 and 1.
ULONG MakeCheckWord(ULONG sum, ULONG key) {
  ULONG check = 0;
  for (unsigned pos = 0; pos < 32; ++pos) {
    const ULONG source = kCheckLayout[pos].sum ? sum : key;
    if ((source >> kCheckLayout[pos].bit) & 1u) check |= 1u << pos;
  }
  return check;
}

void SplitCheckWord(ULONG check, ULONG* sum, ULONG* key) {
  *sum = 0;
  *key = 0;
  for (unsigned pos = 0; pos < 32; ++pos) {
    if (((check >> pos) & 1u) == 0) continue;
    (kCheckLayout[pos].sum ? *sum : *key) |= 1u << kCheckLayout[pos].bit;
  }
}

// Unsigned wraparound is part of the sequence, and packing and unpacking wrap alike. Key 1 gives
// 140, then 19739.
ULONG NextTerm(ULONG term) { return term * term + 139u; }

ULONG TextLength(const char* s) { return s == nullptr ? 0u : static_cast<ULONG>(std::strlen(s)); }

// Pads shorter texts with zero bytes up to the longest one. The length test also keeps a null
// text, whose length is 0, from being dereferenced.
BYTE ByteAt(const char* s, ULONG length, ULONG i) { return i < length ? static_cast<BYTE>(s[i]) : 0; }

// Byte sum of a text (null counts as empty), in 64 bits so that no text
// length can wrap it.
ULONGLONG ByteSum(const char* s) {
  ULONGLONG sum = 0;
  // The cast counts a byte such as 0xE9 as 233; a signed char would subtract instead and disagree
  // with the sum StampPack makes.
  for (; s != nullptr && *s != '\0'; ++s) sum += static_cast<BYTE>(*s);
  return sum;
}

// The longest prefix of `text` whose byte sum stays within `budget`; the
// budget left afterwards.
std::string PrefixWithin(const char* text, ULONGLONG* budget) {
  std::string prefix;
  // Stops at the first character that does not fit rather than skipping it. With budget 200, "abc"
  // spends 97 and 98, leaving 5, so 99 is refused and the result is "ab".
  for (; text != nullptr && *text != '\0' && static_cast<BYTE>(*text) <= *budget; ++text) {
    *budget -= static_cast<BYTE>(*text);
    prefix += *text;
  }
  return prefix;
}

char* CopyText(const char* text) {
  const ULONG length = TextLength(text);
  auto* copy = static_cast<char*>(TagRef::TagRefMalloc(length + 1));
  // A null text has length 0 and never reaches memcpy, so a null result means only that the
  // allocation failed.
  if (copy != nullptr && length != 0) std::memcpy(copy, text, length);
  return copy;
}

// The host identity service, found once per module.
IOriginHostIdentity* g_hostIdentity = nullptr;

IOriginHostIdentity* HostIdentity() {
  if (g_hostIdentity != nullptr) return g_hostIdentity;
  for (const CLSID& clsid : kOriginHostClassIds) {
    IUnknown* unknown = nullptr;
    // A failed creation or a null object only moves the search on to the next identifier.
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown))) ||
        unknown == nullptr) {
      continue;
    }
    IOriginHostIdentity* identity = nullptr;
    const HRESULT hr = unknown->QueryInterface(IID_IOriginHostIdentity, reinterpret_cast<void**>(&identity));
    // The reference from QueryInterface keeps the object alive, so this first one can be dropped
    // whether or not the query succeeded.
    unknown->Release();
    if (SUCCEEDED(hr) && identity != nullptr) {
      // The cache keeps the query's reference until ResetHostIdentityCache releases it.
      g_hostIdentity = identity;
      return identity;
    }
  }
  return nullptr;
}

// Pseudo-random numbers for the packing keys.
ULONG NextRandom() {
  // Seeded once, on the first call; later calls continue the same sequence.
  static std::minstd_rand generator(static_cast<unsigned>(std::time(nullptr)));
  return static_cast<ULONG>(generator());
}

ULONG PackingKey(unsigned randomTerms) {
  ULONG key = static_cast<ULONG>(std::time(nullptr));
  for (unsigned i = 0; i < randomTerms; ++i) key += NextRandom();
  // Only 14 bits fit in the check word, so a sum of 0x12345 becomes key 0x2345. Wraparound in the
  // additions is harmless, because the reader takes the key from the block itself.
  return key & kKeyMask;
}

}  // namespace

// A failed copy leaves its field null without any report; the sizing, packing and copying methods
// treat null as an empty text.
OriginStamp::OriginStamp()
    : m_pHost1(nullptr), m_pHost2(nullptr), m_pMachine(nullptr), m_pTime(nullptr), m_uPackedSize1(0), m_uPackedSize2(0) {
  m_uType = TAGREF_TYPE_ORIGIN_STAMP;
  m_uVersion = kStampVersion;
  m_pDestroy = &DestroyEntry;
  m_pGetPartCount = &PartCountEntry;
  m_pGetPartSize = &PartSizeEntry;
  m_pReadPart = &ReadPartEntry;
  m_pWritePart = &WritePartEntry;

  const char* host1 = kOriginStampNoHost;
  const char* host2 = kOriginStampNoHost;
  if (IOriginHostIdentity* identity = HostIdentity()) {
    const char* second = identity->SecondText();
    const char* first = identity->FirstText();
    // Each text falls back on its own: a service that returns null for one still supplies the
    // other.
    if (second != nullptr) host1 = second;
    if (first != nullptr) host2 = first;
  }

  char computer[513] = {};
  char user[513] = {};
  DWORD size = sizeof(computer) - 1;
  if (!GetComputerNameA(computer, &size)) computer[0] = '\0';
  // The size is set again because the previous call overwrites it with its result.
  size = sizeof(user) - 1;
  if (!GetUserNameA(user, &size)) user[0] = '\0';
  char machine[kOriginStampMachineBlock];
  // A failed name leaves its side empty, so the text is ":" when both fail. The size limit cuts
  // anything past 1023 characters.
  std::snprintf(machine, sizeof(machine), "%s:%s", computer, user);
  m_pMachine = CopyText(machine);

  // The host texts share their packed block with the machine text (whose
  // 1023 characters alone stay below the check's limit): texts of the
  // service too long for the block to be read back are cut to fit.
  const ULONGLONG machineSum = ByteSum(machine);
  // For "PC:bob", with byte sum 512, 261631 remains. Even 1023 bytes of 255 sum to 260865 and
  // leave 1278.
  ULONGLONG budget = machineSum < kSumMask ? kSumMask - machineSum : 0;
  // Text 1 draws on the budget first; text 2 gets what is left.
  const std::string fitted1 = PrefixWithin(host1, &budget);
  const std::string fitted2 = PrefixWithin(host2, &budget);
  m_pHost1 = CopyText(fitted1.c_str());
  m_pHost2 = CopyText(fitted2.c_str());

  // ctime form without its line end: "Wed Jun 30 21:49:08 1993".
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char timeText[64] = {};  // room for any year; a real time takes 24 characters
  // The ranges are checked before the fields index the name tables. If a test fails, the time text
  // stays empty.
  if (localtime_r(&now, &local) != nullptr && local.tm_wday >= 0 && local.tm_wday < 7 && local.tm_mon >= 0 &&
      local.tm_mon < 12) {
    std::snprintf(timeText, sizeof(timeText), "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[local.tm_wday],
                  kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
  }
  m_pTime = CopyText(timeText);
}

void OriginStamp::ResetHostIdentityCache() {
  // Existing stamps are unaffected, since they hold copies of the service's texts.
  if (g_hostIdentity != nullptr) g_hostIdentity->Release();
  g_hostIdentity = nullptr;
}

bool OriginStamp::StampPackable(const char* s1, const char* s2, const char* s3) {
  // The largest sum 18 bits can hold is 262143. A sum of 262144 would be stored as 0 and the block
  // would fail its check.
  return ByteSum(s1) + ByteSum(s2) + ByteSum(s3) <= kSumMask;
}

bool OriginStamp::Replace(char** slot, const char* text, const char* other1, const char* other2) {
  if (text == nullptr || !StampPackable(text, other1, other2)) return false;
  char* copy = CopyText(text);
  if (copy == nullptr) return false;
  // The old block is freed only once the copy exists, so the new text may point into the old one.
  TagRefFree(*slot);
  *slot = copy;
  return true;
}

bool OriginStamp::Copy(const char* text, char* buffer, ULONG length) {
  if (buffer == nullptr || length == 0) return false;
  const ULONG n = TextLength(text);
  // One byte is kept for the terminator: "abcdef" into 4 bytes gives "abc". Length 0 was refused
  // above, as the subtraction would wrap.
  const ULONG take = n < length - 1 ? n : length - 1;
  if (take != 0) std::memcpy(buffer, text, take);
  buffer[take] = '\0';
  return true;
}

ULONG OriginStamp::StampPackedSize(const char* s1, const char* s2, const char* s3) {
  ULONG longest = TextLength(s1);
  if (TextLength(s2) > longest) longest = TextLength(s2);
  if (TextLength(s3) > longest) longest = TextLength(s3);
  // "PC:bob" with two "n/a" texts takes 4 * 6 + 12 = 36 bytes.
  return 4 * longest + kMinBlockBytes;
}

// Does not test the byte sum itself: texts that StampPackable refuses are still packed, but the
// result cannot be unpacked. WritePacked therefore tests first.
bool OriginStamp::StampPack(void* block, ULONG key, const char* s1, const char* s2, const char* s3) {
  if (block == nullptr) return false;
  auto* out = static_cast<BYTE*>(block);
  const ULONG n1 = TextLength(s1), n2 = TextLength(s2), n3 = TextLength(s3);
  const ULONG size = StampPackedSize(s1, s2, s3);
  const ULONG positions = (size - kMinBlockBytes) / 4;
  key &= kKeyMask;
  ULONG term = key;
  ULONG sum = 0;
  for (ULONG i = 0; i < positions; ++i) {
    term = NextTerm(term);
    const BYTE b1 = ByteAt(s1, n1, i), b2 = ByteAt(s2, n2, i), b3 = ByteAt(s3, n3, i);
    sum += static_cast<ULONG>(b1) + b2 + b3;
    // Note the order: text 3 sits between 1 and 2. 'A', 'B', 'C' form 0x414342, and with key 1 the
    // first term, 140, makes it 0x4143CE.
    const ULONG value = (static_cast<ULONG>(b1) << 16 | static_cast<ULONG>(b3) << 8 | b2) + term;
    le_Store32(out + kHeaderBytes + 4 * i, value);
  }
  // The closing word decodes to zero. No character position can do so, because the longest text
  // has a nonzero byte at each one.
  term = NextTerm(term);
  le_Store32(out + kHeaderBytes + 4 * positions, term);
  le_Store32(out, size);
  le_Store32(out + 4, MakeCheckWord(sum & kSumMask, key));
  return true;
}

ULONG OriginStamp::StampPackedWordCount(const void* block) {
  if (block == nullptr) return 0;
  const ULONG size = le_Load32(static_cast<const BYTE*>(block));
  // A size of 36 gives 7: six character positions and the closing word, whose slot leaves room for
  // the terminator.
  return size < kMinBlockBytes ? 0 : (size - kHeaderBytes) / 4;
}

ULONG OriginStamp::StampUnpack(const void* block, ULONG blockBytes, char* out1, char* out2, char* out3) {
  // Emptied before the arguments are checked, so the outputs that were supplied are terminated
  // even when the call is refused.
  if (out1 != nullptr) out1[0] = '\0';
  if (out2 != nullptr) out2[0] = '\0';
  if (out3 != nullptr) out3[0] = '\0';
  if (block == nullptr || out1 == nullptr || out2 == nullptr || out3 == nullptr || blockBytes < kMinBlockBytes) return 0;
  const auto* in = static_cast<const BYTE*>(block);
  const ULONG size = le_Load32(in);
  // Must precede the loop, which trusts the size word for how far it reads.
  if (size < kMinBlockBytes || size % 4 != 0 || size > blockBytes) return 0;
  ULONG expectedSum = 0, key = 0;
  SplitCheckWord(le_Load32(in + 4), &expectedSum, &key);
  const ULONG words = (size - kHeaderBytes) / 4;  // value words and the closing word
  ULONG term = key;
  ULONG sum = 0;
  ULONG n1 = 0, n2 = 0, n3 = 0;
  bool closed = false;
  for (ULONG i = 0; i < words; ++i) {
    term = NextTerm(term);
    // Subtracting the same term undoes the addition, including any wrap: 0x4143CE less 140 is
    // 0x414342 again.
    const ULONG value = le_Load32(in + kHeaderBytes + 4 * i) - term;
    if (value > 0x00FFFFFFu) break;  // no packed word carries bits above 23
    if (value == 0) {
      closed = true;
      break;
    }
    const BYTE b1 = static_cast<BYTE>(value >> 16), b3 = static_cast<BYTE>(value >> 8), b2 = static_cast<BYTE>(value);
    // Zero bytes are padding after a shorter text's end and are not stored. Each count grows by at
    // most one per word, so it stays within the StampPackedWordCount capacity.
    if (b1 != 0) out1[n1++] = static_cast<char>(b1);
    if (b2 != 0) out2[n2++] = static_cast<char>(b2);
    if (b3 != 0) out3[n3++] = static_cast<char>(b3);
    sum += static_cast<ULONG>(b1) + b2 + b3;
  }
  // Reaching the end without a closing word is as fatal as a wrong sum; characters already written
  // are then discarded.
  if (!closed || sum != expectedSum) {
    out1[0] = out2[0] = out3[0] = '\0';
    return 0;
  }
  out1[n1] = out2[n2] = out3[n3] = '\0';
  return size;
}

ULONG OriginStamp::StampUnpack(const void* block, char* out1, char* out2, char* out3) {
  // A null block still goes on to the other overload, which empties the outputs and returns 0.
  const ULONG size = block != nullptr ? le_Load32(static_cast<const BYTE*>(block)) : 0;
  return StampUnpack(block, size, out1, out2, out3);
}

bool OriginStamp::DestroyEntry(TagRef* self) {
  auto* stamp = static_cast<OriginStamp*>(self);
  TagRefFree(stamp->m_pHost1);
  TagRefFree(stamp->m_pHost2);
  TagRefFree(stamp->m_pMachine);
  TagRefFree(stamp->m_pTime);
  // Cleared before BaseDestroy, after which the object is not touched here.
  stamp->m_pHost1 = stamp->m_pHost2 = stamp->m_pMachine = stamp->m_pTime = nullptr;
  return BaseDestroy(self);
}

ULONG OriginStamp::PartCountEntry(TagRef*) { return 4; }

ULONG OriginStamp::PartSizeEntry(TagRef* self, ULONG part) {
  auto* stamp = static_cast<OriginStamp*>(self);
  switch (part) {
    case 0:
      return 4;
    case 1:
      return 8;
    case 2:
      // Computed from the current texts, not from the stored size fields, so it follows a setter
      // call at once.
      return StampPackedSize(stamp->m_pHost1, stamp->m_pHost2, stamp->m_pMachine);
    case 3:
      return StampPackedSize(stamp->m_pTime, kOriginStampNoHost, kOriginStampNoHost);
    default:
      return 0;
  }
}

bool OriginStamp::ReadPacked(StreamProxy* proxy, ULONG size, ULONG available, char** t1, char** t2, char** t3) {
  // The old texts go before anything is read, so a failed read leaves null texts rather than stale
  // ones.
  TagRefFree(*t1);
  TagRefFree(*t2);
  TagRefFree(*t3);
  *t1 = *t2 = *t3 = nullptr;
  if (size == 0) return true;  // nothing was stored: the texts stay empty
  // Tested before allocating, so a damaged size cannot request more memory than the part can
  // supply.
  if (size < kMinBlockBytes || size > available) return false;
  auto* block = static_cast<BYTE*>(TagRefMalloc(size));
  if (block == nullptr) return false;
  // The block's own size word must agree with the size from part 1; otherwise the two parts do not
  // belong together.
  bool ok = proxy->Read(block, size, 1) == 1 && le_Load32(block) == size;
  if (ok) {
    const ULONG capacity = StampPackedWordCount(block);
    *t1 = static_cast<char*>(TagRefMalloc(capacity));
    *t2 = static_cast<char*>(TagRefMalloc(capacity));
    *t3 = static_cast<char*>(TagRefMalloc(capacity));
    // One failed allocation takes the same cleanup path as a failed check, so the three texts are
    // kept or dropped together.
    ok = *t1 != nullptr && *t2 != nullptr && *t3 != nullptr && StampUnpack(block, size, *t1, *t2, *t3) == size;
  }
  TagRefFree(block);
  if (!ok) {
    TagRefFree(*t1);
    TagRefFree(*t2);
    TagRefFree(*t3);
    *t1 = *t2 = *t3 = nullptr;
  }
  return ok;
}

bool OriginStamp::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* stamp = static_cast<OriginStamp*>(self);
  switch (part) {
    case 0:
      return BaseReadPart(self, part, availableBytes, proxy);
    case 1: {
      ULONG sizes[2] = {};
      if (availableBytes < 8 || !proxy->ReadU32Array(sizes, 2)) return false;
      // Both sizes start at 0, so reading part 2 or 3 before this one would succeed and leave its
      // texts empty.
      stamp->m_uPackedSize1 = sizes[0];
      stamp->m_uPackedSize2 = sizes[1];
      return true;
    }
    case 2:
      return ReadPacked(proxy, stamp->m_uPackedSize1, availableBytes, &stamp->m_pHost1, &stamp->m_pHost2,
                        &stamp->m_pMachine);
    case 3: {
      // The second block holds the time and two filler texts.
      char* filler1 = nullptr;
      // The fillers must start as null because ReadPacked frees whatever it is handed.
      char* filler2 = nullptr;
      const bool ok = ReadPacked(proxy, stamp->m_uPackedSize2, availableBytes, &stamp->m_pTime, &filler1, &filler2);
      TagRefFree(filler1);
      TagRefFree(filler2);
      return ok;
    }
    default:
      return false;
  }
}

bool OriginStamp::WritePacked(StreamProxy* proxy, ULONG key, const char* s1, const char* s2, const char* s3) {
  // A block that would fail its own check is not written: the record could
  // not be read back from the file.
  if (!StampPackable(s1, s2, s3)) {
    err_Declare("OriginStamp::WritePart [byte sum]", ERR_SEV_ERROR, ERR_CODE_PROGRAM_ERROR, 0);
    return false;
  }
  const ULONG size = StampPackedSize(s1, s2, s3);
  auto* block = static_cast<BYTE*>(TagRefMalloc(size));
  if (block == nullptr) return false;
  const bool ok = StampPack(block, key, s1, s2, s3) && proxy->Write(block, size, 1) == 1;
  TagRefFree(block);
  return ok;
}

bool OriginStamp::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* stamp = static_cast<OriginStamp*>(self);
  switch (part) {
    case 0:
      return BaseWritePart(self, part, proxy);
    case 1: {
      // Sizes are taken afresh on each write. The texts must not change length between this part
      // and parts 2 and 3, or ReadPacked will refuse the mismatch.
      stamp->m_uPackedSize1 = PartSizeEntry(self, 2);
      stamp->m_uPackedSize2 = PartSizeEntry(self, 3);
      const ULONG sizes[2] = {stamp->m_uPackedSize1, stamp->m_uPackedSize2};
      return proxy->WriteU32Array(sizes, 2);
    }
    case 2:
      return WritePacked(proxy, PackingKey(1), stamp->m_pHost1, stamp->m_pHost2, stamp->m_pMachine);
    case 3:
      return WritePacked(proxy, PackingKey(2), stamp->m_pTime, kOriginStampNoHost, kOriginStampNoHost);
    default:
      return false;
  }
}
