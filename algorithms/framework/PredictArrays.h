// The caller's arrays of an array-based prediction (Predict, EZPredict of
// every predictor). The temporary dataset they are put into is the
// framework's TemporaryDataset (WarehouseAccess.h); the typed views of a
// model's stored float arrays that the predictors rebuild their
// computational classes from are MatrixOfRecord/VectorOfRecord
// (ArrayConversion.h).
#pragma once

#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/WarehouseAccess.h"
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

// The caller's X of an array-based prediction read where it lies, for a
// predictor that takes it without a temporary dataset: the array is locked
// while this object lives, and Floats() gives its elements (column after
// column, cols * rows of them) when it holds exactly that many 32-bit floats
// (VT_R4), all finite, and both counts are positive; for any other array Floats() is null
// and nothing is declared (the temporary dataset's conversion then says what
// is wrong with it).
class HostFloats {
 public:
  // Any caller's array of cols by rows floats (the reference Y, say).
  HostFloats(SAFEARRAY** array, LONG cols, LONG rows);
  explicit HostFloats(const PredictionArrays& arrays) : HostFloats(arrays.x, arrays.cols, arrays.rows) {}
  ~HostFloats();
  HostFloats(const HostFloats&) = delete;
  HostFloats& operator=(const HostFloats&) = delete;
  const float* Floats() const { return m_floats; }

 private:
  SAFEARRAY* m_locked = nullptr;
  const float* m_floats = nullptr;
};
