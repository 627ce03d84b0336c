// Tests of VmNames / VmName: lookup, sort order, editing, archives, shared
// storage, copies and ranges near the top of the index range.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/DataBitmap.h"
#include "core/VmNames.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"

namespace {

using VmNamesTest = CoreTypesTest;

// Starts with no names and adds them in order, so the first one gets the number base. The list
// comes back with one reference, which the caller must release.
VmNames* Names(std::initializer_list<const char*> names, ULONG base) {
  VmNames* list = new VmNames(0, base);
  list->AddRef();
  for (const char* n : names) list->Add(n);
  return list;
}

std::vector<std::string> All(VmNames* list) {
  std::vector<std::string> out;
  // Walks by position and adds the base, so it serves lists numbered from 0, 1 or elsewhere. Ref
  // must not give null here, since a string is built from it.
  for (ULONG k = 0; k < list->Size(); ++k) out.emplace_back(list->Ref(list->GetBaseIndex() + k));
  return out;
}

TEST_F(VmNamesTest, FindByNumberAndCase) {
  VmNames* list = Names({"a", "b"}, 1);
  EXPECT_STREQ(list->Ref(1), "a");
  EXPECT_EQ(list->Ref(0), nullptr);
  EXPECT_EQ(list->Ref(3), nullptr);
  ULONG number = 0;
  // The last argument asks for matching case: without it "B" finds "b".
  EXPECT_TRUE(list->Find("B", number, false));
  EXPECT_EQ(number, 2u);
  EXPECT_FALSE(list->Find("B", number, true));
  EXPECT_FALSE(list->Find("c", number, true));
  // A failed search leaves one past the last number, 3 for names 1 and 2, so number is valid only
  // after true.
  EXPECT_EQ(number, 3u);
  list->Release();
}

TEST_F(VmNamesTest, SortOrderRanksLettersAndDigits) {
  VmNames* list = Names({"b2", "B1", "a10", "a", "A", "a9", "_x"}, 0);
  list->SortNames(0);
  // Letters rank by alphabet first, a capital before its small letter. Digits compare character by
  // character, not as numbers, so a10 comes before a9.
  EXPECT_EQ(All(list), (std::vector<std::string>{"_x", "A", "a", "a10", "a9", "B1", "b2"}));
  list->SortNames(1);
  // The argument 1 gives the exact reverse.
  EXPECT_EQ(All(list), (std::vector<std::string>{"b2", "B1", "a9", "a10", "a", "A", "_x"}));
  // A name that is the beginning of another sorts before it.
  EXPECT_LT(VmNames::CompareNames("ab", "abc"), 0);
  EXPECT_EQ(VmNames::CompareNames("ab", "ab"), 0);
  list->Release();
}

TEST_F(VmNamesTest, SerialAndNumberedNames) {
  VmNames* list = new VmNames(3, 1);
  list->AddRef();
  // Three digits, counting from 7, over the whole list.
  list->SetSerialNames("S", 3, 7);
  EXPECT_EQ(All(list), (std::vector<std::string>{"S007", "S008", "S009"}));
  // Names 3 to 4 become the prefix and their own number; the null last argument adds nothing.
  list->SetNumberRange(3, 4, "x", nullptr);
  EXPECT_EQ(All(list), (std::vector<std::string>{"S007", "S008", "x3", "x4"}));
  // Appends a tab and the name's number, which RemoveTabTags takes off again.
  list->AddTabTags();
  EXPECT_STREQ(list->Ref(2), "S008\t2");
  list->RemoveTabTags();
  EXPECT_STREQ(list->Ref(2), "S008");
  list->Release();
}

TEST_F(VmNamesTest, TrimTrailingZerosTable) {
  VmNames* list = Names({"10", "3.", "1.500", "2.000", "a.b0", "0.0"}, 0);
  list->TrimTrailingZeros();
  // Zeros go only after a point, so "10" stays. A point left at the end goes too, as in "3." and
  // "2.000". The text need not be a number: "a.b0" loses its zero.
  EXPECT_EQ(All(list), (std::vector<std::string>{"10", "3", "1.5", "2", "a.b", "0"}));
  list->Release();
}

TEST_F(VmNamesTest, SlideSwapDeleteInsertSplit) {
  VmNames* list = Names({"a", "b", "c", "d"}, 1);
  // Names 2 to 3 move one place on and the name they displace, d, drops in before them.
  EXPECT_TRUE(list->Slide(2, 3, 1));
  EXPECT_EQ(All(list), (std::vector<std::string>{"a", "d", "b", "c"}));
  // Name 4 is the last, so moving it one further would leave the list.
  EXPECT_FALSE(list->Slide(3, 4, 1));
  EXPECT_TRUE(list->Swap(1, 4));
  // The arguments are a start and a count: from c, d, b, a this removes d and b.
  EXPECT_TRUE(list->Delete(2, 2));
  EXPECT_EQ(All(list), (std::vector<std::string>{"c", "a"}));
  VmNames* more = Names({"x", "y"}, 0);
  // Inserts before number 2, while InsertAfter below adds behind the number given, here the last.
  EXPECT_TRUE(list->Insert(*more, 2));
  EXPECT_EQ(All(list), (std::vector<std::string>{"c", "x", "y", "a"}));
  EXPECT_TRUE(list->InsertAfter(*more, 4));
  EXPECT_EQ(All(list), (std::vector<std::string>{"c", "x", "y", "a", "x", "y"}));
  // Names from 5 on move to a new list that already carries a reference for the caller, so no
  // AddRef is needed. A number past the end gives null.
  VmNames* tail = list->Split(5);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->GetRefCount(), 1u);
  EXPECT_EQ(All(tail), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(list->Size(), 4u);
  EXPECT_EQ(list->Split(9), nullptr);
  // The last argument is an offset into the name: 1 is the end of "c". An offset beyond the text
  // is refused.
  EXPECT_TRUE(list->InsertWithin("--", 1, 1));
  EXPECT_STREQ(list->Ref(1), "c--");
  EXPECT_FALSE(list->InsertWithin("--", 1, 9));
  tail->Release();
  more->Release();
  list->Release();
}

TEST_F(VmNamesTest, CopyCharTruncatedMarksFullNames) {
  VmNames* source = Names({"abcdef", "abc", "ab"}, 0);
  VmNames out;
  out.AddRef();
  // The 4 includes the terminating zero, leaving three characters. A name that fills them ends in
  // the mark, so "abc" becomes "ab~" although it would have fitted.
  ASSERT_TRUE(out.CopyCharTruncated(*source, 4, '~'));
  EXPECT_EQ(All(&out), (std::vector<std::string>{"ab~", "ab~", "ab"}));
  source->Release();
}

TEST_F(VmNamesTest, ArchiveLayoutAndRoundTrip) {
  VmNames* list = Names({"a", "", "bc"}, 0);
  ULONG size = 0;
  BYTE* block = list->Archive(size);
  // The count of names as four bytes, low byte first, then the texts with their zeros; the empty
  // name is a lone zero.
  const std::vector<BYTE> expected = {3, 0, 0, 0, 'a', 0, 0, 'b', 'c', 0};
  ASSERT_EQ(size, expected.size());
  EXPECT_EQ(std::vector<BYTE>(block, block + size), expected);
  EXPECT_EQ(VmNames::ArchiveBlockSize(block, size), size);
  // One byte less cuts off the last terminator, so the block is reported as incomplete with 0.
  EXPECT_EQ(VmNames::ArchiveBlockSize(block, size - 1), 0u);
  VmNames back;
  back.AddRef();
  // Restore returns the place just behind what it read, so archives can be read one after another.
  EXPECT_EQ(back.Restore(block), block + size);
  EXPECT_EQ(All(&back), (std::vector<std::string>{"a", "", "bc"}));
  list->FreeArchive(block);
  list->Release();

  VmName name("xy");
  name.AddRef();
  block = name.Archive(size);
  // The leading 3 is the length of "xy" with its terminating zero.
  const std::vector<BYTE> one = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 0};
  EXPECT_EQ(std::vector<BYTE>(block, block + size), one);
  VmName restored(nullptr, block);
  restored.AddRef();
  EXPECT_TRUE(restored.isEqual(name));
  name.FreeArchive(block);
}

TEST_F(VmNamesTest, NameEditing) {
  VmName n("x;2");
  n.AddRef();
  // Replaces the number behind the semicolon; 0 removes it together with the semicolon.
  EXPECT_TRUE(n.MakeSerialName(4));
  EXPECT_STREQ(n.Text(), "x;4");
  EXPECT_TRUE(n.MakeSerialName(0));
  EXPECT_STREQ(n.Text(), "x");
  n.Append('-');
  // An integer is appended as its decimal digits, while the '-' before it goes in as a character.
  n.Append(12);
  n.Append("z");
  EXPECT_STREQ(n.Text(), "x-12z");
  // Five characters and the terminating zero. A name without text has size 0 and a null text.
  EXPECT_EQ(n.SizeOf(), 6u);
  VmName empty;
  empty.AddRef();
  EXPECT_EQ(empty.Text(), nullptr);
  EXPECT_EQ(empty.SizeOf(), 0u);
}

TEST_F(VmNamesTest, LinkedNamesFollowTheList) {
  VmNames* list = Names({"a", "b"}, 1);
  // The linked name holds a reference on the list and reads its text there, so later changes to
  // the list show through it.
  VmName* linked = list->GenLinked(2, false);
  linked->AddRef();
  EXPECT_EQ(list->GetRefCount(), 2u);
  list->Set(2, "changed");
  EXPECT_STREQ(linked->Text(), "changed");
  // The copy has its own text and keeps "changed" when the list moves on.
  VmName* copy = list->GenCopy(2);
  copy->AddRef();
  list->Set(2, "again");
  EXPECT_STREQ(copy->Text(), "changed");
  linked->Release();
  copy->Release();
  // Releasing the linked name gave back its reference on the list.
  EXPECT_EQ(list->GetRefCount(), 1u);
  list->Release();
}

TEST_F(VmNamesTest, StoragesAreSharedOrConverted) {
  NStringChar* store = new NStringChar(1, 2);
  // The test's own tag keeps the store alive beyond the lists built on it.
  ULONG tag = store->Tag();
  store->Set("p", 0);
  {
    VmNames shared(store, 0, true);
    shared.AddRef();
    VmNames copied(store, 0, false);
    copied.AddRef();
    // The write goes through to the store; the list that copied it is not affected.
    shared.Set(1, "q");
    EXPECT_STREQ(*store->Ref(1), "q");
    EXPECT_TRUE(shared.ContentsShared(&shared));
    EXPECT_FALSE(shared.ContentsShared(&copied));
    EXPECT_STREQ(copied.Ref(0), "p");
  }
  NVectorInt* numbers = new NVectorInt(1, 2);
  ULONG numbersTag = numbers->Tag();
  numbers->Set(42, 1);
  {
    // Integers are converted to text, so the element not set appears as "0".
    VmNames converted(numbers, 1, false);
    converted.AddRef();
    EXPECT_EQ(All(&converted), (std::vector<std::string>{"0", "42"}));
    // An integer store has no texts to share, so the list stays empty.
    VmNames none(numbers, 1, true);
    EXPECT_EQ(none.Size(), 0u);
    NArray* both[] = {store, numbers};
    VmNames* joined = VmNames::Concat(2, both);
    joined->AddRef();
    EXPECT_EQ(joined->GetBaseIndex(), 1u);
    // "q" is part of the result because the shared list wrote it into the store earlier.
    EXPECT_EQ(All(joined), (std::vector<std::string>{"p", "q", "0", "42"}));
    joined->Release();
  }
  numbers->Untag(numbersTag);
  store->Untag(tag);
}

TEST_F(VmNamesTest, MaskedNamesAndKeyOrder) {
  VmNames* list = Names({"a", "b", "c"}, 1);
  DataBitmap mask(3, false, 1);
  mask.AddRef();
  // A set bit lets the name through; a clear bit makes RefUnmaskedName return null.
  mask.SetBit(2, true);
  EXPECT_EQ(list->RefUnmaskedName(1, &mask), nullptr);
  EXPECT_STREQ(list->RefUnmaskedName(2, &mask), "b");
  ULONG keys[] = {3, 1, 2};
  // The keys 3, 1, 2 belong to a, b, c. Successive calls climb through the keys, so the name with
  // key 1 comes first, then those with 2 and 3.
  EXPECT_STREQ(list->NextLowest(keys), "b");
  EXPECT_STREQ(list->NextLowest(keys), "c");
  EXPECT_STREQ(list->NextLowest(keys), "a");
  list->Release();
}

TEST_F(VmNamesTest, CopiesRangesAndTransfers) {
  VmNames* source = Names({"a", "b", "c", "d"}, 1);
  VmNames* dest = Names({"w", "x"}, 0);
  ASSERT_TRUE(dest->CopyRange(source, 2, 1, 3));  // b, c, d to numbers 1..3 (grows)
  EXPECT_EQ(All(dest), (std::vector<std::string>{"w", "b", "c", "d"}));
  // Three names from number 3 would need a number 5, and the source ends at 4. The refused call
  // copies nothing.
  EXPECT_FALSE(dest->CopyRange(source, 3, 0, 3));  // past the source's end
  EXPECT_FALSE(dest->CopyRange(nullptr, 1, 0, 1));
  // A name never set is an empty name of the list (Ref gives ""), so a range
  // holding one is copied whole, as after an archive round trip.
  VmNames blanks(3, 1);
  blanks.AddRef();
  blanks.Set(3, "z");
  ASSERT_TRUE(dest->CopyRange(&blanks, 2, 1, 2));
  EXPECT_EQ(All(dest), (std::vector<std::string>{"w", "", "z", "d"}));
  // Puts b and c back at numbers 1 and 2, on which the checks below depend.
  ASSERT_TRUE(dest->CopyRange(source, 2, 1, 2));

  NStringChar* store = new NStringChar(1, 3);
  ULONG tag = store->Tag();
  store->Set("p", 0);
  store->Set("r", 2);  // element 1 holds no text
  // The arguments after the store are the first element, the target and the count.
  EXPECT_TRUE(dest->Transfer(store, 0, 0, 1));
  EXPECT_STREQ(dest->Ref(0), "p");
  EXPECT_FALSE(dest->Transfer(store, 0, 1, 3));  // stops at the element without text
  EXPECT_STREQ(dest->Ref(1), "p");               // what was copied stays
  EXPECT_STREQ(dest->Ref(2), "c");
  NVectorFloat* numbers = new NVectorFloat(1, 2);
  ULONG numbersTag = numbers->Tag();
  numbers->Set(2.5f, 1);
  EXPECT_TRUE(dest->Transfer(numbers, 1, 3, 1));
  EXPECT_STREQ(dest->Ref(3), "2.500000");  // a float element as "%f"
  numbers->Untag(numbersTag);
  store->Untag(tag);
  dest->Release();
  source->Release();
}

TEST_F(VmNamesTest, CopiesFromBuffersAndAppends) {
  VmNames list(1, 0);
  list.AddRef();
  // With record length 0 the texts follow one another, split by their zeros; the literal's own
  // closing zero ends "three".
  const char packed[] = "one\0two\0three";
  ASSERT_TRUE(list.Copy(packed, 3, 0));
  EXPECT_EQ(All(&list), (std::vector<std::string>{"one", "two", "three"}));
  const char fixed[] = "abcdxy\0\0ef\0\0";  // records of 4 bytes
  // "abcd" fills its record with no zero behind it, so the record length has to end the text.
  ASSERT_TRUE(list.Copy(fixed, 3, 4));
  EXPECT_EQ(All(&list), (std::vector<std::string>{"abcd", "xy", "ef"}));
  VmNames* other = Names({"u", "v"}, 5);
  // The count limits the copy to the first name, "u". MergeCopy then adds both names and keeps the
  // duplicate.
  ASSERT_TRUE(list.Append(*other, 1));
  ASSERT_TRUE(list.MergeCopy(other));
  // The number of names must be fixed before the list grows, or the loop would chase its own
  // additions; six names become twelve.
  ASSERT_TRUE(list.Append(list));  // a list appended to itself
  const std::vector<std::string> once = {"abcd", "xy", "ef", "u", "u", "v"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(All(&list), twice);
  VmNames copy(*other);
  copy.AddRef();
  // The copy takes over the numbering as well as the names, but not the storage.
  EXPECT_EQ(copy.GetBaseIndex(), 5u);
  EXPECT_FALSE(copy.ContentsShared(other));
  copy = list;
  EXPECT_EQ(copy.Size(), 12u);
  // Replaces the twelve names by the first one of other.
  ASSERT_TRUE(copy.Copy(*other, 1));
  EXPECT_EQ(All(&copy), (std::vector<std::string>{"u"}));
  other->Release();
}

TEST_F(VmNamesTest, LengthsTruncationAndCharacters) {
  VmNames* list = Names({"alpha", ""}, 1);
  EXPECT_EQ(list->NameLength(1), 5u);
  EXPECT_EQ(list->NameLength(2), 0u);
  EXPECT_EQ(list->NameLength(9), 0u);
  // Characters count from 0. Position 6 lies behind the terminating zero of "alpha" and gives
  // null.
  EXPECT_EQ(*list->CharAt(1, 2), 'p');
  EXPECT_EQ(list->CharAt(1, 6), nullptr);
  EXPECT_TRUE(list->NameTruncate(1, 3));
  EXPECT_STREQ(list->Ref(1), "alp");
  EXPECT_FALSE(list->NameTruncate(3, 1));
  // A null text inserts nothing and still succeeds, while a name number outside the list fails.
  EXPECT_TRUE(list->InsertWithin(nullptr, 1, 0));
  EXPECT_FALSE(list->InsertWithin("x", 3, 0));
  ULONG number = 0;
  EXPECT_TRUE(list->FindNext("", number, true));  // the empty name
  EXPECT_EQ(number, 2u);
  EXPECT_FALSE(list->FindNext("alp", number, true));  // searched from number 2 on
  // As with Find, failure leaves one past the last number.
  EXPECT_EQ(number, 3u);
  list->Release();
}

TEST_F(VmNamesTest, ConcatenatingConstructor) {
  NStringChar* x = new NStringChar(1, 2);
  ULONG xTag = x->Tag();
  x->Set("x1", 0);
  NVectorInt* y = new NVectorInt(1, 1);
  ULONG yTag = y->Tag();
  y->Set(7, 0);
  NStringChar* flat = new NStringChar(2, 1, 1);  // two dimensions: skipped
  ULONG flatTag = flat->Tag();
  {
    // The count must match the pointers that follow, because a variable argument list does not
    // carry its own length.
    VmNames joined(3, x, y, flat);
    joined.AddRef();
    EXPECT_EQ(joined.GetBaseIndex(), 1u);
    EXPECT_EQ(All(&joined), (std::vector<std::string>{"x1", "", "7"}));
    // Stores beyond the count are ignored: the two names come from x alone.
    VmNames firstOnly(1, x, y);
    firstOnly.AddRef();
    EXPECT_EQ(firstOnly.Size(), 2u);
  }
  flat->Untag(flatTag);
  y->Untag(yTag);
  x->Untag(xTag);
}

TEST_F(VmNamesTest, NamesOfOneElement) {
  VmName a("abc");
  a.AddRef();
  const BYTE bytes[] = {'x', 'y', 'z'};
  // The length bounds the copy, so the bytes need no terminating zero.
  ASSERT_TRUE(a.Set(bytes, 2));
  EXPECT_STREQ(a.Text(), "xy");
  VmName copy(&a);
  copy.AddRef();
  EXPECT_TRUE(copy.isEqual(a));
  // Null clears the text whatever length is given, and the name then differs from its earlier
  // copy.
  ASSERT_TRUE(a.Set(static_cast<const BYTE*>(nullptr), 4));
  EXPECT_EQ(a.Text(), nullptr);
  EXPECT_FALSE(copy.isEqual(&a));
  EXPECT_FALSE(copy.isEqual(static_cast<VmName*>(nullptr)));

  NStringChar* store = new NStringChar(1, 2);
  ULONG tag = store->Tag();
  store->Set("s0", 0);
  store->Set("s1", 1);
  {
    // Shares element 1 of the store and gives the name the number 5, which comes back from the
    // archive as the base index.
    VmName shared(store, 1, 5);
    shared.AddRef();
    EXPECT_STREQ(shared.Text(), "s1");
    // Preset to a wrong value so that the check shows SharedData writing it.
    ULONG position = 9;
    EXPECT_EQ(shared.SharedData(position), store);
    EXPECT_EQ(position, 1u);
    shared.Set("changed");
    EXPECT_STREQ(*store->Ref(1), "changed");
    ULONG size = 0;
    BYTE* block = shared.Archive(size);
    // 8 counts "changed" with its zero, and the 5 after it is the name's number.
    const std::vector<BYTE> expected = {8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'c', 'h', 'a', 'n', 'g', 'e', 'd', 0};
    EXPECT_EQ(std::vector<BYTE>(block, block + size), expected);
    VmName restored(nullptr, block);
    restored.AddRef();
    EXPECT_STREQ(restored.Text(), "changed");
    EXPECT_EQ(restored.GetList()->GetBaseIndex(), 5u);
    EXPECT_EQ(VmName::ArchiveBlockSize(block, size), size);
    EXPECT_EQ(VmName::ArchiveBlockSize(block, size - 1), 0u);
    shared.FreeArchive(block);
  }
  store->Untag(tag);
}

TEST_F(VmNamesTest, WritesNamesToAFile) {
  VmNames* list = Names({"a", "b", "c"}, 1);
  const std::string path = ::testing::TempDir() + "vmnames_list.txt";
  // The count limits the lines written; the header gives both the size of the list and the number
  // written.
  ASSERT_TRUE(list->WriteNamesToFile(path.c_str(), 2));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "# names:3 \t\twriting 2 names\n1:\ta\n2:\tb\n");
  std::remove(path.c_str());
  EXPECT_FALSE(list->WriteNamesToFile(nullptr, 0));
  list->Release();
}

TEST_F(VmNamesTest, CountsNearTheTopOfTheRangeDoNotWrapAround) {
  VmNames* source = Names({"a", "b", "c"}, 1);
  VmNames* dest = Names({"w", "x"}, 1);
  // from 1 + 0xFFFFFFFF names would wrap to 0 in 32 bits and pass the check.
  EXPECT_FALSE(dest->CopyRange(source, 2, 1, 0xFFFFFFFFu));
  // 0xFFFFFFFF + 1 is 0 in 32 bits, so the second target would land at the wrong end.
  EXPECT_FALSE(dest->CopyRange(source, 1, 0xFFFFFFFFu, 2));  // the target numbers would wrap
  EXPECT_EQ(All(dest), (std::vector<std::string>{"w", "x"}));

  // Transfer copies what the source has, stops at its end with false, and
  // grows the list only by the names it could take.
  NStringChar* store = new NStringChar(1, 2);
  ULONG tag = store->Tag();
  store->Set("p", 0);
  store->Set("q", 1);
  // The store has two elements, so two are copied and false reports the shortfall. The list starts
  // at 1, yet target 1 is its second place: Transfer counts the target by position from 0.
  EXPECT_FALSE(dest->Transfer(store, 0, 1, 0xFFFFFFFFu));
  EXPECT_EQ(All(dest), (std::vector<std::string>{"w", "p", "q"}));
  store->Untag(tag);
  dest->Release();
  source->Release();
}

TEST_F(VmNamesTest, BaseIndexNearTheTopOfTheRange) {
  // Numbers base + position wrap past 0xFFFFFFFF; the list's own loops,
  // its archive and the names linked into it work by position.
  const ULONG base = 0xFFFFFFFEu;
  // The three names get the numbers 0xFFFFFFFE, 0xFFFFFFFF and 0, so a loop comparing numbers with
  // a last number would end at once.
  VmNames* list = Names({"a", "b", "cd"}, base);
  ASSERT_EQ(list->Size(), 3u);
  ULONG size = 0;
  BYTE* block = list->Archive(size);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(size, list->GetArchiveSize());
  const BYTE expected[] = {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 'd', 0};
  ASSERT_EQ(size, sizeof expected);
  EXPECT_EQ(std::memcmp(block, expected, size), 0);
  list->FreeArchive(block);

  // With true the 2 is a position from 0 and so picks the third name, whose number has wrapped to
  // 0.
  VmName linked(list, 2, true);
  EXPECT_STREQ(linked.Text(), "cd");
  EXPECT_TRUE(linked.Set("e"));
  // Renames by position to S01, S02 and S03, and the linked name sees the third.
  list->SetSerialNames("S", 2, 1);
  EXPECT_STREQ(linked.Text(), "S03");
  list->Set(base, "1.50");
  list->TrimTrailingZeros();
  EXPECT_STREQ(list->Ref(base), "1.5");
  list->AddTabTags();
  // The tag is the name's number, base + 1 = 4294967295, the last before the wrap.
  EXPECT_STREQ(list->Ref(base + 1), "S02\t4294967295");
  list->RemoveTabTags();
  EXPECT_STREQ(linked.Text(), "S03");
  list->Release();
}

}  // namespace
