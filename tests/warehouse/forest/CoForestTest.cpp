// The node forest as a host sees it: CoForest created by class identifier,
// driven only through the IShareData3 vtable.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "WarehouseTestSupport.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "platwin/handles.h"
#include "warehouse/Forest.h"
#include "warehouse/Museum.h"
#include "warehouse/Storage.h"

using namespace whtest;

namespace {

// Drives a forest through its COM interface and checks the HRESULT of a call together with the
// errors it leaves behind. CoForestTest creates a forest in sd for each test, and Add and Labelled
// build the small trees that the tests walk, search, listen to and save. Errors stay pending until
// ClearErrors, and a pending one changes the result of later calls, so tests clear an expected
// error before going on. CoForestLifeTest leaves creating and releasing the forest to the test,
// which can then compare handle and descriptor counts around its lifetime.
class CoForestTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    sd = CreateForest<IShareData3>(IID_IShareData3);
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_NE(sd, nullptr);
  }
  void TearDown() override {
    // sd is null when SetUp failed, and also when a test has released the forest itself, as
    // CreatedStoragesCloseAndLeaveTheList does.
    if (sd) sd->Release();
    WarehouseTest::TearDown();
  }

  // Parent 0 makes a new root. The checks are not fatal, so after a failure the caller goes on
  // with whatever identifier came back, possibly 0.
  EXTERN_DATA_WAREHOUSE_ID Add(EXTERN_DATA_WAREHOUSE_ID parent, LONG flags = 0) {
    EXTERN_DATA_WAREHOUSE_ID id = 0;
    EXPECT_EQ(sd->AddChild(parent, flags, &id), S_OK);
    EXPECT_NE(id, 0u);
    return id;
  }
  // Makes the node first and then sets label, index and name by separate calls.
  // EXTERN_DATA_NO_INDEX and a null name mean that the call in question is left out, so such a
  // node has never had an index or a name.
  EXTERN_DATA_WAREHOUSE_ID Labelled(EXTERN_DATA_WAREHOUSE_ID parent, EXTERN_DATA_TYPE_TAG label, LONG index,
                                    const char* name = nullptr) {
    EXTERN_DATA_WAREHOUSE_ID id = Add(parent);
    EXPECT_EQ(sd->Label(id, label), S_OK);
    if (index != EXTERN_DATA_NO_INDEX) {
      EXPECT_EQ(sd->Index(id, index), S_OK);
    }
    if (name) {
      EXPECT_EQ(sd->Name(id, name), S_OK);
    }
    return id;
  }
  std::string NameOf(EXTERN_DATA_WAREHOUSE_ID id) {
    char buffer[256] = "garbage";
    EXPECT_EQ(sd->GetName(id, sizeof buffer, buffer), S_OK);
    return buffer;
  }

  IShareData3* sd = nullptr;
};

TEST_F(CoForestTest, AnswersEveryInterfaceOfTheObject) {
  for (const IID* iid : {&IID_IShareData, &IID_IShareData2, &IID_IShareData3, &IID_IExternal, &IID_IDispatch,
                         &IID_ISupportErrorInfo, &IID_IUnknown}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(sd->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    ASSERT_NE(p, nullptr);
    // A successful QueryInterface hands out a reference, which has to be given back here or the
    // forest would outlive the Release in TearDown.
    p->Release();
  }
  ISupportErrorInfo* sei = nullptr;
  ASSERT_EQ(sd->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IExternal), S_OK);
  // S_FALSE is the COM answer for an interface that gives no error objects. Of the three
  // interfaces asked here only IExternal has them; users of the IShareData family depend on the
  // HRESULT and the error stack.
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IShareData), S_FALSE);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IShareData3), S_FALSE);
  sei->Release();
}

TEST_F(CoForestTest, RegisteredUnderBothProgIds) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgIDA("Storvik.CoForest.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_CoForest);
  // Cleared so that the second lookup can't pass on the value which the first one left behind.
  clsid = CLSID{};
  ASSERT_EQ(CLSIDFromProgIDA("Storvik.CoForest", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_CoForest);
  LPOLESTR progId = nullptr;
  // The way back from the class identifier gives the ProgID with the version number, not the short
  // one.
  ASSERT_EQ(ProgIDFromCLSID(CLSID_CoForest, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Storvik.CoForest.1");
  // The string comes from the COM task allocator and belongs to the caller.
  CoTaskMemFree(progId);
}

// IShareData and IShareData2 share methods but not slots: FindIndexedChild
// sits between FindIndexChild and FindSibling only in the second.
TEST_F(CoForestTest, IShareDataAndIShareData2KeepTheirOwnSlotOrder) {
  IShareData* v1 = nullptr;
  ASSERT_EQ(sd->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&v1)), S_OK);
  // The declarators run from left to right, so root exists before its children and a is older than
  // b. FindSibling looks at older siblings, which is why the search for a starts at b.
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), a = Labelled(root, edttXVAR_DATA, 7), b = Labelled(root, edttYVAR_DATA, 8);
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  // If v1 were served by the method table of IShareData2, this call would land in
  // FindIndexedChild, since that method takes the place which FindSibling has in IShareData.
  EXPECT_EQ(v1->FindSibling(edttXVAR_DATA, b, &found), S_OK);
  EXPECT_EQ(found, a);
  EXPECT_EQ(sd->FindIndexedChild(7, root, &found), S_OK);
  EXPECT_EQ(found, a);
  EXPECT_EQ(sd->FindSibling(edttXVAR_DATA, b, &found), S_OK);
  EXPECT_EQ(found, a);
  EXTERN_DATA_STORAGE_ID none = 0;
  // Storage 0 makes the call fail with a known code. Getting 10242 shows that the call arrived at
  // SaveAs, and so that the table still lines up at its far end.
  EXPECT_EQ(v1->SaveAs(none, "x.qrl2", 0), E_FAIL);  // last slot of IShareData
  EXPECT_TRUE(HasError(10242));
  v1->Release();
}

TEST_F(CoForestTest, NewChildIsTheYoungestAndSiblingsGoOlder) {
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), first = Add(root), second = Add(root);
  EXTERN_DATA_WAREHOUSE_ID id = 0;
  // Child gives the youngest child, and Sibling steps from there to the next older one until it
  // gives 0. This is the way to walk through the children of a node.
  EXPECT_EQ(sd->Child(root, &id), S_OK);
  EXPECT_EQ(id, second);
  EXPECT_EQ(sd->Sibling(second, &id), S_OK);
  EXPECT_EQ(id, first);
  EXPECT_EQ(sd->Sibling(first, &id), S_OK);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(sd->Parent(first, &id), S_OK);
  EXPECT_EQ(id, root);
  EXPECT_EQ(sd->Root(first, &id), S_OK);
  EXPECT_EQ(id, root);
  EXTERN_DATA_WAREHOUSE_ID newest = Add(0);
  // Node 0 stands above the roots, so the roots follow the same order: the newest comes first and
  // Sibling leads on to the older root.
  EXPECT_EQ(sd->Root(0, &id), S_OK);
  EXPECT_EQ(id, newest);
  EXPECT_EQ(sd->Sibling(newest, &id), S_OK);
  EXPECT_EQ(id, root);
}

TEST_F(CoForestTest, AddSiblingOfTheOldestPutsTheNewNodeFirst) {
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), oldest = Add(root);
  Add(root);
  Add(root);
  EXTERN_DATA_WAREHOUSE_ID added = 0, first = 0, parent = 0;
  // The new node does not go next to the one named in the call. It becomes the youngest child of
  // the same parent, just as with AddChild, so Child gives it at once.
  ASSERT_EQ(sd->AddSibling(oldest, 0, &added), S_OK);
  EXPECT_EQ(sd->Child(root, &first), S_OK);
  EXPECT_EQ(first, added);
  EXPECT_EQ(sd->Parent(added, &parent), S_OK);
  EXPECT_EQ(parent, root);
  LONG count = 0;
  EXPECT_EQ(sd->ChildCount(root, &count), S_OK);
  // Four children: the oldest, the two added after it and the new sibling.
  EXPECT_EQ(count, 4);
  // A sibling of a root is a new root.
  EXPECT_EQ(sd->AddSibling(root, 0, &added), S_OK);
  EXPECT_EQ(sd->Parent(added, &parent), S_OK);
  EXPECT_EQ(parent, 0u);
}

TEST_F(CoForestTest, CountsDepthAndDescendants) {
  // The chain is root, a, b, c, and root and a get one more child each. That puts c at depth 3,
  // gives root five descendants (a, b, c and the two extra nodes) and gives a two children.
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), a = Add(root), b = Add(a), c = Add(b);
  Add(root);
  Add(a);
  LONG value = -1;
  EXPECT_EQ(sd->TreeDepth(root, &value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sd->TreeDepth(c, &value), S_OK);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(sd->DescendantCount(root, &value), S_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(sd->DescendantCount(c, &value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sd->ChildCount(a, &value), S_OK);
  EXPECT_EQ(value, 2);
}

// ---- Listeners ---------------------------------------------------------------------------

TEST_F(CoForestTest, ListenersHearTheNodeTheyRegisteredOnAndForestWideOnesHearZero) {
  // The listeners are locals, which are gone before TearDown releases the forest. Each must
  // therefore be unadvised, or lose its node, before the test ends; otherwise the forest would
  // still hold a pointer to a dead object.
  RecordingCallback onRoot, onMiddle, everywhere;
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), middle = Add(root), leaf = Add(middle);
  ASSERT_EQ(sd->Advise(&onRoot, root), S_OK);
  ASSERT_EQ(sd->Advise(&onMiddle, middle), S_OK);
  ASSERT_EQ(sd->Advise(&everywhere, 0), S_OK);
  EXPECT_EQ(onRoot.refs, 2u);  // the forest holds a reference

  // The change climbs from the leaf through its ancestors. Each listener hears it once and is
  // given the node it registered on, so it can't tell from the event which node below has changed.
  ASSERT_EQ(sd->Changed(leaf), S_OK);
  EXPECT_EQ(onRoot.events, std::vector<std::string>{Event('D', root)});
  EXPECT_EQ(onMiddle.events, std::vector<std::string>{Event('D', middle)});
  EXPECT_EQ(everywhere.events, std::vector<std::string>{Event('D', 0)});

  // Emptied so that the comparisons below see the tree event alone.
  onRoot.events.clear();
  onMiddle.events.clear();
  everywhere.events.clear();
  Add(leaf);  // TreeChanged on the leaf, heard above it
  EXPECT_EQ(onRoot.events, std::vector<std::string>{Event('T', root)});
  EXPECT_EQ(onMiddle.events, std::vector<std::string>{Event('T', middle)});
  EXPECT_EQ(everywhere.events, std::vector<std::string>{Event('T', 0)});

  EXPECT_EQ(sd->Unadvise(&onRoot, root), S_OK);
  EXPECT_EQ(sd->Unadvise(&onMiddle, middle), S_OK);
  EXPECT_EQ(sd->Unadvise(&everywhere, 0), S_OK);
  // Back to the one reference the test itself holds, so the forest has let go of the listener.
  EXPECT_EQ(onRoot.refs, 1u);
}

TEST_F(CoForestTest, StopFlagSilencesTheParentAndEverythingAbove) {
  RecordingCallback onRoot, everywhere, onQuiet;
  EXTERN_DATA_WAREHOUSE_ID root = Add(0);
  ASSERT_EQ(sd->Advise(&onRoot, root), S_OK);
  ASSERT_EQ(sd->Advise(&everywhere, 0), S_OK);

  // The flag is part of the AddChild call, so it already holds when the new node would be
  // announced to its parent. Both listeners are registered by now and would have recorded that
  // event.
  EXTERN_DATA_WAREHOUSE_ID quiet = Add(root, edwfSTOP_NOTIFY);  // the parent is not told
  EXPECT_TRUE(onRoot.events.empty());
  EXPECT_TRUE(everywhere.events.empty());

  ASSERT_EQ(sd->Advise(&onQuiet, quiet), S_OK);
  // Three events start at or below the flagged node here: the tree change from this Add, a data
  // change on the new node and a data change on the flagged node itself. None of them gets past
  // the flag.
  EXTERN_DATA_WAREHOUSE_ID below = Add(quiet);
  ASSERT_EQ(sd->Changed(below), S_OK);
  ASSERT_EQ(sd->Changed(quiet), S_OK);
  EXPECT_TRUE(onRoot.events.empty());
  EXPECT_TRUE(everywhere.events.empty());
  EXPECT_TRUE(onQuiet.events.empty());  // the flagged node itself hears nothing either

  // An ordinary child of the same root is heard at once. This shows that the silence above came
  // from the flag and not from a listener that had stopped working.
  EXTERN_DATA_WAREHOUSE_ID loud = Add(root);
  EXPECT_EQ(onRoot.events, std::vector<std::string>{Event('T', root)});
  onRoot.events.clear();
  ASSERT_EQ(sd->Remove(loud), S_OK);
  EXPECT_EQ(onRoot.events, std::vector<std::string>{Event('T', root)});
  // The removal is reported by the former parent, which has no flag, so it is heard although the
  // removed node was silent. It is the second event since the clear above, after the removal of
  // the other child. The listener on the removed node goes with it, which is why it isn't
  // unadvised below.
  ASSERT_EQ(sd->Remove(quiet), S_OK);  // the former parent hears removals
  EXPECT_EQ(onRoot.events.size(), 2u);
  sd->Unadvise(&onRoot, root);
  sd->Unadvise(&everywhere, 0);
}

TEST_F(CoForestTest, RemovingARootTellsOnlyTheForestWideListeners) {
  RecordingCallback onRoot, everywhere;
  EXTERN_DATA_WAREHOUSE_ID root = Add(0);
  ASSERT_EQ(sd->Advise(&onRoot, root), S_OK);
  ASSERT_EQ(sd->Advise(&everywhere, 0), S_OK);
  // A root has no parent whose listeners could be told, and the listener on the root itself goes
  // with its node. That leaves the listeners registered on node 0.
  ASSERT_EQ(sd->Remove(root), S_OK);
  EXPECT_TRUE(onRoot.events.empty());
  EXPECT_EQ(everywhere.events, std::vector<std::string>{Event('T', 0)});
  EXPECT_EQ(onRoot.refs, 1u);  // released with its node
  sd->Unadvise(&everywhere, 0);
}

TEST_F(CoForestTest, AListenerMayBeRegisteredTwiceAndUnadviseTakesOneAtATime) {
  RecordingCallback listener;
  EXTERN_DATA_WAREHOUSE_ID root = Add(0);
  ASSERT_EQ(sd->Advise(&listener, root), S_OK);
  ASSERT_EQ(sd->Advise(&listener, root), S_OK);
  ASSERT_EQ(sd->Changed(root), S_OK);
  // Registrations are not merged: two of them on the same node mean two events for one change.
  EXPECT_EQ(listener.events.size(), 2u);
  EXPECT_EQ(sd->Unadvise(&listener, root), S_OK);
  EXPECT_EQ(sd->Unadvise(&listener, root), S_OK);
  // Both registrations are gone by now. A superfluous Unadvise is reported as a warning, hence
  // S_FALSE and not E_FAIL.
  EXPECT_EQ(sd->Unadvise(&listener, root), S_FALSE);  // 10162, a warning
  EXPECT_TRUE(HasError(10162));
  ClearErrors();
  EXPECT_EQ(sd->Advise(nullptr, root), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pICallback"));
}

// ---- Labels, indices, names ------------------------------------------------------------------

TEST_F(CoForestTest, ALabelIsGivenOnce) {
  EXTERN_DATA_WAREHOUSE_ID node = Add(0);
  EXPECT_EQ(sd->Label(node, static_cast<EXTERN_DATA_TYPE_TAG>(5)), S_OK);
  // Giving the same label again is accepted silently, while a different one is refused with a
  // warning and the first label stays. The test for exactly one pending error below also shows
  // that the repeated label left no record.
  EXPECT_EQ(sd->Label(node, static_cast<EXTERN_DATA_TYPE_TAG>(5)), S_OK);
  EXPECT_EQ(sd->Label(node, static_cast<EXTERN_DATA_TYPE_TAG>(6)), S_FALSE);
  auto errors = PendingErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 10160u);
  EXPECT_EQ(errors[0].severity, 1u);
  EXPECT_EQ(errors[0].source, "Storvik Forest::LabelData");
  ClearErrors();
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  EXPECT_EQ(sd->GetLabel(node, &label), S_OK);
  EXPECT_EQ(label, 5);
}

TEST_F(CoForestTest, IndicesAreUniqueAmongSiblings) {
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), a = Add(root), b = Add(root);
  EXPECT_EQ(sd->Index(a, 3), S_OK);
  // The search for a holder of the index includes the node itself. Setting an index again is
  // therefore an error, unlike setting a label again.
  EXPECT_EQ(sd->Index(a, 3), E_FAIL);  // the node itself already holds it
  EXPECT_TRUE(HasError(10168));
  ClearErrors();
  EXPECT_EQ(sd->Index(b, 3), E_FAIL);
  ClearErrors();
  // EXTERN_DATA_NO_INDEX gives an index back and is not subject to the uniqueness rule, so both
  // siblings can hold it. After that index 3 is free for b.
  EXPECT_EQ(sd->Index(a, EXTERN_DATA_NO_INDEX), S_OK);
  EXPECT_EQ(sd->Index(b, EXTERN_DATA_NO_INDEX), S_OK);
  EXPECT_EQ(sd->Index(b, 3), S_OK);
  LONG index = 0;
  EXPECT_EQ(sd->GetIndex(a, &index), S_OK);
  EXPECT_EQ(index, EXTERN_DATA_NO_INDEX);
}

TEST_F(CoForestTest, IndexQueries) {
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), a = Add(root), b = Add(root), c = Add(root);
  LONG value = 0;
  EXPECT_EQ(sd->HighIndex(root, &value), S_OK);
  EXPECT_EQ(value, EXTERN_DATA_NO_INDEX);
  EXPECT_EQ(sd->LowIndex(root, &value), S_OK);
  EXPECT_EQ(value, EXTERN_DATA_NO_INDEX);
  // Without an indexed sibling the next index is 0, although the highest index is reported as
  // EXTERN_DATA_NO_INDEX.
  EXPECT_EQ(sd->NextIndex(c, &value), S_OK);
  EXPECT_EQ(value, 0);

  ASSERT_EQ(sd->Index(a, 0), S_OK);
  ASSERT_EQ(sd->Index(b, 4), S_OK);  // c has none
  // The next index is the highest one among the siblings plus one, here 4 + 1 = 5. The gap from 1
  // to 3 is not filled.
  EXPECT_EQ(sd->NextIndex(c, &value), S_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(sd->HighIndex(root, &value), S_OK);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(sd->LowIndex(root, &value), S_OK);
  EXPECT_EQ(value, 0);

  // A node that has an index keeps it, so b stays at 4. The node c has none and gets the next one,
  // 5, on the following call.
  EXPECT_EQ(sd->AssignIndex(b, &value), S_OK);  // keeps its own
  EXPECT_EQ(value, 4);
  EXPECT_EQ(sd->AssignIndex(c, nullptr), S_OK);  // still assigned without an out-pointer
  EXPECT_EQ(sd->GetIndex(c, &value), S_OK);
  EXPECT_EQ(value, 5);

  // The roots are the children of node 0.
  EXTERN_DATA_WAREHOUSE_ID other = Add(0);
  // Indices may be negative: with -7 and 2 on the two roots the lowest is -7 and the highest is 2.
  ASSERT_EQ(sd->Index(root, -7), S_OK);
  ASSERT_EQ(sd->Index(other, 2), S_OK);
  EXPECT_EQ(sd->HighIndex(0, &value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(sd->LowIndex(0, &value), S_OK);
  EXPECT_EQ(value, -7);
}

TEST_F(CoForestTest, NamesCanBeRemovedAndNeedExactBuffers) {
  EXTERN_DATA_WAREHOUSE_ID node = Add(0);
  ASSERT_EQ(sd->Name(node, "spectra"), S_OK);
  char buffer[16];
  // "spectra" has seven characters and its NUL makes eight, so a size of 8 just fits. With 7 the
  // call fails and does not shorten the name.
  EXPECT_EQ(sd->GetName(node, 8, buffer), S_OK);  // strlen + 1
  EXPECT_STREQ(buffer, "spectra");
  EXPECT_EQ(sd->GetName(node, 7, buffer), E_FAIL);
  EXPECT_TRUE(HasError(10164));
  ClearErrors();
  EXPECT_EQ(sd->GetName(node, 4, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pName"));
  ClearErrors();

  // An empty name takes the name away: GetName then gives an empty text, for which one byte is
  // enough, and a search for the former name finds nothing.
  ASSERT_EQ(sd->Name(node, ""), S_OK);
  std::strcpy(buffer, "x");
  EXPECT_EQ(sd->GetName(node, 1, buffer), S_OK);
  EXPECT_STREQ(buffer, "");
  // Starts at 1 so that the 0 below must have been written by the call. A search without a match
  // is a success with result 0.
  EXTERN_DATA_WAREHOUSE_ID found = 1;
  EXPECT_EQ(sd->FindNamedSibling("spectra", node, &found), S_OK);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(sd->Name(node, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pName"));
}

TEST_F(CoForestTest, RenamingKeepsEveryNameOfTheProbeRunFindable) {
  // Short names in a small table share probe runs; removing or renaming
  // one must keep the others of the run findable.
  EXTERN_DATA_WAREHOUSE_ID parent = Add(0);
  const char* names[] = {"a", "i", "q", "zz"};
  EXTERN_DATA_WAREHOUSE_ID ids[4];
  for (int k = 0; k < 4; ++k) ids[k] = Labelled(parent, edttSUBSET, EXTERN_DATA_NO_INDEX, names[k]);
  // The first node changes its name, so its old entry has to go and a new one has to come in while
  // the other three stay in place.
  ASSERT_EQ(sd->Name(ids[0], "b"), S_OK);
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  for (auto [name, id] : {std::pair{"b", ids[0]}, {"i", ids[1]}, {"q", ids[2]}, {"zz", ids[3]}}) {
    EXPECT_EQ(sd->FindNamedChild(name, parent, &found), S_OK);
    EXPECT_EQ(found, id) << name;
  }
  // The old name must no longer lead to the renamed node.
  EXPECT_EQ(sd->FindNamedChild("a", parent, &found), S_OK);
  EXPECT_EQ(found, 0u);
  // Here an entry disappears without a new one replacing it, and the name after it must still be
  // found past the gap.
  ASSERT_EQ(sd->Remove(ids[1]), S_OK);
  EXPECT_EQ(sd->FindNamedChild("q", parent, &found), S_OK);
  EXPECT_EQ(found, ids[2]);
}

TEST_F(CoForestTest, NamesNeedNotBeUnique) {
  EXTERN_DATA_WAREHOUSE_ID parent = Add(0);
  EXTERN_DATA_WAREHOUSE_ID a = Labelled(parent, edttSUBSET, EXTERN_DATA_NO_INDEX, "same");
  EXTERN_DATA_WAREHOUSE_ID b = Labelled(parent, edttSUBSET, EXTERN_DATA_NO_INDEX, "same");
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  EXPECT_EQ(sd->FindNamedChild("same", parent, &found), S_OK);
  // Which of two nodes with the same name is found is left open, so the test takes either and
  // removes the one it was given.
  EXPECT_TRUE(found == a || found == b);
  ASSERT_EQ(sd->Remove(found), S_OK);
  EXPECT_EQ(sd->FindNamedChild("same", parent, &found), S_OK);
  EXPECT_TRUE(found == a || found == b);
}

// ---- Searches ----------------------------------------------------------------------------------

TEST_F(CoForestTest, SiblingSearchesLookAtOlderSiblingsOrIncludeTheNode) {
  EXTERN_DATA_WAREHOUSE_ID root = Add(0);
  EXTERN_DATA_WAREHOUSE_ID older = Labelled(root, edttXVAR_DATA, EXTERN_DATA_NO_INDEX);
  EXTERN_DATA_WAREHOUSE_ID middle = Labelled(root, edttYVAR_DATA, EXTERN_DATA_NO_INDEX, "mid");
  EXTERN_DATA_WAREHOUSE_ID younger = Labelled(root, edttXVAR_DATA, EXTERN_DATA_NO_INDEX);
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  EXPECT_EQ(sd->FindSibling(edttXVAR_DATA, middle, &found), S_OK);
  EXPECT_EQ(found, older);  // not the younger one
  // This node carries the label itself, and still the result is 0. FindSibling leaves out the node
  // it starts from, and there is no older sibling to look at.
  EXPECT_EQ(sd->FindSibling(edttXVAR_DATA, older, &found), S_OK);
  EXPECT_EQ(found, 0u);
  // The search by name differs from the one by label: it begins with the node itself, so a named
  // node finds itself.
  EXPECT_EQ(sd->FindNamedSibling("mid", middle, &found), S_OK);
  EXPECT_EQ(found, middle);
  // FindChild starts at the youngest child, so the younger of the two nodes with this label wins.
  EXPECT_EQ(sd->FindChild(edttXVAR_DATA, root, &found), S_OK);
  EXPECT_EQ(found, younger);
}

TEST_F(CoForestTest, DescendantSearchesArePreOrderAndIncludeTheStart) {
  // root(DATASET) -> a(SUBSET) -> a1(XVAR "x")
  //               -> b(SUBSET "x") -> b1(XVAR)
  EXTERN_DATA_WAREHOUSE_ID root = Labelled(0, edttDATASET, EXTERN_DATA_NO_INDEX);
  EXTERN_DATA_WAREHOUSE_ID a = Labelled(root, edttSUBSET, EXTERN_DATA_NO_INDEX);
  EXTERN_DATA_WAREHOUSE_ID a1 = Labelled(a, edttXVAR_DATA, EXTERN_DATA_NO_INDEX, "x");
  EXTERN_DATA_WAREHOUSE_ID b = Labelled(root, edttSUBSET, EXTERN_DATA_NO_INDEX, "x");
  EXTERN_DATA_WAREHOUSE_ID b1 = Labelled(b, edttXVAR_DATA, EXTERN_DATA_NO_INDEX);
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  // The start node is tested before its descendants, so a node with the label finds itself.
  EXPECT_EQ(sd->FindDescendant(edttDATASET, root, &found), S_OK);
  EXPECT_EQ(found, root);
  // The order of the visit is root, b, b1, a, a1. Both b1 and a1 carry the label, and b1 comes
  // first because b is younger than a.
  EXPECT_EQ(sd->FindDescendant(edttXVAR_DATA, root, &found), S_OK);
  EXPECT_EQ(found, b1);  // b is the youngest child, searched first
  EXPECT_EQ(sd->FindDescendant(edttXVAR_DATA, a, &found), S_OK);
  EXPECT_EQ(found, a1);
  EXPECT_EQ(sd->FindDescendant(edttXVAR_DATA, 0, &found), S_OK);  // node 0: nothing, no error
  EXPECT_EQ(found, 0u);
  // All direct children first: b ("x") before a1 ("x", a level deeper).
  EXPECT_EQ(sd->FindNamedDescendant("x", root, &found), S_OK);
  EXPECT_EQ(found, b);
  EXPECT_EQ(sd->FindNamedDescendant("x", a, &found), S_OK);
  EXPECT_EQ(found, a1);
  // Node 0 means the whole forest in the search by name, whereas the search by label above finds
  // nothing there.
  EXPECT_EQ(sd->FindNamedDescendant("x", 0, &found), S_OK);  // the whole forest
  EXPECT_EQ(found, b);
}

TEST_F(CoForestTest, AncestorSearchesKeepTheTopmostMatch) {
  EXTERN_DATA_WAREHOUSE_ID top = Labelled(0, edttSUBSET, EXTERN_DATA_NO_INDEX, "n");
  EXTERN_DATA_WAREHOUSE_ID mid = Labelled(top, edttSUBSET, EXTERN_DATA_NO_INDEX, "n");
  EXTERN_DATA_WAREHOUSE_ID low = Labelled(mid, edttSUBSET, EXTERN_DATA_NO_INDEX, "n");
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  // The search climbs to the root and keeps the last match, so top wins over mid although mid is
  // nearer. Label and name are the same on all three nodes to make this visible.
  EXPECT_EQ(sd->FindAncestor(edttSUBSET, low, &found), S_OK);  // success is S_OK
  EXPECT_EQ(found, top);
  // The node top carries the label but has no ancestor, so the result is 0.
  EXPECT_EQ(sd->FindAncestor(edttSUBSET, top, &found), S_OK);  // the node itself is excluded
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(sd->FindAncestor(edttMODEL, low, &found), S_OK);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(sd->FindNamedAncestor("n", low, &found), S_OK);
  EXPECT_EQ(found, top);
  EXPECT_EQ(sd->FindNamedAncestor("n", 0, &found), S_OK);
  EXPECT_EQ(found, 0u);
  // The two searches treat node 0 differently: the one by name above accepts it and finds nothing,
  // the one by label reports a bad node.
  EXPECT_EQ(sd->FindAncestor(edttSUBSET, 0, &found), E_FAIL);  // a bad node is an error
  EXPECT_TRUE(HasError(10161));
}

TEST_F(CoForestTest, IndexChildSearches) {
  EXTERN_DATA_WAREHOUSE_ID root = Add(0);
  EXTERN_DATA_WAREHOUSE_ID plainOld = Labelled(root, edttRESULT, EXTERN_DATA_NO_INDEX);
  EXTERN_DATA_WAREHOUSE_ID three = Labelled(root, edttMODEL, 3);
  EXTERN_DATA_WAREHOUSE_ID plainNew = Labelled(root, edttRESULT, EXTERN_DATA_NO_INDEX);
  // A younger child with the same label but no index. The search for index 3 below has to pass it
  // by, so a search that looked at the label alone would fail the test.
  Labelled(root, edttMODEL, EXTERN_DATA_NO_INDEX);
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  EXPECT_EQ(sd->FindIndexChild(edttRESULT, EXTERN_DATA_NO_INDEX, root, &found), S_OK);
  EXPECT_EQ(found, plainNew);  // the youngest unindexed child with the label
  EXPECT_EQ(sd->FindIndexChild(edttMODEL, 3, root, &found), S_OK);
  EXPECT_EQ(found, three);
  // Label and index must both match. Index 3 belongs to a child with another label, so nothing is
  // found.
  EXPECT_EQ(sd->FindIndexChild(edttRESULT, 3, root, &found), S_OK);
  EXPECT_EQ(found, 0u);
  // This search ignores the label and goes by the index alone.
  EXPECT_EQ(sd->FindIndexedChild(3, root, &found), S_OK);
  EXPECT_EQ(found, three);
  (void)plainOld;
}

// ---- Payloads -----------------------------------------------------------------------------------

TEST_F(CoForestTest, PayloadsAreTaggedByTheNodeAndReleasedWithIt) {
  // The counter is static and shared by the records of this type, so it has to start from zero
  // here.
  ProbeRecord::destroyed = 0;
  auto* record = new ProbeRecord(4711);
  ASSERT_NE(record, nullptr);
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), node = Add(root);
  RecordingCallback listener;
  ASSERT_EQ(sd->Advise(&listener, root), S_OK);
  // The node takes over the record; the test never deletes it.
  ASSERT_EQ(sd->SetData(node, record), S_OK);
  EXPECT_EQ(listener.events, std::vector<std::string>{Event('D', root)});
  TagRef* out = nullptr;
  EXPECT_EQ(sd->GetData(node, &out), S_OK);
  EXPECT_EQ(out, record);
  ULONG type = 0;
  EXPECT_EQ(sd->GetTagRefType(node, &type), S_OK);
  EXPECT_EQ(type, 4711u);
  // A node without a payload has type 0, and so has node 0. Neither is an error.
  EXPECT_EQ(sd->GetTagRefType(root, &type), S_OK);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(sd->GetTagRefType(0, &type), S_OK);
  EXPECT_EQ(type, 0u);

  // The node must not give up its old payload before it has taken the new one, because here both
  // are the same object and it would be destroyed in between.
  ASSERT_EQ(sd->SetData(node, record), S_OK);  // the same record again stays alive
  EXPECT_EQ(ProbeRecord::destroyed, 0);
  ASSERT_EQ(sd->Remove(node), S_OK);
  // Destroyed exactly once and together with its node. GetData therefore handed out a plain
  // pointer without a reference for the caller to give back, and the second SetData left no
  // reference behind.
  EXPECT_EQ(ProbeRecord::destroyed, 1);
  sd->Unadvise(&listener, root);
}

TEST_F(CoForestTest, DashMarkedOutPointersAreTestedToo) {
  EXTERN_DATA_WAREHOUSE_ID node = Add(0);
  // The node is valid, so the null pointer is the sole reason for the failure, and the error names
  // the parameter.
  EXPECT_EQ(sd->GetData(node, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "ppData"));
  ClearErrors();
  EXPECT_EQ(sd->CountFilters(efttASCII, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "puCount"));
  ClearErrors();
  EXPECT_EQ(sd->IsLoadSupported(efttASCII, 0, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pbSupported"));
}

// Operations that need a node report node 0 as error 10161 from the forest
// operation they call; the others take node 0 as "the roots" or "nothing".
TEST_F(CoForestTest, NodeZeroIsRefusedWhereANodeIsRequired) {
  struct Case {
    const char* source;  // empty: node 0 is accepted (S_OK)
    // A plain function pointer, to which a lambda converts only if it captures nothing.
    HRESULT (*call)(IShareData3*);
  };
  // The targets of the calls are static because the lambdas below may use static locals without
  // capturing them. As captured locals they would keep the lambdas from converting to the function
  // pointer in Case.
  static EXTERN_DATA_WAREHOUSE_ID id;
  static LONG value;
  static ULONG type;
  static TagRef* data;
  static char buffer[8];
  const Case cases[] = {
      {"Storvik Forest::AddSibling", [](IShareData3* s) { return s->AddSibling(0, 0, &id); }},
      {"Storvik Forest::Remove", [](IShareData3* s) { return s->Remove(0); }},
      {"Storvik Forest::DataChanged", [](IShareData3* s) { return s->Changed(0); }},
      {"Storvik Forest::GetIndex", [](IShareData3* s) { return s->GetIndex(0, &value); }},
      {"Storvik Forest::IndexData", [](IShareData3* s) { return s->Index(0, 1); }},
      {"Storvik Forest::LabelData", [](IShareData3* s) { return s->Label(0, edttMODEL); }},
      {"Storvik Forest::GetName", [](IShareData3* s) { return s->GetName(0, sizeof buffer, buffer); }},
      {"Storvik Forest::Name", [](IShareData3* s) { return s->Name(0, "n"); }},
      {"Storvik Forest::SetData", [](IShareData3* s) { return s->SetData(0, nullptr); }},
      {"Storvik Forest::LastChild", [](IShareData3* s) { return s->Child(0, &id); }},
      {"Storvik Forest::Parent", [](IShareData3* s) { return s->Parent(0, &id); }},
      {"Storvik Forest::NextSibling", [](IShareData3* s) { return s->Sibling(0, &id); }},
      {"Storvik Forest::FindSibling", [](IShareData3* s) { return s->FindSibling(edttMODEL, 0, &id); }},
      {"Storvik Forest::FindNamedSibling", [](IShareData3* s) { return s->FindNamedSibling("n", 0, &id); }},
      {"Storvik Forest::AssignIndex", [](IShareData3* s) { return s->AssignIndex(0, &value); }},
      {"Storvik Forest::NextIndex", [](IShareData3* s) { return s->NextIndex(0, &value); }},
      {"Storvik Forest::ChildCount", [](IShareData3* s) { return s->ChildCount(0, &value); }},
      {"Storvik Forest::DescendantCount", [](IShareData3* s) { return s->DescendantCount(0, &value); }},
      {"Storvik Forest::LogNode", [](IShareData3* s) { return s->LogNode(0); }},
      {"Storvik Forest::LogTree", [](IShareData3* s) { return s->LogTree(0); }},
      {"", [](IShareData3* s) { return s->FindChild(edttMODEL, 0, &id); }},
      {"", [](IShareData3* s) { return s->FindIndexChild(edttMODEL, 1, 0, &id); }},
      {"", [](IShareData3* s) { return s->FindIndexedChild(1, 0, &id); }},
      {"", [](IShareData3* s) { return s->FindDescendant(edttMODEL, 0, &id); }},
      {"", [](IShareData3* s) { return s->FindNamedChild("n", 0, &id); }},
      {"", [](IShareData3* s) { return s->FindNamedAncestor("n", 0, &id); }},
      {"", [](IShareData3* s) { return s->FindNamedDescendant("n", 0, &id); }},
      {"", [](IShareData3* s) { return s->GetData(0, &data); }},
      {"", [](IShareData3* s) { return s->GetTagRefType(0, &type); }},
      {"", [](IShareData3* s) { return s->HighIndex(0, &value); }},
      {"", [](IShareData3* s) { return s->LowIndex(0, &value); }},
      {"", [](IShareData3* s) { return s->Root(0, &id); }},
  };
  // Gives the forest a root, so that the calls which take node 0 as the parent of the roots have
  // something to look at.
  Add(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The source text also serves as the switch: an empty one marks a call that has to succeed.
    const bool refused = *c.source != '\0';
    EXPECT_EQ(c.call(sd), refused ? E_FAIL : S_OK);
    const auto errors = PendingErrors();
    if (refused) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].code, 10161u);
      EXPECT_EQ(errors[0].severity, 2u);
      // The source names the forest operation that refused the node, which may differ from the
      // interface method: Child reports LastChild, and Changed reports DataChanged.
      EXPECT_EQ(errors[0].source, c.source);
    } else {
      // Accepting node 0 also means leaving no warning behind.
      EXPECT_TRUE(errors.empty());
    }
    ClearErrors();
  }
}

// Every filter record of the file-type table, reached through the
// IShareData2 filter methods: (type, filter) -> flag, extension, display
// order, text id and the load / save / save-object flags.
TEST_F(CoForestTest, EveryFilterRecordIsReachableThroughTheInterface) {
  struct Filter {
    ULONG type = 0, filter = 0, flag = 0;
    const char* extension = nullptr;
    ULONG order = 0, textId = 0;
    BYTE load = 0, save = 0, saveObject = 0;
    // The default comparison compares the extension as a pointer and not as text. It works because
    // the walk below copies the pointer out of the expected table after comparing the characters.
    bool operator==(const Filter&) const = default;
  };
  // Sorted by type and then by filter, the order in which the walk below collects the records,
  // since the two lists are compared position by position. Types 0, 4 and 13 are absent and so
  // must report no filters.
  const std::vector<Filter> expected = {
      {1, 0, 0, "qrl2", 101, 1376, 1, 1, 1},  {2, 0, 0, "dat", 200, 1307, 1, 1, 1},
      {2, 1, 1, "asc", 2000, 1354, 1, 1, 1},  {2, 3, 4, "nqa", 450, 1370, 1, 0, 0},
      {3, 0, 0, "xls", 410, 1311, 1, 0, 0},   {3, 1, 1, "xls", 405, 1372, 1, 1, 1},
      {3, 2, 2, "xlsx", 400, 1374, 1, 1, 1},  {5, 1, 1, "cdf", 800, 1305, 1, 1, 1},
      {5, 4, 8, "cdf", 760, 1301, 1, 0, 0},   {5, 5, 16, "cdf", 770, 1302, 1, 0, 0},
      {5, 6, 32, "cdf", 780, 1303, 1, 0, 0},  {5, 7, 64, "cdf", 790, 1304, 1, 0, 0},
      {5, 9, 256, "cdf", 810, 1358, 1, 0, 0}, {6, 0, 0, "ch", 900, 1366, 1, 1, 0},
      {7, 0, 0, "spc", 1800, 1313, 1, 1, 0},  {8, 0, 0, "asd", 2400, 1368, 1, 0, 0},
      {9, 0, 0, "asf", 1200, 1323, 1, 0, 0},  {10, 0, 0, "wav", 1100, 1319, 1, 0, 0},
      {11, 0, 0, "#", 1450, 1360, 1, 0, 0},   {12, 0, 0, "sp", 1600, 1337, 1, 0, 0},
      {14, 0, 0, "pdf", 1650, 1362, 1, 0, 0}, {15, 0, 0, "*dx", 1700, 1321, 1, 0, 0},
      {16, 0, 0, "asc", 1000, 1317, 1, 0, 0}, {16, 1, 1, "*ed", 1001, 1364, 1, 0, 0},
      {17, 0, 0, "dat", 1300, 1327, 1, 0, 0}, {18, 0, 0, "dat", 950, 1309, 1, 0, 0},
      {19, 0, 0, "qrl", 100, 1339, 0, 0, 0},  {20, 0, 0, "da", 1400, 1335, 1, 0, 0},
      {21, 0, 0, "csv", 250, 1378, 1, 1, 0},
  };
  std::vector<Filter> seen;
  for (ULONG t = 0; t < 22; ++t) {
    SCOPED_TRACE(t);
    const auto type = static_cast<EXTERN_FILE_TYPE_TAG>(t);
    // Both start at 99 so that a call which leaves its result untouched can't pass for a count of
    // 0 or for filter 0.
    ULONG count = 99, f = 99;
    ASSERT_EQ(sd->CountFilters(type, &count), S_OK);
    if (count == 0) {
      // Asking for the first filter of a type without filters is an error, so a caller has to look
      // at the count first.
      EXPECT_EQ(sd->FirstFilter(type, &f), E_FAIL);  // "{no filters}"
      EXPECT_TRUE(HasError(10175));
      ClearErrors();
      continue;
    }
    ULONG walked = 0;
    ASSERT_EQ(sd->FirstFilter(type, &f), S_OK);
    // NextFilter gives 999 after the last filter. Filter numbers have gaps, for type 5 they are 1,
    // 4, 5, 6, 7 and 9, so the walk can't just count upwards.
    while (f != 999) {
      Filter r{t, f};
      char extension[8] = {};
      // The flag depends on the filter number alone and not on the file type. In the expected
      // records filter 0 has flag 0 and filter f has 1 shifted left by f - 1: filter 3 gives 4 and
      // filter 9 gives 256.
      ASSERT_EQ(sd->FlagFromFilter(f, &r.flag), S_OK);
      ASSERT_EQ(sd->ExtensionStr(type, f, sizeof extension, extension), S_OK);
      ASSERT_EQ(sd->DisplayOrder(type, f, &r.order), S_OK);
      ASSERT_EQ(sd->FilterStrID(type, f, &r.textId), S_OK);
      ASSERT_EQ(sd->IsLoadSupported(type, f, &r.load), S_OK);
      ASSERT_EQ(sd->IsSaveSupported(type, f, &r.save), S_OK);
      ASSERT_EQ(sd->IsSaveObjSupported(type, f, &r.saveObject), S_OK);
      // Replaces the local text by the pointer from the table. If no record of this type and
      // filter has the same text, the pointer stays null and the next check prints what was found.
      for (const Filter& e : expected)
        if (e.type == t && e.filter == f && std::strcmp(e.extension, extension) == 0) r.extension = e.extension;
      EXPECT_NE(r.extension, nullptr) << "extension " << extension;
      seen.push_back(r);
      ++walked;
      ASSERT_EQ(sd->NextFilter(type, f, &f), S_OK);
    }
    // The walk must meet as many filters as CountFilters announced, so a chain that ends early or
    // runs on is noticed for the type concerned.
    EXPECT_EQ(walked, count);
  }
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i] == expected[i]) << "record " << i;
}

TEST_F(CoForestTest, ExtensionStrLeavesATerminatedTextWhenThereIsRoom) {
  char buffer[8];
  // Filled with a letter so that a missing NUL and bytes written beyond the given size both show
  // up.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(sd->ExtensionStr(efttEXCEL, 2, 5, buffer), S_OK);  // "xlsx" and its NUL
  EXPECT_STREQ(buffer, "xlsx");
  // One short: the text is cut to fit with its NUL, a warning says so.
  std::memset(buffer, 'x', sizeof buffer);
  // Unlike GetName, which fails when the buffer is too small, this call shortens the text and only
  // warns.
  EXPECT_EQ(sd->ExtensionStr(efttEXCEL, 2, 4, buffer), S_FALSE);
  EXPECT_STREQ(buffer, "xls");
  // The fifth byte lies outside the size of 4 that was passed and must be untouched.
  EXPECT_EQ(buffer[4], 'x');
  EXPECT_TRUE(HasError(10164));
  ClearErrors();
  EXPECT_EQ(sd->ExtensionStr(efttEXCEL, 2, 4, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pExtStr"));
}

// ---- Method pattern ------------------------------------------------------------------------------

TEST_F(CoForestTest, ResultFollowsTheErrorStack) {
  EXTERN_DATA_WAREHOUSE_ID node = Add(0), id = 0;
  // A method derives its result from the pending errors once its work is done: an error gives
  // E_FAIL, a warning S_FALSE and an empty stack S_OK. The node is added in all three cases, so
  // after E_FAIL a caller can't assume that nothing has happened. This is also why the tests clear
  // errors between steps.
  err_Declare("unrelated", ERR_SEV_ERROR, 20000, 1, ERR_PARAM_STRING, "pending");
  EXPECT_EQ(sd->AddChild(node, 0, &id), E_FAIL);  // succeeds, but an error is pending
  EXPECT_NE(id, 0u);
  ClearErrors();
  EXPECT_EQ(sd->AddChild(node, 0, &id), S_OK);
  err_Declare("unrelated", ERR_SEV_WARNING, 20000, 1, ERR_PARAM_STRING, "pending");
  EXPECT_EQ(sd->AddChild(node, 0, &id), S_FALSE);
}

// Pairs a call that passes a null out-pointer with the parameter name its error must carry. The
// node is an argument of the call so that the lambdas need no capture.
struct NullOutCase {
  const char* param;
  HRESULT (*call)(IShareData3*, EXTERN_DATA_WAREHOUSE_ID);
};

TEST_F(CoForestTest, NullOutPointersAreNamed) {
  const NullOutCase cases[] = {
      {"pdwhChildAdded", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->AddChild(n, 0, nullptr); }},
      {"pdwhSiblingAdded", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->AddSibling(n, 0, nullptr); }},
      {"pIdx", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->GetIndex(n, nullptr); }},
      {"pdttLabel", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->GetLabel(n, nullptr); }},
      {"pdwhAChild", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->Child(n, nullptr); }},
      {"pdwhTheParent", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->Parent(n, nullptr); }},
      {"pdwhTheRoot", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->Root(n, nullptr); }},
      {"pdwhASibling", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->Sibling(n, nullptr); }},
      {"pdwhAnAncestor",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindAncestor(edttDATASET, n, nullptr); }},
      {"pdwhADescendant",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindNamedDescendant("x", n, nullptr); }},
      {"pdwhAChild", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindIndexedChild(1, n, nullptr); }},
      {"pIdx", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->NextIndex(n, nullptr); }},
      {"pTagRefType", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->GetTagRefType(n, nullptr); }},
      {"lChildCount", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->ChildCount(n, nullptr); }},
      {"lDescendantCount", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->DescendantCount(n, nullptr); }},
      {"lTreeDepth", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->TreeDepth(n, nullptr); }},
      {"pdwhAChild", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindChild(edttMODEL, n, nullptr); }},
      {"pdwhADescendant",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindDescendant(edttMODEL, n, nullptr); }},
      {"pdwhAChild",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindIndexChild(edttMODEL, 1, n, nullptr); }},
      {"pdwhASibling",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindSibling(edttMODEL, n, nullptr); }},
      {"pdwhAnAncestor",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindNamedAncestor("x", n, nullptr); }},
      {"pdwhAChild", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindNamedChild("x", n, nullptr); }},
      {"pdwhASibling",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->FindNamedSibling("x", n, nullptr); }},
      {"pIdx", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->HighIndex(n, nullptr); }},
      {"pIdx", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->LowIndex(n, nullptr); }},
      {"pName", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->GetName(n, 8, nullptr); }},
      {"pName", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->Name(n, nullptr); }},
      {"pICallback", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->Advise(nullptr, n); }},
      {"pICallback", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID n) { return s->Unadvise(nullptr, n); }},
      {"puSize", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID) { return s->CollectionSize(0, nullptr); }},
      // The out-pointers of the filter methods are tested as well.
      {"puOrder", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID) { return s->DisplayOrder(efttASCII, 0, nullptr); }},
      {"puStrID", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID) { return s->FilterStrID(efttASCII, 0, nullptr); }},
      {"puFilter", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID) { return s->FirstFilter(efttASCII, nullptr); }},
      {"puFlag", [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID) { return s->FlagFromFilter(1, nullptr); }},
      {"pbSupported",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID) { return s->IsSaveSupported(efttASCII, 0, nullptr); }},
      {"pbSupported",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID) { return s->IsSaveObjSupported(efttASCII, 0, nullptr); }},
      {"puNextFilter",
       [](IShareData3* s, EXTERN_DATA_WAREHOUSE_ID) { return s->NextFilter(efttASCII, 0, nullptr); }},
  };
  // The node is valid for the calls in the table, so the null pointer is what they have to
  // complain about.
  EXTERN_DATA_WAREHOUSE_ID node = Add(0);
  LONG before = 0;
  ASSERT_EQ(sd->DescendantCount(node, &before), S_OK);
  for (const NullOutCase& c : cases) {
    EXPECT_EQ(c.call(sd, node), E_FAIL) << c.param;
    auto errors = PendingErrors();
    ASSERT_EQ(errors.size(), 1u) << c.param;
    EXPECT_EQ(errors[0].code, 10166u);
    EXPECT_EQ(errors[0].param, c.param);
    // Searching backwards from position 0 tests for a prefix. The prefix shows that the pointer is
    // refused in the interface layer; errors about a bad node come from Storvik Forest instead.
    EXPECT_EQ(errors[0].source.rfind("Storvik CoForest::", 0), 0u) << errors[0].source;
    ClearErrors();
  }
  LONG after = 0;
  ASSERT_EQ(sd->DescendantCount(node, &after), S_OK);
  // The null check has to come before the work, or a child would be left behind whose identifier
  // nobody received.
  EXPECT_EQ(after, before);  // the failed AddChild added nothing
}

TEST_F(CoForestTest, TreeDepthOfNodeZero) {
  LONG depth = 0;
  EXPECT_EQ(sd->TreeDepth(0, &depth), E_FAIL);
  auto errors = PendingErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 10161u);
  EXPECT_EQ(errors[0].source, "Storvik Forest::TreeDepth");
  ClearErrors();
  // With a bad node and a null pointer together, the null pointer is reported.
  EXPECT_EQ(sd->TreeDepth(0, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "lTreeDepth"));
}

TEST_F(CoForestTest, RemovedAndUnknownIdentifiersAreRefused) {
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), child = Add(root), grandchild = Add(child);
  // Removing the child takes the grandchild along, so both identifiers are stale afterwards.
  ASSERT_EQ(sd->Remove(child), S_OK);
  EXTERN_DATA_TYPE_TAG label;
  // Two identifiers that were valid once and a number that this forest hasn't handed out. All
  // three must be refused in the same way.
  for (EXTERN_DATA_WAREHOUSE_ID stale : {child, grandchild, 0x7FFF1234u}) {
    EXPECT_EQ(sd->GetLabel(stale, &label), E_FAIL);
    EXPECT_TRUE(HasError(10161));
    ClearErrors();
    EXPECT_EQ(sd->Name(stale, "x"), E_FAIL);
    ClearErrors();
    EXTERN_DATA_WAREHOUSE_ID id = 0;
    EXPECT_EQ(sd->AddChild(stale, 0, &id), E_FAIL);
    // The failed call must not leave an identifier that looks usable.
    EXPECT_EQ(id, 0u);
    ClearErrors();
    EXPECT_EQ(sd->Remove(stale), E_FAIL);
    ClearErrors();
  }
  LONG count = 1;
  // The root has lost its whole subtree, and the refused AddChild calls have added nothing.
  EXPECT_EQ(sd->DescendantCount(root, &count), S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(CoForestTest, NodesOfAnotherWarehouseAreRefused) {
  IShareData3* other = CreateForest<IShareData3>(IID_IShareData3);
  ASSERT_NE(other, nullptr);
  EXTERN_DATA_WAREHOUSE_ID foreign = 0;
  // The identifier is that of a live node, but in the other forest. It isn't enough for sd to find
  // that the node exists; it also has to belong to sd.
  ASSERT_EQ(other->AddChild(0, 0, &foreign), S_OK);
  EXTERN_DATA_TYPE_TAG label;
  EXPECT_EQ(sd->GetLabel(foreign, &label), E_FAIL);
  EXPECT_TRUE(HasError(10161));
  other->Release();
}

TEST_F(CoForestTest, DeepChainsAreRemovedWithoutRecursion) {
  EXTERN_DATA_WAREHOUSE_ID root = Add(0), cur = root;
  // The same variable is parent and result, so each new node becomes the parent of the next. The
  // root has depth 0 and the last node depth 200000.
  for (int i = 0; i < 200000; ++i) ASSERT_EQ(sd->AddChild(cur, 0, &cur), S_OK);
  LONG depth = 0;
  ASSERT_EQ(sd->TreeDepth(cur, &depth), S_OK);
  EXPECT_EQ(depth, 200000);
  EXTERN_DATA_WAREHOUSE_ID found = 0;
  // No node has this label, so the search has to go down to the very end of the chain. A search or
  // a removal that called itself once per level would need 200000 nested calls and could exhaust
  // the stack.
  ASSERT_EQ(sd->FindDescendant(edttMODEL, root, &found), S_OK);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(sd->Remove(root), S_OK);
}

// ---- Storages ------------------------------------------------------------------------------------

TEST_F(CoForestTest, StorageIdentifiersAreChecked) {
  // Closing storage 0 is accepted as nothing to do, whereas saving it is an error.
  EXPECT_EQ(sd->Close(0), S_OK);
  EXPECT_EQ(sd->Save(0, 0), E_FAIL);
  EXPECT_TRUE(HasError(10242));
  ClearErrors();
  EXPECT_EQ(sd->QuorlanePostLoad(0, 0), E_FAIL);
  // The code is the one for a bad node, not the one for a bad storage, so the first argument of
  // this call is checked as a node.
  EXPECT_TRUE(HasError(10161));
  ClearErrors();
  // With no storage open, Close answers 10233 whatever the identifier. With at least one open, an
  // unknown identifier gives 10242, as CreatedStoragesCloseAndLeaveTheList shows.
  EXPECT_EQ(sd->Close(12345), E_FAIL);  // nothing open at all
  EXPECT_TRUE(HasError(10233));
  ClearErrors();
  EXPECT_EQ(sd->SaveAs(0, nullptr, 0), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pFileName"));
}

TEST_F(CoForestTest, OpenAndCreateCheckTheirArguments) {
  EXTERN_DATA_WAREHOUSE_ID node = Add(0);
  EXTERN_FILE_TYPE_TAG type = efttUNKNOWN;
  // Starts at a value other than 0, so that the 0 after the failed Open further down must have
  // been written by a call.
  EXTERN_DATA_STORAGE_ID storage = 99;
  EXPECT_EQ(sd->Open(0, "x.dat", 0, &type, &storage), E_FAIL);
  EXPECT_TRUE(HasError(10161));
  ClearErrors();
  EXPECT_EQ(sd->Open(node, nullptr, 0, &type, &storage), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pFileName"));
  ClearErrors();
  EXPECT_EQ(sd->Open(node, "x.dat", 0, nullptr, &storage), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pfttFileType"));
  ClearErrors();
  EXPECT_EQ(sd->Create(node, "x.dat", efttASCII, nullptr), E_FAIL);
  EXPECT_TRUE(HasError(10166, "pdstResult"));
  ClearErrors();
  // A file that does not exist: no storage is handed out or kept.
  EXPECT_EQ(sd->Open(node, "no-such-file.zzz", 0, &type, &storage), E_FAIL);
  EXPECT_EQ(storage, 0u);
  EXPECT_EQ(type, efttUNKNOWN);
  ClearErrors();
  // The code for an empty list proves that none of the failed calls above left a storage behind.
  EXPECT_EQ(sd->Close(1), E_FAIL);
  EXPECT_TRUE(HasError(10233));
}

// A payload that a native file left in its storage is read on first use;
// that read ends in SetData, which the listeners above the node hear.
TEST_F(CoForestTest, FirstReadOfAStoredPayloadIsADataChangeHeardAbove) {
  // An array and not a pointer to a literal, since mkstemp writes the unique name over the X
  // characters.
  char pattern[] = "whforest_lazy_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  // Only the unique name is wanted. The file itself goes, and the name with the extension added is
  // the one used below.
  std::remove(pattern);
  const std::string name = std::string(pattern) + ".qrl2";
  EXTERN_DATA_WAREHOUSE_ID root = Add(0);
  EXTERN_DATA_WAREHOUSE_ID node = Labelled(root, edttNAMED_VECTOR, EXTERN_DATA_NO_INDEX, "v");
  auto* values = new NVectorFloat(1, 3);
  ASSERT_NE(values, nullptr);
  // The values are 0, 1.5 and 3, which a float holds exactly, so the value at index 2 can be
  // compared for equality after reading it back.
  for (ULONG i = 0; i < 3; ++i) values->Set(1.5f * static_cast<float>(i), i);
  ASSERT_EQ(sd->SetData(node, values), S_OK);
  EXTERN_DATA_STORAGE_ID storage = 0;
  ASSERT_EQ(sd->Create(root, name.c_str(), efttNATIVE, &storage), S_OK);
  ASSERT_EQ(sd->Save(storage, 0), S_OK);
  // Closed before the second Open, so that the data read below comes from the finished file.
  ASSERT_EQ(sd->Close(storage), S_OK);

  EXTERN_DATA_WAREHOUSE_ID root2 = Add(0), stored = 0;
  EXTERN_FILE_TYPE_TAG type = efttUNKNOWN;
  ASSERT_EQ(sd->Open(root2, name.c_str(), 0, &type, &storage), S_OK);
  EXPECT_EQ(type, efttNATIVE);
  ASSERT_EQ(sd->FindNamedChild("v", root2, &stored), S_OK);
  ASSERT_NE(stored, 0u);
  RecordingCallback onRoot;
  // Registered after Open, so that the events of loading the tree are not recorded and the first
  // one seen comes from the payload.
  ASSERT_EQ(sd->Advise(&onRoot, root2), S_OK);
  ULONG typeCode = 0;
  ASSERT_EQ(sd->GetTagRefType(stored, &typeCode), S_OK);  // fetches the payload first
  EXPECT_EQ(typeCode, static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT));
  EXPECT_EQ(onRoot.events, std::vector<std::string>{Event('D', root2)});
  TagRef* data = nullptr;
  ASSERT_EQ(sd->GetData(stored, &data), S_OK);  // in memory now: no further change
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(static_cast<NVectorFloat*>(data)->Get(2), 3.0f);
  // Still the one event from the first read.
  EXPECT_EQ(onRoot.events.size(), 1u);
  ASSERT_EQ(sd->Unadvise(&onRoot, root2), S_OK);
  ASSERT_EQ(sd->Close(storage), S_OK);
  std::remove(name.c_str());
}

TEST_F(CoForestTest, CreatedStoragesCloseAndLeaveTheList) {
  char path[] = "whforest_create_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::remove(path);
  const std::string name = std::string(path) + ".dat";
  EXTERN_DATA_WAREHOUSE_ID node = Add(0);
  EXTERN_DATA_STORAGE_ID storage = 0;
  ASSERT_EQ(sd->Create(node, name.c_str(), efttASCII, &storage), S_OK);
  EXPECT_NE(storage, 0u);
  // With a storage open, an identifier that names none of the list is 10242.
  for (EXTERN_DATA_STORAGE_ID bogus : {node, 0x7FFF4321u}) {
    EXPECT_EQ(sd->Close(bogus), E_FAIL);
    EXPECT_TRUE(HasError(10242));
    ClearErrors();
    EXPECT_EQ(sd->QuorlanePreSave(bogus, 0), E_FAIL);
    EXPECT_TRUE(HasError(10242));
    ClearErrors();
  }
  ASSERT_EQ(sd->Close(storage), S_OK);
  EXPECT_EQ(sd->Close(storage), E_FAIL);  // the list is empty again
  EXPECT_TRUE(HasError(10233));
  ClearErrors();
  // A storage left open is closed and freed with the warehouse.
  EXTERN_DATA_STORAGE_ID second = 0;
  // The first Create may have left the file on the disk; removing it lets the second one start
  // without a file, like the first.
  std::remove(name.c_str());
  ASSERT_EQ(sd->Create(node, name.c_str(), efttASCII, &second), S_OK);
  EXPECT_NE(second, 0u);
  // Releases the forest while its storage is still open. The pointer is then set to null so that
  // TearDown doesn't release it a second time.
  sd->Release();
  sd = nullptr;
  std::remove(name.c_str());
}

}  // namespace

namespace {

// Open file descriptors of the process.
std::size_t OpenDescriptors() {
  // The iterator has a descriptor of its own open on the folder while it counts. The result is
  // thus one higher than the number open outside this function, which cancels out when two results
  // are compared.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class CoForestLifeTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "whforest_life_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Takes the folder with whatever the test has written into it, so the tests need not delete
    // their files one by one.
    std::filesystem::remove_all(dir_);
    WarehouseTest::TearDown();
  }
  std::string PathOf(const char* name) const { return dir_ + "/" + name; }
  static void Write(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal check leaves this function but not the calling test, which goes on without the file.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  std::string dir_;
};

// A storage whose Open failed is neither handed out nor kept: its file is
// closed and the storage is freed at once. Storages still open when the
// warehouse goes (a lazily read native file among them) are closed and
// freed with it, and so are its nodes and collections.
TEST_F(CoForestLifeTest, StoragesNodesAndCollectionsGoWithTheWarehouse) {
  // Taken before the forest exists, because after its release the counts must be back at exactly
  // these numbers.
  const DWORD storagesBefore = PlatHandleCount(kStorageHandleKind);
  const DWORD nodesBefore = PlatHandleCount(kForestNodeHandleKind);
  const DWORD collectionsBefore = PlatHandleCount(kMuseumCollectionHandleKind);
  const std::size_t descriptorsBefore = OpenDescriptors();
  IShareData3* sd = CreateForest<IShareData3>(IID_IShareData3);
  ASSERT_NE(sd, nullptr);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(sd->AddChild(0, 0, &root), S_OK);

  // Failed opens: a missing file, a file whose detected types have no
  // reader (the file itself is opened before that shows), and a file that
  // its reader refuses (empty).
  const std::string missing = PathOf("missing.dat"), spectrum = PathOf("s.spc"), empty = PathOf("empty.dat");
  Write(spectrum, "not a spectrum");
  Write(empty, "");
  // The type goes into Open as a request: efttUNKNOWN leaves it to Open to detect the type, while
  // the empty file is opened as ASCII outright.
  struct Attempt {
    std::string name;
    EXTERN_FILE_TYPE_TAG type;
  };
  for (const Attempt& a : {Attempt{missing, efttUNKNOWN}, Attempt{spectrum, efttUNKNOWN}, Attempt{empty, efttASCII}}) {
    SCOPED_TRACE(a.name);
    EXTERN_FILE_TYPE_TAG type = a.type;
    EXTERN_DATA_STORAGE_ID storage = 77;
    EXPECT_EQ(sd->Open(root, a.name.c_str(), 0, &type, &storage), E_FAIL);
    EXPECT_EQ(storage, 0u);
    // The type must come back as unknown for the third attempt too, although efttASCII was passed
    // in.
    EXPECT_EQ(type, efttUNKNOWN);
    // Checked after each attempt and not at the end, so a storage or file left open is blamed on
    // the attempt that caused it.
    EXPECT_EQ(PlatHandleCount(kStorageHandleKind), storagesBefore);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    ClearErrors();
  }
  EXPECT_EQ(sd->Close(1), E_FAIL);  // nothing joined the list
  EXPECT_TRUE(HasError(10233));
  ClearErrors();

  // A native file with a payload, read back lazily under a second root.
  const std::string project = PathOf("p.qrl2");
  EXTERN_DATA_WAREHOUSE_ID node = 0, saved = 0;
  ASSERT_EQ(sd->AddChild(root, 0, &node), S_OK);
  ASSERT_EQ(sd->Label(node, edttNAMED_VECTOR), S_OK);
  ASSERT_EQ(sd->Name(node, "v"), S_OK);
  // The values are left unset, as the test looks at the lifetime of the payload and not at its
  // content.
  auto* values = new NVectorFloat(1, 2);
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(sd->SetData(node, values), S_OK);
  ASSERT_EQ(sd->Create(root, project.c_str(), efttNATIVE, &saved), S_OK);
  ASSERT_EQ(sd->Save(saved, 0), S_OK);
  ASSERT_EQ(sd->Close(saved), S_OK);
  EXTERN_DATA_WAREHOUSE_ID root2 = 0, stored = 0;
  ASSERT_EQ(sd->AddChild(0, 0, &root2), S_OK);
  EXTERN_FILE_TYPE_TAG type = efttUNKNOWN;
  EXTERN_DATA_STORAGE_ID lazy = 0, created = 0;
  // The payload below this root is never asked for, so the storage still has unread data in its
  // file when the forest goes.
  ASSERT_EQ(sd->Open(root2, project.c_str(), 0, &type, &lazy), S_OK);
  ASSERT_EQ(sd->FindNamedChild("v", root2, &stored), S_OK);
  ASSERT_NE(stored, 0u);
  // A second storage, made and left open, and a collection naming nodes.
  ASSERT_EQ(sd->Create(root, PathOf("new.dat").c_str(), efttASCII, &created), S_OK);
  EXTERN_DATA_COLLECTION_ID set = 0;
  ASSERT_EQ(sd->CollectionNew("set", &set), S_OK);
  // The collection refers to a node of the lazily read tree, so the forest has to take down
  // collections, nodes and storages that are linked to one another.
  ASSERT_EQ(sd->CollectionAdd(set, edcpAFTER, 0, stored, "stored"), S_OK);
  // Two storages are open, the lazily read one and the created one; the one used for saving was
  // closed. Each holds one descriptor.
  EXPECT_EQ(PlatHandleCount(kStorageHandleKind), storagesBefore + 2);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore + 2);
  // Checked before the release, so that an error found after it must come from the release itself.
  EXPECT_TRUE(PendingErrors().empty()) << DescribeErrors();

  // A count of 0 means that this was the last reference, so the forest is destroyed here and the
  // counts below can be compared with the first ones.
  EXPECT_EQ(sd->Release(), 0u);
  EXPECT_EQ(PlatHandleCount(kStorageHandleKind), storagesBefore);
  EXPECT_EQ(PlatHandleCount(kForestNodeHandleKind), nodesBefore);
  EXPECT_EQ(PlatHandleCount(kMuseumCollectionHandleKind), collectionsBefore);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  EXPECT_TRUE(PendingErrors().empty()) << DescribeErrors();
}

// The node that a storage is bound to may be removed while the file is
// open; closing the storage afterwards still succeeds and frees it.
TEST_F(CoForestLifeTest, ClosingAStorageWhoseNodeWasRemovedSucceeds) {
  IShareData3* sd = CreateForest<IShareData3>(IID_IShareData3);
  ASSERT_NE(sd, nullptr);
  // Taken after the forest was created, unlike in the test above, since here the forest is still
  // alive when the counts are compared.
  const DWORD storagesBefore = PlatHandleCount(kStorageHandleKind);
  const std::size_t descriptorsBefore = OpenDescriptors();
  EXTERN_DATA_WAREHOUSE_ID root = 0, node = 0;
  ASSERT_EQ(sd->AddChild(0, 0, &root), S_OK);
  ASSERT_EQ(sd->AddChild(root, 0, &node), S_OK);
  EXTERN_DATA_STORAGE_ID storage = 0;
  ASSERT_EQ(sd->Create(node, PathOf("bound.dat").c_str(), efttASCII, &storage), S_OK);
  // The storage now names a node that no longer exists, so Close must not depend on finding it.
  ASSERT_EQ(sd->Remove(node), S_OK);
  EXPECT_EQ(sd->Close(storage), S_OK) << DescribeErrors();
  EXPECT_EQ(PlatHandleCount(kStorageHandleKind), storagesBefore);
  // The file is closed as well, so losing the node does not keep the descriptor open.
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  EXPECT_EQ(sd->Close(storage), E_FAIL);  // gone from the list
  EXPECT_TRUE(HasError(10233));
  ClearErrors();
  sd->Release();
}

}  // namespace
