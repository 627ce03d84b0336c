// The cluster data record: its merge arrays, bounded getters, the children
// it accepts, its one stored part and destruction with stored keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ClusterDataTag.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PartStreams.h"

namespace {

template <class T>
using Owned = testsupport::TagRefPtr<T>;
using parttest::TagLive;

class ClusterDataTagTest : public testsupport::ErrorScopeTest {};

TEST_F(ClusterDataTagTest, ANewRecordHasNoArraysAndStoresTwentyFourBytes) {
  Owned<ClusterDataTag> c(new ClusterDataTag);
  EXPECT_EQ(c->GetType(), 1022u);
  EXPECT_EQ(c->GetVersion(), 8u);
  EXPECT_EQ(c->GetMaxDist(), 0.0f);
  EXPECT_EQ(c->GetNumMerges(), 0u);
  EXPECT_EQ(c->GetIdxHi(0), -1);
  EXPECT_EQ(c->GetIdxLo(0), -1);
  EXPECT_EQ(c->GetNumSamps(0), -1);
  EXPECT_EQ(c->GetDist(0), -1.0f);
  c->SetIdxHi(0, 5);  // nothing to set
  EXPECT_EQ(c->GetIdxHi(0), -1);
  EXPECT_EQ(c->GetPartCount(), 1u);
  EXPECT_EQ(c->GetPartSize(0), 24u);
  EXPECT_EQ(c->GetChildCount(), 4u);
  for (ULONG i = 0; i < 5; ++i) EXPECT_EQ(c->GetChild(i), nullptr);
}

TEST_F(ClusterDataTagTest, MergesAreReadOnlyInsideTheArrays) {
  Owned<ClusterDataTag> c(new ClusterDataTag(3));
  EXPECT_EQ(c->GetNumMerges(), 3u);
  for (ULONG i = 0; i < 3; ++i) {
    c->SetIdxHi(i, static_cast<LONG>(10 + i));
    c->SetIdxLo(i, static_cast<LONG>(20 + i));
    c->SetNumSamps(i, static_cast<LONG>(2 + i));
    c->SetDist(i, 0.5f * static_cast<float>(i + 1));
  }
  c->SetMaxDist(1.5f);
  EXPECT_EQ(c->GetIdxHi(2), 12);
  EXPECT_EQ(c->GetIdxLo(1), 21);
  EXPECT_EQ(c->GetNumSamps(0), 2);
  EXPECT_EQ(c->GetDist(2), 1.5f);
  EXPECT_EQ(c->GetMaxDist(), 1.5f);
  // Beyond the merges (including the index that k - 1 gives for k = 0) the
  // getters give -1 and no array grows.
  for (ULONG i : {3u, 4096u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c->GetIdxHi(i), -1);
    EXPECT_EQ(c->GetIdxLo(i), -1);
    EXPECT_EQ(c->GetNumSamps(i), -1);
    EXPECT_EQ(c->GetDist(i), -1.0f);
  }
  EXPECT_EQ(c->GetIdxHiArray()->GetHighMark(0), 3u);
  EXPECT_EQ(c->GetIdxLoArray()->GetHighMark(0), 3u);
  EXPECT_EQ(c->GetNumSampsArray()->GetHighMark(0), 3u);
  EXPECT_EQ(c->GetDistArray()->GetHighMark(0), 3u);
  EXPECT_EQ(err_IsError(), nullptr);
}

TEST_F(ClusterDataTagTest, ChildrenTakeOnlyTheirArrayType) {
  Owned<ClusterDataTag> c(new ClusterDataTag);
  Owned<NVectorFloat> f(new NVectorFloat(1, 2));
  Owned<NVectorInt> n(new NVectorInt(1, 2));
  EXPECT_FALSE(c->SetChild(0, f.get()));
  EXPECT_FALSE(c->SetChild(3, n.get()));
  EXPECT_FALSE(c->SetChild(4, n.get()));
  EXPECT_FALSE(c->SetChild(0, nullptr));
  EXPECT_EQ(c->GetChild(0), nullptr);
  EXPECT_FALSE(f->HasTags());
  EXPECT_TRUE(c->SetChild(3, f.release()));
  EXPECT_TRUE(c->SetChild(2, n.release()));
  EXPECT_EQ(c->GetNumSampsArray()->GetType(), 5u);
  EXPECT_EQ(c->GetDistArray()->GetType(), 9u);
}

TEST_F(ClusterDataTagTest, SetChildReleasesTheArrayItReplaces) {
  Owned<ClusterDataTag> c(new ClusterDataTag(2));
  NVectorInt* old = c->GetIdxHiArray();
  const ULONG mine = old->Tag();  // keeps it alive to look at
  const ULONG held = old->m_uRefCount - 1;
  ASSERT_TRUE(TagLive(old, held));
  ASSERT_TRUE(c->SetChild(0, new NVectorInt(1, 4)));
  EXPECT_FALSE(TagLive(old, held));
  EXPECT_TRUE(TagLive(old, mine));
  EXPECT_EQ(c->GetNumMerges(), 4u);
  old->Untag(mine);  // the last tag: gone now
}

TEST_F(ClusterDataTagTest, PartZeroNeedsExactlyTwentyBytesAfterTheVersion) {
  const ULONG words[6] = {8, 0x3FC00000u /* 1.5f */, 11, 12, 13, 14};
  const std::string part(reinterpret_cast<const char*>(words), 24);
  struct Case {
    ULONG available;
    bool ok;
  };
  for (const Case& k : {Case{23, false}, Case{24, true}, Case{28, false}, Case{4, false}}) {
    SCOPED_TRACE(k.available);
    Owned<ClusterDataTag> c(new ClusterDataTag(2));  // its arrays go when a part is read
    std::string bytes = part + std::string(4, '\0');
    EXPECT_EQ(parttest::ReadPart(c.get(), 0, bytes, k.available), k.ok);
    if (k.ok) {
      EXPECT_EQ(c->GetMaxDist(), 1.5f);
      for (ULONG i = 0; i < 4; ++i) {
        EXPECT_TRUE(TagRef::IsStoredKey(c->GetChild(i)));
        EXPECT_EQ(TagRef::ChildAsStoredKey(c->GetChild(i)), 11 + i);
      }
      EXPECT_EQ(c->GetNumMerges(), 0u);  // keys are not arrays
      EXPECT_EQ(c->GetIdxHi(0), -1);
    }
  }  // destroyed with stored keys in every slot
}

TEST_F(ClusterDataTagTest, PartZeroRoundTripsWithTheChildKeys) {
  Owned<ClusterDataTag> from(new ClusterDataTag(2));
  from->SetMaxDist(7.25f);
  bool ok = false;
  const std::string bytes = parttest::WritePart(from.get(), 0, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(bytes.size(), 24u);
  Owned<ClusterDataTag> to(new ClusterDataTag);
  ASSERT_TRUE(parttest::ReadPart(to.get(), 0, bytes));
  EXPECT_EQ(to->GetMaxDist(), 7.25f);
  for (ULONG i = 0; i < 4; ++i) {
    EXPECT_EQ(TagRef::ChildAsStoredKey(to->GetChild(i)), TagRef::ChildKey(from->GetChild(i)));
  }
  // Attaching the children replaces the keys one by one; the rest stay keys
  // and are never released as objects.
  ASSERT_TRUE(to->SetChild(3, new NVectorFloat(1, 2)));
  EXPECT_FALSE(TagRef::IsStoredKey(to->GetChild(3)));
  EXPECT_TRUE(TagRef::IsStoredKey(to->GetChild(0)));
}

// A record read from a file keeps the version it was stored with; one of an
// older version carries the same twenty bytes after it (nothing else reads),
// so it stores them again: its version and distance as read, and the child
// keys the file writer gives (none here), and the part reads back.
TEST_F(ClusterDataTagTest, AnOlderVersionStoresAgainWhatItRead) {
  for (ULONG version : {1u, 6u, 7u, 8u}) {
    SCOPED_TRACE(version);
    const ULONG words[6] = {version, 0x40E80000u /* 7.25f */, 21, 22, 23, 24};
    const std::string stored(reinterpret_cast<const char*>(words), sizeof words);
    Owned<ClusterDataTag> c(new ClusterDataTag);
    ASSERT_TRUE(parttest::ReadPart(c.get(), 0, stored));
    EXPECT_EQ(c->GetPartSize(0), 24u);
    bool ok = false;
    const std::string again = parttest::WritePart(c.get(), 0, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(again.size(), 24u);
    EXPECT_EQ(again.substr(0, 8), stored.substr(0, 8));
    Owned<ClusterDataTag> back(new ClusterDataTag);
    ASSERT_TRUE(parttest::ReadPart(back.get(), 0, again));
    EXPECT_EQ(back->GetVersion(), version);
    EXPECT_EQ(back->GetMaxDist(), 7.25f);
  }
}

}  // namespace
