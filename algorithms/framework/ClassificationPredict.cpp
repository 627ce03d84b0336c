// ClassificationPredict: the model-transfer adjustment of the
// classification predictors (PCA, KNN, SIMCA).
#include "algorithms/framework/ClassificationPredict.h"

#include "algorithms/framework/ArrayConversion.h"
#include "core/Vector.h"
#include "models/ModelBase.h"

bool ClassificationPredict::SetAdjustment(const char* source, VmADJUST type, LONG windowSize, float svdTolerance,
                                          LONG repeats, SAFEARRAY** xRepeats, VARIANT_BOOL useMean) {
  const ULONG columns = GetModel() != nullptr ? GetModel()->GetTotalXCount() : 0;
  return m_adjustment.Set(source, type, windowSize, svdTolerance, repeats, xRepeats, columns, nullptr, 0,
                          useMean == VARIANT_TRUE);
}

bool ClassificationPredict::SetAdjustment(const char* source, VmADJUST type, LONG windowSize, float svdTolerance,
                                          LONG repeats, SAFEARRAY** xRepeats, SAFEARRAY** cRepeats,
                                          VARIANT_BOOL useMean) {
  m_cRepeats.reset();
  if (!SetAdjustment(source, type, windowSize, svdTolerance, repeats, xRepeats, useMean)) return false;
  if (type == adjNONE || cRepeats == nullptr || *cRepeats == nullptr) return true;
  m_cRepeats.reset(VectorFromArray(cRepeats, "Crepeats", source));
  if (m_cRepeats) return true;
  m_adjustment.Reset();
  return false;
}

bool ClassificationPredict::AdjustPredictionX(const char* source, numerics::Held<Matrix>& x, Vector* cRepeats) {
  m_adjustment.ForgetAdjustedX();
  return m_adjustment.AdjustForClasses(source, *this, cRepeats != nullptr ? cRepeats : m_cRepeats.get(), x);
}
