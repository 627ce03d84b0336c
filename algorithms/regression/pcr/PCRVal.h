// PCRVal: the cross-validation of the PCR calibrations of a set. Every pass
// decomposes its training rows (rescaled on their own) and predicts the
// held-out rows with 1..A factors into three tables per response (A columns
// x samples rows): predicted y, X residual sum of squares and Mahalanobis
// distance. With one X set the decomposition of a pass serves every
// response; with one X set per response (orthogonal signal correction) each
// response's training rows are decomposed on their own.
#pragma once

#include "algorithms/regression/factor/CrossValidation.h"
#include "algorithms/regression/pcr/PCR.h"

class PCRVal : public CrossValidation<PCR> {
 public:
  PCRVal(ULONG numY, bool perYX);
  ~PCRVal() override;

  // Training and held-out rows of pass p from X set `set` (10185 for a
  // constant training column).
  bool InitPass(ULONG p, ULONG set);
  // Training y of response j in pass p (20029 when constant).
  bool InitDepVar(ULONG p, ULONG j);

 private:
  bool RunPasses(Vector* classes) override;
  // SVD of the current X-in with A factors into U, V, S.
  bool Decompose();
  bool PredictHeldOut(ULONG p, ULONG j);
};
