// The makers of tagged records by type code: the foundation's own table, and
// the rules every layer's table registers by (one table per code, families
// of codes, run-time replacement).
#include <gtest/gtest.h>

#include "foundation/ErrorStack.h"
#include "foundation/RecordMakers.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"

namespace {

// Codes no class of the system uses.
constexpr ULONG kFirstFree = 0x7E30;

struct FreeRecord : TagRef {
  FreeRecord() { m_uType = kFirstFree; }
};
TagRef* MakeFree(ULONG) { return new FreeRecord; }
TagRef* MakeOther(ULONG) { return new FreeRecord; }

class RecordMakersTest : public ::testing::Test {
 protected:
  void SetUp() override { scope_ = err_StartErrorHandling(); }
  void TearDown() override {
    for (ULONG t = kFirstFree; t < kFirstFree + 4; ++t) SetRecordMaker(t, nullptr);
    err_HaltErrorHandling(scope_);
  }
  ULONG scope_ = 0;
};

TEST_F(RecordMakersTest, TheFoundationTableMakesEachOfItsClasses) {
  ASSERT_TRUE(RegisterFoundationRecords());
  EXPECT_TRUE(RegisterFoundationRecords());  // a second call registers nothing again
  const ULONG codes[] = {
      TAGREF_TYPE_NVECTOR_CHAR,  TAGREF_TYPE_NVECTOR_UCHAR,  TAGREF_TYPE_NVECTOR_SHORT,  TAGREF_TYPE_NVECTOR_USHORT,
      TAGREF_TYPE_NVECTOR_INT,   TAGREF_TYPE_NVECTOR_UINT,   TAGREF_TYPE_NVECTOR_INT64,  TAGREF_TYPE_NVECTOR_UINT64,
      TAGREF_TYPE_NVECTOR_FLOAT, TAGREF_TYPE_NVECTOR_DOUBLE, TAGREF_TYPE_NVECTOR_DOUBLE2, TAGREF_TYPE_NSTRING_CHAR,
      TAGREF_TYPE_NSTRING_WCHAR, TAGREF_TYPE_NMARK,          TAGREF_TYPE_ORIGIN_STAMP,
  };
  for (ULONG code : codes) {
    SCOPED_TRACE(code);
    RecordMaker maker = GetRecordMaker(code);
    ASSERT_NE(maker, nullptr);
    TagRef* record = maker(code);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetType(), code);
    record->DeleteIfUntagged();
  }
  // Codes of classes that other layers define are theirs to register.
  const ULONG others[] = {0, 15, 25, 1023, 1039};
  for (ULONG code : others) EXPECT_EQ(GetRecordMaker(code), nullptr) << code;
}

TEST_F(RecordMakersTest, ATableLineCoversAFamilyAndACodeBelongsToOneTable) {
  const RecordKind family[] = {{kFirstFree, kFirstFree + 2, &MakeFree}};
  ASSERT_TRUE(RegisterRecordKinds(family));
  for (ULONG t = kFirstFree; t <= kFirstFree + 2; ++t) EXPECT_EQ(GetRecordMaker(t), &MakeFree) << t;
  EXPECT_EQ(GetRecordMaker(kFirstFree + 3), nullptr);

  // A second table that claims a code of the first: the others go in, the
  // claimed code keeps its first maker.
  const RecordKind clash[] = {{kFirstFree + 3, kFirstFree + 3, &MakeOther}, {kFirstFree + 1, kFirstFree + 1, &MakeOther}};
  EXPECT_FALSE(RegisterRecordKinds(clash));
  EXPECT_EQ(GetRecordMaker(kFirstFree + 1), &MakeFree);
  EXPECT_EQ(GetRecordMaker(kFirstFree + 3), &MakeOther);
}

TEST_F(RecordMakersTest, SetRecordMakerReplacesAndRemovesOneCode) {
  EXPECT_EQ(SetRecordMaker(kFirstFree, &MakeFree), nullptr);
  EXPECT_EQ(SetRecordMaker(kFirstFree, &MakeOther), &MakeFree);
  EXPECT_EQ(GetRecordMaker(kFirstFree), &MakeOther);
  EXPECT_EQ(SetRecordMaker(kFirstFree, nullptr), &MakeOther);
  EXPECT_EQ(GetRecordMaker(kFirstFree), nullptr);
}

TEST(TagRefTypesTest, KnownCodesAreTheClassesOfTheSystem) {
  const struct {
    ULONG code;
    bool known;
  } cases[] = {{0, false},    {14, false},  {15, true},    {41, true},    {42, false},   {43, true},
               {54, true},    {55, false},  {1000, false}, {1001, true},  {1005, true},  {1006, false},
               {1008, true},  {1018, true},  {1021, false}, {1022, true},  {1038, true},  {1039, false}};
  for (const auto& c : cases) EXPECT_EQ(IsKnownTagRefType(c.code), c.known) << c.code;
}

}  // namespace
