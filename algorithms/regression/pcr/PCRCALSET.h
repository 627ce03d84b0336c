// PCRCALSET: a calibration set whose children are PCR calibrations, one per
// Y column, with the cross-validation of all of them (PCRVal).
//
// Without orthogonal signal correction one decomposition of the scaled X
// serves every child (each holds its own reference) and every child starts
// from its best count (SVD::GetBesti); with it, every response decomposes
// its own corrected X.
#pragma once

#include "algorithms/regression/factor/CALSET.h"
#include "algorithms/regression/pcr/PCR.h"

class PCRCALSET : public CALSET {
 public:
  PCRCALSET();
  ~PCRCALSET() override;

  bool CreateChildren() override;
  // PCR (its decomposition reads X where it lies), its statistics and its
  // validation read X and never write it.
  bool ReadsXOnly() const override { return true; }
  bool RunAll();
  // Cross-validates every response (PCRVal) on unscaled copies of Y and of
  // the X sets, and chooses each child's factors by the F test.
  bool RunPerY();

  PCR* GetPCR(ULONG j) const;
};
