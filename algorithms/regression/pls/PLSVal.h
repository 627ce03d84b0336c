// PLSVal: the cross-validation of the PLS calibrations of a set. For every
// segment (pass) of the validation map the factors are extracted again from
// the training rows, rescaled on their own, and the held-out rows are
// predicted with 1..A factors; the validated predicted y, X residual sum of
// squares and Mahalanobis distance of every sample go to three tables per
// response (A columns x samples rows).
#pragma once

#include <vector>

#include "algorithms/regression/factor/CrossValidation.h"
#include "algorithms/regression/pls/PLS.h"

class PLSVal : public CrossValidation<PLS> {
 public:
  // numY responses; perYX: every response has its own (corrected) X.
  PLSVal(ULONG numY, bool perYX);
  ~PLSVal() override;

  // Training and held-out rows of pass p from X set `set` (10185 for a
  // constant training column).
  bool InitXInAndXOut(ULONG p, ULONG set);
  // Training y of response j in pass p (20029 when constant).
  bool InitDepVar(ULONG p, ULONG j);

 private:
  bool RunPasses(Vector* classes) override;
  // Predicts the held-out rows of the current pass from the factors of the
  // training rows and stores the results of response j.
  bool PredictHeldOut(ULONG p, ULONG j);
  // Without scaling or with mean-centring and one X set, the passes run on
  // the unscaled X in place, several (pass, response) lanes in each pass
  // over X: the training rows of lane l are X(train) - 1 mu_l', so
  // X_l w = X w - (mu_l . w) on the training rows and X_l'r = X'r - mu_l
  // (1'r) for an r that is zero on the held-out rows. The results are those
  // of the passes one by one.
  bool CanRunTogether() const;
  bool RunPassesTogether();

  // The work of PredictHeldOut, kept from pass to pass: regression
  // directions (m x A), the directions with the weights (m x 2A), the
  // projections of the held-out rows on them (s x 2A) and the predictions
  // (s x A).
  std::vector<double> m_directions, m_heldDirections, m_heldProjections, m_heldPredictions;
};
