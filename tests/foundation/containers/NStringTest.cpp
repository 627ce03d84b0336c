// String arrays: element storage, overlay copies, search, and the text view
// on numeric arrays with its exact number formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ContainersTestSupport.h"
#include "foundation/HeapLib.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"

namespace {

using namespace testsupport;

using NStringTest = ContainersTest;
using NStringText = ContainersTest;

// One row of expected output. The value is a double even for the float rows, so the float test
// narrows it before storing and the text must match the narrowed number.
struct FloatText {
  double value;
  const char* text;
};
using DoubleText = FloatText;
struct IntText {
  LONG value;
  const char* text;
};
#include "fixtures/number_texts.inc"

// A null slot and a null element both become "(empty)", so a failed comparison prints text instead
// of dereferencing null. The two cases look alike here; tests that must tell them apart check Ref
// or GetHighMark directly.
std::string Text(NStringChar* s, ULONG i, ULONG j) {
  char** slot = s->Ref(i, j);
  return slot != nullptr && *slot != nullptr ? *slot : "(empty)";
}

std::string Text(NStringChar* s, ULONG i) {
  char** slot = s->Ref(i);
  return slot != nullptr && *slot != nullptr ? *slot : "(empty)";
}

TEST_F(NStringTest, SetRefGenAndEmptyElements) {
  NStringChar* s = new NStringChar(1, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetType(), 12u);
  const char original[] = "hello";
  ASSERT_TRUE(s->Set(original, 0));
  EXPECT_NE(*s->Ref(0), original);  // a copy is stored
  EXPECT_STREQ(*s->Ref(0), "hello");
  EXPECT_EQ(*s->Ref(1), nullptr);
  // Gen returns a heap copy that the caller releases with i_free. For an empty or out-of-range
  // element it returns null, so nothing is left to free.
  char* copy = s->Gen(0);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "hello");
  i_free(copy);
  EXPECT_EQ(s->Gen(1), nullptr);  // empty
  EXPECT_EQ(s->Gen(7), nullptr);  // beyond: no growth
  // The high mark is an element count, not the last index, and the read at 7 has left it
  // unchanged.
  EXPECT_EQ(s->GetHighMark(0), 3u);
  // Setting null empties the element again.
  ASSERT_TRUE(s->Set(nullptr, 0));
  EXPECT_EQ(*s->Ref(0), nullptr);
  // Set beyond the bounds grows.
  ASSERT_TRUE(s->Set("x", 5));
  // Index 5 needs six elements, so the count goes from 3 to 6.
  EXPECT_EQ(s->GetHighMark(0), 6u);
  EXPECT_STREQ(*s->Ref(5), "x");
  // "hello" was cleared above, so "x" is the longest string left. The terminator is not counted.
  EXPECT_EQ(s->GetMaxLength(), 1u);
  s->DeleteIfUntagged();
}

// Growth from 2x2 to 3x4 enlarges both dimensions, so the linear position of some old element
// changes whichever index varies fastest. Strings left at their old offsets would show up under
// wrong indices.
TEST_F(NStringTest, GrowingKeepsEveryStringInItsPlace) {
  NStringChar* s = new NStringChar(2, 2, 2);
  s->Set("a", 0, 0);
  s->Set("b", 0, 1);
  s->Set("c", 1, 0);
  s->Set("d", 1, 1);
  ASSERT_TRUE(s->Set("e", 2, 3));
  EXPECT_EQ(Text(s, 0, 0), "a");
  EXPECT_EQ(Text(s, 0, 1), "b");
  EXPECT_EQ(Text(s, 1, 0), "c");
  EXPECT_EQ(Text(s, 1, 1), "d");
  EXPECT_EQ(Text(s, 1, 3), "(empty)");
  EXPECT_EQ(Text(s, 2, 3), "e");
  // Shrinking frees what falls outside.
  ASSERT_TRUE(s->SetHighMarks(1u, 1u));
  EXPECT_EQ(Text(s, 0, 0), "a");
  EXPECT_EQ(s->GetHighMark(1), 1u);
  s->DeleteIfUntagged();
}

TEST_F(NStringTest, OverlayFillsOnlyEmptyElements) {
  NStringChar* target = new NStringChar(2, 2, 2);
  target->Set("keep", 1, 1);
  target->Set("t00", 0, 0);
  NStringChar* source = new NStringChar(2, 2, 2);
  source->Set("s00", 0, 0);
  source->Set("s01", 0, 1);
  source->Set("s10", 1, 0);
  source->Set("s11", 1, 1);
  // The offsets shift the source: its element (i, j) goes to (i+1, j+1). The target therefore
  // needs 1+2=3 in each dimension, and "s00" falls on the occupied (1, 1).
  ASSERT_TRUE(target->Overlay(source, 1, 1));
  EXPECT_EQ(target->GetHighMark(0), 3u);
  EXPECT_EQ(target->GetHighMark(1), 3u);
  EXPECT_EQ(Text(target, 0, 0), "t00");
  EXPECT_EQ(Text(target, 1, 1), "keep");  // held a string: kept
  EXPECT_EQ(Text(target, 1, 2), "s01");
  EXPECT_EQ(Text(target, 2, 1), "s10");
  EXPECT_EQ(Text(target, 2, 2), "s11");
  // Growth created this element, but the shifted source covers only rows and columns 1 to 2, so it
  // stays empty.
  EXPECT_EQ(Text(target, 0, 2), "(empty)");

  // Three refusals follow, each with its own code: another character type with equal dimension
  // count, then the same type with one dimension instead of two, then swapped dimensions.
  NStringWChar* wide = new NStringWChar(2, 1, 1);
  EXPECT_FALSE(target->Overlay(wide, 0, 0));
  EXPECT_EQ(LastErrorCode(), 10157u);
  EXPECT_EQ(LastErrorSource(), "NString::Overlay (NString * pToCopy, ...)");
  NStringChar* flat = new NStringChar(1, 1);
  EXPECT_FALSE(target->Overlay(flat, 0, 0));
  EXPECT_EQ(LastErrorCode(), 10140u);
  // Both extents are 2, so the swap changes the order of the dimensions and not their sizes; that
  // alone makes the overlay fail.
  source->SwapDims(0, 1);
  EXPECT_FALSE(target->Overlay(source, 0, 0));
  EXPECT_EQ(LastErrorCode(), 10141u);
  for (NArray* a : std::vector<NArray*>{target, source, wide, flat}) a->DeleteIfUntagged();
}

TEST_F(NStringTest, OverlayFromTheSameTableUsesTheStringsAsTheyWere) {
  // A view on the first two elements placed one further on: element 1 is
  // filled from element 0, and element 2 stays empty because the source's
  // element 1 was empty when the copy began.
  NStringChar* a = new NStringChar(1, 3);
  const ULONG tag = a->Tag();
  a->Set("a", 0);
  NStringChar* head = new NStringChar(a, 2, 0, 1);
  // A plain ascending copy would put "a" into element 1, then read it back as the source's element
  // 1 and write it to element 2 as well.
  ASSERT_TRUE(a->Overlay(head, 1));
  EXPECT_EQ(Text(a, 0), "a");
  EXPECT_EQ(Text(a, 1), "a");
  EXPECT_EQ(Text(a, 2), "(empty)");
  // The view has to go before the next overlay, which must grow the array from 3 to 5 elements; an
  // array with a view on it cannot grow.
  head->DeleteIfUntagged();
  // The array onto itself, growing: only empty elements take a string.
  a->Set("b", 1);
  // Source elements 0, 1, 2 map to 2, 3, 4. Elements 2 and 3 take "a" and "b"; element 4 gets what
  // element 2 held at the start, which was nothing.
  ASSERT_TRUE(a->Overlay(a, 2));
  ASSERT_EQ(a->GetHighMark(0), 5u);
  const char* expected[] = {"a", "b", "a", "b", "(empty)"};
  for (ULONG i = 0; i < 5; ++i) EXPECT_EQ(Text(a, i), expected[i]) << i;
  a->Untag(tag);
}

TEST_F(NStringTest, FindStopsTheTraversalAtTheMatch) {
  NStringChar* s = new NStringChar(1, 5);
  s->Set("x", 0);
  s->Set("y", 2);
  s->Set("x", 4);
  EXPECT_FALSE(s->Find("x"));  // no traversal
  ASSERT_TRUE(s->TraversalBegin(nullptr, nullptr));
  // Find tests the current element first, so it can match at index 0 right after TraversalBegin.
  // TraversalNext must step off a match before the search for the next one.
  ASSERT_TRUE(s->Find("x"));
  EXPECT_EQ(s->TraversalIndex(0), 0u);
  s->TraversalNext();
  ASSERT_TRUE(s->Find("x"));
  EXPECT_EQ(s->TraversalIndex(0), 4u);
  EXPECT_STREQ(s->Current(), "x");
  s->TraversalNext();
  EXPECT_FALSE(s->Find("x"));
  EXPECT_EQ(s->Current(), nullptr);
  s->TraversalEnd();
  // An empty element matches nothing, not even an empty text.
  ASSERT_TRUE(s->TraversalBegin(nullptr, nullptr));
  EXPECT_FALSE(s->Find(""));
  s->TraversalEnd();
  const auto messages = PostedMessages();
  // Only the call made without a traversal posts a message; a search that merely finds nothing is
  // silent.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "NString::Find : traversal was not properly initialized.");
  s->DeleteIfUntagged();
}

TEST_F(NStringTest, SwapChecksBothIndexLists) {
  NStringChar* s = new NStringChar(1, 2);
  s->Set("a", 0);
  // Swapping with an empty element moves the emptiness too, so index 0 ends up null.
  ASSERT_TRUE(s->Swap(0, 1));
  EXPECT_EQ(*s->Ref(0), nullptr);
  EXPECT_STREQ(*s->Ref(1), "a");
  // Valid indices are 0 and 1, and Swap does not grow the array. The error source tells which list
  // was bad: A for the first, B for the second.
  EXPECT_FALSE(s->Swap(2, 0));
  EXPECT_EQ(LastErrorCode(), 10158u);
  EXPECT_EQ(LastErrorSource(), "NString::Swap A (unsigned long uIndexA0, ...)");
  EXPECT_FALSE(s->Swap(0, 3));
  EXPECT_EQ(LastErrorSource(), "NString::Swap B (unsigned long uIndexA0, ...)");
  s->DeleteIfUntagged();
}

TEST_F(NStringTest, CopiesOverlaysAndWideStrings) {
  NStringChar* s = new NStringChar(1, 3);
  const ULONG tag = s->Tag();
  s->Set("a", 0);
  s->Set("bb", 1);
  s->Set("ccc", 2);
  // Mode 1 makes a separate array with its own elements, while mode 2 below makes a view.
  NStringChar* dup = new NStringChar(s, 1);
  EXPECT_STREQ(*dup->Ref(2), "ccc");
  // After mode 2 come the first and last index, both inclusive: 1 to 2 gives two elements, and
  // view element 0 is element 1 of the viewed array. Writes through the view therefore show in
  // that array.
  NStringChar* view = new NStringChar(s, 2, 1, 2);
  EXPECT_TRUE(view->IsOverlay());
  EXPECT_EQ(view->GetHighMark(0), 2u);
  EXPECT_STREQ(*view->Ref(0), "bb");
  ASSERT_TRUE(view->Set("B", 0));
  EXPECT_STREQ(*s->Ref(1), "B");
  EXPECT_FALSE(view->Set("no", 2));  // a view cannot grow
  EXPECT_FALSE(s->Set("no", 5));     // nor can a viewed array
  // A constructor cannot return failure, so an unknown mode is seen only through the last error.
  // The object still exists and is released below with the others.
  NStringChar* badMode = new NStringChar(s, 7);
  EXPECT_EQ(LastErrorCode(), 10175u);
  EXPECT_EQ(LastErrorSource(), "NStringChar::NStringChar (NStringChar *, unsigned long, ...)");
  NStringWChar* w = new NStringWChar(1, 2);
  ASSERT_TRUE(w->Set(u"\u00e9t\u00e9", 1));
  NStringWChar* wcopy = new NStringWChar(w);
  EXPECT_EQ(std::u16string(*wcopy->Ref(1)), u"\u00e9t\u00e9");
  WCHAR* gen = wcopy->Gen(1);
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(std::u16string(gen), u"\u00e9t\u00e9");
  i_free(gen);
  // The cast gets a char array past the compiler; the constructor detects the mismatch at run time
  // and leaves the new array with type 0.
  NStringWChar* wrong = new NStringWChar(reinterpret_cast<NStringWChar*>(s));
  EXPECT_EQ(wrong->GetType(), 0u);
  EXPECT_EQ(LastErrorSource(), "NStringWChar::NStringWChar (NStringWChar *)");
  for (NArray* a : std::vector<NArray*>{dup, view, badMode, w, wcopy, wrong}) a->DeleteIfUntagged();
  s->Untag(tag);
}

TEST_F(NStringTest, Report1DPostsEachElement) {
  NStringChar* s = new NStringChar(1, 3);
  s->Set("one", 0);
  s->Set("three", 2);
  s->Report1D("Names", 0);
  // The second argument limits the number of elements posted, and 0 means all of them. The heading
  // carries the resulting count, 3 and then 2.
  s->Report1D("Names", 2);
  NStringChar* flat = new NStringChar(2, 1, 1);
  flat->Report1D("x", 0);
  EXPECT_EQ(PostedMessages(), (std::vector<std::string>{"Names 3", "Index:0\tone", "Index:1\t", "Index:2\tthree",
                                                        "Names 2", "Index:0\tone", "Index:1\t",
                                                        "NStringChar :: Report1D works only with 1D strings"}));
  s->DeleteIfUntagged();
  flat->DeleteIfUntagged();
}

// ---- text view on numeric arrays ------------------------------------------------------

TEST_F(NStringText, GenFormatsNumbersExactly) {
  for (const FloatText& c : kFloatTexts) {
    NVectorFloat* f = new NVectorFloat(1, 1);
    f->Set(static_cast<float>(c.value), 0);
    // The cast changes only the static type. The format still follows the array's real element
    // type, which is why float and double have separate tables.
    char* text = reinterpret_cast<NStringChar*>(f)->Gen(0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text) << c.value;
    i_free(text);
    f->DeleteIfUntagged();
  }
  for (const DoubleText& c : kDoubleTexts) {
    NVectorDouble* d = new NVectorDouble(1, 1);
    d->Set(c.value, 0);
    char* text = reinterpret_cast<NStringChar*>(d)->Gen(0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text) << c.value;
    i_free(text);
    d->DeleteIfUntagged();
  }
  for (const IntText& c : kIntTexts) {
    NVectorInt* i = new NVectorInt(1, 1);
    i->Set(c.value, 0);
    // Twelve bytes hold the longest 32-bit value, -2147483648 with 11 characters, plus the
    // terminator.
    char buffer[12];
    // The temporary index vector lives until the end of the full expression, so its data pointer
    // stays valid during the call.
    EXPECT_STREQ(NStringChar::RepFrom(i, buffer, sizeof(buffer), std::vector<ULONG>{0}.data(), 1), c.text);
    i->DeleteIfUntagged();
  }
}

TEST_F(NStringText, NumbersAlsoGoIntoStringElementsInTheSameFormats) {
  NStringChar* s = new NStringChar(1, 3);
  ASSERT_TRUE(reinterpret_cast<NVectorDouble*>(s)->Set(1234567.5, 0));
  ASSERT_TRUE(reinterpret_cast<NVectorFloat*>(s)->Set(0.5f, 1));
  ASSERT_TRUE(reinterpret_cast<NVectorInt*>(s)->Set(-42, 2));
  // Doubles get 14 decimals and an exponent, floats six decimals without one, integers plain
  // digits.
  EXPECT_STREQ(*s->Ref(0), "1.23456750000000e+06");
  EXPECT_STREQ(*s->Ref(1), "0.500000");
  EXPECT_STREQ(*s->Ref(2), "-42");
  s->DeleteIfUntagged();
}

TEST_F(NStringText, RepNeedsRoomAndNeverWritesPastTheBuffer) {
  NVectorDouble* d = new NVectorDouble(1, 1);
  d->Set(-1.5e300, 0);
  const ULONG at[] = {0};
  char buffer[40];
  std::memset(buffer, '#', sizeof(buffer));
  // The limit is fixed per type and does not depend on the text: this value needs only 22
  // characters plus the terminator, yet 33 bytes are refused. A refusal leaves the buffer
  // untouched.
  EXPECT_EQ(NStringChar::RepFrom(d, buffer, 33, at, 1), nullptr);  // below 34
  EXPECT_EQ(buffer[0], '#');
  EXPECT_STREQ(NStringChar::RepFrom(d, buffer, 34, at, 1), "-1.50000000000000e+300");
  NVectorFloat* f = new NVectorFloat(1, 1);
  EXPECT_EQ(NStringChar::RepFrom(f, buffer, 19, at, 1), nullptr);
  // The element was never set, so this also shows that a new float array starts at zero.
  EXPECT_STREQ(NStringChar::RepFrom(f, buffer, 20, at, 1), "0.000000");
  NStringChar* s = new NStringChar(1, 1);
  s->Set("abcdef", 0);
  std::memset(buffer, '#', sizeof(buffer));
  // For strings the need is the real length plus the terminator, here 6+1.
  EXPECT_EQ(s->Rep(buffer, 6, 0), nullptr);  // needs 7
  EXPECT_EQ(buffer[0], '#');
  EXPECT_STREQ(s->Rep(buffer, 7, 0), "abcdef");
  // Types without a text form.
  NVectorUChar* u = new NVectorUChar(1, 1);
  EXPECT_EQ(NStringChar::RepFrom(u, buffer, 40, at, 1), nullptr);
  EXPECT_EQ(LastErrorCode(), 10156u);
  EXPECT_EQ(LastErrorSource(), "NStringChar::Rep (char * pVal, unsigned long uValLength, uIndex0 ...)");
  EXPECT_EQ(NStringChar::GenFrom(u, at, 1), nullptr);
  EXPECT_EQ(LastErrorSource(), "NStringChar::Gen (unsigned long uIndex0, ...)");
  for (NArray* a : std::vector<NArray*>{d, f, s, u}) a->DeleteIfUntagged();
}

TEST_F(NStringText, SetConvertsTextIntoTheElementsOwnWidth) {
  NVectorUChar* u = new NVectorUChar(1, 3);
  u->Set(7, 0);
  u->Set(9, 2);
  // 300 does not fit in a byte and wraps to 44. The neighbours 7 and 9 are checked because a write
  // wider than one byte would spill into element 2.
  ASSERT_TRUE(reinterpret_cast<NStringChar*>(u)->Set("300", 1));
  EXPECT_EQ(u->Get(1), 300 % 256);
  EXPECT_EQ(u->Get(0), 7);
  EXPECT_EQ(u->Get(2), 9);
  // Numeric elements are never grown by text.
  EXPECT_FALSE(reinterpret_cast<NStringChar*>(u)->Set("1", 3));
  EXPECT_EQ(LastErrorCode(), 10156u);
  EXPECT_EQ(u->GetHighMark(0), 3u);
  u->DeleteIfUntagged();
}

TEST_F(NStringText, RefOnAnotherTypeIsACriticalError) {
  NVectorFloat* f = new NVectorFloat(1, 1);
  EXPECT_EQ(reinterpret_cast<NStringChar*>(f)->Ref(0), nullptr);
  EXPECT_EQ(LastErrorCode(), 10156u);
  EXPECT_EQ(LastErrorSeverity(), 3u);
  EXPECT_EQ(LastErrorSource(), "NStringChar::Ref (unsigned long uIndex0, ...)");
  // A transform option record passed as names leaves a tag report.
  TagRef* record = new TagRef();
  // Overwriting the type number sends RefIn down the branch that writes the tag report; the tag
  // taken next is released at the end.
  record->m_uType = 15;
  const ULONG tag = record->Tag();
  EXPECT_EQ(NStringChar::RefIn(reinterpret_cast<NArray*>(record), std::vector<ULONG>{0}.data(), 1), nullptr);
  const auto messages = PostedMessages();
  // The float array accounts for the first message; the record for the other two, with its report
  // notice ahead of the crash warning.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "About to crash in NStringChar::Ref: GetType ()= 9");
  // rfind with position 0 is a starts-with test, needed because the pointer value at the end
  // varies between runs.
  EXPECT_EQ(messages[1].rfind("Bogus NStringChar (acutual TransformOptions) Tags reported in BogusTR.txt  pointer=", 0), 0u);
  EXPECT_EQ(messages[2], "About to crash in NStringChar::Ref: GetType ()= 15");
  std::FILE* report = std::fopen("BogusTR.txt", "r");
  ASSERT_NE(report, nullptr);
  std::fclose(report);
  record->Untag(tag);
  f->DeleteIfUntagged();
}

}  // namespace
