// CCoTransform: the transform service over the run base's frames.
#include "algorithms/resolution/transform/CCoTransform.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"

namespace {

constexpr boundary::AutomationEdge kEdge{CLSID_CoTransform, IID_IDoTransform};
constexpr const char* kSrcRunDW = "CCoTransform::RunDW";
constexpr const char* kSrcResult = "CCoTransform GetResultMatrix";

}  // namespace

HRESULT STDMETHODCALLTYPE CCoTransform::Initialize(SAFEARRAY**, TransformOpts*) {
  return NotImplementedFrame(kEdge, "CCoTransform::Initialize");
}

HRESULT STDMETHODCALLTYPE CCoTransform::SetTransformHelper(TransformHelperItem, SAFEARRAY**, LONG, LONG) {
  return NotImplementedFrame(kEdge, "CCoTransform::SetTransformHelper");
}

HRESULT STDMETHODCALLTYPE CCoTransform::Run(SAFEARRAY**, LONG, LONG, SAFEARRAY**) {
  return NotImplementedFrame(kEdge, "CCoTransform::Run", "IDoTransform::RunDW");
}

HRESULT STDMETHODCALLTYPE CCoTransform::CancelRun() { return NotImplementedFrame(kEdge, "CCoTransform::CancelRun"); }

HRESULT STDMETHODCALLTYPE CCoTransform::GetProgress(float*) {
  return NotImplementedFrame(kEdge, "CCoTransform::GetProgress");
}

bool CCoTransform::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset) {
  // The options node must hang under a subset: any other parent names none,
  // as a missing parent does.
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  if (FAILED(dw->GetLabel(subset, &label)) || label != edttSUBSET) {
    err_DeclareCode(kSrcRunDW, ALGERR_SUBSET_NOT_FOUND);
    return false;
  }
  ReleaseRunData();
  // X is only looked at: the transformed X is kept as the alg-run X
  // without a copy. The recipe is the host's, from whichever option set the
  // node holds: the data object's, or that of a run on the same handle,
  // which carried the recipe and its helper items over.
  numerics::Held<Matrix> x(GenAlgRunX(subset, kAnyOptionSet, nullptr, true));
  return static_cast<bool>(x);
}

HRESULT STDMETHODCALLTYPE CCoTransform::RunDW(LONG dwhAlgOptsAsLong) {
  return RunDWFrame(
      kEdge, kSrcRunDW, "Transform", static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhAlgOptsAsLong),
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset); },
      [](EXTERN_DATA_WAREHOUSE_ID) { return true; });  // nothing is written back
}

HRESULT STDMETHODCALLTYPE CCoTransform::GetResultMatrix(TransformResult eWhich, LONG* NumCols, LONG* NumRows,
                                                        SAFEARRAY** ppsaResult) {
  return GetterFrame(kEdge, kSrcResult, GetAlgRunX(),
                     {{NumCols, "NumCols"}, {NumRows, "NumRows"}, {ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
                       switch (eWhich) {
                         case trnsfmXData:
                           return GenSAFromResultMatrix(GetAlgRunX(), NumCols, NumRows, ppsaResult);
                         case trnsfmComputedAnchors: {
                           numerics::Held<Matrix> anchors(GetAlignedSampleAnchors());
                           if (!anchors) {
                             *NumCols = *NumRows = 0;
                             *ppsaResult = nullptr;
                             return E_FAIL;
                           }
                           return GenSAFromResultMatrix(anchors.get(), NumCols, NumRows, ppsaResult);
                         }
                         default:
                           err_DeclareCode(kSrcResult, ALGERR_BAD_ENUM_VALUE);
                           return E_FAIL;
                       }
                     });
}
