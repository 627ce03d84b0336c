// What the curve-resolution run objects (CCoALS, CCoSMCR) share beyond
// CoBaseRun's frames: the writing of a run's model into a new MODEL child of
// the options node, and the subset above an options node for a restore.
#pragma once

#include <cstddef>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "interfaces/IShareData.h"
#include "models/ModelHolder.h"

namespace resolution {

// A constraint or flag of a record is on only at VARIANT_TRUE.
inline bool On(VARIANT_BOOL flag) { return flag == VARIANT_TRUE; }

// Stores a matrix or vector in a model as a float array through `set`
// (e.g. [&](NVectorFloat* a) { return model->SetOffsetVector(a); }); the
// array is freed when the model did not take it.
template <class Set>
bool StoreArray(DataType* data, Set&& set) {
  NVectorFloat* a = FloatsOf(data);
  if (a == nullptr) return false;
  const bool ok = set(a);
  a->DeleteIfUntagged();
  return ok;
}

// The subset above an options node (a restore's first step); 0 with error
// 20801 (`source`) when there is none.
inline EXTERN_DATA_WAREHOUSE_ID SubsetAbove(LONG optionsNode, const char* source) {
  IShareData* dw = CoBase::GetGDW();
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  if (dw == nullptr) return 0;
  if (FAILED(dw->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(optionsNode), &subset)) || subset == 0) {
    err_DeclareCode(source, ALGERR_SUBSET_NOT_FOUND);
    return 0;
  }
  return subset;
}

// The results writer of a run: a new Model named `nameFormat` with the time
// stamp, its header from the run's column bitmap, the recipe of the node's
// options (of type Options) and `counts` (scaling, validation, leave-out,
// factors, samples, variables), then fill(model, record) -> bool for the
// class's own fields; the model in a holder of `holderType` with the run's
// interface `run` goes into a new MODEL child of the node. False with the
// reason declared (`source`).
template <class Options, class Model, class Counts, class Fill>
bool WriteRunModel(CoBaseRun& object, EXTERN_DATA_WAREHOUSE_ID optionsNode, const char* nameFormat, ULONG holderType,
                   IUnknown* run, const char* source, Counts&& counts, Fill&& fill) {
  char name[96];
  if (!CoBaseRun::GenModelName(nameFormat, name, sizeof name)) return false;
  IShareData* dw = CoBase::GetGDW();
  if (dw == nullptr) return false;
  TagRef* data = nullptr;
  dw->GetData(optionsNode, &data);
  if (data == nullptr || data->GetType() != Options::kType) {
    algerr::DeclareText(source, "Did not find the alg run options.");
    return false;
  }
  TagLock optionsLock(data);
  auto* options = static_cast<Options*>(data);
  typename Options::RecordType record{};
  options->GetRecord(&record);

  Model* model = new Model(name);
  ModelHolder* holder = model != nullptr ? new ModelHolder(holderType) : nullptr;
  if (holder == nullptr) {
    if (model != nullptr) model->DeleteIfUntagged();
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  ModelHeaderInfo info;
  bool ok = info.SetColumnBitmap(object.GetColumnBitmap()) && info.SetTransformOptions(options->GetTransformOptions());
  if (ok) {
    counts(info, record);
    ok = InitModelHeader(model, &info, name) && fill(model, record);
  }
  if (!ok || !holder->SetModel(model)) {
    holder->DeleteIfUntagged();
    model->DeleteIfUntagged();
    algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "Model");
    return false;
  }
  holder->SetInterface(run);
  return CoBaseRun::StoreResultsNode(optionsNode, holder, source);
}

}  // namespace resolution
