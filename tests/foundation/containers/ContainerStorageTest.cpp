// The containers written and read through the tagged-record protocol: exact
// byte layouts, round trips of permuted arrays and overlays, and refusal of
// damaged parts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "ContainersTestSupport.h"
#include "foundation/NArray.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/StreamProxy.h"

namespace {

using ContainerStorage = ContainersTest;

std::vector<BYTE> Bytes(std::initializer_list<int> list) {
  std::vector<BYTE> v;
  for (int b : list) v.push_back(static_cast<BYTE>(b));
  return v;
}

void PutWord(std::vector<BYTE>& out, ULONG w) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(w >> (8 * i)));
}

TEST_F(ContainerStorage, StringDataPartIsEachTextWithItsTerminator) {
  NStringChar* s = new NStringChar(1, 3);
  s->Set("a", 0);
  s->Set("", 1);
  s->Set("bc", 2);
  const StoredRecord stored = StoreRecord(s);
  ASSERT_EQ(stored.parts.size(), 3u);
  EXPECT_EQ(stored.parts[2], Bytes({'a', 0, 0, 'b', 'c', 0}));
  // Header: version 8, one dimension of 3, identity permutation, no overlay.
  std::vector<BYTE> header;
  for (ULONG w : {8u, 1u, 3u, 0u, 0u}) PutWord(header, w);
  EXPECT_EQ(stored.parts[0], header);
  EXPECT_EQ(stored.parts[1], Bytes({0}));

  NStringChar* back = new NStringChar();
  ASSERT_TRUE(RestoreRecord(back, stored));
  EXPECT_EQ(back->GetVersion(), 8u);
  ASSERT_EQ(back->GetHighMark(0), 3u);
  EXPECT_STREQ(*back->Ref(0), "a");
  EXPECT_EQ(*back->Ref(1), nullptr);  // empty and missing are the same after storage
  EXPECT_STREQ(*back->Ref(2), "bc");
  s->DeleteIfUntagged();
  back->DeleteIfUntagged();
}

TEST_F(ContainerStorage, WideStringDataPartUsesTwoLittleEndianBytesPerCharacter) {
  NStringWChar* s = new NStringWChar(1, 3);
  s->Set(u"a", 0);
  s->Set(u"", 1);
  s->Set(u"b\u20ac", 2);
  const StoredRecord stored = StoreRecord(s);
  EXPECT_EQ(stored.parts[2], Bytes({'a', 0, 0, 0, 0, 0, 'b', 0, 0xAC, 0x20, 0, 0}));
  NStringWChar* back = new NStringWChar();
  ASSERT_TRUE(RestoreRecord(back, stored));
  EXPECT_EQ(std::u16string(*back->Ref(0)), u"a");
  EXPECT_EQ(*back->Ref(1), nullptr);
  EXPECT_EQ(std::u16string(*back->Ref(2)), u"b\u20ac");
  s->DeleteIfUntagged();
  back->DeleteIfUntagged();
}

TEST_F(ContainerStorage, DamagedStringDataIsRefused) {
  NStringChar* s = new NStringChar(1, 2);
  s->Set("ab", 0);
  s->Set("c", 1);
  const StoredRecord stored = StoreRecord(s);
  struct Case {
    const char* what;
    std::vector<BYTE> data;
  };
  const Case cases[] = {{"last string runs past the end", Bytes({'a', 'b', 0, 'c'})},
                        {"too few strings", Bytes({'a', 'b', 0})},
                        {"bytes after the last string", Bytes({'a', 0, 'c', 0, 'x'})}};
  for (const Case& c : cases) {
    NStringChar* back = new NStringChar();
    ASSERT_TRUE(ReadOnePart(back, 0, stored.parts[0]));
    ASSERT_TRUE(ReadOnePart(back, 1, stored.parts[1]));
    EXPECT_FALSE(ReadOnePart(back, 2, c.data)) << c.what;
    back->DeleteIfUntagged();
  }
  s->DeleteIfUntagged();
}

// Round trip of every numeric type, permuted, with a fill value.
template <class V>
void CheckNumericRoundTrip(typename V::Element a, typename V::Element b) {
  V* v = new V(2, 2, 3);
  v->SetFillValue(b);
  v->Set(a, 1, 2);
  v->Set(b, 0, 1);
  ASSERT_TRUE(v->SwapDims(0, 1));
  const StoredRecord stored = StoreRecord(v);
  ASSERT_EQ(stored.parts.size(), 3u);
  // version, dims, marks (2, 3), permutation (1, 0), overlay word, fill, size
  EXPECT_EQ(WordAt(stored.parts[0], 0), 8u);
  EXPECT_EQ(WordAt(stored.parts[0], 4), 2u);
  EXPECT_EQ(WordAt(stored.parts[0], 8), 2u);
  EXPECT_EQ(WordAt(stored.parts[0], 12), 3u);
  EXPECT_EQ(WordAt(stored.parts[0], 16), 1u);
  EXPECT_EQ(WordAt(stored.parts[0], 20), 0u);
  EXPECT_EQ(WordAt(stored.parts[0], 24), 0u);
  EXPECT_EQ(WordAt(stored.parts[0], 36), sizeof(typename V::Element));
  EXPECT_EQ(stored.parts[0].size(), 40u);
  EXPECT_EQ(stored.parts[2].size(), 6 * sizeof(typename V::Element));
  EXPECT_EQ(std::memcmp(stored.parts[2].data(), v->GetData(), stored.parts[2].size()), 0);

  V* back = new V();
  ASSERT_TRUE(RestoreRecord(back, stored));
  EXPECT_EQ(back->GetType(), v->GetType());
  EXPECT_TRUE(back->IsPermuted());
  EXPECT_EQ(back->GetHighMark(0), 3u);
  EXPECT_EQ(back->GetHighMark(1), 2u);
  EXPECT_EQ(back->Get(2, 1), a);
  EXPECT_EQ(back->Get(1, 0), b);
  // The fill value came back too: growth uses it.
  ASSERT_TRUE(back->Set(a, 3, 0));
  EXPECT_EQ(back->Get(3, 1), b);
  v->DeleteIfUntagged();
  back->DeleteIfUntagged();
}

TEST_F(ContainerStorage, EveryNumericTypeRoundTripsPermuted) {
  CheckNumericRoundTrip<NVectorChar>(-5, 7);
  CheckNumericRoundTrip<NVectorUChar>(250, 7);
  CheckNumericRoundTrip<NVectorShort>(-30000, 7);
  CheckNumericRoundTrip<NVectorUShort>(65000, 7);
  CheckNumericRoundTrip<NVectorInt>(-2000000000, 7);
  CheckNumericRoundTrip<NVectorUInt>(4000000000u, 7);
  CheckNumericRoundTrip<NVectorInt64>(-(1LL << 60), 7);
  CheckNumericRoundTrip<NVectorUInt64>(1ULL << 63, 7);
  CheckNumericRoundTrip<NVectorFloat>(-1.5e30f, 0.25f);
  CheckNumericRoundTrip<NVectorDouble>(1e-300, -2.5);
  CheckNumericRoundTrip<NVectorDouble2>(3.5, -2.5);
}

TEST_F(ContainerStorage, NumericDataPartMustHaveExactlyItsSize) {
  NVectorFloat* v = new NVectorFloat(1, 4);
  const StoredRecord stored = StoreRecord(v);
  ASSERT_EQ(stored.parts[2].size(), 16u);
  for (size_t size : {15u, 17u}) {
    NVectorFloat* back = new NVectorFloat();
    ASSERT_TRUE(ReadOnePart(back, 0, stored.parts[0]));
    ASSERT_TRUE(ReadOnePart(back, 1, stored.parts[1]));
    EXPECT_FALSE(ReadOnePart(back, 2, std::vector<BYTE>(size, 0))) << size;
    back->DeleteIfUntagged();
  }
  // A header of another element size is refused.
  std::vector<BYTE> header = stored.parts[0];
  header[header.size() - 4] = 8;
  NVectorFloat* back = new NVectorFloat();
  EXPECT_FALSE(ReadOnePart(back, 0, header));
  // A header block shorter than it needs.
  header = stored.parts[0];
  header.pop_back();
  EXPECT_FALSE(ReadOnePart(back, 0, header));
  v->DeleteIfUntagged();
  back->DeleteIfUntagged();
}

TEST_F(ContainerStorage, BadHeadersAreRefused) {
  struct Case {
    const char* what;
    std::vector<ULONG> words;
  };
  const Case cases[] = {{"permutation repeats a dimension", {8, 2, 2, 2, 0, 0, 0}},
                        {"permutation names a missing dimension", {8, 2, 2, 2, 0, 2, 0}},
                        {"element count beyond 32 bits", {8, 2, 0x10000, 0x10000, 0, 1, 0}},
                        {"more dimensions than the block holds", {8, 1000, 1, 1}}};
  for (const Case& c : cases) {
    std::vector<BYTE> bytes;
    for (ULONG w : c.words) PutWord(bytes, w);
    bytes.insert(bytes.end(), 8, 0);  // fill value
    PutWord(bytes, 4);                 // element size
    NVectorFloat* back = new NVectorFloat();
    EXPECT_FALSE(ReadOnePart(back, 0, bytes)) << c.what;
    back->DeleteIfUntagged();
  }
}

TEST_F(ContainerStorage, OlderVersionsWithoutOverlayWordOrPermutation) {
  // Version 6: header without overlay word, data as part 1.
  std::vector<BYTE> header6;
  for (ULONG w : {6u, 2u, 2u, 1u, 1u, 0u}) PutWord(header6, w);  // marks (2, 1), permutation (1, 0)
  header6.insert(header6.end(), 8, 0);
  PutWord(header6, 4);
  std::vector<BYTE> data;
  for (LONG v : {11, 22}) PutWord(data, static_cast<ULONG>(v));
  NVectorInt* six = new NVectorInt();
  ASSERT_TRUE(ReadOnePart(six, 0, header6));
  ASSERT_TRUE(ReadOnePart(six, 1, data));
  ASSERT_TRUE(six->FinalizeRead());
  EXPECT_TRUE(six->IsPermuted());
  EXPECT_EQ(six->GetHighMark(0), 1u);
  EXPECT_EQ(six->Get(0, 1), 22);
  // Version 3: no permutation either.
  std::vector<BYTE> header3;
  for (ULONG w : {3u, 1u, 2u}) PutWord(header3, w);
  header3.insert(header3.end(), 8, 0);
  PutWord(header3, 4);
  NVectorInt* three = new NVectorInt();
  ASSERT_TRUE(ReadOnePart(three, 0, header3));
  ASSERT_TRUE(ReadOnePart(three, 1, data));
  ASSERT_TRUE(three->FinalizeRead());
  EXPECT_FALSE(three->IsPermuted());
  EXPECT_EQ(three->Get(1), 22);
  six->DeleteIfUntagged();
  three->DeleteIfUntagged();
}

TEST_F(ContainerStorage, OverlayIsStoredWithItsParentAsChild) {
  NVectorFloat* parent = new NVectorFloat(2, 4, 3);
  const ULONG parentTag = parent->Tag();
  for (ULONG c = 0; c < 4; ++c)
    for (ULONG r = 0; r < 3; ++r) parent->Set(static_cast<float>(10 * c + r), c, r);
  ASSERT_TRUE(parent->SwapDims(0, 1));  // a transposed parent: logical (rows, cols)
  // Logical rows 1..2, columns 2..3 of the transposed parent.
  NVectorFloat* view = new NVectorFloat(parent, 2, 1, 2, 2, 3);
  EXPECT_EQ(parent->GetViewCount(), 1u);
  EXPECT_EQ(view->Get(0, 0), 21.0f);
  EXPECT_EQ(view->Get(1, 1), 32.0f);

  const StoredRecord storedParent = StoreRecord(parent);
  const StoredRecord storedView = StoreRecord(view);
  ASSERT_EQ(view->GetChildCount(), 1u);
  EXPECT_EQ(view->GetChild(0), parent);
  const ULONG key = NArray::ChildKey(parent);
  EXPECT_NE(key, 0u);
  EXPECT_EQ(WordAt(storedView.parts[0], 24), key);  // the overlay word
  // Ranges per physical dimension, low first: columns 2..3, rows 1..2.
  ASSERT_EQ(storedView.parts[1].size(), 16u);
  EXPECT_EQ(WordAt(storedView.parts[1], 0), 2u);
  EXPECT_EQ(WordAt(storedView.parts[1], 4), 3u);
  EXPECT_EQ(WordAt(storedView.parts[1], 8), 1u);
  EXPECT_EQ(WordAt(storedView.parts[1], 12), 2u);
  EXPECT_EQ(storedView.parts[2], Bytes({0}));

  // Read back as the driver does: the parent first, then the view, which
  // names its parent by key until SetChild hands it over.
  NVectorFloat* parentBack = new NVectorFloat();
  ASSERT_TRUE(RestoreRecord(parentBack, storedParent));
  const ULONG backTag = parentBack->Tag();
  NVectorFloat* viewBack = new NVectorFloat();
  for (ULONG p = 0; p < 3; ++p) ASSERT_TRUE(ReadOnePart(viewBack, p, storedView.parts[p]));
  ASSERT_EQ(viewBack->GetChildCount(), 1u);
  EXPECT_EQ(TagRef::ChildAsStoredKey(viewBack->GetChild(0)), key);
  ASSERT_TRUE(viewBack->SetChild(0, parentBack));
  ASSERT_TRUE(viewBack->FinalizeRead());
  EXPECT_TRUE(viewBack->IsOverlay());
  EXPECT_TRUE(viewBack->IsPermuted());
  EXPECT_EQ(viewBack->GetHighMark(0), 2u);
  EXPECT_EQ(viewBack->GetHighMark(1), 2u);
  for (ULONG i = 0; i < 2; ++i)
    for (ULONG j = 0; j < 2; ++j) EXPECT_EQ(viewBack->Get(i, j), view->Get(i, j)) << i << "," << j;
  // A view read back is not counted on its parent, but holds a tag on it.
  EXPECT_EQ(parentBack->GetViewCount(), 0u);
  EXPECT_EQ(parentBack->m_uRefCount, 2u);
  // Storing it again gives the same parts (with the new parent's key).
  const StoredRecord again = StoreRecord(viewBack);
  EXPECT_EQ(again.parts[1], storedView.parts[1]);
  EXPECT_EQ(again.parts[2], storedView.parts[2]);

  // The parent of a read-back view may still change shape; the view then
  // sees only what is left of it.
  ASSERT_TRUE(parentBack->SetHighMarks(2u, 3u));  // logical (rows, cols)
  EXPECT_EQ(viewBack->Get(0, 0), 21.0f);
  EXPECT_EQ(viewBack->Ref(1, 1), nullptr);  // row 2 is gone
  NVectorFloat* rest = new NVectorFloat(viewBack, 1);
  EXPECT_EQ(rest->Get(0, 0), 21.0f);
  EXPECT_EQ(rest->Get(1, 1), 0.0f);

  view->DeleteIfUntagged();
  viewBack->DeleteIfUntagged();
  rest->DeleteIfUntagged();
  parent->Untag(parentTag);
  parentBack->Untag(backTag);
}

TEST_F(ContainerStorage, OverlayChildMustMatchAndMustArrive) {
  NStringChar* parent = new NStringChar(1, 3);
  const ULONG tag = parent->Tag();
  parent->Set("p", 1);
  NStringChar* view = new NStringChar(parent, 2, 1, 2);
  const StoredRecord stored = StoreRecord(view);
  EXPECT_EQ(stored.parts[2], Bytes({0}));
  // SetChild refuses another type, and an object that is not being read.
  NStringChar* back = new NStringChar();
  for (ULONG p = 0; p < 3; ++p) ASSERT_TRUE(ReadOnePart(back, p, stored.parts[p]));
  NVectorFloat* other = new NVectorFloat(1, 3);
  EXPECT_FALSE(back->SetChild(0, other));
  EXPECT_FALSE(back->SetChild(1, parent));
  EXPECT_FALSE(parent->SetChild(0, view));
  // Without its parent the read view is refused.
  EXPECT_FALSE(back->FinalizeRead());
  back->DeleteIfUntagged();
  // With it, the strings show through.
  NStringChar* good = new NStringChar();
  std::map<ULONG, TagRef*> objects = {{NArray::ChildKey(parent), parent}};
  ASSERT_TRUE(RestoreRecord(good, stored, objects));
  EXPECT_STREQ(*good->Ref(0), "p");
  good->DeleteIfUntagged();
  view->DeleteIfUntagged();
  other->DeleteIfUntagged();
  parent->Untag(tag);
}

// The keying a file driver installs for a save: keys from its own table.
std::map<const TagRef*, ULONG>* g_driverKeys = nullptr;
ULONG DriverKey(const TagRef* child) {
  const auto it = g_driverKeys->find(child);
  return it == g_driverKeys->end() ? 0 : it->second;
}

TEST_F(ContainerStorage, OverlayWordIsTheKeyTheDriverGivesTheParent) {
  NVectorInt* parent = new NVectorInt(1, 4);
  const ULONG tag = parent->Tag();
  parent->Set(7, 2);
  NVectorInt* view = new NVectorInt(parent, std::vector<ULONG>{2, 3}.data());
  NVectorInt* stranger = new NVectorInt(1, 1);

  std::map<const TagRef*, ULONG> keys = {{parent, 0x51u}};
  g_driverKeys = &keys;
  const NArray::ChildKeyFunction before = NArray::SetChildKeyFunction(&DriverKey);
  EXPECT_EQ(NArray::ChildKey(parent), 0x51u);
  EXPECT_EQ(NArray::ChildKey(stranger), 0u);  // not in this save
  const StoredRecord stored = StoreRecord(view);
  EXPECT_EQ(WordAt(stored.parts[0], 16), 0x51u);  // version, dims, mark, permutation, overlay word

  // A parent the driver has no key for: the view is not written, rather
  // than stored with overlay word 0 (which would read back as an array of
  // its own holding the placeholder byte).
  keys.clear();
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  StreamProxy proxy(f);
  EXPECT_FALSE(view->WritePart(0, &proxy));
  std::fclose(f);

  // The driver puts back what was installed before it.
  EXPECT_EQ(NArray::SetChildKeyFunction(before), &DriverKey);
  g_driverKeys = nullptr;

  // Read back under that key.
  NVectorInt* back = new NVectorInt();
  ASSERT_TRUE(RestoreRecord(back, stored, {{0x51u, parent}}));
  EXPECT_EQ(back->Get(0), 7);
  back->DeleteIfUntagged();
  view->DeleteIfUntagged();
  stranger->DeleteIfUntagged();
  parent->Untag(tag);
}

TEST_F(ContainerStorage, MarkViewMustPackLikeItsParent) {
  NMark* parent = new NMark(3, 1, 4);  // 2 bits
  const ULONG tag = parent->Tag();
  parent->Set(3, 1);
  NMark* view = new NMark(3u, 0u, nullptr);
  ASSERT_TRUE(view->AttachOverlay(parent, std::vector<ULONG>{1, 2}.data()));
  const StoredRecord stored = StoreRecord(view);
  const std::map<ULONG, TagRef*> objects = {{NArray::ChildKey(parent), parent}};
  NMark* back = new NMark();
  ASSERT_TRUE(RestoreRecord(back, stored, objects));
  EXPECT_EQ(back->Get(0), 3u);
  back->DeleteIfUntagged();
  // The same view stored with another bit width (4) does not fit its parent.
  StoredRecord wider = stored;
  wider.parts[0][wider.parts[0].size() - 2] = 4;
  NMark* refused = new NMark();
  EXPECT_FALSE(RestoreRecord(refused, wider, objects));
  refused->DeleteIfUntagged();
  view->DeleteIfUntagged();
  parent->Untag(tag);
}

TEST_F(ContainerStorage, MarkArraysKeepBitsFillAndMaximum) {
  NMark* m = new NMark(3, 2, 3, 3);
  m->SetFill(2);
  m->Set(1, 0, 0);
  m->Set(3, 2, 2);
  const StoredRecord stored = StoreRecord(m);
  // Header: 4 words + 2 marks + 2 permutation + overlay word, then
  // max + 1 (4 bytes), bits and fill (1 byte each).
  ASSERT_EQ(stored.parts[0].size(), 4u * 7 + 6);
  EXPECT_EQ(WordAt(stored.parts[0], 28), 4u);
  EXPECT_EQ(stored.parts[0][32], 2u);
  EXPECT_EQ(stored.parts[0][33], 2u);
  EXPECT_EQ(stored.parts[2].size(), 3u);  // 9 entries of 2 bits
  NMark* back = new NMark();
  ASSERT_TRUE(RestoreRecord(back, stored));
  EXPECT_EQ(back->GetMaxValue(), 3u);
  EXPECT_EQ(back->GetBitsPerEntry(), 2u);
  EXPECT_EQ(back->Get(0, 0), 1u);
  EXPECT_EQ(back->Get(2, 2), 3u);
  EXPECT_EQ(back->Get(1, 1), 0u);
  ASSERT_TRUE(back->Set(0, 3, 0));
  EXPECT_EQ(back->Get(3, 1), 2u);  // grown with the stored fill
  // Bits that are not 1, 2, 4 or 8 are refused.
  std::vector<BYTE> bad = stored.parts[0];
  bad[32] = 3;
  NMark* refused = new NMark();
  EXPECT_FALSE(ReadOnePart(refused, 0, bad));
  m->DeleteIfUntagged();
  back->DeleteIfUntagged();
  refused->DeleteIfUntagged();
}

TEST_F(ContainerStorage, EmptyAndZeroDimensionalArrays) {
  NVectorDouble* empty = new NVectorDouble(2, 0, 5);
  const StoredRecord stored = StoreRecord(empty);
  EXPECT_TRUE(stored.parts[2].empty());
  NVectorDouble* back = new NVectorDouble();
  ASSERT_TRUE(RestoreRecord(back, stored));
  EXPECT_EQ(back->GetNumDims(), 2u);
  EXPECT_EQ(back->GetHighMark(1), 5u);
  EXPECT_EQ(back->GetNumElements(), 0u);

  NVectorDouble* scalar = new NVectorDouble(0);
  scalar->Set(4.25);
  const StoredRecord storedScalar = StoreRecord(scalar);
  EXPECT_EQ(WordAt(storedScalar.parts[0], 4), 0u);  // no dimensions
  EXPECT_EQ(WordAt(storedScalar.parts[0], 8), 1u);  // the single size word
  NVectorDouble* scalarBack = new NVectorDouble();
  ASSERT_TRUE(RestoreRecord(scalarBack, storedScalar));
  EXPECT_EQ(scalarBack->Get(), 4.25);
  for (NArray* a : std::vector<NArray*>{empty, back, scalar, scalarBack}) a->DeleteIfUntagged();
}

}  // namespace
