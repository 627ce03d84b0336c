// The shared steps of the ranking objects: subset data, temporary datasets
// of caller arrays, the run and the result conversion.
#include "algorithms/resolution/ranking/RankRun.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/resolution/ranking/RankBase.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "foundation/NVector.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "models/WarehouseDataHolder.h"

namespace ranking {

namespace {

// Takes a ranking from its input to the caller's result. A warehouse run first has its node
// checked, and an array run first becomes a temporary dataset; from there both read X from a
// subset, with classes if the method needs them, run the ranking and convert its result. Steps
// report failure as null or false, and RankObject stops at the first one.
constexpr ULONG kXBlock = 1;

}  // namespace

Matrix* SubsetX(EXTERN_DATA_WAREHOUSE_ID subset, const char* source) {
  WarehouseDataHolder* holder = GetSubsetData(subset);
  if (holder == nullptr) return nullptr;
  NVectorFloat* x = holder->GetIncludedBlock(kXBlock);
  Matrix* m = x != nullptr ? static_cast<Matrix*>(GenDatatypeFromTagRef(x, vtMatrix)) : nullptr;
  // A reason already declared by a deeper call is kept; the general one fills in only when there
  // is none.
  if (m == nullptr) algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "X matrix");
  if (m != nullptr && !IncludedRowsFinite(m, nullptr, "X block", source)) {
    // The new matrix has no holder yet, so a refused one is let go here and the caller sees only
    // null.
    m->Shake();
    return nullptr;
  }
  return m;
}

bool NotAnOptionsNode(EXTERN_DATA_WAREHOUSE_ID node, const char* source) {
  // A node the warehouse does not know is refused here, with its reason.
  IShareData* dw = RequireWarehouse(source);
  if (dw == nullptr || !CoBaseRun::NodeInWarehouse(node)) return false;
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  // A label that cannot be read lets the node pass; only a confirmed options node is refused.
  if (FAILED(dw->GetLabel(node, &label)) || label != edttALGRUN_OPTIONS) return true;
  err_DeclareCode(source, ALGERR_RANK_NEEDS_SUBSET);
  return false;
}

Vector* SubsetClasses(EXTERN_DATA_WAREHOUSE_ID subset, const char* algorithm, const char* source) {
  WarehouseDataHolder* holder = GetSubsetData(subset);
  if (holder == nullptr || !HasClassVariable(holder, algorithm, source)) return nullptr;
  NVectorFloat* column = holder->GenIncludedYColumn(0);
  Vector* v = column != nullptr ? static_cast<Vector*>(GenDatatypeFromTagRef(column, vtVector)) : nullptr;
  // The column was only the source for the vector, so it is released here whether or not the
  // conversion worked.
  if (column != nullptr) column->DeleteIfUntagged();
  if (v == nullptr) algerr::DeclareMissing(source, "C vector");
  return v;
}

bool ArrayDataset(TemporaryDataset& data, SAFEARRAY** X, LONG NumXVars, LONG NumSamples, SAFEARRAY** classes,
                  const char* source) {
  TagLock x(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, X, NumXVars, NumSamples));
  if (!x.Held()) {
    algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "X matrix in SafeArray");
    return false;
  }
  TagLock c;
  if (!RowsFitX(classes, 1, NumSamples, "class vector", source)) return false;
  // An absent or empty class array is no failure: the sample ranking passes null, and the dataset
  // is then made without classes.
  if (ElementCount(classes) > 0 && !c.Lock(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, classes, 1, NumSamples))) {
    algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "Class vector in SafeArray");
    return false;
  }
  return data.Make(source, x.Get(), nullptr, nullptr, c.Get());
}

bool Run(RankBase& rank, const char* step) {
  if (rank.Run()) return true;
  algerr::DeclareUnlessPending(step, ALGERR_STEP_FAILED, step);
  return false;
}

bool ResultArray(RankBase& rank, SAFEARRAY** out, const char* source) {
  VM_ASSERT(out != nullptr);
  Vector* result = rank.GetResult();
  if (result == nullptr) {
    algerr::DeclareMissing(source, "Ranking result");
    return false;
  }
  // A success code without an array also counts as failure, so ResultVariant can rely on a
  // non-null array.
  return SUCCEEDED(GenSAFromResultVector(result, out)) && *out != nullptr;
}

bool ResultVariant(RankBase& rank, VARIANT* out, const char* source) {
  VM_ASSERT(out != nullptr);
  SAFEARRAY* sa = nullptr;
  // The array is built in a local first, so a failure leaves the caller's VARIANT untouched.
  if (!ResultArray(rank, &sa, source)) return false;
  // This frees what the VARIANT held, so it must come in initialised; afterwards the caller owns
  // the new array through it.
  VariantClear(out);
  out->vt = VT_ARRAY | VT_R4;
  out->parray = sa;
  return true;
}

}  // namespace ranking
