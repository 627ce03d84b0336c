// CoBase: the base that every algorithm object of the suite carries. It owns
// the transform engine that turns a warehouse data subset into the X matrix
// of a run or a prediction, and holds the column bitmap attached to the
// object (the variables the run used, later written into the model header).
//
// Column bitmaps. Here, as in a model header, a column bitmap is a tagged
// one-dimensional mark array (NMark, type 14) in which a set entry means
// that the variable is EXCLUDED; entry k stands for column k + 1. A data
// subset (WarehouseDataHolder) keeps the opposite sense (a set entry means
// included); GenColumnExclusionMark (IncludedData.h) converts.
#pragma once

#include "interfaces/IShareData.h"
#include "platwin/types.h"

class DataBitmap;
class Matrix;
class NMark;
class TagRef;
class Transform;
class TransformOptions;
class WarehouseDataHolder;

class CoBase {
 public:
  // No engine, no bitmap.
  CoBase();
  // Deletes the engine and untags the bitmap.
  ~CoBase();
  CoBase(const CoBase&) = delete;
  CoBase& operator=(const CoBase&) = delete;

  // The process-wide warehouse (GetGlobalDW); null with error 10159 (source
  // "CoBase::GetGDW") when there is none and none can be created.
  static IShareData* GetGDW();

  // Attaches a column bitmap (an exclusion NMark, see above): the new one is
  // tagged, the previous one untagged. Null detaches. A record of another
  // type than 14 is refused (false, error 10157) and changes nothing.
  bool SetColumnBitmap(TagRef* bitmap);
  // The attached bitmap (not tagged for the caller), or null.
  NMark* GetColumnBitmap() const { return m_pColumnBitmap; }
  // Attaches the exclusion form of the subset's own column selection (mark 1
  // over the columns of block 1); a subset without X detaches. False when
  // the mark cannot be made.
  bool AttachSubsetColumnBitmap(WarehouseDataHolder* subset);

  // The X of a run or a prediction from a data subset node (source
  // "CoBase::GenTransformedX"): the subset's X restricted to the included
  // rows and to the columns that `columnBitmap` (an exclusion NMark; null:
  // the subset's own column selection) leaves, after the transform methods
  // of `options` (none, or an empty list: no transform). The engine that ran
  // stays owned by the object (GetTransform) until the next call or the
  // object's end. A new matrix owned by the caller (reference count 0), or
  // null with the reason on the error stack. With mayShare, a caller that
  // only reads X gets, when there is no transform and nothing is excluded,
  // a view of the stored block (GenStoredXView) instead of a copy of it.
  Matrix* GenTransformedX(EXTERN_DATA_WAREHOUSE_ID subset, TransformOptions* options,
                          NMark* columnBitmap = nullptr, bool mayShare = false);

  // The engine of the last GenTransformedX that used transforms (null when
  // none did).
  Transform* GetTransform() const { return m_pTransform; }

  // Forwards to ::WarehouseData (WarehouseAccess.h) for the array-based run
  // methods.
  static bool WarehouseData(EXTERN_DATA_WAREHOUSE_ID* subset, TagRef* x, TagRef* c, TagRef* y, TagRef* anchors,
                            DataBitmap* columnBitmap);

 protected:
  // Deletes the engine (if any).
  void DeleteTransform();

  Transform* m_pTransform;
  NMark* m_pColumnBitmap;
  ULONG m_ulColumnBitmapTag;
};
