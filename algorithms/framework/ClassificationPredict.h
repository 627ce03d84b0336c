// ClassificationPredict: the part that the predictors of the
// classification methods (PCA, KNN, SIMCA) share on top of CoBasePredict:
// the binding to a model of their own kind, the model-transfer adjustment they are initialised with (type, window
// size, SVD tolerance, the use-mean flag and the X repeats of all the
// model's X variables), applied to each prediction X in the classification
// form (AdjustXForClasses), and the adjusted X kept for the result table.
#pragma once

#include "algorithms/framework/CoBasePredict.h"
#include "algorithms/framework/PredictAdjustment.h"
#include "core/Held.h"
#include "core/Vector.h"
#include "interfaces/Calvex.h"
#include "models/ModelBase.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class Matrix;

class ClassificationPredict : public CoBasePredict {
 protected:
  ClassificationPredict() = default;

  // Bind's opening: InitUsingDW (node, name, kind), then the bound model
  // must be of `kind`; false, with the wrong kind declared under `source`,
  // when it is not.
  bool BindModelOfKind(const char* source, LONG node, const char* name, ULONG kind);
  // The bound model when it is of `kind` (the class of that kind's
  // models), else null.
  template <class KindModel>
  KindModel* ModelOfKind(ULONG kind) const {
    ModelBase* model = GetModel();
    return model != nullptr && model->GetType() == kind ? static_cast<KindModel*>(model) : nullptr;
  }

  // Initialize's part (after the model is bound): the settings replace the
  // former ones; with an adjustment the repeats are read as a matrix of the
  // model's count of all X variables by `repeats` rows. A VARIANT_BOOL
  // counts as true only when it is -1.
  bool SetAdjustment(const char* source, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                     SAFEARRAY** xRepeats, VARIANT_BOOL useMean);
  // KNN and SIMCA: the same with the class value of each repeat
  // (Initialize's Crepeats, a vector of `repeats` values, read when an
  // adjustment is in force and used by the adjustments); false with the
  // reason declared, and no settings kept, when it cannot be read or does
  // not hold `repeats` values.
  bool SetAdjustment(const char* source, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                     SAFEARRAY** xRepeats, SAFEARRAY** cRepeats, VARIANT_BOOL useMean);
  // The prediction X through the adjustment in force, with the class
  // repeats set with it (KNN and SIMCA; none for PCA).
  bool AdjustPredictionX(const char* source, numerics::Held<Matrix>& x);
  // Forgets the settings and the adjusted X.
  void ForgetAdjustment() {
    m_adjustment.Reset();
    m_cRepeats.reset();
  }
  const PredictAdjustment& Adjustment() const { return m_adjustment; }

 private:
  PredictAdjustment m_adjustment;
  numerics::Held<Vector> m_cRepeats;
};
