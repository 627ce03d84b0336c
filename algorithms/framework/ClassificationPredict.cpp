// ClassificationPredict: the binding to a model of the predictor's own kind
// and the model-transfer adjustment of the classification predictors (PCA,
// KNN, SIMCA).
#include "algorithms/framework/ClassificationPredict.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "models/ModelBase.h"

// A failed InitUsingDW returns at once, with nothing declared here. ModelOfKind then serves purely
// as a test, giving null both for no model and for one of another type.
bool ClassificationPredict::BindModelOfKind(const char* source, LONG node, const char* name, ULONG kind) {
  if (!InitUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), name, kind)) return false;
  if (ModelOfKind<ModelBase>(kind) == nullptr) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_WRONG_MODEL_KIND, 1, ERR_PARAM_STRING, name);
    return false;
  }
  return true;
}

bool ClassificationPredict::SetAdjustment(const char* source, VmADJUST type, LONG windowSize, float svdTolerance,
                                          LONG repeats, SAFEARRAY** xRepeats, VARIANT_BOOL useMean) {
  // The width comes from the bound model, so binding must come first; without a model it is 0.
  const ULONG columns = GetModel() != nullptr ? GetModel()->GetTotalXCount() : 0;
  return m_adjustment.Set(source, type, windowSize, svdTolerance, repeats, xRepeats, columns, nullptr, 0,
                          useMean == VARIANT_TRUE);
}

// Drops the old class values before anything can fail, so they are never paired with new settings,
// then relies on the other overload for the X repeats.
bool ClassificationPredict::SetAdjustment(const char* source, VmADJUST type, LONG windowSize, float svdTolerance,
                                          LONG repeats, SAFEARRAY** xRepeats, SAFEARRAY** cRepeats,
                                          VARIANT_BOOL useMean) {
  m_cRepeats.reset();
  if (!SetAdjustment(source, type, windowSize, svdTolerance, repeats, xRepeats, useMean)) return false;
  // With no adjustment in force cRepeats is not read, so it may be null.
  if (!m_adjustment.Active()) return true;
  numerics::Held<Vector> classes(static_cast<Vector*>(
      GenDatatypeFromCallerSA(cRepeats != nullptr ? *cRepeats : nullptr, vtVector, 1, static_cast<ULONG>(repeats))));
  // With repeats 5, a vector of 4 values is refused. The settings are already in place by now,
  // hence the Reset on failure.
  if (algerr::ErrorPending() || !classes || classes->Size() != static_cast<ULONG>(repeats)) {
    algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "Crepeats");
    m_adjustment.Reset();
    return false;
  }
  m_cRepeats.reset(classes.get());
  return true;
}

bool ClassificationPredict::AdjustPredictionX(const char* source, numerics::Held<Matrix>& x) {
  // Clears the X kept from the previous prediction first, so a failing adjustment cannot leave it
  // looking like this one's result.
  m_adjustment.ForgetAdjustedX();
  return m_adjustment.AdjustForClasses(source, *this, m_cRepeats.get(), x);
}
