// PredictAdjustment: the model-transfer adjustment that a predictor was
// initialised with (the adjustment type, window size, SVD tolerance, the
// use-mean flag of the classification predictors and the repeat matrices),
// applied to every prediction X, and the adjusted X of the last prediction
// that the predictors hand out as a result table. The regression
// predictors (PLS, PCR, CLS) adjust with X and Y repeats, the
// classification predictors (PCA, KNN, SIMCA) with X repeats and the
// use-mean flag; the adjustment itself is CoBasePredict's.
#pragma once

#include "core/Held.h"
#include "core/Matrix.h"
#include "interfaces/Calvex.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class CoBasePredict;
class Vector;

class PredictAdjustment {
 public:
  PredictAdjustment() = default;
  PredictAdjustment(const PredictAdjustment&) = delete;
  PredictAdjustment& operator=(const PredictAdjustment&) = delete;

  // Forgets the settings, the repeats and the kept adjusted X.
  void Reset();

  // Initialize's part (source `source`): the settings replace the former
  // ones. Type adjNONE keeps nothing. Otherwise `repeats` must not be
  // negative (error 20024 "NumRepeats", 0, 2147483647); the X repeats
  // become a matrix of xCols columns by `repeats` rows and, with yCols
  // above 0, the Y repeats one of yCols columns (GenDatatypeFromSA); a
  // conversion that gives nothing or leaves an error pending fails (error
  // 20000 "The repeat matrices could not be read." unless one is pending).
  // The values are the adjustment's to check at prediction time. On failure
  // nothing is kept.
  bool Set(const char* source, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
           SAFEARRAY** xRepeats, ULONG xCols, SAFEARRAY** yRepeats, ULONG yCols, bool useMean = false);

  // Whether an adjustment is in force.
  bool Active() const { return m_type != adjNONE; }
  VmADJUST Type() const { return m_type; }
  LONG WindowSize() const { return m_windowSize; }
  float SvdTolerance() const { return m_svdTolerance; }
  bool UseMean() const { return m_useMean; }
  Matrix* XRepeats() const { return m_xRepeats.get(); }
  Matrix* YRepeats() const { return m_yRepeats.get(); }

  // A new prediction forgets the adjusted X of the former one.
  void ForgetAdjustedX() { m_adjustedX.reset(); }
  // The prediction X through the adjustment in force (nothing to do
  // without one): `x` becomes the adjusted X of the regression form
  // (CoBasePredict::AdjustXForRegression) or the classification form
  // (AdjustXForClasses, with the class value of each repeat), and a copy of
  // it is kept for the result table. False with the reason declared.
  bool AdjustForRegression(const char* source, CoBasePredict& predictor, numerics::Held<Matrix>& x);
  bool AdjustForClasses(const char* source, CoBasePredict& predictor, Vector* cRepeats, numerics::Held<Matrix>& x);

  // The kept adjusted X (held by the object; null before an adjusted
  // prediction).
  Matrix* AdjustedX() const { return m_adjustedX.get(); }
  // The result table of the adjusted X: a copy (reference count 0); without
  // one the bad-enumeration error 20060 with `badEnumSource`, and null.
  Matrix* GenAdjustedX(const char* badEnumSource) const;

 private:
  // Keeps a copy of `adjusted` and makes it the prediction X.
  bool Keep(const char* source, Matrix* adjusted, numerics::Held<Matrix>& x);

  VmADJUST m_type = adjNONE;
  LONG m_windowSize = 0;
  float m_svdTolerance = 0.0f;
  bool m_useMean = false;
  numerics::Held<Matrix> m_xRepeats;
  numerics::Held<Matrix> m_yRepeats;
  numerics::Held<Matrix> m_adjustedX;
};
