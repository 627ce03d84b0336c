// PredictArrays: the temporary dataset of an array-based prediction and the
// typed views of a model's stored float arrays.
#include "algorithms/framework/PredictArrays.h"

#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/TagRef.h"
#include "foundation/ErrorStack.h"

// Turns the arrays of a prediction into a warehouse dataset and gives typed views of stored
// arrays. Make hands the records to WarehouseData, which returns only the subset node, so it asks
// for that node's parent: the root is what Remove later deletes. The ids are set only on success,
// and Make asserts that both are 0.
bool PredictionDataset::Make(const char* source, TagRef* x, TagRef* y) {
  VM_ASSERT(m_dataset == 0 && m_subset == 0);
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  if (!WarehouseData(&subset, x, nullptr, y, nullptr, nullptr)) return false;
  IShareData* dw = RequireWarehouse(source);
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  if (dw == nullptr || FAILED(dw->Parent(subset, &dataset)) || dataset == 0) {
    algerr::DeclareUnlessPending(source, DWERR_OPERATION_FAILED);
    if (dw != nullptr) dw->Remove(subset);
    return false;
  }
  m_dw = dw;
  m_subset = subset;
  m_dataset = dataset;
  return true;
}

// Clearing both ids makes a repeated call do nothing and lets Make's assertion hold again.
void PredictionDataset::Remove() {
  if (m_dataset != 0 && m_dw != nullptr) m_dw->Remove(m_dataset);
  m_dataset = 0;
  m_subset = 0;
}

Matrix* MatrixOfRecord(TagRef* array) {
  return array != nullptr ? static_cast<Matrix*>(GenDatatypeFromTagRef(array, vtMatrix)) : nullptr;
}

Vector* VectorOfRecord(TagRef* array) {
  return array != nullptr ? static_cast<Vector*>(GenDatatypeFromTagRef(array, vtVector)) : nullptr;
}
