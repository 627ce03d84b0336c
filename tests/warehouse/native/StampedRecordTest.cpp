// The warehouse payload records: defaults, part sizes, stored bytes, old
// versions and the child slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/OriginStamp.h"
#include "foundation/StreamProxy.h"
#include "tests/warehouse/support/FileTest.h"
#include "warehouse/StampedRecord.h"

namespace {

// Own block sizes of the record classes (field widths added up by hand).
struct SizeCase {
  ULONG type;
  // Bytes after the version word and the 18-byte base block. In the records with three children
  // this includes the 4-byte key of the third child: 1036 has 12 bytes, two plain words and that
  // key.
  ULONG ownBytes;
  // Child slots the record offers, filled or not: a new 1023 reports 2 although it has no string
  // array yet.
  ULONG children;
};
// 1028 has no row because the factory makes no such record. 1035 has no own block, so its whole
// part is 4 + 18 + 0 = 22 bytes.
const SizeCase kSizes[] = {
    {1023, 32, 2}, {1024, 13, 2}, {1025, 8, 2},  {1026, 9, 2},  {1027, 13, 2}, {1029, 8, 2},  {1030, 16, 2},
    {1031, 41, 3}, {1032, 41, 3}, {1033, 41, 3}, {1034, 25, 3}, {1035, 0, 2},  {1036, 12, 3}, {1037, 20, 2},
    {1038, 28, 3},
};

using RecordPtr = testsupport::TagRefPtr<StampedRecord>;

// Writes part 0 to a temporary file and returns what arrived there. The length comes from the file
// position, not from GetPartSize, so callers can hold the two against each other.
std::string WritePart0(StampedRecord* r) {
  std::FILE* f = std::tmpfile();
  StreamProxy proxy(f);
  // Not fatal: after a failed write the bytes written so far are still returned, and the caller's
  // own comparison fails as well.
  EXPECT_TRUE(r->WritePart(0, &proxy));
  std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
  // C requires a repositioning call between writing and reading the same stream, so this does more
  // than go back to the start.
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

// Feeds bytes to ReadPart through a temporary file. The size told to the reader is a separate
// argument, so a test can announce less than the file holds.
bool ReadPart0(StampedRecord* r, const std::string& bytes, ULONG available) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  StreamProxy proxy(f);
  const bool ok = r->ReadPart(0, available, &proxy);
  std::fclose(f);
  return ok;
}

TEST(StampedRecord, EveryRecordHasItsBlockSizeDefaultsAndChildren) {
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.type);
    RecordPtr r(NewStampedRecord(c.type));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetType(), c.type);
    EXPECT_EQ(r->GetVersion(), 8u);
    EXPECT_EQ(r->GetPartCount(), 1u);
    // Version word 4, then the base block: two flag bytes, stamp key, value, strings key and extra
    // word, 2 + 4 * 4 = 18. For 1023 that makes 4 + 18 + 32 = 54.
    EXPECT_EQ(r->GetPartSize(0), 4 + 18 + c.ownBytes);
    // Asking for a part past the count gives size 0.
    EXPECT_EQ(r->GetPartSize(1), 0u);
    EXPECT_EQ(r->GetChildCount(), c.children);
    EXPECT_EQ(r->GetValue(), 0.95f);
    EXPECT_NE(r->GetStamp(), nullptr);
    EXPECT_EQ(r->GetChild(0), r->GetStamp());
    EXPECT_EQ(r->GetStrings(), nullptr);
    // The announced size has to match the bytes really written; a field added to only one of the
    // two shows up here.
    EXPECT_EQ(WritePart0(r.get()).size(), r->GetPartSize(0));
  }
  // 1028 is a gap inside the range and 1022 lies just below it; both give null instead of a
  // record.
  EXPECT_EQ(NewStampedRecord(1028), nullptr);
  EXPECT_EQ(NewStampedRecord(1022), nullptr);
}

TEST(StampedRecord, NewRecord1023WritesFiftyFourBytes) {
  // The constructor argument ends up in flag B, at offset 5.
  RecordPtr r(new StampedRecord1023(3));
  const std::string bytes = WritePart0(r.get());
  ASSERT_EQ(bytes.size(), 54u);
  ULONG word = 0;
  std::memcpy(&word, bytes.data(), 4);
  EXPECT_EQ(word, 8u);                 // version
  EXPECT_EQ(bytes[4], 0);              // flag A
  EXPECT_EQ(bytes[5], 3);              // flag B
  // Offset 10 follows the version (0 to 3), the flags (4 and 5) and the stamp key (6 to 9). The
  // key itself is not compared, since this test does not fix its value. memcpy is used because
  // offset 10 is not aligned for a float.
  float value = 0;
  std::memcpy(&value, bytes.data() + 10, 4);
  EXPECT_EQ(value, 0.95f);
  std::memcpy(&word, bytes.data() + 14, 4);
  EXPECT_EQ(word, 0u);                 // no string array
  // The strings key takes 14 to 17 and the extra word 18 to 21, so the own block starts at 22.
  std::memcpy(&word, bytes.data() + 22, 4);
  EXPECT_EQ(word, 1u);                 // the first own field
}

// These defaults are part of the stored format: a field nobody sets is written with them, as the
// expected bytes of 1034 and 1027 further down show.
TEST(StampedRecord, DefaultsOfRecords1030And1034) {
  StampedRecord1030 a;
  EXPECT_EQ(a.m_uField0, 1u);
  EXPECT_EQ(a.m_byField2, 1);
  EXPECT_EQ(a.m_byField4, 2);
  StampedRecord1034 b;
  EXPECT_FALSE(b.m_bField0);
  EXPECT_EQ(b.m_lField1, 0);
  EXPECT_EQ(b.m_lField2, 2);
  EXPECT_EQ(b.m_uField3, 0u);
  EXPECT_EQ(b.m_lField4, 1);
  EXPECT_EQ(b.m_lField5, 0);
  EXPECT_EQ(b.GetThirdChild(), nullptr);
  StampedRecord1027 c;
  EXPECT_EQ(c.m_uField1, 1u);
  StampedRecord1026 d;
  EXPECT_EQ(d.GetFlagB(), 0);
}

TEST(StampedRecord, FieldsRoundTripThroughPartZero) {
  // One class serves 1031, 1032 and 1033; the second argument picks the type and the first is flag
  // B, checked as 2 after the read. The record read into comes from the factory as 1033, which
  // makes the cast below valid.
  RecordPtr w(new StampedRecord1031(2, 1033));
  auto* rec = static_cast<StampedRecord1031*>(w.get());
  rec->m_uField0 = 0xDEADBEEF;
  rec->m_lField1 = -7;
  rec->m_dField4 = 3.25;
  rec->m_bField6 = true;
  rec->m_fField8 = -1.5f;
  rec->SetFlagA(5);
  rec->SetExtraWord(99);
  const std::string bytes = WritePart0(rec);
  RecordPtr r(NewStampedRecord(1033));
  ASSERT_TRUE(ReadPart0(r.get(), bytes, static_cast<ULONG>(bytes.size())));
  auto* back = static_cast<StampedRecord1031*>(r.get());
  EXPECT_EQ(back->m_uField0, 0xDEADBEEFu);
  EXPECT_EQ(back->m_lField1, -7);
  EXPECT_EQ(back->m_dField4, 3.25);
  EXPECT_TRUE(back->m_bField6);
  EXPECT_EQ(back->m_fField8, -1.5f);
  EXPECT_EQ(back->GetFlagA(), 5);
  EXPECT_EQ(back->GetFlagB(), 2);
  EXPECT_EQ(back->GetExtraWord(), 99u);
  // The slots now hold the stored keys (the stamp's key is not 0).
  EXPECT_NE(back->GetChild(0), nullptr);
  // GetStamp gives null while the slot holds a key and no object, although GetChild(0) is not
  // null. Code that runs between reading a part and attaching its children must allow for this.
  EXPECT_EQ(back->GetStamp(), nullptr);
  // No string array was set, so its stored key was 0 and the slot reads back as empty.
  EXPECT_EQ(back->GetChild(1), nullptr);
}

// Version-7 bytes of a record: version, flags, stamp key, value, strings key, own block.
std::string Version7(const std::string& own) {
  // 14 base bytes are the 18 of version 8 without the extra word. The stamp and strings keys stay
  // 0, meaning no child.
  std::string bytes(4 + 14, '\0');
  bytes[0] = 7;
  float value = 0.5f;
  std::memcpy(&bytes[10], &value, 4);
  return bytes + own;
}

TEST(StampedRecord, OlderVersionsAndShortParts) {
  // Version 7: 14 base bytes, no extra word.
  RecordPtr r1035(new StampedRecord1035);
  const std::string v7 = Version7("");
  ASSERT_EQ(v7.size(), 18u);
  // 18 bytes are enough for a 1035 of version 7; the same record in version 8 needs 22.
  EXPECT_TRUE(ReadPart0(r1035.get(), v7, 18));
  EXPECT_EQ(r1035->GetValue(), 0.5f);
  EXPECT_EQ(r1035->GetExtraWord(), 0u);
  RecordPtr r1025(new StampedRecord1025);
  const std::string own(8, '\x01');
  // 18 + 8 = 26 bytes. The own block must be read straight after the strings key; if the reader
  // took an extra word here, it would run out of bytes before the second field.
  EXPECT_TRUE(ReadPart0(r1025.get(), Version7(own), 26));
  EXPECT_EQ(static_cast<StampedRecord1025*>(r1025.get())->m_uField1, 0x01010101u);
  // Version 6 is refused.
  std::string v6 = Version7(own);
  // Just the version changes; length and content are those accepted above, so the refusal can come
  // from nothing else.
  v6[0] = 6;
  RecordPtr r6(new StampedRecord1025);
  EXPECT_FALSE(ReadPart0(r6.get(), v6, 26));
  // One byte less than the part size is refused.
  RecordPtr w(new StampedRecord1024);
  const std::string bytes = WritePart0(w.get());
  RecordPtr r(new StampedRecord1024);
  // The file still holds all 35 bytes (4 + 18 + 13) and only the announced size is 34, so the
  // refusal rests on that size and not on reaching the end of the file.
  EXPECT_FALSE(ReadPart0(r.get(), bytes, static_cast<ULONG>(bytes.size() - 1)));
  // The part number has to be refused before the stream is touched, because the proxy is null
  // here.
  EXPECT_FALSE(r->ReadPart(1, 100, nullptr));
}

TEST(StampedRecord, ARecordReadFromVersion7IsWrittenAsVersion8) {
  // Version-7 part of a 1025 (14 base bytes, own block 5 and 6), read
  // directly; writing it again gives the version-8 layout with its version
  // word, which reads back field for field.
  std::string own(8, '\0');
  own[0] = 5;
  own[4] = 6;
  RecordPtr r(new StampedRecord1025);
  ASSERT_TRUE(ReadPart0(r.get(), Version7(own), 26));
  // The record keeps the version it was read with, so GetVersion must not be used as the version
  // to write: the bytes below start with 8.
  ASSERT_EQ(r->GetVersion(), 7u);
  const std::string bytes = WritePart0(r.get());
  // 30 bytes against the 26 read: the extra word is added, with the value 0.
  ASSERT_EQ(bytes.size(), 4u + 18 + 8);
  EXPECT_EQ(bytes[0], 8);
  RecordPtr back(new StampedRecord1025);
  ASSERT_TRUE(ReadPart0(back.get(), bytes, static_cast<ULONG>(bytes.size())));
  EXPECT_EQ(back->GetValue(), 0.5f);
  EXPECT_EQ(back->GetExtraWord(), 0u);
  EXPECT_EQ(static_cast<StampedRecord1025*>(back.get())->m_uField0, 5u);
  EXPECT_EQ(static_cast<StampedRecord1025*>(back.get())->m_uField1, 6u);
}

TEST(StampedRecord, ChildSlotsTakeOnlyTheirTypes) {
  RecordPtr r(new StampedRecord1036);
  auto* stamp = new OriginStamp;
  auto* names = new NStringChar(1, 1);
  // A refused child stays with the caller: the same stamp is offered twice in vain and then
  // accepted by slot 0.
  EXPECT_FALSE(r->SetChild(1, stamp));   // a stamp is not a string array
  EXPECT_FALSE(r->SetChild(2, stamp));
  // A 1036 has three slots, 0 to 2, so index 3 is refused even for a string array.
  EXPECT_FALSE(r->SetChild(3, names));
  EXPECT_FALSE(r->SetChild(0, nullptr));
  EXPECT_TRUE(r->SetChild(0, stamp));    // replaces (and releases) the constructor's stamp
  EXPECT_EQ(r->GetStamp(), stamp);
  // For slot 0 the type of the object decides where it goes, so the array becomes the record's
  // strings.
  EXPECT_TRUE(r->SetChild(0, names));    // slot 0 takes a string array as the array
  EXPECT_EQ(r->GetStrings(), names);
  auto* third = new NStringChar(1, 1);
  auto* rec = static_cast<StampedRecord1036*>(r.get());
  EXPECT_TRUE(rec->SetThirdWithWord(third, 42));
  ULONG word = 0;
  EXPECT_EQ(rec->GetThirdWithWord(&word), third);
  EXPECT_EQ(word, 42u);
  // Neither the third-child setter nor the file reader's SetChild takes
  // another type than a string array.
  RecordPtr r1034(new StampedRecord1034);
  auto* other = new OriginStamp;
  EXPECT_FALSE(static_cast<StampedRecord1034*>(r1034.get())->SetThirdChild(other));
  EXPECT_FALSE(r1034->SetChild(2, other));
  // Both setters refused the object, so no record holds it and the test has to release it.
  other->DeleteIfUntagged();
  RecordPtr r1025(new StampedRecord1025);
  EXPECT_FALSE(r1025->SetChild(2, names));  // no third child
}

// ---- child keys and stored layout ------------------------------------------------

// Little-endian bytes built field by field from the stored layout.
struct LE {
  std::string bytes;
  // Low byte first whatever the host's order: 0xFFFFFFFD becomes FD FF FF FF. Returning the object
  // lets calls be chained in field order.
  LE& U32(ULONG v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    return *this;
  }
  LE& U8(BYTE v) {
    bytes += static_cast<char>(v);
    return *this;
  }
  LE& F32(float f) {
    ULONG v = 0;
    // Copies the bit pattern; a plain assignment would convert the number, turning 1.5 into 1.
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  LE& F64(double d) {
    ULONGLONG v = 0;
    std::memcpy(&v, &d, 8);
    // The low half goes first, which together with U32 gives eight little-endian bytes.
    return U32(static_cast<ULONG>(v)).U32(static_cast<ULONG>(v >> 32));
  }
};

// A keying like the file driver's: fixed keys for three objects, 0 for
// anything else.
const TagRef* g_keyed[3] = {};
// The key follows from the position in g_keyed: 0x101, 0x202, 0x303. The null check matters
// because unused entries are null too, and an empty slot would otherwise match one and get a key.
ULONG TestKeys(const TagRef* child) {
  for (ULONG i = 0; i < 3; ++i) {
    if (child != nullptr && child == g_keyed[i]) return 0x101u * (i + 1);
  }
  return 0;
}

// Installs TestKeys for the length of a test, so that the stored child keys are known numbers.
class StampedKeyTest : public testsupport::ErrorScopeTest {
 protected:
  void SetUp() override {
    ErrorScopeTest::SetUp();
    previous_ = TagRef::SetChildKeyFunction(&TestKeys);
  }
  void TearDown() override {
    // The key function is static and shared with the other tests, so the earlier one must come
    // back. The pointers are cleared because the objects belong to the test that has just ended.
    TagRef::SetChildKeyFunction(previous_);
    g_keyed[0] = g_keyed[1] = g_keyed[2] = nullptr;
    ErrorScopeTest::TearDown();
  }
  TagRef::ChildKeyFunction previous_ = nullptr;
};

// The base block of a version-8 record with the keys of the test keying.
LE Base(BYTE flagA, BYTE flagB, float value, ULONG stringsKey, ULONG extra) {
  LE b;
  // The stamp key is fixed at 0x101, so g_keyed[0] must be the stamp of the record under test
  // before it is written.
  b.U32(8).U8(flagA).U8(flagB).U32(0x101).F32(value).U32(stringsKey).U32(extra);
  return b;
}

TEST_F(StampedKeyTest, OwnBlocksAreStoredFieldByFieldWithTheChildKeys) {
  auto* strings = new NStringChar(1, 1);
  auto* third = new NStringChar(1, 1);
  // These two entries serve all the records below: 0x202 for the string array and 0x303 for the
  // third child, which three of the records share.
  g_keyed[1] = strings;
  g_keyed[2] = third;

  StampedRecord1030 r1030(4);
  // Four different bytes, so a wrong byte order would show.
  r1030.m_uField0 = 0xA1A2A3A4;
  r1030.m_uField1 = 5;
  r1030.m_byField2 = 0xC3;
  r1030.m_lField3 = -2;
  r1030.m_byField4 = 9;
  r1030.m_bField6 = true;
  StampedRecord1031 r1032(0, 1032);
  r1032.m_uField0 = 1;
  r1032.m_lField1 = -1;
  r1032.m_uField2 = 2;
  r1032.m_uField3 = 3;
  r1032.m_dField4 = -0.5;
  r1032.m_lField5 = 6;
  r1032.m_bField6 = true;
  r1032.m_lField7 = 7;
  r1032.m_fField8 = 1.5f;
  ASSERT_TRUE(r1032.SetThirdStrings(third));
  ASSERT_TRUE(r1032.SetStrings(strings));
  r1032.SetFlagA(1);
  r1032.SetExtraWord(0xEE);
  StampedRecord1036 r1036;
  r1036.m_uField0 = 0x11;
  ASSERT_TRUE(r1036.SetThirdWithWord(third, 0x22));
  StampedRecord1037 r1037;
  r1037.m_uField0 = 1;
  r1037.m_uField1 = 2;
  r1037.m_uField2 = 3;
  r1037.m_dField3 = 2.0;
  StampedRecord1023 r1023;
  r1023.m_uField0 = 0x01020304;
  r1023.m_bField2 = true;
  r1023.m_bField4 = true;
  r1023.m_lField5 = -3;
  r1023.m_lField8 = 8;
  r1023.m_fField9 = 0.5f;
  r1023.m_fField10 = -8.0f;
  r1023.SetValue(0.125f);
  StampedRecord1027 r1027;
  r1027.m_uField0 = 0xFFFF0000;
  r1027.m_bField2 = true;
  r1027.m_lField3 = -100;
  StampedRecord1034 r1034(2);
  r1034.m_bField0 = true;
  r1034.m_lField1 = -9;
  r1034.m_uField3 = 0x77;
  r1034.m_lField5 = 6;
  ASSERT_TRUE(r1034.SetThirdChild(third));
  StampedRecord1038 r1038;
  r1038.m_uField0 = 8;
  r1038.m_uField1 = 9;
  r1038.m_fField2 = 0.25f;
  r1038.m_fField3 = -0.25f;
  r1038.m_fField4 = 4.0f;
  r1038.m_fField5 = 100.0f;

  struct Case {
    StampedRecord* record;
    std::string expected;
  };
  // Own fields follow in stored order, including those not set above, which appear with their
  // defaults: in 1034 the 2 and the 1. Negative numbers are in two's complement: -100 is
  // 0xFFFFFF9C. The last 0 of 1038 is the key of its empty third slot. The bytes are copied out
  // before the temporary LE ends.
  const Case cases[] = {
      {&r1023, (Base(0, 0, 0.125f, 0, 0).U32(0x01020304).U8(0).U8(1).U8(0).U8(1).U32(0xFFFFFFFD).U32(0).U32(0).U32(8)
                    .F32(0.5f).F32(-8.0f)).bytes},
      {&r1027, (Base(0, 0, 0.95f, 0, 0).U32(0xFFFF0000).U32(1).U8(1).U32(0xFFFFFF9C)).bytes},
      {&r1034, (Base(0, 2, 0.95f, 0, 0).U8(1).U32(0xFFFFFFF7).U32(2).U32(0x77).U32(1).U32(6).U32(0x303)).bytes},
      {&r1030, (Base(0, 4, 0.95f, 0, 0).U32(0xA1A2A3A4).U32(5).U8(0xC3).U32(0xFFFFFFFE).U8(9).U8(0).U8(1)).bytes},
      {&r1032, (Base(1, 0, 0.95f, 0x202, 0xEE).U32(1).U32(0xFFFFFFFF).U32(2).U32(3).F64(-0.5).U32(6).U8(1).U32(7)
                    .F32(1.5f).U32(0x303)).bytes},
      {&r1036, (Base(0, 0, 0.95f, 0, 0).U32(0x11).U32(0x303).U32(0x22)).bytes},
      {&r1037, (Base(0, 0, 0.95f, 0, 0).U32(1).U32(2).U32(3).F64(2.0)).bytes},
      {&r1038, (Base(0, 0, 0.95f, 0, 0).U32(8).U32(9).F32(0.25f).F32(-0.25f).F32(4.0f).F32(100.0f).U32(0)).bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record->GetType());
    // Each record has its own stamp, so the entry changes per case; with the previous record's
    // stamp left in it, this write would fail for want of a key.
    g_keyed[0] = c.record->GetStamp();
    EXPECT_EQ(WritePart0(c.record), c.expected);
    EXPECT_EQ(c.expected.size(), c.record->GetPartSize(0));
  }
}

std::string Version8WithStampKey(ULONG stampKey) {
  LE b;
  // 22 base bytes with the given stamp key and no strings, then two zero words: the 30 bytes a
  // 1025 expects.
  b.U32(8).U8(0).U8(0).U32(stampKey).F32(0.5f).U32(0).U32(0).U32(0).U32(0);  // own block of 1025
  return b.bytes;
}

TEST_F(StampedKeyTest, AChildWithoutAKeyFailsTheWriteInsteadOfVanishing) {
  struct Case {
    const char* what;
    bool keyStamp;
    bool keyStrings;
    bool readBack;  // the record holds a key read from a file in slot 0
    bool ok;
  };
  // The write succeeds just when the stamp and the strings are both objects the keying knows. In
  // the last row keyStamp changes nothing: slot 0 holds a key, so GetStamp gives null.
  const Case cases[] = {
      {"every child keyed", true, true, false, true},
      {"string array unknown to the write", true, false, false, false},
      {"stamp unknown to the write", false, true, false, false},
      {"a stored key that no object replaced", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordPtr r(new StampedRecord1025);
    auto* strings = new NStringChar(1, 1);
    ASSERT_TRUE(r->SetStrings(strings));
    if (c.readBack) {
      const std::string bytes = Version8WithStampKey(0x4242);
      ASSERT_TRUE(ReadPart0(r.get(), bytes, static_cast<ULONG>(bytes.size())));
      // The stored strings key is 0, so the read leaves that slot empty and a new array is needed.
      // The variable is reassigned too, since g_keyed[1] must point to the array now in the
      // record.
      ASSERT_TRUE(r->SetStrings(strings = new NStringChar(1, 1)));
      EXPECT_EQ(TagRef::ChildAsStoredKey(r->GetChild(0)), 0x4242u);
    }
    g_keyed[0] = c.keyStamp ? r->GetStamp() : nullptr;
    g_keyed[1] = c.keyStrings ? strings : nullptr;
    // WritePart0 is not used because it expects success, and here the file position after a
    // failure matters.
    std::FILE* f = std::tmpfile();
    StreamProxy proxy(f);
    EXPECT_EQ(r->WritePart(0, &proxy), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::ftell(f), static_cast<long>(r->GetPartSize(0)));
      EXPECT_FALSE(whtest::HasAnyError());
    } else {
      // This holds only if the keys are looked up before the version word is written.
      EXPECT_EQ(std::ftell(f), 0L);  // nothing of the part was written
      EXPECT_TRUE(whtest::HasError(10175, "Storvik StampedRecord::WritePart [child key]")) << whtest::DescribeErrors();
      std::vector<whtest::ErrorSeen> seen = whtest::PendingErrors();
      // Fatal, because front() on an empty vector is undefined.
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front().severity, 2u);
    }
    std::fclose(f);
    // Errors left over from this case would make the check for no errors fail in a later one.
    whtest::ClearErrors();
  }
}

}  // namespace
