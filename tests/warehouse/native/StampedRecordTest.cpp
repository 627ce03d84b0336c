// The warehouse payload records: defaults, part sizes, stored bytes, old
// versions and the child slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/OriginStamp.h"
#include "foundation/StreamProxy.h"
#include "warehouse/StampedRecord.h"

namespace {

// Own block sizes of the record classes (field widths added up by hand).
struct SizeCase {
  ULONG type;
  ULONG ownBytes;
  ULONG children;
};
const SizeCase kSizes[] = {
    {1023, 32, 2}, {1024, 13, 2}, {1025, 8, 2},  {1026, 9, 2},  {1027, 13, 2}, {1029, 8, 2},  {1030, 16, 2},
    {1031, 41, 3}, {1032, 41, 3}, {1033, 41, 3}, {1034, 25, 3}, {1035, 0, 2},  {1036, 12, 3}, {1037, 20, 2},
    {1038, 28, 3},
};

struct Deleter {
  void operator()(TagRef* r) const { r->DeleteIfUntagged(); }
};
using RecordPtr = std::unique_ptr<StampedRecord, Deleter>;

std::string WritePart0(StampedRecord* r) {
  std::FILE* f = std::tmpfile();
  StreamProxy proxy(f);
  EXPECT_TRUE(r->WritePart(0, &proxy));
  std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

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
    EXPECT_EQ(r->GetPartSize(0), 4 + 18 + c.ownBytes);
    EXPECT_EQ(r->GetPartSize(1), 0u);
    EXPECT_EQ(r->GetChildCount(), c.children);
    EXPECT_EQ(r->GetValue(), 0.95f);
    EXPECT_NE(r->GetStamp(), nullptr);
    EXPECT_EQ(r->GetChild(0), r->GetStamp());
    EXPECT_EQ(r->GetStrings(), nullptr);
    EXPECT_EQ(WritePart0(r.get()).size(), r->GetPartSize(0));
  }
  EXPECT_EQ(NewStampedRecord(1028), nullptr);
  EXPECT_EQ(NewStampedRecord(1022), nullptr);
}

TEST(StampedRecord, NewRecord1023WritesFiftyFourBytes) {
  RecordPtr r(new StampedRecord1023(3));
  const std::string bytes = WritePart0(r.get());
  ASSERT_EQ(bytes.size(), 54u);
  ULONG word = 0;
  std::memcpy(&word, bytes.data(), 4);
  EXPECT_EQ(word, 8u);                 // version
  EXPECT_EQ(bytes[4], 0);              // flag A
  EXPECT_EQ(bytes[5], 3);              // flag B
  float value = 0;
  std::memcpy(&value, bytes.data() + 10, 4);
  EXPECT_EQ(value, 0.95f);
  std::memcpy(&word, bytes.data() + 14, 4);
  EXPECT_EQ(word, 0u);                 // no string array
  std::memcpy(&word, bytes.data() + 22, 4);
  EXPECT_EQ(word, 1u);                 // the first own field
}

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
  EXPECT_EQ(back->GetStamp(), nullptr);
  EXPECT_EQ(back->GetChild(1), nullptr);
}

// Version-7 bytes of a record: version, flags, stamp key, value, strings key, own block.
std::string Version7(const std::string& own) {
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
  EXPECT_TRUE(ReadPart0(r1035.get(), v7, 18));
  EXPECT_EQ(r1035->GetValue(), 0.5f);
  EXPECT_EQ(r1035->GetExtraWord(), 0u);
  RecordPtr r1025(new StampedRecord1025);
  const std::string own(8, '\x01');
  EXPECT_TRUE(ReadPart0(r1025.get(), Version7(own), 26));
  EXPECT_EQ(static_cast<StampedRecord1025*>(r1025.get())->m_uField1, 0x01010101u);
  // Version 6 is refused.
  std::string v6 = Version7(own);
  v6[0] = 6;
  RecordPtr r6(new StampedRecord1025);
  EXPECT_FALSE(ReadPart0(r6.get(), v6, 26));
  // One byte less than the part size is refused.
  RecordPtr w(new StampedRecord1024);
  const std::string bytes = WritePart0(w.get());
  RecordPtr r(new StampedRecord1024);
  EXPECT_FALSE(ReadPart0(r.get(), bytes, static_cast<ULONG>(bytes.size() - 1)));
  EXPECT_FALSE(r->ReadPart(1, 100, nullptr));
}

TEST(StampedRecord, ChildSlotsTakeOnlyTheirTypes) {
  RecordPtr r(new StampedRecord1036);
  auto* stamp = new OriginStamp;
  auto* names = new NStringChar(1, 1);
  EXPECT_FALSE(r->SetChild(1, stamp));   // a stamp is not a string array
  EXPECT_FALSE(r->SetChild(2, stamp));
  EXPECT_FALSE(r->SetChild(3, names));
  EXPECT_FALSE(r->SetChild(0, nullptr));
  EXPECT_TRUE(r->SetChild(0, stamp));    // replaces (and releases) the constructor's stamp
  EXPECT_EQ(r->GetStamp(), stamp);
  EXPECT_TRUE(r->SetChild(0, names));    // slot 0 takes a string array as the array
  EXPECT_EQ(r->GetStrings(), names);
  auto* third = new NStringChar(1, 1);
  auto* rec = static_cast<StampedRecord1036*>(r.get());
  EXPECT_TRUE(rec->SetThirdWithWord(third, 42));
  ULONG word = 0;
  EXPECT_EQ(rec->GetThirdWithWord(&word), third);
  EXPECT_EQ(word, 42u);
  // The third-child setter takes any type; the file reader's SetChild does not.
  RecordPtr r1034(new StampedRecord1034);
  auto* other = new OriginStamp;
  EXPECT_TRUE(static_cast<StampedRecord1034*>(r1034.get())->SetThirdChild(other));
  EXPECT_FALSE(r1034->SetChild(2, other));
  RecordPtr r1025(new StampedRecord1025);
  EXPECT_FALSE(r1025->SetChild(2, names));  // no third child
}

}  // namespace
