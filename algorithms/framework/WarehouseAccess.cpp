// Reading data subsets from the warehouse and building the datasets of runs,
// predictions and alignments in it.
#include "algorithms/framework/WarehouseAccess.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/IncludedData.h"
#include "core/DataBitmap.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "models/WarehouseDataHolder.h"

// ---------------------------------------------------------------- TagLock

bool TagLock::Lock(TagRef* record) {
  // The former tag goes back first, so the lock never holds two, and a failure below leaves it
  // empty rather than still on the old record.
  Unlock();
  if (record == nullptr) return false;
  const ULONG tag = record->Tag();
  // A tag of 0 means that the record could not be tagged. The members are set only after this
  // check, so Held() being true means that there is a tag to give back.
  if (tag == 0) return false;
  m_pRecord = record;
  m_ulTag = tag;
  return true;
}

void TagLock::Unlock() {
  // The members are copied and cleared before Untag, because Untag may delete the record and the
  // lock must not point at it by then.
  TagRef* record = m_pRecord;
  const ULONG tag = m_ulTag;
  m_pRecord = nullptr;
  m_ulTag = 0;
  if (record != nullptr) record->Untag(tag);
}

TagRef* TagLock::Detach(ULONG* tag) {
  TagRef* record = m_pRecord;
  if (tag != nullptr) *tag = m_ulTag;
  m_pRecord = nullptr;
  m_ulTag = 0;
  return record;
}

namespace {

// The nodes one builder call made, removed again when the call fails. Every
// warehouse call goes through Ok, which turns a failing result into error
// 10160 (unless an error is already pending).
class NodeBuild {
 public:
  NodeBuild(IShareData* warehouse, const char* source) : m_dw(warehouse), m_source(source) {}
  ~NodeBuild() {
    // The builders make a NodeBuild only after RequireWarehouse gave them a warehouse, so m_dw is
    // not null here. Every return before Keep ends in this removal, which is why the builders need
    // no cleanup code of their own.
    if (!m_bDone && m_made != 0) m_dw->Remove(m_made);
  }
  NodeBuild(const NodeBuild&) = delete;
  NodeBuild& operator=(const NodeBuild&) = delete;

  bool Ok(HRESULT hr) {
    if (SUCCEEDED(hr)) return true;
    // An error that the warehouse call itself declared is kept, as it says more than the general
    // one.
    algerr::DeclareUnlessPending(m_source, DWERR_OPERATION_FAILED);
    return false;
  }
  // A new labelled child of `parent` (0: a root); the first node made is the
  // one removed on failure (its subtree holds the others).
  bool AddLabelled(EXTERN_DATA_WAREHOUSE_ID parent, LONG flags, EXTERN_DATA_TYPE_TAG label,
                   EXTERN_DATA_WAREHOUSE_ID* node) {
    *node = 0;
    const HRESULT hr = m_dw->AddChild(parent, flags, node);
    // A node handed out is removed with the build even when the call
    // reported failure.
    if (m_made == 0) m_made = *node;
    // A success code with node 0 counts as a failure too: Ok(E_FAIL) declares the error and gives
    // false. If the first Ok already declared one, the second leaves it pending.
    if (!Ok(hr) || *node == 0) return Ok(E_FAIL);
    return Ok(m_dw->Label(*node, label));
  }
  bool Store(EXTERN_DATA_WAREHOUSE_ID node, TagRef* record) { return Ok(m_dw->SetData(node, record)); }
  // The build succeeded: its nodes stay.
  void Keep() { m_bDone = true; }
  IShareData* dw() const { return m_dw; }

 private:
  IShareData* m_dw;
  const char* m_source;
  EXTERN_DATA_WAREHOUSE_ID m_made = 0;
  bool m_bDone = false;
};


// A data record must be a float array (type 9).
bool IsFloatArray(TagRef* record) { return record != nullptr && record->GetType() == TAGREF_TYPE_NVECTOR_FLOAT; }

// The dataset rule of the block builders: a given node must be labelled
// DATASET; 0 makes a new DATASET root with `flags`.
bool UseDataset(NodeBuild& build, EXTERN_DATA_WAREHOUSE_ID given, LONG flags, const char* source,
                EXTERN_DATA_WAREHOUSE_ID* dataset) {
  *dataset = 0;
  // A root made here is the build's first node, so a later failure removes it with all its
  // children. A given dataset is never recorded in the build, so a failure then removes only the
  // child added to it.
  if (given == 0) return build.AddLabelled(0, flags, edttDATASET, dataset);
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  if (!build.Ok(build.dw()->GetLabel(given, &label))) return false;
  if (label != edttDATASET) {
    err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING,
                "The dataset node is not labelled DATASET.");
    return false;
  }
  *dataset = given;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- reading

WarehouseDataHolder* GetSubsetData(EXTERN_DATA_WAREHOUSE_ID node) {
  constexpr const char* kSource = "GetSubsetData";
  IShareData* dw = RequireWarehouse(kSource);
  if (dw == nullptr) return nullptr;
  if (node == 0) {
    err_DeclareCode(kSource, ALGERR_NODE_ZERO);
    return nullptr;
  }
  TagRef* record = nullptr;
  if (FAILED(dw->GetData(node, &record))) return nullptr;
  if (record == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "The Subset data");
    return nullptr;
  }
  // This check is what makes the static_cast below valid, since GetData hands out a plain TagRef
  // whatever the node holds.
  if (record->GetType() != TAGREF_TYPE_DW_DATA_HOLDER) {
    err_DeclareCode(kSource, ALGERR_WRONG_OBJECT_TYPE);
    return nullptr;
  }
  return static_cast<WarehouseDataHolder*>(record);
}

bool HasClassVariable(const WarehouseDataHolder* holder, const char* algorithm, const char* source) {
  VM_ASSERT(holder != nullptr && algorithm != nullptr);
  // The data subset's class-variable (C) block.
  constexpr ULONG kCBlock = 2;
  // Block 2 is where WarehouseData puts its `c` records; a subset made without them is expected to
  // count no columns here.
  if (holder->GetBlockColumnCount(kCBlock) > 0) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_NO_CLASS_COLUMN, 1, ERR_PARAM_STRING, algorithm);
  return false;
}

// ---------------------------------------------------------------- writing

bool WarehouseData(EXTERN_DATA_WAREHOUSE_ID* subset, TagRef* x, TagRef* c, TagRef* y, TagRef* anchors,
                   DataBitmap* columnBitmap) {
  constexpr const char* kSource = "WarehouseData";
  if (subset != nullptr) *subset = 0;
  // The data stay alive while they are placed, whatever happens to the
  // nodes; records nobody else holds end with the failed call, however it
  // fails.
  TagRef* const blocks[4] = {x, c, y, anchors};
  // These locks, like holderLock below, are declared before the NodeBuild and so are destroyed
  // after it: on failure the nodes are removed first, while the records are still tagged, and only
  // then do the tags go back.
  TagLock held[4];
  for (int i = 0; i < 4; ++i) {
    if (blocks[i] != nullptr && !held[i].Lock(blocks[i])) return false;
  }
  if (subset == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "The subset node pointer");
    return false;
  }
  // The types are checked before the records are cast to NVectorFloat below and before the
  // warehouse is touched.
  for (TagRef* block : blocks) {
    if (block != nullptr && !IsFloatArray(block)) {
      err_DeclareCode(kSource, ALGERR_WRONG_OBJECT_TYPE);
      return false;
    }
  }
  IShareData* dw = RequireWarehouse(kSource);
  if (dw == nullptr) return false;
  // The lock holds the first tag on the new holder. Once the subset node has taken its own, the
  // holder outlives this call; on any earlier return it is freed with the lock.
  TagLock holderLock(new WarehouseDataHolder);
  WarehouseDataHolder* holder = holderLock.As<WarehouseDataHolder>();
  if (holder == nullptr) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  for (ULONG i = 0; i < 4; ++i) {
    // Block numbers are fixed by position, not by how many are given: with only x and y the holder
    // gets blocks 1 and 3, and block 2 stays unset.
    if (blocks[i] != nullptr && !holder->SetBlock(i + 1, static_cast<NVectorFloat*>(blocks[i]))) {
      algerr::DeclareUnlessPending(kSource, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  if (columnBitmap != nullptr) {
    TagLock mark(GenInclusionMarkFromBitmap(columnBitmap));
    // A selection that cannot be built fails the call, since a subset stored without it would
    // ignore the caller's excluded variables.
    if (!mark.Held() || !holder->SetMark(1, mark.As<NMark>())) {
      algerr::DeclareUnlessPending(kSource, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }

  // The holder is complete before the first node is made, so from here on only warehouse calls can
  // fail, and the build undoes those.
  NodeBuild build(dw, kSource);
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  // The root has to come first: the build removes only its first node, and the blocks and the
  // subset go with it as its children.
  if (!build.AddLabelled(0, 3, edttDATASET, &dataset)) return false;
  // The labels stand in the same order as `blocks`, and one index serves both; a change to one
  // order must be made in the other, and in the block numbers above.
  const EXTERN_DATA_TYPE_TAG labels[4] = {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA, edttANCHOR_DATA};
  for (int i = 0; i < 4; ++i) {
    if (blocks[i] == nullptr) continue;
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    if (!build.AddLabelled(dataset, 3, labels[i], &node) || !build.Store(node, blocks[i])) return false;
  }
  EXTERN_DATA_WAREHOUSE_ID subsetNode = 0;
  if (!build.AddLabelled(dataset, 3, edttSUBSET, &subsetNode) || !build.Store(subsetNode, holder)) return false;
  build.Keep();
  *subset = subsetNode;
  return true;
}

EXTERN_DATA_WAREHOUSE_ID WarehouseDataByBlock(EXTERN_DATA_WAREHOUSE_ID dataset, EXTERN_DATA_TYPE_TAG label,
                                              TagRef* data, LONG flags) {
  constexpr const char* kSource = "WarehouseDataByBlock";
  // A record nobody else holds ends with a failed call.
  TagLock held;
  // The tag is taken before the label is checked, so that a record nobody else holds is freed even
  // when the label is refused.
  if (data != nullptr && !held.Lock(data)) return 0;
  // Anchors are not accepted as a single block; in these builders they enter a dataset only
  // through WarehouseData.
  if (label != edttXVAR_DATA && label != edttYVAR_DATA && label != edttCVAR_DATA) {
    err_DeclareCode(kSource, ALGERR_BAD_ENUM_VALUE);
    return 0;
  }
  if (data == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "The block data");
    return 0;
  }
  IShareData* dw = RequireWarehouse(kSource);
  if (dw == nullptr) return 0;
  NodeBuild build(dw, kSource);
  EXTERN_DATA_WAREHOUSE_ID ds = 0;
  if (!UseDataset(build, dataset, flags, kSource, &ds)) return 0;
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  if (!build.AddLabelled(ds, flags, label, &node) || !build.Store(node, data)) return 0;
  build.Keep();
  // This is the given dataset itself, or the new root when 0 was passed, so the caller can pass it
  // on to add the next block.
  return ds;
}

EXTERN_DATA_WAREHOUSE_ID WarehouseVarNamesByType(EXTERN_DATA_WAREHOUSE_ID dataset, EXTERN_DATA_TYPE_TAG label,
                                                 SAFEARRAY* names, LONG flags) {
  constexpr const char* kSource = "WarehouseVarNamesByType";
  IShareData* dw = RequireWarehouse(kSource);
  if (dw == nullptr) return 0;
  // The name list lives while this call holds it; a failed call frees it.
  TagLock list(GenTRFromSA(TAGREF_TYPE_NSTRING_CHAR, &names, 0, 0));
  if (!list.Held()) {
    algerr::DeclareUnlessPending(kSource, ALGERR_MISSING_OBJECT, "The variable names");
    return 0;
  }
  NodeBuild build(dw, kSource);
  EXTERN_DATA_WAREHOUSE_ID ds = 0;
  if (!UseDataset(build, dataset, flags, kSource, &ds)) return 0;
  EXTERN_DATA_WAREHOUSE_ID block = 0;
  // The block must have been added before its names. A DATASET made just above has no children
  // yet, so a call with dataset 0 finds no block, fails, and the new root is removed again.
  if (!build.Ok(dw->FindChild(label, ds, &block))) return 0;
  if (block == 0) {
    // Names belong under their block; without it nothing is added.
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "The block node");
    return 0;
  }
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  if (!build.AddLabelled(block, flags, edttVAR_NAMES, &node) || !build.Store(node, list.Get())) return 0;
  build.Keep();
  return ds;
}

bool WarehouseSampleNames(EXTERN_DATA_WAREHOUSE_ID dataset, TagRef* names) {
  constexpr const char* kSource = "WarehouseSampleNames";
  // A list nobody else holds ends with a failed call.
  TagLock held;
  if (names != nullptr && !held.Lock(names)) return false;
  if (names == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "The sample names");
    return false;
  }
  if (names->GetType() != TAGREF_TYPE_NSTRING_CHAR) {
    err_DeclareCode(kSource, ALGERR_WRONG_OBJECT_TYPE);
    return false;
  }
  if (dataset == 0) {
    err_DeclareCode(kSource, ALGERR_NODE_ZERO);
    return false;
  }
  IShareData* dw = RequireWarehouse(kSource);
  if (dw == nullptr) return false;
  NodeBuild build(dw, kSource);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  if (!build.Ok(dw->FindChild(edttSAMP_NAMES, dataset, &node))) return false;
  // An existing node is used again, so new names are stored over the former ones. The build then
  // has made no node, and a failing Store leaves that node in place.
  if (node == 0 && !build.AddLabelled(dataset, 2, edttSAMP_NAMES, &node)) return false;
  if (!build.Store(node, names)) return false;
  build.Keep();
  return true;
}

bool WarehouseRanvikNVF(EXTERN_DATA_WAREHOUSE_ID* dataset, TagRef* x) {
  constexpr const char* kSource = "WarehouseRanvikNVF";
  // A record nobody else holds ends with a failed call.
  TagLock held;
  if (x != nullptr && !held.Lock(x)) return false;
  if (dataset == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "The dataset node pointer");
    return false;
  }
  *dataset = 0;
  IShareData* dw = RequireWarehouse(kSource);
  if (dw == nullptr) return false;
  NodeBuild build(dw, kSource);
  EXTERN_DATA_WAREHOUSE_ID ds = 0;
  if (!build.AddLabelled(0, 3, edttDATASET, &ds)) return false;
  if (x != nullptr) {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    if (!build.AddLabelled(ds, 3, edttXVAR_DATA, &node) || !build.Store(node, x)) return false;
  }
  // The caller's node id is written only after Keep, so every failure past the pointer check
  // leaves it 0.
  build.Keep();
  *dataset = ds;
  return true;
}

// ---- Temporary datasets ---------------------------------------------------------------------

bool TemporaryDataset::Make(const char* source, TagRef* x, TagRef* y, DataBitmap* columns, TagRef* c) {
  // One object holds one dataset at a time; call Remove before a second Make, or the id of the
  // first would be lost.
  VM_ASSERT(m_dataset == 0 && m_subset == 0);
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  // The order differs from Make's own parameters: the class vector comes last there but second
  // here, and the null stands for the anchors, which a temporary dataset does not take.
  if (!WarehouseData(&subset, x, c, y, nullptr, columns)) return false;
  IShareData* dw = RequireWarehouse(source);
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  // WarehouseData gives back only the subset node, while Remove needs the root, which is the
  // subset's parent.
  if (dw == nullptr || FAILED(dw->Parent(subset, &dataset)) || dataset == 0) {
    algerr::DeclareUnlessPending(source, DWERR_OPERATION_FAILED);
    if (dw != nullptr) dw->Remove(subset);
    return false;
  }
  // The members are set only now, so after a failed Make the ids are still 0 and the destructor
  // has nothing to remove.
  m_dw = dw;
  m_subset = subset;
  m_dataset = dataset;
  return true;
}

void TemporaryDataset::Remove() {
  // Removing the root takes the blocks and the subset with it, so records and nodes read through
  // Subset() must not be used afterwards unless the reader holds a tag. The cleared ids make the
  // destructor's call harmless after an explicit one.
  if (m_dataset != 0 && m_dw != nullptr) m_dw->Remove(m_dataset);
  m_dataset = 0;
  m_subset = 0;
}
