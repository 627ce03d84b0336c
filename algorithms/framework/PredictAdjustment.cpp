// PredictAdjustment: the model-transfer settings of a predictor, the
// adjustment of each prediction X and the kept adjusted X.
#include "algorithms/framework/PredictAdjustment.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBasePredict.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ResultUtilities.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

// Holds the transfer settings of a predictor, applies them to each prediction X and keeps a copy
// of the last adjusted X. Set stores the settings, the two Adjust methods hand them to the
// predictor and pass its result through Keep, and GenAdjustedX gives out copies of what Keep
// stored. Reset drops settings and kept matrix together, so an old adjusted X does not outlive the
// settings that made it.
void PredictAdjustment::Reset() {
  m_type = adjNONE;
  m_windowSize = 0;
  m_svdTolerance = 0.0f;
  m_useMean = false;
  m_xRepeats.reset();
  m_yRepeats.reset();
  m_adjustedX.reset();
}

bool PredictAdjustment::Set(const char* source, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                            SAFEARRAY** xRepeats, ULONG xCols, SAFEARRAY** yRepeats, ULONG yCols, bool useMean) {
  // Cleared before anything is checked, so a failed Set leaves no adjustment type and no kept X
  // from earlier settings.
  Reset();
  if (type == adjNONE) return true;
  if (repeats < 0) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "NumRepeats", ERR_PARAM_INT, 0,
                ERR_PARAM_INT, 0x7FFFFFFF);
    return false;
  }
  const ULONG rows = static_cast<ULONG>(repeats);
  Held<Matrix> xr(static_cast<Matrix*>(
      GenDatatypeFromCallerSA(xRepeats != nullptr ? *xRepeats : nullptr, vtMatrix, xCols, rows)));
  // The y matrix is read only when it has columns and reading x left no error. With yCols 0 a null
  // y is valid, which the test below allows for.
  Held<Matrix> yr(yCols > 0 && !algerr::ErrorPending()
                      ? static_cast<Matrix*>(
                            GenDatatypeFromCallerSA(yRepeats != nullptr ? *yRepeats : nullptr, vtMatrix, yCols, rows))
                      : nullptr);
  // Any pending record counts as failure here, even one declared before the call, so the error
  // stack must be empty on entry.
  if (algerr::ErrorPending() || !xr || (yCols > 0 && !yr)) {
    algerr::DeclareUnlessPending(source, ERR_CODE_GENERAL, "The repeat matrices could not be read.");
    return false;
  }
  m_xRepeats.reset(xr.get());
  m_yRepeats.reset(yr.get());
  m_type = type;
  m_windowSize = windowSize;
  m_svdTolerance = svdTolerance;
  m_useMean = useMean;
  return true;
}

bool PredictAdjustment::Keep(const char* source, Matrix* adjusted, Held<Matrix>& x) {
  Held<Matrix> held(adjusted);
  if (!held) return false;
  Held<Matrix> kept(new (std::nothrow) Matrix(held.get()));
  // A copy whose column count differs from its source is treated as a failed allocation.
  if (!kept || kept->GetCols() != held->GetCols()) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // Both holders change only after the copy has succeeded; on failure the caller's x and the
  // previously kept matrix stay as they were.
  m_adjustedX.reset(kept.get());
  x.reset(held.get());
  return true;
}

bool PredictAdjustment::AdjustForRegression(const char* source, CoBasePredict& predictor, Held<Matrix>& x) {
  if (!Active()) return true;
  return Keep(source,
              predictor.AdjustXForRegression(m_type, m_windowSize, m_svdTolerance, m_xRepeats.get(),
                                             m_yRepeats.get(), x.get()),
              x);
}

bool PredictAdjustment::AdjustForClasses(const char* source, CoBasePredict& predictor, Vector* cRepeats,
                                         Held<Matrix>& x) {
  if (!Active()) return true;
  // Here the repeats' classes come from the caller with each call, and the stored y repeats are
  // not used.
  return Keep(source,
              predictor.AdjustXForClasses(m_type, m_windowSize, m_svdTolerance, m_xRepeats.get(), cRepeats, x.get(),
                                          m_useMean),
              x);
}

Matrix* PredictAdjustment::GenAdjustedX(const char* badEnumSource) const {
  // Nothing is kept until an adjustment has succeeded since the last Reset, so asking earlier is
  // an error.
  if (!m_adjustedX) {
    DeclareBadEnumValue(badEnumSource);
    return nullptr;
  }
  Matrix* copy = new (std::nothrow) Matrix(m_adjustedX.get());
  if (copy == nullptr || copy->GetCols() != m_adjustedX->GetCols()) {
    delete copy;
    err_DeclareCode(badEnumSource, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  return copy;
}
