// Child keys: the keying a file driver installs for a save, the keys taken
// from addresses without one, and stored keys handed out while reading.
#include <gtest/gtest.h>

#include "foundation/NArray.h"
#include "foundation/TagRef.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

const TagRef* g_known = nullptr;
ULONG KnownOnly(const TagRef* child) { return child == g_known ? 0x51u : 0u; }
ULONG Seven(const TagRef*) { return 7; }

using testsupport::TagRefPtr;

class TagRefChildKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = TagRef::SetChildKeyFunction(nullptr); }
  void TearDown() override { TagRef::SetChildKeyFunction(previous_); }
  TagRef::ChildKeyFunction previous_ = nullptr;
};

TEST_F(TagRefChildKeyTest, SetChildKeyFunctionReturnsTheOneItReplaces) {
  EXPECT_EQ(TagRef::GetChildKeyFunction(), nullptr);
  EXPECT_EQ(TagRef::SetChildKeyFunction(&Seven), nullptr);
  EXPECT_EQ(TagRef::SetChildKeyFunction(&KnownOnly), &Seven);
  EXPECT_EQ(TagRef::GetChildKeyFunction(), &KnownOnly);
  // The n-dimensional arrays share the same keying.
  EXPECT_EQ(NArray::SetChildKeyFunction(&Seven), &KnownOnly);
  EXPECT_EQ(TagRef::GetChildKeyFunction(), &Seven);
  EXPECT_EQ(TagRef::SetChildKeyFunction(nullptr), &Seven);
}

TEST_F(TagRefChildKeyTest, KeysWithAndWithoutAFunction) {
  TagRefPtr<> a(new TagRef), b(new TagRef);
  // Without a function: non-zero, stable, distinct for distinct objects.
  EXPECT_EQ(TagRef::ChildKey(nullptr), 0u);
  EXPECT_NE(TagRef::ChildKey(a.get()), 0u);
  EXPECT_EQ(TagRef::ChildKey(a.get()), TagRef::ChildKey(a.get()));
  EXPECT_NE(TagRef::ChildKey(a.get()), TagRef::ChildKey(b.get()));
  EXPECT_EQ(NArray::ChildKey(a.get()), TagRef::ChildKey(a.get()));
  // With a function: its key, 0 for an object it does not know.
  g_known = a.get();
  TagRef::SetChildKeyFunction(&KnownOnly);
  EXPECT_EQ(TagRef::ChildKey(a.get()), 0x51u);
  EXPECT_EQ(TagRef::ChildKey(b.get()), 0u);
  EXPECT_EQ(TagRef::ChildKey(nullptr), 0u);
  g_known = nullptr;
}

TEST_F(TagRefChildKeyTest, StoredKeysRoundTripAndAreNeverObjects) {
  TagRef::SetChildKeyFunction(&Seven);  // never asked about a stored key
  for (ULONG key : {1u, 0x51u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(key);
    TagRef* stored = TagRef::StoredKeyAsChild(key);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(TagRef::ChildAsStoredKey(stored), key);
    if (sizeof(void*) > 4) {
      EXPECT_TRUE(TagRef::IsStoredKey(stored));
      // A key read from a file is no key of the write under way.
      EXPECT_EQ(TagRef::ChildKey(stored), 0u);
    }
  }
  // Key 0 is "no child".
  EXPECT_EQ(TagRef::StoredKeyAsChild(0), nullptr);
  EXPECT_EQ(TagRef::ChildAsStoredKey(nullptr), 0u);
  EXPECT_FALSE(TagRef::IsStoredKey(nullptr));
  TagRefPtr<> object(new TagRef);
  EXPECT_FALSE(TagRef::IsStoredKey(object.get()));
  EXPECT_EQ(TagRef::ChildKey(object.get()), 7u);
}

}  // namespace
