// ClassVariable: reads the class vector of a classification run from the C
// block of a warehouse subset.
#include "algorithms/framework/ClassVariable.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/CoBase.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/DataConversion.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/WarehouseDataHolder.h"

namespace {
// The C block of a warehouse data holder.
constexpr ULONG kCBlock = 2;
}  // namespace

// Fetches the subset's record, checks it and the column number, then turns the one C column into a
// vector by way of a temporary float array.
Vector* GenClassVariable(EXTERN_DATA_WAREHOUSE_ID subset, LONG column, const char* source) {
  IShareData* dw = CoBase::GetGDW();
  if (dw == nullptr) return nullptr;
  TagRef* data = nullptr;
  dw->GetData(subset, &data);
  // GetData's return value is not consulted; a null record means no data, and the type test must
  // precede the cast below.
  if (data == nullptr || data->GetType() != TAGREF_TYPE_DW_DATA_HOLDER) {
    algerr::DeclareMissing(source, "Subset data");
    return nullptr;
  }
  auto* holder = static_cast<WarehouseDataHolder*>(data);
  const ULONG columns = holder->GetBlockColumnCount(kCBlock);
  // Testing below 1 first keeps a negative number from becoming a huge ULONG. With three columns,
  // 1 to 3 pass; an empty block refuses every number.
  if (column < 1 || static_cast<ULONG>(column) > columns) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "CblockIndex", ERR_PARAM_INT, 1,
                ERR_PARAM_INT, static_cast<int>(columns));
    return nullptr;
  }
  NVectorFloat* values = holder->GenIncludedYColumn(static_cast<ULONG>(column - 1));
  Vector* v = values != nullptr ? static_cast<Vector*>(GenDatatypeFromTagRef(values, vtVector)) : nullptr;
  // Runs whether or not the conversion succeeded, so an unowned temporary array is not leaked.
  if (values != nullptr) values->DeleteIfUntagged();
  if (v == nullptr) algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "Class variable");
  return v;
}
