// The caller's arrays of an array-based prediction (Predict, EZPredict of
// every predictor) and the temporary dataset they are put into, and the
// typed views of a model's stored float arrays that the predictors rebuild
// their computational classes from.
#pragma once

#include "interfaces/IShareData.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class Matrix;
class TagRef;
class Vector;

// The arrays of an array-based prediction: X (cols by rows); the alignment
// anchors of the samples (anchorCols by rows; Predict only, null: none);
// the reference Y (yRefCols by rows; the regression predictors' Predict
// only, null or 0 columns: none), which becomes the dataset's Y block.
struct PredictionArrays {
  SAFEARRAY** x = nullptr;
  LONG cols = 0;
  LONG rows = 0;
  SAFEARRAY** anchors = nullptr;
  LONG anchorCols = 0;
  SAFEARRAY** yRef = nullptr;
  LONG yRefCols = 0;
};

// A temporary dataset of the warehouse (a DATASET root with its SUBSET),
// removed with the object: after a successful prediction, a failed one, or
// an exception alike.
class PredictionDataset {
 public:
  PredictionDataset() = default;
  ~PredictionDataset() { Remove(); }
  PredictionDataset(const PredictionDataset&) = delete;
  PredictionDataset& operator=(const PredictionDataset&) = delete;

  // Puts the records into a new dataset (WarehouseData: x as block 1, y, when
  // given, as block 3); the records belong to the warehouse from the call on.
  // False with the reason declared (`source` when the warehouse gave none);
  // nothing is left behind then.
  bool Make(const char* source, TagRef* x, TagRef* y);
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

// A matrix (vector) of a stored float array, reference count 0; null
// without an array or for an array of another shape.
Matrix* MatrixOfRecord(TagRef* array);
Vector* VectorOfRecord(TagRef* array);
