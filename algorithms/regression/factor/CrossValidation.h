// CrossValidation<Model>: what the cross-validations of a set's calibrations
// (PLSVal over PLS, PCRVal over PCR) have alike: the validation data
// (ValidationWork) with its options, the guard around a run of every pass
// and the validated tables of every response. Model is the calibration whose
// factors a pass computes; the derived class runs the passes (RunPasses).
#pragma once

#include <new>

#include "algorithms/regression/factor/ValidationWork.h"
#include "core/RefClass.h"

template <class Model>
class CrossValidation : public Model {
 public:
  // numY responses; perYX: every response has its own (corrected) X.
  CrossValidation(ULONG numY, bool perYX) : m_work(numY, perYX) {}

  void SetValidationOptions(SCALING scaling, LONG factors, ULONG method, ULONG leaveOut) {
    m_work.SetOptions(scaling, factors, method, leaveOut);
    this->m_eScaling = scaling;
    this->m_lFactors = factors;
    this->m_ulValidation = method;
    this->m_ulLeaveOut = leaveOut;
  }
  // The unscaled Y and the unscaled X set j (1-based); both held.
  void SetUnscaledY(Matrix* Y) { m_work.SetY(Y); }
  bool SetXSet(ULONG j, Matrix* X) { return m_work.SetXSet(j, X); }

  // Every pass of the validation; true at once without a validation method.
  bool RunPass(Vector* classes) {
    if (m_work.GetMethod() == NOVAL) return true;
    try {
      return RunPasses(classes);
    } catch (const std::bad_alloc&) {
      DropFactors();
      return false;  // out of memory for the work arrays
    }
  }

  // The validated tables of response j (no new reference).
  Matrix* GetValPredictedY(ULONG j) const { return m_work.GetPredictedY(j); }
  Matrix* GetValResidualSS(ULONG j) const { return m_work.GetResidualSS(j); }
  Matrix* GetValDistances(ULONG j) const { return m_work.GetDistances(j); }
  const ValidationWork& GetWork() const { return m_work; }

 protected:
  // The passes themselves, after the validation method was found set.
  virtual bool RunPasses(Vector* classes) = 0;
  // Lets go of the factors and the training y of the current pass.
  void DropFactors() {
    Release(this->m_pU);
    Release(this->m_pV);
    Release(this->m_pS);
    Release(this->m_pUY);
    Release(this->m_pY);
  }

  ValidationWork m_work;
};
