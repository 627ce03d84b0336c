// The collections' hash tables and member rules, on the library directly.
#include <cstring>

#include "WarehouseTestSupport.h"
#include "foundation/HeapLib.h"
#include "warehouse/Forest.h"
#include "warehouse/Museum.h"

using namespace whtest;

namespace {

// Checks how Museum keeps the order, names and two hash tables of a collection, and which error
// records a refused call leaves. Each test starts with a new private heap, a Museum on it and one
// empty collection, so the bin counts depend only on what that test did. The tables are resized by
// hashing calls, not by reading the counts, so a test can fill a collection, hash once and see a
// single step. Error records stay pending after the call that made them, so tests clear them
// before checking the next refusal.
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
  // Undoes SetUp in reverse: the Museum is deleted while its heap still exists, and the base
  // fixture ends last.
  void TearDown() override {
    delete museum;
    i_destroy_heap(heap);
    WarehouseTest::TearDown();
  }
  // BinCounts fills both counts at once and does not resize, so this can be called between two
  // hashing calls without disturbing what is measured.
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
  // Walks the collection from first to last. Id 0 ends the loop, which works because 0 is refused
  // as a member and is what NextMember gives after the last one.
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
  // With 1001 members in 100 bins the limit of ten per bin is passed, so this call first grows the
  // table to 100 * 16 = 1600. Node 5 falls in bin 5 either way, so only the count on the next line
  // proves the growth.
  EXPECT_EQ(museum->Hash(c, 5), 5u % 1600u);
  EXPECT_EQ(MainBins(), 1600u);
  EXPECT_EQ(museum->Size(c), 1001u);
  // Finding every member shows that growing moved each one to its bin in the larger table, for
  // example 1001 from bin 1 to bin 1001.
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 1001; ++n) ASSERT_EQ(museum->FindMember(c, n), n);
  EXPECT_EQ(museum->FindMember(c, 1002), 0u);
}

TEST_F(MuseumTest, MemberBinsShrinkEightfoldButNotBelowAHundred) {
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 15; ++n) ASSERT_TRUE(museum->AddMember(c, 0, 0, n, nullptr));
  ASSERT_TRUE(museum->MainResize(c, 1600));
  EXPECT_EQ(MainBins(), 1600u);
  // Each hashing call shrinks by one step at most: 1600 / 8 = 200 here, then 200 / 8 = 25 is
  // raised to the minimum of 100, and a third call changes nothing.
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

TEST_F(MuseumTest, AddingNextToARelativeWhileTheBinsShrinkKeepsTheMemberFindable) {
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 15; ++n) ASSERT_TRUE(museum->AddMember(c, 0, 0, n, nullptr));
  ASSERT_TRUE(museum->MainResize(c, 1600));
  // Hashing the new node shrinks 1600 bins to 200 (150 goes to bin 150);
  // hashing the relative shrinks them again to 100 before the member is
  // entered, so it belongs to bin 50 of the smaller table.
  ASSERT_TRUE(museum->AddMember(c, edcpBEFORE, 3, 150, nullptr));
  EXPECT_EQ(MainBins(), 100u);
  EXPECT_EQ(museum->FindMember(c, 150), 150u);
  // The order of members does not depend on the bins: placed before 3, the new member stands
  // between 2 and 3.
  EXPECT_EQ(museum->NextMember(c, 150), 3u);
  EXPECT_EQ(museum->PreviousMember(c, 150), 2u);
  // Removal has to find the member through its bin, so a member entered under the bin number of
  // the old table would stay behind and the size would not return to 15.
  ASSERT_TRUE(museum->RemoveMember(c, 150));
  EXPECT_EQ(museum->Size(c), 15u);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(MuseumTest, NameBinsShrinkByTheirOwnRule) {
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 1, "one"));
  ASSERT_TRUE(museum->NameResize(c, 1600));
  // 1 named member: 1600 -> 200 -> 25, kept at 100.
  const ULONG expected[] = {200, 100, 100};
  for (ULONG bins : expected) {
    // The name need not belong to a member; hashing any text is enough to trigger the resize
    // check.
    museum->NameHash(c, "x");
    EXPECT_EQ(NameBins(), bins);
  }
  EXPECT_EQ(museum->FindNamedMember(c, "one"), 1u);
}

TEST_F(MuseumTest, MissingArgumentsAreNamed) {
  // Pairs the parameter name expected in the error with a call that returns true only if it was
  // not refused. Calls that return an id or a bin are turned into that form by comparing with
  // their failure value, 0 or 0xFFFFFFFF.
  struct Case {
    const char* param;
    bool (*call)(Museum*, EXTERN_DATA_COLLECTION_ID);
  };
  const Case cases[] = {
      {"dciTarget", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->AddMember(0, 0, 0, 1, nullptr); }},
      {"dciTarget", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->RemoveMember(0, 1); }},
      {"dciTarget", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->NameMember(0, 1, "n"); }},
      {"dciTarget", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->FlexnameMember(0, 1, "n"); }},
      {"dciTarget", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->Hash(0, 1) != 0xFFFFFFFFu; }},
      {"dciTarget", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->NameHash(0, "n") != 0xFFFFFFFFu; }},
      {"dciToSearch", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->FirstMember(0) != 0; }},
      {"dciToSearch", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->LastMember(0) != 0; }},
      {"dciToSearch", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->NextMember(0, 1) != 0; }},
      {"dciToSearch", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->PreviousMember(0, 1) != 0; }},
      {"pHeader", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->MainResize(0, 200); }},
      {"pHeader", [](Museum* m, EXTERN_DATA_COLLECTION_ID) { return m->NameResize(0, 200); }},
      {"dwhToHash", [](Museum* m, EXTERN_DATA_COLLECTION_ID c) { return m->Hash(c, 0) != 0xFFFFFFFFu; }},
      {"dwhToHash", [](Museum* m, EXTERN_DATA_COLLECTION_ID c) { return m->AddMember(c, 0, 0, 0, nullptr); }},
      {"dwhToRemove", [](Museum* m, EXTERN_DATA_COLLECTION_ID c) { return m->RemoveMember(c, 0); }},
      {"dwhStart", [](Museum* m, EXTERN_DATA_COLLECTION_ID c) { return m->PreviousMember(c, 0) != 0; }},
      {"pNameToHash", [](Museum* m, EXTERN_DATA_COLLECTION_ID c) { return m->NameHash(c, nullptr) != 0xFFFFFFFFu; }},
      {"pName", [](Museum* m, EXTERN_DATA_COLLECTION_ID c) { return m->FlexnameMember(c, 1, ""); }},
  };
  // Node 1 is made a member so that the FlexnameMember case can fail only for its empty name.
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 1, nullptr));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.param);
    EXPECT_FALSE(k.call(museum, c));
    const auto errors = PendingErrors();
    // Exactly one record is expected, so a refusal inside a nested call must not be reported a
    // second time by its caller.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 10166u);
    EXPECT_EQ(errors[0].severity, 2u);
    EXPECT_EQ(errors[0].param, k.param);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(errors[0].source.rfind("Storvik Museum::", 0), 0u) << errors[0].source;
    ClearErrors();
  }
  // Delete and Size take collection 0 without an error.
  EXPECT_TRUE(museum->Delete(0));
  EXPECT_EQ(museum->Size(0), 0u);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(MuseumTest, AddedNamesAreCutTo255AndCopiesDropLongerNames) {
  const std::string longName(300, 'q');
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 1, longName.c_str()));
  char buffer[400];
  ASSERT_EQ(museum->MemberName(c, 1, sizeof buffer, buffer), buffer);
  EXPECT_EQ(std::string(buffer), std::string(255, 'q'));
  // A rename keeps the whole name; copying such a member loses the name.
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 2, nullptr));
  // 256 characters is one more than a copy can carry, while member 1's name of 255 still fits.
  ASSERT_TRUE(museum->NameMember(c, 2, std::string(256, 'r').c_str()));
  const EXTERN_DATA_COLLECTION_ID copy = museum->Copy(c, "copy");
  ASSERT_NE(copy, 0u);
  const auto errors = PendingErrors();
  // Only member 2 causes an error, and the copy still returns its collection with both members in
  // it.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 10164u);
  EXPECT_EQ(errors[0].source, "Storvik Museum::MemberName");
  ClearErrors();
  EXPECT_EQ(museum->Size(copy), 2u);
  EXPECT_EQ(museum->FindNamedMember(copy, std::string(255, 'q').c_str()), 1u);
  // The buffer is given text beforehand so that the check below proves MemberName empties it for
  // an unnamed member.
  std::strcpy(buffer, "x");
  EXPECT_EQ(museum->MemberName(copy, 2, sizeof buffer, buffer), nullptr);  // unnamed
  EXPECT_STREQ(buffer, "");
}

TEST_F(MuseumTest, NameBinsGrowAndTheHashDoublesSignedBytes) {
  // h = 2h + c over signed bytes: "ab" = 2*97 + 98 = 292; 292 mod 100 = 92.
  EXPECT_EQ(museum->NameHash(c, "ab"), 92u);
  // A byte above 127 counts negative: "\xff" = -1 = 0xFFFFFFFF; mod 100 = 95.
  EXPECT_EQ(museum->NameHash(c, "\xff"), 0xFFFFFFFFu % 100u);
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 1001; ++n)
    ASSERT_TRUE(museum->AddMember(c, 0, 0, n, ("m" + std::to_string(n)).c_str()));
  // Adding alone leaves the growth to the next hash, as with the member bins: 1001 names in 100
  // bins exceed ten per bin, so this call makes 1600.
  museum->NameHash(c, "x");
  EXPECT_EQ(NameBins(), 1600u);
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 1001; ++n)
    ASSERT_EQ(museum->FindNamedMember(c, ("m" + std::to_string(n)).c_str()), n);
  // The failure value cannot be mistaken for a bin, because a bin number is always below the bin
  // count.
  EXPECT_EQ(museum->NameHash(c, ""), 0xFFFFFFFFu);
  EXPECT_TRUE(HasError(10166, "pNameToHash"));
}

TEST_F(MuseumTest, PositionsBeforeAndAfter) {
  ASSERT_TRUE(museum->AddMember(c, 0, 0, 10, nullptr));
  ASSERT_TRUE(museum->AddMember(c, edcpBEFORE, 0, 20, nullptr));  // first
  ASSERT_TRUE(museum->AddMember(c, 2, 0, 30, nullptr));           // last
  ASSERT_TRUE(museum->AddMember(c, 0, 20, 40, nullptr));          // after 20
  ASSERT_TRUE(museum->AddMember(c, edcpBEFORE, 30, 50, nullptr));  // before 30
  // The list grows as 10; 20 10; 20 10 30; 20 40 10 30; 20 40 10 50 30. A relative of 0 stands for
  // the whole list, so "before" then means first and the other positions mean last.
  EXPECT_EQ(Order(), (std::vector<EXTERN_DATA_WAREHOUSE_ID>{20, 40, 10, 50, 30}));
  EXPECT_EQ(museum->LastMember(c), 30u);
  EXPECT_EQ(museum->PreviousMember(c, 20), 0u);
  // A relative that is not a member refuses the call, and 60 is not entered at all, as the order
  // checked further down shows.
  EXPECT_FALSE(museum->AddMember(c, 0, 99, 60, nullptr));
  EXPECT_TRUE(HasError(10173));
  ClearErrors();
  // Removing the first and then the last member checks that both ends of the list are moved
  // inwards.
  ASSERT_TRUE(museum->RemoveMember(c, 20));
  ASSERT_TRUE(museum->RemoveMember(c, 30));
  ASSERT_TRUE(museum->RemoveMember(c, 777));  // not a member: fine
  EXPECT_EQ(Order(), (std::vector<EXTERN_DATA_WAREHOUSE_ID>{40, 10, 50}));
  // The result 0 also means the end of the list, so only the error record tells a missing start
  // from a finished walk.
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
  // Member 2 holds this name, and names are unique within a collection.
  EXPECT_FALSE(museum->NameMember(c, 1, "other"));
  EXPECT_TRUE(HasError(10170));
  ClearErrors();
  EXPECT_FALSE(museum->NameMember(c, 3, "x"));
  EXPECT_TRUE(HasError(10171));
  ClearErrors();
  // An empty name is refused, while a null name takes the present one away.
  EXPECT_FALSE(museum->NameMember(c, 1, ""));
  EXPECT_TRUE(HasError(10166, "pName"));
  ClearErrors();
  EXPECT_TRUE(museum->NameMember(c, 1, nullptr));  // unnamed now
  strcpy(buffer, "x");
  EXPECT_EQ(museum->MemberName(c, 1, sizeof buffer, buffer), nullptr);
  EXPECT_STREQ(buffer, "");
  // Asking for the name of an unnamed member gives null without an error; a buffer too small gives
  // null with 10164.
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
  // "scan" and "scan2" belong to members 1 and 2, so numbering, which starts at 2, reaches 3.
  ASSERT_TRUE(museum->FlexnameMember(c, 3, "scan"));
  EXPECT_EQ(museum->FindNamedMember(c, "scan3"), 3u);
  ASSERT_TRUE(museum->FlexnameMember(c, 3, "scan"));  // scan3 is its own already
  EXPECT_EQ(museum->FindNamedMember(c, "scan3"), 3u);
  // A member's own name does not count as taken, so member 1 keeps "scan" without a number.
  ASSERT_TRUE(museum->FlexnameMember(c, 1, "scan"));
  EXPECT_EQ(museum->FindNamedMember(c, "scan"), 1u);
  // Long names keep their number within 255 characters.
  const std::string longName(300, 'n');
  // Member 2 now holds the 255-character form that the long name is cut to, which forces a number:
  // 254 letters and "2" make 255 again.
  ASSERT_TRUE(museum->NameMember(c, 2, std::string(255, 'n').c_str()));
  ASSERT_TRUE(museum->FlexnameMember(c, 1, longName.c_str()));
  EXPECT_EQ(museum->FindNamedMember(c, (std::string(254, 'n') + "2").c_str()), 1u);
}

TEST_F(MuseumTest, ResetFreesTheBinsAndTheCollectionStaysUsable) {
  for (EXTERN_DATA_WAREHOUSE_ID n = 1; n <= 50; ++n) ASSERT_TRUE(museum->AddMember(c, 0, 0, n, nullptr));
  ASSERT_TRUE(museum->Reset(c));
  EXPECT_EQ(MainBins(), 0u);
  EXPECT_EQ(museum->Size(c), 0u);
  // The first member added after a reset makes the tables again at their starting size of 100
  // bins.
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
  // Copying into an existing collection adds to it: member 3 stays first, member 1 follows, and
  // the name clash does not make the copy fail.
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
  // A deleted id gives size 0 like collection 0 does, but it also leaves error 10169.
  EXPECT_EQ(museum->Size(d), 0u);
  EXPECT_TRUE(HasError(10169));
  ClearErrors();
  // Collection ids belong to the Museum that made them, even when two share a heap. This one is
  // local, so it is gone before TearDown destroys the heap.
  Museum other(heap);
  EXPECT_FALSE(other.AddMember(c, 0, 0, 5, nullptr));
  EXPECT_TRUE(HasError(10169));
}

}  // namespace
