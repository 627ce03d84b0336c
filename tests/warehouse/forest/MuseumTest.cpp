// The collections' hash tables and member rules, on the library directly.
#include "WarehouseTestSupport.h"
#include "foundation/HeapLib.h"
#include "warehouse/Forest.h"
#include "warehouse/Museum.h"

using namespace whtest;

namespace {

class MuseumTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    heap = i_create_heap(I_PRIVATE_HEAP, true);
    ASSERT_NE(heap, nullptr);
    museum = new Museum(heap);
    c = museum->NewCollection("c");
    ASSERT_NE(c, 0u);
  }
  void TearDown() override {
    delete museum;
    i_destroy_heap(heap);
    WarehouseTest::TearDown();
  }
  ULONG MainBins() {
    ULONG main = 0, names = 0;
    museum->BinCounts(c, main, names);
    return main;
  }
  ULONG NameBins() {
    ULONG main = 0, names = 0;
    museum->BinCounts(c, main, names);
    return names;
  }
  std::vector<EXTERN_DATA_WAREHOUSE_ID> Order() {
    std::vector<EXTERN_DATA_WAREHOUSE_ID> v;
    for (EXTERN_DATA_WAREHOUSE_ID n = museum->FirstMember(c); n; n = museum->NextMember(c, n)) v.push_back(n);
    return v;
  }

  HANDLE heap = nullptr;
  Museum* museum = nullptr;
  EXTERN_DATA_COLLECTION_ID c = 0;
};

TEST_F(MuseumTest, MemberBinsGrowSixteenfoldPastTenPerBin) {
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 1001; ++n) ASSERT_TRUE(museum->AddMember(c, 0, 0, n, nullptr));
  // 1000 members fit 100 bins; the hash made for the 1001st still saw 1000.
  EXPECT_EQ(MainBins(), 100u);
  EXPECT_EQ(museum->Hash(c, 5), 5u % 1600u);
  EXPECT_EQ(MainBins(), 1600u);
  EXPECT_EQ(museum->Size(c), 1001u);
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 1001; ++n) ASSERT_EQ(museum->FindMember(c, n), n);
  EXPECT_EQ(museum->FindMember(c, 1002), 0u);
}

TEST_F(MuseumTest, MemberBinsShrinkEightfoldButNotBelowAHundred) {
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 15; ++n) ASSERT_TRUE(museum->AddMember(c, 0, 0, n, nullptr));
  ASSERT_TRUE(museum->MainResize(c, 1600));
  EXPECT_EQ(MainBins(), 1600u);
  museum->Hash(c, 7);
  EXPECT_EQ(MainBins(), 200u);
  museum->Hash(c, 7);
  EXPECT_EQ(MainBins(), 100u);
  museum->Hash(c, 7);
  EXPECT_EQ(MainBins(), 100u);
  ASSERT_TRUE(museum->MainResize(c, 3));  // wanted below 100: 100
  EXPECT_EQ(MainBins(), 100u);
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 15; ++n) EXPECT_EQ(museum->FindMember(c, n), n);
}

TEST_F(MuseumTest, NameBinsGrowAndTheHashDoublesSignedBytes) {
  // h = 2h + c over signed bytes: "ab" = 2*97 + 98 = 292; 292 mod 100 = 92.
  EXPECT_EQ(museum->NameHash(c, "ab"), 92u);
  // A byte above 127 counts negative: "\xff" = -1 = 0xFFFFFFFF; mod 100 = 95.
  EXPECT_EQ(museum->NameHash(c, "\xff"), 0xFFFFFFFFu % 100u);
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 1001; ++n)
    ASSERT_TRUE(museum->AddMember(c, 0, 0, n, ("m" + std::to_string(n)).c_str()));
  museum->NameHash(c, "x");
  EXPECT_EQ(NameBins(), 1600u);
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 1001; ++n)
    ASSERT_EQ(museum->FindNamedMember(c, ("m" + std::to_string(n)).c_str()), n);
  EXPECT_EQ(museum->NameHash(c, ""), 0xFFFFFFFFu);
  EXPECT_TRUE(HasError(10166, "pNameToHash"));
}

TEST_F(MuseumTest, PositionsBeforeAndAfter) {
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 10, nullptr));
  ASSERT_TRUE(museum->AddMember(c, edcpBEFORE, 0, 20, nullptr));  // first
  ASSERT_TRUE(museum->AddMember(c, 2, 0, 30, nullptr));           // last
  ASSERT_TRUE(museum->AddMember(c, 0, 20, 40, nullptr));          // after 20
  ASSERT_TRUE(museum->AddMember(c, edcpBEFORE, 30, 50, nullptr));  // before 30
  EXPECT_EQ(Order(), (std::vector<EXTERN_DATA_WAREHOUSE_ID>{20, 40, 10, 50, 30}));
  EXPECT_EQ(museum->LastMember(c), 30u);
  EXPECT_EQ(museum->PreviousMember(c, 20), 0u);
  EXPECT_FALSE(museum->AddMember(c, 0, 99, 60, nullptr));
  EXPECT_TRUE(HasError(10173));
  ClearErrors();
  ASSERT_TRUE(museum->RemoveMember(c, 20));
  ASSERT_TRUE(museum->RemoveMember(c, 30));
  ASSERT_TRUE(museum->RemoveMember(c, 777));  // not a member: fine
  EXPECT_EQ(Order(), (std::vector<EXTERN_DATA_WAREHOUSE_ID>{40, 10, 50}));
  EXPECT_EQ(museum->NextMember(c, 0), 0u);
  EXPECT_TRUE(HasError(10166, "dwhStart"));
}

TEST_F(MuseumTest, NamingRules) {
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 1, "Peak"));
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 2, "other"));
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 1, "ignored"));  // already a member: name untouched
  char buffer[16];
  EXPECT_EQ(museum->MemberName(c, 1, sizeof buffer, buffer), buffer);
  EXPECT_STREQ(buffer, "Peak");
  EXPECT_TRUE(museum->NameMember(c, 1, "PEAK"));  // same name in other letters: kept
  EXPECT_EQ(museum->MemberName(c, 1, sizeof buffer, buffer), buffer);
  EXPECT_STREQ(buffer, "Peak");
  EXPECT_FALSE(museum->NameMember(c, 1, "other"));
  EXPECT_TRUE(HasError(10170));
  ClearErrors();
  EXPECT_FALSE(museum->NameMember(c, 3, "x"));
  EXPECT_TRUE(HasError(10171));
  ClearErrors();
  EXPECT_FALSE(museum->NameMember(c, 1, ""));
  EXPECT_TRUE(HasError(10166, "pName"));
  ClearErrors();
  EXPECT_TRUE(museum->NameMember(c, 1, nullptr));  // unnamed now
  strcpy(buffer, "x");
  EXPECT_EQ(museum->MemberName(c, 1, sizeof buffer, buffer), nullptr);
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(PendingErrors().empty());
  EXPECT_EQ(museum->MemberName(c, 1, 0, buffer), nullptr);
  EXPECT_TRUE(HasError(10164));
  ClearErrors();
  EXPECT_TRUE(museum->NameMember(c, 1, "fresh"));
  EXPECT_EQ(museum->FindNamedMember(c, "Peak"), 0u);
  EXPECT_EQ(museum->FindNamedMember(c, "fresh"), 1u);
  EXPECT_EQ(museum->MemberName(c, 1, 5, buffer), nullptr);  // needs 6
  EXPECT_TRUE(HasError(10164));
}

TEST_F(MuseumTest, FlexnameTakesTheFirstFreeNumber) {
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 1, "scan"));
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 2, "scan2"));
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 3, nullptr));
  ASSERT_TRUE(museum->FlexnameMember(c, 3, "scan"));
  EXPECT_EQ(museum->FindNamedMember(c, "scan3"), 3u);
  ASSERT_TRUE(museum->FlexnameMember(c, 3, "scan"));  // scan3 is its own already
  EXPECT_EQ(museum->FindNamedMember(c, "scan3"), 3u);
  ASSERT_TRUE(museum->FlexnameMember(c, 1, "scan"));
  EXPECT_EQ(museum->FindNamedMember(c, "scan"), 1u);
  // Long names keep their number within 255 characters.
  const std::string longName(300, 'n');
  ASSERT_TRUE(museum->NameMember(c, 2, std::string(255, 'n').c_str()));
  ASSERT_TRUE(museum->FlexnameMember(c, 1, longName.c_str()));
  EXPECT_EQ(museum->FindNamedMember(c, (std::string(254, 'n') + "2").c_str()), 1u);
}

TEST_F(MuseumTest, ResetFreesTheBinsAndTheCollectionStaysUsable) {
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 50; ++n) ASSERT_TRUE(museum->AddMember(c, 0, 0, n, nullptr));
  ASSERT_TRUE(museum->Reset(c));
  EXPECT_EQ(MainBins(), 0u);
  EXPECT_EQ(museum->Size(c), 0u);
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 7, "seven"));
  EXPECT_EQ(MainBins(), 100u);
  EXPECT_EQ(museum->FindNamedMember(c, "seven"), 7u);
}

TEST_F(MuseumTest, CollectionsByNameCopyAndDelete) {
  EXPECT_EQ(museum->NewCollection("c"), c);
  EXPECT_EQ(museum->FindCollection("C"), 0u);  // byte for byte
  EXPECT_EQ(museum->NewCollection(nullptr), 0u);
  EXPECT_TRUE(HasError(10166, "pName"));
  ClearErrors();
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 1, "a"));
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 2, "b"));
  EXTERN_DATA_COLLECTION_ID d = museum->NewCollection("d");
  ASSERT_TRUE(museum->AddMember(d, 0, 0, 3, "b"));
  EXPECT_EQ(museum->Copy(c, "d"), d);  // member 2's name is taken there: skipped with 10172
  EXPECT_TRUE(HasError(10172, "b"));
  ClearErrors();
  EXPECT_EQ(museum->Size(d), 2u);
  EXPECT_EQ(museum->FirstMember(d), 3u);
  EXPECT_EQ(museum->NextMember(d, 3), 1u);
  EXPECT_EQ(museum->Copy(0, "d"), d);
  EXPECT_TRUE(museum->RemoveFromAll(1));
  EXPECT_EQ(museum->FindMember(c, 1), 0u);
  EXPECT_EQ(museum->FindMember(d, 1), 0u);
  EXPECT_TRUE(museum->Delete(d));
  EXPECT_TRUE(museum->Delete(0));
  EXPECT_EQ(museum->FindCollection("d"), 0u);
  EXPECT_EQ(museum->Size(d), 0u);
  EXPECT_TRUE(HasError(10169));
  ClearErrors();
  Museum other(heap);
  EXPECT_FALSE(other.AddMember(c, 0, 0, 5, nullptr));
  EXPECT_TRUE(HasError(10169));
}

}  // namespace
