// PCRCALSET: a calibration set whose children are PCR calibrations, one per
// Y column, with the cross-validation of all of them (PCRVal).
//
// Without orthogonal signal correction one decomposition of the scaled X
// serves every child (each holds its own reference) and every child starts
// from its best count (SVD::GetBesti); with it, every response decomposes
// its own corrected X.
#pragma once

#include "algorithms/regression/CALSET.h"
#include "algorithms/regression/PCR.h"

class PCRCALSET : public CALSET {
 public:
  PCRCALSET();
  ~PCRCALSET() override;

  bool CreateChildren() override;
  bool RunAll();
  bool InitChild(ULONG j);
  bool RunPerY();

  PCR* GetPCR(ULONG j) const;
  ULONG GetBestI(ULONG j) const;
  void SetBestI(ULONG j, ULONG k);
};
