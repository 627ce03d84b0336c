#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/DataBitmap.h"
#include "core/VmNames.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"

namespace {

using VmNamesTest = CoreTypesTest;

VmNames* Names(std::initializer_list<const char*> names, ULONG base) {
  VmNames* list = new VmNames(0, base);
  list->AddRef();
  for (const char* n : names) list->Add(n);
  return list;
}

std::vector<std::string> All(VmNames* list) {
  std::vector<std::string> out;
  for (ULONG k = 0; k < list->Size(); ++k) out.emplace_back(list->Ref(list->GetBaseIndex() + k));
  return out;
}

TEST_F(VmNamesTest, FindByNumberAndCase) {
  VmNames* list = Names({"a", "b"}, 1);
  EXPECT_STREQ(list->Ref(1), "a");
  EXPECT_EQ(list->Ref(0), nullptr);
  EXPECT_EQ(list->Ref(3), nullptr);
  ULONG number = 0;
  EXPECT_TRUE(list->Find("B", number, false));
  EXPECT_EQ(number, 2u);
  EXPECT_FALSE(list->Find("B", number, true));
  EXPECT_FALSE(list->Find("c", number, true));
  EXPECT_EQ(number, 3u);
  list->Release();
}

TEST_F(VmNamesTest, SortOrderRanksLettersAndDigits) {
  VmNames* list = Names({"b2", "B1", "a10", "a", "A", "a9", "_x"}, 0);
  list->SortNames(0);
  EXPECT_EQ(All(list), (std::vector<std::string>{"_x", "A", "a", "a10", "a9", "B1", "b2"}));
  list->SortNames(1);
  EXPECT_EQ(All(list), (std::vector<std::string>{"b2", "B1", "a9", "a10", "a", "A", "_x"}));
  EXPECT_LT(VmNames::CompareNames("ab", "abc"), 0);
  EXPECT_EQ(VmNames::CompareNames("ab", "ab"), 0);
  list->Release();
}

TEST_F(VmNamesTest, SerialAndNumberedNames) {
  VmNames* list = new VmNames(3, 1);
  list->AddRef();
  list->SetSerialNames("S", 3, 7);
  EXPECT_EQ(All(list), (std::vector<std::string>{"S007", "S008", "S009"}));
  list->SetNumberRange(3, 4, "x", nullptr);
  EXPECT_EQ(All(list), (std::vector<std::string>{"S007", "S008", "x3", "x4"}));
  list->AddTabTags();
  EXPECT_STREQ(list->Ref(2), "S008\t2");
  list->RemoveTabTags();
  EXPECT_STREQ(list->Ref(2), "S008");
  list->Release();
}

TEST_F(VmNamesTest, TrimTrailingZerosTable) {
  VmNames* list = Names({"10", "3.", "1.500", "2.000", "a.b0", "0.0"}, 0);
  list->TrimTrailingZeros();
  EXPECT_EQ(All(list), (std::vector<std::string>{"10", "3", "1.5", "2", "a.b", "0"}));
  list->Release();
}

TEST_F(VmNamesTest, SlideSwapDeleteInsertSplit) {
  VmNames* list = Names({"a", "b", "c", "d"}, 1);
  EXPECT_TRUE(list->Slide(2, 3, 1));
  EXPECT_EQ(All(list), (std::vector<std::string>{"a", "d", "b", "c"}));
  EXPECT_FALSE(list->Slide(3, 4, 1));
  EXPECT_TRUE(list->Swap(1, 4));
  EXPECT_TRUE(list->Delete(2, 2));
  EXPECT_EQ(All(list), (std::vector<std::string>{"c", "a"}));
  VmNames* more = Names({"x", "y"}, 0);
  EXPECT_TRUE(list->Insert(*more, 2));
  EXPECT_EQ(All(list), (std::vector<std::string>{"c", "x", "y", "a"}));
  EXPECT_TRUE(list->InsertAfter(*more, 4));
  EXPECT_EQ(All(list), (std::vector<std::string>{"c", "x", "y", "a", "x", "y"}));
  VmNames* tail = list->Split(5);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->GetRefCount(), 1u);
  EXPECT_EQ(All(tail), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(list->Size(), 4u);
  EXPECT_EQ(list->Split(9), nullptr);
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
  ASSERT_TRUE(out.CopyCharTruncated(*source, 4, '~'));
  EXPECT_EQ(All(&out), (std::vector<std::string>{"ab~", "ab~", "ab"}));
  source->Release();
}

TEST_F(VmNamesTest, ArchiveLayoutAndRoundTrip) {
  VmNames* list = Names({"a", "", "bc"}, 0);
  ULONG size = 0;
  BYTE* block = list->Archive(size);
  const std::vector<BYTE> expected = {3, 0, 0, 0, 'a', 0, 0, 'b', 'c', 0};
  ASSERT_EQ(size, expected.size());
  EXPECT_EQ(std::vector<BYTE>(block, block + size), expected);
  EXPECT_EQ(VmNames::ArchiveBlockSize(block, size), size);
  EXPECT_EQ(VmNames::ArchiveBlockSize(block, size - 1), 0u);
  VmNames back;
  back.AddRef();
  EXPECT_EQ(back.Restore(block), block + size);
  EXPECT_EQ(All(&back), (std::vector<std::string>{"a", "", "bc"}));
  list->FreeArchive(block);
  list->Release();

  VmName name("xy");
  name.AddRef();
  block = name.Archive(size);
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
  EXPECT_TRUE(n.MakeSerialName(4));
  EXPECT_STREQ(n.Text(), "x;4");
  EXPECT_TRUE(n.MakeSerialName(0));
  EXPECT_STREQ(n.Text(), "x");
  n.Append('-');
  n.Append(12);
  n.Append("z");
  EXPECT_STREQ(n.Text(), "x-12z");
  EXPECT_EQ(n.SizeOf(), 6u);
  VmName empty;
  empty.AddRef();
  EXPECT_EQ(empty.Text(), nullptr);
  EXPECT_EQ(empty.SizeOf(), 0u);
}

TEST_F(VmNamesTest, LinkedNamesFollowTheList) {
  VmNames* list = Names({"a", "b"}, 1);
  VmName* linked = list->GenLinked(2, false);
  linked->AddRef();
  EXPECT_EQ(list->GetRefCount(), 2u);
  list->Set(2, "changed");
  EXPECT_STREQ(linked->Text(), "changed");
  VmName* copy = list->GenCopy(2);
  copy->AddRef();
  list->Set(2, "again");
  EXPECT_STREQ(copy->Text(), "changed");
  linked->Release();
  copy->Release();
  EXPECT_EQ(list->GetRefCount(), 1u);
  list->Release();
}

TEST_F(VmNamesTest, StoragesAreSharedOrConverted) {
  NStringChar* store = new NStringChar(1, 2);
  ULONG tag = store->Tag();
  store->Set("p", 0);
  {
    VmNames shared(store, 0, true);
    shared.AddRef();
    VmNames copied(store, 0, false);
    copied.AddRef();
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
    VmNames converted(numbers, 1, false);
    converted.AddRef();
    EXPECT_EQ(All(&converted), (std::vector<std::string>{"0", "42"}));
    VmNames none(numbers, 1, true);
    EXPECT_EQ(none.Size(), 0u);
    NArray* both[] = {store, numbers};
    VmNames* joined = VmNames::Concat(2, both);
    joined->AddRef();
    EXPECT_EQ(joined->GetBaseIndex(), 1u);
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
  mask.SetBit(2, true);
  EXPECT_EQ(list->RefUnmaskedName(1, &mask), nullptr);
  EXPECT_STREQ(list->RefUnmaskedName(2, &mask), "b");
  ULONG keys[] = {3, 1, 2};
  EXPECT_STREQ(list->NextLowest(keys), "b");
  EXPECT_STREQ(list->NextLowest(keys), "c");
  EXPECT_STREQ(list->NextLowest(keys), "a");
  list->Release();
}

}  // namespace
