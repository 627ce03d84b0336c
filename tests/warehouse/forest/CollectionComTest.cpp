// Named collections through IShareData2/3: membership, order, names and the
// label-filtered walks.
#include "WarehouseTestSupport.h"

using namespace whtest;

namespace {

// Each test starts with a new forest that holds one root node and one empty collection named
// "set". Tests add nodes with Node and read a collection's order back with Walk.
class CollectionComTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    sd = CreateForest<IShareData3>(IID_IShareData3);
    ASSERT_NE(sd, nullptr);
    ASSERT_EQ(sd->AddChild(0, 0, &root), S_OK);
    ASSERT_EQ(sd->CollectionNew("set", &set), S_OK);
    ASSERT_NE(set, 0u);
  }
  // Undoes SetUp in reverse: the forest interface is released before the base fixture is torn
  // down.
  void TearDown() override {
    sd->Release();
    WarehouseTest::TearDown();
  }
  // A parent of 0 means the fixture's root, so a top-level node can't be made here. The checks are
  // EXPECT because gtest's ASSERT macros need a function that returns void.
  EXTERN_DATA_WAREHOUSE_ID Node(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID parent = 0) {
    EXTERN_DATA_WAREHOUSE_ID id = 0;
    EXPECT_EQ(sd->AddChild(parent ? parent : root, 0, &id), S_OK);
    EXPECT_EQ(sd->Label(id, label), S_OK);
    return id;
  }
  // Collects members from first to last, or last to first, until the interface hands back 0.
  // Passing edttUNDEFINED as the label visits members of every label.
  std::vector<EXTERN_DATA_WAREHOUSE_ID> Walk(EXTERN_DATA_COLLECTION_ID c, EXTERN_DATA_TYPE_TAG label, bool forward) {
    std::vector<EXTERN_DATA_WAREHOUSE_ID> seen;
    EXTERN_DATA_WAREHOUSE_ID cur = 0;
    EXPECT_EQ(forward ? sd->CollectionFirst(c, label, &cur) : sd->CollectionLast(c, label, &cur), S_OK);
    while (cur) {
      seen.push_back(cur);
      // cur is both the starting member and the output, so each call advances the loop and the 0
      // written after the last match ends it.
      EXPECT_EQ(forward ? sd->CollectionNext(c, label, cur, &cur) : sd->CollectionPrevious(c, label, cur, &cur), S_OK);
    }
    return seen;
  }

  IShareData3* sd = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXTERN_DATA_COLLECTION_ID set = 0;
};

TEST_F(CollectionComTest, WalksWithLabelFiltersReturnTheRightMembers) {
  // The labels alternate so that a filtered walk has to step over members: from x1 the next
  // edttXVAR_DATA member is x2, with y1 between them.
  EXTERN_DATA_WAREHOUSE_ID x1 = Node(edttXVAR_DATA), y1 = Node(edttYVAR_DATA), x2 = Node(edttXVAR_DATA),
                           y2 = Node(edttYVAR_DATA), x3 = Node(edttXVAR_DATA);
  // edcpAFTER with reference 0 appends, so collection order equals insertion order.
  for (EXTERN_DATA_WAREHOUSE_ID n : {x1, y1, x2, y2, x3}) ASSERT_EQ(sd->CollectionAdd(set, edcpAFTER, 0, n, nullptr), S_OK);
  using V = std::vector<EXTERN_DATA_WAREHOUSE_ID>;
  EXPECT_EQ(Walk(set, edttUNDEFINED, true), (V{x1, y1, x2, y2, x3}));
  EXPECT_EQ(Walk(set, edttXVAR_DATA, true), (V{x1, x2, x3}));
  EXPECT_EQ(Walk(set, edttYVAR_DATA, false), (V{y2, y1}));
  // With no matching member the first call already yields 0, still with S_OK.
  EXPECT_EQ(Walk(set, edttMODEL, true), V{});
  EXTERN_DATA_WAREHOUSE_ID out = 0;
  EXPECT_EQ(sd->CollectionNext(set, edttXVAR_DATA, x2, &out), S_OK);  // never the start itself
  EXPECT_EQ(out, x3);
  EXPECT_EQ(sd->CollectionPrevious(set, edttUNDEFINED, x2, &out), S_OK);
  EXPECT_EQ(out, y1);
  // Stepping past the end is a success that yields 0; out still held y1, so the 0 must have been
  // written by this call.
  EXPECT_EQ(sd->CollectionNext(set, edttUNDEFINED, x3, &out), S_OK);
  EXPECT_EQ(out, 0u);
}

TEST_F(CollectionComTest, EmptyCollectionWithALabelGivesZeroWithoutError) {
  // Starts nonzero so that the check for 0 proves the call wrote its result.
  EXTERN_DATA_WAREHOUSE_ID out = 1;
  EXPECT_EQ(sd->CollectionFirst(set, edttXVAR_DATA, &out), S_OK);
  EXPECT_EQ(out, 0u);
  EXPECT_TRUE(PendingErrors().empty());
  EXPECT_EQ(sd->CollectionFirst(set, edttXVAR_DATA, nullptr), S_OK);  // result dropped
  ULONG size = 9;
  EXPECT_EQ(sd->CollectionSize(set, &size), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(sd->CollectionSize(set, nullptr), E_FAIL);  // required
  EXPECT_TRUE(HasError(10166, "puSize"));
}

TEST_F(CollectionComTest, RemovingANodeEmptiesEveryCollectionOfItsSubtree) {
  EXTERN_DATA_COLLECTION_ID other = 0;
  ASSERT_EQ(sd->CollectionNew("other", &other), S_OK);
  // child sits below parent while keep hangs from the root, so removing parent must take two of
  // the three members and leave keep.
  EXTERN_DATA_WAREHOUSE_ID parent = Node(edttDATASET), child = Node(edttXVAR_DATA, parent), keep = Node(edttXVAR_DATA);
  for (EXTERN_DATA_COLLECTION_ID c : {set, other})
    for (EXTERN_DATA_WAREHOUSE_ID n : {parent, child, keep}) ASSERT_EQ(sd->CollectionAdd(c, 0, 0, n, nullptr), S_OK);
  ASSERT_EQ(sd->Remove(parent), S_OK);
  for (EXTERN_DATA_COLLECTION_ID c : {set, other}) {
    ULONG size = 0;
    EXPECT_EQ(sd->CollectionSize(c, &size), S_OK);
    EXPECT_EQ(size, 1u);
    EXTERN_DATA_WAREHOUSE_ID found = 1;
    // Looking up a node that is not a member is no error: it returns S_OK and 0.
    EXPECT_EQ(sd->CollectionFindMember(c, child, &found), S_OK);
    EXPECT_EQ(found, 0u);
    // child had the same label as keep, so a leftover entry for it would show up in this walk.
    EXPECT_EQ(Walk(c, edttXVAR_DATA, true), std::vector<EXTERN_DATA_WAREHOUSE_ID>{keep});
  }
}

TEST_F(CollectionComTest, NamesPositionsAndCopies) {
  EXTERN_DATA_WAREHOUSE_ID a = Node(edttSUBSET), b = Node(edttSUBSET), c = Node(edttSUBSET);
  // With reference 0, edcpAFTER means the end and edcpBEFORE the front. The order grows from {a}
  // to {b, a} to {b, c, a}.
  ASSERT_EQ(sd->CollectionAdd(set, edcpAFTER, 0, a, "alpha"), S_OK);
  ASSERT_EQ(sd->CollectionAdd(set, edcpBEFORE, 0, b, "beta"), S_OK);  // becomes first
  ASSERT_EQ(sd->CollectionAdd(set, edcpBEFORE, a, c, nullptr), S_OK);  // between b and a
  EXPECT_EQ(Walk(set, edttUNDEFINED, true), (std::vector<EXTERN_DATA_WAREHOUSE_ID>{b, c, a}));
  EXPECT_EQ(sd->CollectionAdd(set, 0, 0, c, "alpha"), S_OK);  // already a member: unchanged
  // A new member can't take a name already in use; here a holds "alpha". The failed add leaves the
  // order as it was, as the walk of the copy below confirms.
  EXPECT_EQ(sd->CollectionAdd(set, 0, 0, Node(edttSUBSET), "alpha"), E_FAIL);
  EXPECT_TRUE(HasError(10172, "alpha"));
  ClearErrors();
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  EXPECT_EQ(sd->CollectionFindNamedMember(set, "beta", &found), S_OK);
  EXPECT_EQ(found, b);
  // Unlike CollectionAdd, this call settles a name clash by altering the name: "alpha" belongs to
  // a, so c becomes "alpha2".
  ASSERT_EQ(sd->CollectionFlexnameMember(set, c, "alpha"), S_OK);
  char name[32];
  EXPECT_EQ(sd->CollectionMemberName(set, c, sizeof name, name), S_OK);
  EXPECT_STREQ(name, "alpha2");

  EXTERN_DATA_COLLECTION_ID copy = 0, got = 0;
  // The copy keeps member order and names, and can be found by its own name.
  ASSERT_EQ(sd->CollectionCopy(set, "copy", &copy), S_OK);
  EXPECT_EQ(sd->CollectionGet("copy", &got), S_OK);
  EXPECT_EQ(got, copy);
  EXPECT_EQ(Walk(copy, edttUNDEFINED, true), (std::vector<EXTERN_DATA_WAREHOUSE_ID>{b, c, a}));
  EXPECT_EQ(sd->CollectionFindNamedMember(copy, "alpha2", &found), S_OK);
  EXPECT_EQ(found, c);
  ASSERT_EQ(sd->CollectionDelete(copy), S_OK);
  ULONG size = 0;
  EXPECT_EQ(sd->CollectionSize(copy, &size), E_FAIL);  // a deleted collection's identifier is stale
  EXPECT_TRUE(HasError(10169));
  ClearErrors();
  // An unknown name gives S_OK and 0, whereas a stale identifier fails.
  EXPECT_EQ(sd->CollectionGet("copy", &got), S_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(sd->CollectionRemove(set, b), S_OK);
  // Reset drops the remaining members c and a but keeps the collection, so set is still a valid
  // identifier afterwards.
  ASSERT_EQ(sd->CollectionReset(set), S_OK);
  EXPECT_EQ(sd->CollectionSize(set, &size), S_OK);
  EXPECT_EQ(size, 0u);
}

TEST_F(CollectionComTest, ForeignCollectionsAndNodesAreRefused) {
  IShareData3* other = CreateForest<IShareData3>(IID_IShareData3);
  ASSERT_NE(other, nullptr);
  EXTERN_DATA_COLLECTION_ID foreign = 0;
  // The same name can be used in two forests, so a match on "set" must not make the foreign
  // identifier acceptable to sd.
  ASSERT_EQ(other->CollectionNew("set", &foreign), S_OK);
  EXTERN_DATA_WAREHOUSE_ID foreignNode = 0;
  ASSERT_EQ(other->AddChild(0, 0, &foreignNode), S_OK);
  // Only the collection is foreign here, as root belongs to sd. The error number is the same as
  // for a deleted collection.
  EXPECT_EQ(sd->CollectionAdd(foreign, 0, 0, root, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10169));
  ClearErrors();
  // The reverse case: the collection is sd's own and the node is foreign, which gives a different
  // error number.
  EXPECT_EQ(sd->CollectionAdd(set, 0, 0, foreignNode, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10161));
  ClearErrors();
  // Identifier 0 is reported as a missing argument, with the parameter's name, and not as an
  // unknown collection.
  EXPECT_EQ(sd->CollectionAdd(0, 0, 0, root, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "dciTarget"));
  // TearDown releases only sd, so the second forest has to be released here.
  other->Release();
}

}  // namespace
