// PLSCALSET: a calibration set whose children are PLS calibrations, one per
// Y column, with the cross-validation of all of them (PLSVal) and the
// class-membership tables that PLS-DA reads.
#pragma once

#include "algorithms/regression/factor/CALSET.h"
#include "algorithms/regression/pls/PLS.h"

class PLSCALSET : public CALSET {
 public:
  PLSCALSET();
  ~PLSCALSET() override;

  // One PLS per Y, once (nothing when the children exist).
  bool CreateChildren() override;
  // PLS, its statistics and its validation read X and never write it.
  bool ReadsXOnly() const override { return true; }

  // CanRun, PrepareRun, every child's run, the validation when a method is
  // set; the set's engine authority (when attached) must then reach state 4.
  bool RunAll();
  // Cross-validates every response on unscaled copies of Y and of the X
  // sets (the set's own matrices stay scaled), hands each child its
  // validated tables and statistics, and chooses its factors by the F test.
  // Where ValidatesOnSetX holds, the validation reads the set's X itself
  // instead of an unscaled copy.
  bool RunPerY();

  PLS* GetPLS(ULONG j) const;

  // PLS-DA class membership (classes x samples): for each sample the class
  // indices with predicted value >= 0.5 and probability within the limit,
  // largest predicted value first, 0 elsewhere; trailing all-zero columns
  // cut (at least one kept). New matrix, null on failure.
  Matrix* GetClassMembership();
  // The same for the prediction target of every child.
  Matrix* GetPredictedClassMembership();

 private:
  // Whether the validation can read the set's X as it stands (it never
  // writes it): one X set (no OSC), and NOSCALE, whose unscaling changes
  // nothing, or MCENTER with unit divisors, whose passes centre their
  // training rows afresh, which the set's shift of every column leaves
  // unchanged but for rounding.
  bool ValidatesOnSetX() const;
  // values(sample, class) and probabilities(sample, class) into the table.
  Matrix* MembershipTable(Matrix* values, Matrix* probs, float limit) const;
};
