// The origin stamp: packed blocks checked against an independent reference
// (fixtures/make_stamp_blocks.py), tamper detection, stored parts through a
// stream proxy, and the host identity service with its "n/a" fallback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/OriginStamp.h"
#include "foundation/StreamProxy.h"
#include "platwin/platwin.h"

namespace {

// Drives the static packing functions of OriginStamp first, then whole stamp records. Pack and
// Unpack turn three texts and a key into a block and back, so the packing tests can compare blocks
// word by word or damage them. The record tests build stamps, read their texts through Text and
// send them through StoreAndRead, which writes the parts to a temporary file and reads them into a
// second stamp. The host service lookup is cached for the process, so the fixture resets it around
// each test. Stamps are never tagged here and end with DeleteIfUntagged.
struct PackCase {
  ULONG key;
  const char* s1;
  const char* s2;
  const char* s3;
  // The whole block, size word first. Three empty texts give 0x0C, that is 12 bytes or three
  // words, which is also the smallest block.
  std::vector<ULONG> words;
};

// Produced by fixtures/make_stamp_blocks.py.
const PackCase kReference[] = {
    {0x1234, "abc", "", "hello", {0x00000020u, 0xEC09A802u, 0x01ACC31Bu, 0xB8A09A64u, 0xA7F5FB9Bu, 0x575AF464u, 0x26FAD69Bu, 0x88AA1864u}},
    {0x3FFF, "n/a", "n/a", "box:me", {0x00000024u, 0x3B25B7CAu, 0x106DE2FAu, 0xBFA3BC4Au, 0x4212B9C5u, 0x44FC299Bu, 0x12353564u, 0x157CCC9Bu, 0xF6161864u}},
    {0x0000, "", "", "", {0x0000000Cu, 0x00000000u, 0x0000008Bu}},
};

// StampPack is given no capacity, so the buffer must come from StampPackedSize for the same three
// texts. The check is an EXPECT because gtest's ASSERT macros need a function that returns void.
std::vector<BYTE> Pack(ULONG key, const std::string& a, const std::string& b, const std::string& c) {
  std::vector<BYTE> block(OriginStamp::StampPackedSize(a.c_str(), b.c_str(), c.c_str()));
  EXPECT_TRUE(OriginStamp::StampPack(block.data(), key, a.c_str(), b.c_str(), c.c_str()));
  return block;
}

// What one unpack gave: the block's size in bytes on success or 0 on refusal, and the three texts.
struct Unpacked {
  ULONG result;
  std::string a, b, c;
};

// Sizes the text buffers from the block's own size word, before anything has checked that word.
// Pass only blocks whose size word is intact; the tests that damage it call StampUnpack directly
// with fixed buffers.
Unpacked Unpack(const std::vector<BYTE>& block) {
  const ULONG capacity = OriginStamp::StampPackedWordCount(block.data());
  // The word count is one more than the longest text, so each buffer has room for the terminator:
  // "abc", "" and "hello" give count 6 and buffers of 7 bytes. They start zeroed.
  std::vector<char> a(capacity + 1), b(capacity + 1), c(capacity + 1);
  const ULONG r = OriginStamp::StampUnpack(block.data(), static_cast<ULONG>(block.size()), a.data(), b.data(), c.data());
  return {r, a.data(), b.data(), c.data()};
}

// Reads word i in the byte order of the machine. The copy avoids reading a byte buffer through a
// ULONG pointer; i must lie inside the block.
ULONG WordAt(const std::vector<BYTE>& block, size_t i) {
  ULONG w = 0;
  std::memcpy(&w, block.data() + 4 * i, 4);
  return w;
}

TEST(OriginStampPack, MatchesTheReferencePacking) {
  for (const PackCase& c : kReference) {
    SCOPED_TRACE(c.s3);
    const std::vector<BYTE> block = Pack(c.key, c.s1, c.s2, c.s3);
    // Must stop the test on a mismatch, since the loop below reads as many words as the reference
    // has.
    ASSERT_EQ(block.size(), c.words.size() * 4);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(WordAt(block, i), c.words[i]) << "word " << i;
    const Unpacked u = Unpack(block);
    EXPECT_EQ(u.result, block.size());
    EXPECT_EQ(u.a, c.s1);
    EXPECT_EQ(u.b, c.s2);
    EXPECT_EQ(u.c, c.s3);
  }
}

// Uses the overload without a byte count, which takes the length from word 0. The longest text
// here has 5 characters, so the block has 4 x 5 + 12 = 32 bytes and the 8-byte buffers suffice.
TEST(OriginStampPack, UnpackWithoutALengthTrustsTheSizeWord) {
  const std::vector<BYTE> block = Pack(0x155, "host", "", "pc:me");
  char a[8] = {}, b[8] = {}, c[8] = {};
  ASSERT_EQ(OriginStamp::StampPackedWordCount(block.data()), 6u);
  EXPECT_EQ(OriginStamp::StampUnpack(block.data(), a, b, c), block.size());
  EXPECT_STREQ(a, "host");
  EXPECT_STREQ(b, "");
  EXPECT_STREQ(c, "pc:me");
  // A null block gives 0 and also empties the text left in `a` by the call before.
  EXPECT_EQ(OriginStamp::StampUnpack(nullptr, a, b, c), 0u);
  EXPECT_STREQ(a, "");
}

// The size depends on the longest text alone: 4 x 5 + 12 = 32, and the word count leaves out the
// first two words, 32 / 4 - 2 = 6. Null texts count as empty, which gives the minimum of 12.
TEST(OriginStampPack, LengthsThreeZeroFiveGiveThirtyTwoBytes) {
  EXPECT_EQ(OriginStamp::StampPackedSize("abc", "", "hello"), 32u);
  const std::vector<BYTE> block = Pack(77, "abc", "", "hello");
  EXPECT_EQ(WordAt(block, 0), 32u);
  EXPECT_EQ(OriginStamp::StampPackedWordCount(block.data()), 6u);
  EXPECT_EQ(OriginStamp::StampPackedSize(nullptr, nullptr, nullptr), 12u);
  EXPECT_FALSE(OriginStamp::StampPack(nullptr, 1, "a", "b", "c"));
}

// The seed is fixed, so a failing round can be repeated. Three texts of at most 40 bytes sum to at
// most 3 x 40 x 255 = 30600, far below the 2^18 limit, so each round must unpack.
TEST(OriginStampPack, AnyTextsAndAnyKeyRoundTrip) {
  std::mt19937 random(12345);
  auto text = [&](size_t maxLength) {
    std::string s(random() % (maxLength + 1), ' ');
    // Values run from 1 to 255. A zero byte would end the text early once it is passed as a C
    // string.
    for (char& ch : s) ch = static_cast<char>(1 + random() % 255);
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    const ULONG key = random() & 0x3FFF;
    const std::string a = text(40), b = text(40), c = text(40);
    const Unpacked u = Unpack(Pack(key, a, b, c));
    ASSERT_NE(u.result, 0u) << "round " << round;
    EXPECT_EQ(u.a, a);
    EXPECT_EQ(u.b, b);
    EXPECT_EQ(u.c, c);
  }
  // Keys are taken modulo 2^14.
  EXPECT_EQ(Pack(0x4001, "x", "y", "z"), Pack(0x0001, "x", "y", "z"));
}

// Flips one bit at a time and expects both a result of 0 and empty texts. It starts at word 2, the
// first value word; word 0 has to stay intact because Unpack sizes its buffers from it.
TEST(OriginStampPack, ChangingAnyValueWordFailsTheCheck) {
  const std::vector<BYTE> block = Pack(0x2A5, "host", "id", "pc:user");
  const size_t words = block.size() / 4;
  for (size_t w = 2; w < words; ++w) {
    for (int bit = 0; bit < 32; ++bit) {
      std::vector<BYTE> bad = block;
      // Byte bit / 8 of word w, then the bit within that byte: bit 13 of word 2 is bit 5 of byte
      // 9.
      bad[4 * w + bit / 8] ^= static_cast<BYTE>(1u << (bit % 8));
      const Unpacked u = Unpack(bad);
      EXPECT_EQ(u.result, 0u) << "word " << w << " bit " << bit;
      EXPECT_EQ(u.a, "");
      EXPECT_EQ(u.b, "");
      EXPECT_EQ(u.c, "");
    }
  }
}

TEST(OriginStampPack, ByteSumsFromTwoToTheEighteenFail) {
  // Three texts of 0xFF bytes: 765 per position; 342 positions sum to
  // 261630 (< 2^18), 343 positions to 262395 (>= 2^18).
  const std::string below(342, '\xFF');
  // Pack itself still succeeds for these texts, and only unpacking refuses the block. That is why
  // the record has to check the byte sum before it takes or writes a text.
  const std::string above(343, '\xFF');
  EXPECT_NE(Unpack(Pack(5, below, below, below)).result, 0u);
  EXPECT_EQ(Unpack(Pack(5, above, above, above)).result, 0u);
}

TEST(OriginStampPack, MalformedBlocksAreRefused) {
  // The longest text has 3 characters, so the block has 24 bytes and the size words tried below
  // are 28, 23 and 8.
  std::vector<BYTE> block = Pack(9, "abc", "de", "f");
  char a[16], b[16], c[16];
  // Size word larger than the bytes at hand, not a multiple of 4, too small.
  for (ULONG size : {block.size() + 4, block.size() - 1, size_t{8}}) {
    std::vector<BYTE> bad = block;
    const ULONG w = static_cast<ULONG>(size);
    std::memcpy(bad.data(), &w, 4);
    EXPECT_EQ(OriginStamp::StampUnpack(bad.data(), static_cast<ULONG>(bad.size()), a, b, c), 0u) << size;
  }
  // Here the size word is right but the byte count is below the 12 bytes of the smallest block.
  EXPECT_EQ(OriginStamp::StampUnpack(block.data(), 11, a, b, c), 0u);
  EXPECT_EQ(OriginStamp::StampUnpack(nullptr, 100, a, b, c), 0u);
}

// ---- the record ----

class OriginStampRecord : public ::testing::Test {
 protected:
  // Drops a service that an earlier test may have left in the cache, so the next stamp looks it up
  // afresh.
  void SetUp() override { OriginStamp::ResetHostIdentityCache(); }
  void TearDown() override { OriginStamp::ResetHostIdentityCache(); }

  // Takes any of the text getters as a member pointer. Getters cut silently, so a text of 2048
  // characters or more would come back shortened; the longest one read here has 2000.
  static std::string Text(bool (OriginStamp::*get)(char*, ULONG) const, const OriginStamp* s) {
    char buffer[2048] = {};
    EXPECT_TRUE((s->*get)(buffer, sizeof buffer));
    return buffer;
  }
};

TEST_F(OriginStampRecord, NewStampWithoutHostServiceSaysNotAvailable) {
  auto* stamp = new OriginStamp;
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->GetType(), 37u);
  EXPECT_EQ(stamp->GetVersion(), 8u);
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, stamp), "n/a");
  EXPECT_EQ(Text(&OriginStamp::GetHostString2, stamp), "n/a");
  const std::string machine = Text(&OriginStamp::GetMachineString, stamp);
  EXPECT_NE(machine.find(':'), std::string::npos);
  EXPECT_LT(machine.size(), 1024u);
  const std::string time = Text(&OriginStamp::GetTimeString, stamp);
  // The layout of "Tue Mar  4 10:11:12 2025", 24 characters without a line break: a space at index
  // 3 and colons at 13 and 16.
  ASSERT_EQ(time.size(), 24u);
  EXPECT_EQ(time[3], ' ');
  EXPECT_EQ(time[13], ':');
  EXPECT_EQ(time[16], ':');
  stamp->DeleteIfUntagged();
}

TEST_F(OriginStampRecord, SettersCopyAndGettersCutAndTerminate) {
  auto* stamp = new OriginStamp;
  ASSERT_NE(stamp, nullptr);
  EXPECT_FALSE(stamp->SetHostString1(nullptr));
  EXPECT_TRUE(stamp->SetHostString1("abcdef"));
  char small[4] = {'x', 'x', 'x', 'x'};
  // The capacity counts the terminator, so 4 leaves three characters. A cut text still reports
  // success; only a null buffer or a capacity of 0 fails.
  EXPECT_TRUE(stamp->GetHostString1(small, 4));
  EXPECT_STREQ(small, "abc");
  EXPECT_FALSE(stamp->GetHostString1(nullptr, 4));
  EXPECT_FALSE(stamp->GetHostString1(small, 0));
  char one[1] = {'x'};
  EXPECT_TRUE(stamp->GetTimeString(one, 1));
  EXPECT_EQ(one[0], '\0');
  stamp->DeleteIfUntagged();
}

// Writes every part of `stamp` to a temporary file and reads them into a new
// stamp; `edit` may change the bytes in between.
OriginStamp* StoreAndRead(OriginStamp* stamp, void (*edit)(std::vector<BYTE>&, const std::vector<ULONG>&) = nullptr,
                          bool* readOk = nullptr) {
  // The file opens for reading and writing in binary and disappears when it is closed.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  StreamProxy out(file);
  std::vector<ULONG> sizes;
  for (ULONG p = 0; p < stamp->GetPartCount(); ++p) {
    // The sizes are kept because the file holds the bare parts one after another, and ReadPart has
    // to be told how many bytes each one has.
    sizes.push_back(stamp->GetPartSize(p));
    const long before = std::ftell(file);
    EXPECT_TRUE(stamp->WritePart(p, &out));
    EXPECT_EQ(static_cast<ULONG>(std::ftell(file) - before), sizes.back()) << "part " << p;
  }
  std::vector<BYTE> bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  if (edit != nullptr) edit(bytes, sizes);
  // C requires a reposition when an update stream changes between reading and writing, so the
  // rewinds are needed for more than the position.
  std::rewind(file);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::rewind(file);
  auto* copy = new OriginStamp;
  StreamProxy in(file);
  bool ok = true;
  // Parts go in ascending order, since part 1 brings the block sizes that parts 2 and 3 depend on.
  // The loop stops at the first failure, after which the file position could no longer be relied
  // on.
  for (ULONG p = 0; p < sizes.size() && ok; ++p) ok = copy->ReadPart(p, sizes[p], &in);
  if (readOk != nullptr) *readOk = ok;
  std::fclose(file);
  // The caller owns the copy, even when reading failed.
  return copy;
}

TEST_F(OriginStampRecord, StoredPartsReadBack) {
  auto* stamp = new OriginStamp;
  ASSERT_NE(stamp, nullptr);
  ASSERT_TRUE(stamp->SetHostString1("Suite"));
  ASSERT_TRUE(stamp->SetHostString2("ID 42"));
  ASSERT_TRUE(stamp->SetMachineString("lab-pc:anna"));
  ASSERT_TRUE(stamp->SetTimeString("Tue Mar  4 10:11:12 2025"));
  EXPECT_EQ(stamp->GetPartCount(), 4u);
  EXPECT_EQ(stamp->GetPartSize(0), 4u);
  EXPECT_EQ(stamp->GetPartSize(1), 8u);
  // The longest text of part 2 is "lab-pc:anna" with 11 characters, giving 56 bytes. Part 3 holds
  // the time text of 24 characters, giving 108.
  EXPECT_EQ(stamp->GetPartSize(2), 4u * 11 + 12);
  EXPECT_EQ(stamp->GetPartSize(3), 4u * 24 + 12);
  bool ok = false;
  OriginStamp* copy = StoreAndRead(stamp, nullptr, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, copy), "Suite");
  EXPECT_EQ(Text(&OriginStamp::GetHostString2, copy), "ID 42");
  EXPECT_EQ(Text(&OriginStamp::GetMachineString, copy), "lab-pc:anna");
  EXPECT_EQ(Text(&OriginStamp::GetTimeString, copy), "Tue Mar  4 10:11:12 2025");
  EXPECT_EQ(copy->m_uPackedSize1, 4u * 11 + 12);
  stamp->DeleteIfUntagged();
  copy->DeleteIfUntagged();
}

TEST_F(OriginStampRecord, ATamperedBlockFailsItsPartAndLeavesTheTextsEmpty) {
  auto* stamp = new OriginStamp;
  ASSERT_NE(stamp, nullptr);
  bool ok = true;
  OriginStamp* copy = StoreAndRead(
      stamp,
      [](std::vector<BYTE>& bytes, const std::vector<ULONG>&) {
        // Part 0 takes 4 bytes and part 1 takes 8, then come two words of the block. Offset 21 is
        // therefore the second byte of word 2.
        bytes[4 + 8 + 8 + 1] ^= 0x01;  // the first value word of part 2
      },
      &ok);
  EXPECT_FALSE(ok);
  // A new stamp starts with texts of its own, so empty texts show that the failed read dropped
  // them and did not leave old values that look valid.
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, copy), "");
  EXPECT_EQ(Text(&OriginStamp::GetMachineString, copy), "");
  stamp->DeleteIfUntagged();
  copy->DeleteIfUntagged();
}

TEST_F(OriginStampRecord, StoredSizeZeroLeavesTheTextsEmptyAndSucceeds) {
  auto* copy = new OriginStamp;
  ASSERT_NE(copy, nullptr);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const BYTE bytes[] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // version 8, sizes 0 and 0
  ASSERT_EQ(std::fwrite(bytes, 1, sizeof bytes, file), sizeof bytes);
  std::rewind(file);
  StreamProxy in(file);
  EXPECT_TRUE(copy->ReadPart(0, 4, &in));
  EXPECT_TRUE(copy->ReadPart(1, 8, &in));
  // A stored size of 0 means there is no block: nothing is read, the texts become empty and the
  // part still succeeds.
  EXPECT_TRUE(copy->ReadPart(2, 0, &in));
  EXPECT_TRUE(copy->ReadPart(3, 0, &in));
  EXPECT_FALSE(copy->ReadPart(4, 0, &in));
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, copy), "");
  EXPECT_EQ(Text(&OriginStamp::GetTimeString, copy), "");
  // A size larger than the block at hand is refused.
  copy->m_uPackedSize1 = 40;
  // The size comes from part 1 and the bytes at hand from the caller; 39 bytes cannot hold a block
  // of 40.
  EXPECT_FALSE(copy->ReadPart(2, 39, &in));
  std::fclose(file);
  copy->DeleteIfUntagged();
}

// Texts whose packed block would no longer pass its check are never taken
// and never written. Byte sums by hand: 'z' = 122, '/' = 47, "n/a" = 254,
// "m:u" = 284; the check keeps sums up to 2^18 - 1 = 262143.
TEST_F(OriginStampRecord, TextsTooHeavyForTheCheckAreRefused) {
  auto* stamp = new OriginStamp;
  ASSERT_NE(stamp, nullptr);
  // Replaces the real machine text, whose sum differs from one machine to the next, so that the
  // sums below are exact.
  ASSERT_TRUE(stamp->SetMachineString("m:u"));
  const std::string heavy(1100, 'z');                           // 134200
  ASSERT_TRUE(stamp->SetHostString1(heavy.c_str()));            // 134200 + 254 + 284
  EXPECT_FALSE(stamp->SetHostString2(heavy.c_str()));           // 268684: refused
  EXPECT_EQ(Text(&OriginStamp::GetHostString2, stamp), "n/a");  // the old text stays
  const std::string fits = std::string(1046, 'z') + "/";        // 127659: exactly 262143 in all
  ASSERT_TRUE(stamp->SetHostString2(fits.c_str()));
  EXPECT_FALSE(stamp->SetMachineString("m:uv"));                // one byte over
  // The time text is packed in a block of its own beside two "n/a" texts, so its sum is
  // independent of the host texts set above.
  EXPECT_FALSE(stamp->SetTimeString(std::string(2200, 'z').c_str()));  // 268400 + 2 x 254
  bool ok = false;
  // A sum of exactly 262143 has to survive storing, which shows that the setters and the unpack
  // check draw the line at the same value.
  OriginStamp* copy = StoreAndRead(stamp, nullptr, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Text(&OriginStamp::GetHostString2, copy), fits);
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, copy), heavy);
  copy->DeleteIfUntagged();

  // A text put in place past the setters makes the write of its part fail
  // rather than store a block that cannot be read back.
  const ULONG scope = err_StartErrorHandling();
  // Room for 1100 characters and the terminator. The memory must come from TagRefMalloc because
  // the stamp owns it once it is in m_pHost2.
  char* raw = static_cast<char*>(TagRef::TagRefMalloc(1101));
  ASSERT_NE(raw, nullptr);
  std::memcpy(raw, heavy.c_str(), 1101);
  TagRef::TagRefFree(stamp->m_pHost2);
  stamp->m_pHost2 = raw;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StreamProxy out(file);
  // The sum is now 134200 + 134200 + 284 = 268684. The check runs before the first byte goes out,
  // so the file position stays at 0.
  EXPECT_FALSE(stamp->WritePart(2, &out));
  EXPECT_EQ(std::ftell(file), 0L);
  void* error = err_IsError();
  ASSERT_NE(error, nullptr);
  char* source = nullptr;
  ULONG code = 0;
  ASSERT_TRUE(err_GetSource(error, source));
  EXPECT_STREQ(source, "OriginStamp::WritePart [byte sum]");
  ASSERT_TRUE(err_GetCode(error, code));
  EXPECT_EQ(code, 10175u);
  err_ClearAll(nullptr);
  std::fclose(file);
  err_HaltErrorHandling(scope);
  stamp->DeleteIfUntagged();
}

// Falls back to the current folder when the variable is not set.
std::string BinFolder() {
  const char* bin = std::getenv("VELMARIN_BIN");
  return bin != nullptr ? bin : ".";
}

// The fake host identity service's registration entry points.
struct HostService {
  // When the library does not load, both pointers stay null and Loaded reports it. The module is
  // not released, so the entry points stay usable after this object is gone.
  HostService() {
    HMODULE module = LoadLibraryA((BinFolder() + "/libFakeHostIdentity.so").c_str());
    if (module == nullptr) return;
    reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  }
  bool Loaded() const { return reg != nullptr && unreg != nullptr; }
  HRESULT (*reg)() = nullptr;
  HRESULT (*unreg)() = nullptr;
};

TEST_F(OriginStampRecord, RegisteredHostServiceFillsTheHostTexts) {
  // Registering changes the class registry, so the test insists on a registry of its own before it
  // does anything else.
  const char* registry = std::getenv("PLATWIN_REGISTRY");
  ASSERT_TRUE(registry != nullptr && *registry != '\0') << "needs the test's private class registry";
  // Without a service the texts are "n/a" ...
  auto* before = new OriginStamp;
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, before), "n/a");
  // ... and the next stamp looks again, so a service registered meanwhile
  // is found.
  HostService service;
  ASSERT_TRUE(service.Loaded());
  auto reg = service.reg;
  auto unreg = service.unreg;
  ASSERT_EQ(reg(), S_OK);
  auto* after = new OriginStamp;
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, after), "Host Suite 9");  // the second method
  EXPECT_EQ(Text(&OriginStamp::GetHostString2, after), "licence-4711");  // the first method
  // The service found is kept for the process.
  ASSERT_EQ(unreg(), S_OK);
  // The class is no longer registered, so this text can only come from the cached service.
  // TearDown drops that cache for the tests that follow.
  auto* cached = new OriginStamp;
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, cached), "Host Suite 9");
  before->DeleteIfUntagged();
  after->DeleteIfUntagged();
  cached->DeleteIfUntagged();
}

TEST_F(OriginStampRecord, HostTextsTooHeavyForTheCheckAreCutToFit) {
  const char* registry = std::getenv("PLATWIN_REGISTRY");
  ASSERT_TRUE(registry != nullptr && *registry != '\0') << "needs the test's private class registry";
  // The service answers with 2000 'y' (second method) and 2000 'x' (first
  // method): byte sums 242000 and 240000, far beyond what one block holds.
  ASSERT_EQ(setenv("FAKE_HOST_HEAVY_TEXTS", "1", 1), 0);
  // The service reads the variable on each call, so it must stay set until the stamp has been
  // built. Afterwards the stamp has its own texts, and the variable can go before they are read.
  HostService service;
  ASSERT_TRUE(service.Loaded());
  auto reg = service.reg;
  auto unreg = service.unreg;
  ASSERT_EQ(reg(), S_OK);
  auto* stamp = new OriginStamp;
  ASSERT_EQ(unreg(), S_OK);
  unsetenv("FAKE_HOST_HEAVY_TEXTS");
  const std::string host1 = Text(&OriginStamp::GetHostString1, stamp);
  const std::string host2 = Text(&OriginStamp::GetHostString2, stamp);
  const std::string machine = Text(&OriginStamp::GetMachineString, stamp);
  // Host text 1 is a prefix of the service's text, host text 2 takes what
  // is left ('y' = 121, 'x' = 120), so the block's byte sum ends less than
  // 120 below the limit.
  EXPECT_EQ(host1, std::string(host1.size(), 'y'));
  EXPECT_EQ(host2, std::string(host2.size(), 'x'));
  EXPECT_GT(host1.size(), 0u);
  unsigned long sum = 0;
  for (const std::string* t : {&host1, &host2, &machine}) {
    // The bytes are summed as unsigned; a plain char may be signed and would subtract for values
    // from 128 up.
    for (unsigned char ch : *t) sum += ch;
  }
  EXPECT_LE(sum, 262143u);
  // One more 'x' would pass the limit, so nothing was cut without need. If all 2000 'y' are kept
  // and the machine text sums to 284, then 19859 is left: 165 'x' make 19800 and the sum ends at
  // 262084.
  EXPECT_GT(sum + 120, 262143u);
  bool ok = false;
  OriginStamp* copy = StoreAndRead(stamp, nullptr, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Text(&OriginStamp::GetHostString1, copy), host1);
  EXPECT_EQ(Text(&OriginStamp::GetHostString2, copy), host2);
  copy->DeleteIfUntagged();
  stamp->DeleteIfUntagged();
}

}  // namespace
