// Reading data subsets from the warehouse and putting run, prediction and
// alignment data into it, through the process-wide IShareData
// (GlobalWarehouse.h).
//
// Payloads. IShareData::GetData hands out a node's record without a tag: the
// node keeps it alive while it holds it. Whoever keeps a record beyond the
// next warehouse call takes a tag of its own (TagLock below) and gives back
// only that tag; SetData makes the node take its own tag, so records made
// here are handed over and never untagged on the node's behalf.
//
// Records handed to the builders below belong to the warehouse from the call
// on unless the caller holds a tag of its own: a record that nobody else has
// tagged is freed when the call fails (the nodes it made are removed again).
#pragma once

#include "interfaces/IShareData.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class DataBitmap;
class TagRef;
class WarehouseDataHolder;

// A tag held on a record for the time of a scope (or until Unlock).
class TagLock {
 public:
  TagLock() = default;
  // Tags `record` (null holds nothing; Held() tells whether the tag was had).
  explicit TagLock(TagRef* record) { Lock(record); }
  ~TagLock() { Unlock(); }
  TagLock(const TagLock&) = delete;
  TagLock& operator=(const TagLock&) = delete;

  // Gives back any tag held, then tags `record`. False (holding nothing)
  // when `record` is null or cannot be tagged.
  bool Lock(TagRef* record);
  // Gives back the tag held (which may delete the record).
  void Unlock();
  // Hands the tag over to the caller: the record, with its tag in *tag; the
  // lock holds nothing afterwards.
  TagRef* Detach(ULONG* tag);

  bool Held() const { return m_pRecord != nullptr; }
  TagRef* Get() const { return m_pRecord; }
  template <class T>
  T* As() const {
    return static_cast<T*>(m_pRecord);
  }

 private:
  TagRef* m_pRecord = nullptr;
  ULONG m_ulTag = 0;
};

// The data subset (WarehouseDataHolder, type 25) on `node`, not tagged for
// the caller (source "GetSubsetData"): node 0 gives error 20063; a failing
// GetData gives null (the warehouse declared why); no record gives error
// 20050 "The Subset data"; a record of another type gives error 20064. A
// missing warehouse gives error 10159.
WarehouseDataHolder* GetSubsetData(EXTERN_DATA_WAREHOUSE_ID node);

// Whether the data subset holds a class variable (a class block with a
// column). Otherwise false with error 20079 (`source`) naming `algorithm`,
// the run that needs one ("PLS-DA"), so that no column number is blamed.
bool HasClassVariable(const WarehouseDataHolder* holder, const char* algorithm, const char* source);

// A complete dataset for a run or a prediction (source "WarehouseData"): a
// DATASET root (flags 3), then, each only when given, children (flags 3)
// XVAR_DATA holding x, CVAR_DATA holding c, YVAR_DATA holding y,
// ANCHOR_DATA holding anchors, and a SUBSET child (flags 3) holding a new
// WarehouseDataHolder with blocks 1 to 4 = x, c, y, anchors and, when a
// column bitmap (set bit = excluded variable) is given, the matching column
// selection as mark 1. The data records are float arrays (type 9; columns in
// the first dimension); the nodes take their own tags. *subset gets the
// subset node (0 on failure). Without a warehouse error 10159; a failed
// warehouse call gives error 10160 unless an error is already pending, and
// the DATASET made so far is removed again. The builders below take the
// same care of the records handed to them: a record the caller holds (has
// tagged) stays with the caller, one nobody holds is freed when the call
// fails, whichever way it fails.
bool WarehouseData(EXTERN_DATA_WAREHOUSE_ID* subset, TagRef* x, TagRef* c, TagRef* y, TagRef* anchors,
                   DataBitmap* columnBitmap);

// A temporary dataset of the warehouse (a DATASET root with its SUBSET, made
// by WarehouseData), removed with the object: after a successful run or
// prediction, a failed one, or an exception alike. The array-based Run of
// the run objects and Predict/EZPredict of the predictors work on one.
class TemporaryDataset {
 public:
  TemporaryDataset() = default;
  ~TemporaryDataset() { Remove(); }
  TemporaryDataset(const TemporaryDataset&) = delete;
  TemporaryDataset& operator=(const TemporaryDataset&) = delete;

  // Puts the records into a new dataset (WarehouseData: x as block 1, y,
  // when given, as block 3, the column bitmap, when given, as the subset's
  // column selection, and a class vector c, when given, as block 2); the
  // records belong to the warehouse from the call on. False with the reason
  // declared (`source` when the warehouse gave none); nothing is left
  // behind then.
  bool Make(const char* source, TagRef* x, TagRef* y, DataBitmap* columns = nullptr, TagRef* c = nullptr);
  // The dataset's subset node (0 before a successful Make).
  EXTERN_DATA_WAREHOUSE_ID Subset() const { return m_subset; }
  // The dataset's root node (0 before a successful Make).
  EXTERN_DATA_WAREHOUSE_ID Dataset() const { return m_dataset; }
  // Removes the dataset now (nothing when there is none).
  void Remove();

 private:
  IShareData* m_dw = nullptr;
  EXTERN_DATA_WAREHOUSE_ID m_subset = 0;
  EXTERN_DATA_WAREHOUSE_ID m_dataset = 0;
};

// One data block in a dataset (source "WarehouseDataByBlock"): `dataset` 0
// makes a DATASET root with `flags`, otherwise it must be labelled DATASET;
// `label` must be XVAR_DATA, YVAR_DATA or CVAR_DATA and `data` non-null. A
// child with `flags`, labelled `label`, gets the data. The dataset node, or
// 0 (a DATASET made here is removed again).
EXTERN_DATA_WAREHOUSE_ID WarehouseDataByBlock(EXTERN_DATA_WAREHOUSE_ID dataset, EXTERN_DATA_TYPE_TAG label,
                                              TagRef* data, LONG flags);

// Variable names of one block (source "WarehouseVarNamesByType"): the same
// dataset rule; the BSTR array becomes a name list (GenTRFromSA type 12);
// the block node (FindChild of `label` under the dataset) must exist, else
// error 20050 "The block node" and nothing is added; under it a child with
// `flags`, labelled VAR_NAMES, gets the names. The dataset node, or 0 (the
// name list is freed; a DATASET made here is removed again).
EXTERN_DATA_WAREHOUSE_ID WarehouseVarNamesByType(EXTERN_DATA_WAREHOUSE_ID dataset, EXTERN_DATA_TYPE_TAG label,
                                                 SAFEARRAY* names, LONG flags);

// Sample names of a dataset (source "WarehouseSampleNames"): `names` must be
// a name list (type 12); they go to the dataset's SAMP_NAMES child, made
// (flags 2) when there is none.
bool WarehouseSampleNames(EXTERN_DATA_WAREHOUSE_ID dataset, TagRef* names);

// A DATASET root (flags 3) and, when x is given, an XVAR_DATA child (flags 3)
// holding it (source "WarehouseRanvikNVF"). Errors 10159 and 10160 as for
// WarehouseData; a failure removes the DATASET again.
bool WarehouseRanvikNVF(EXTERN_DATA_WAREHOUSE_ID* dataset, TagRef* x);
