// RankSamples: ranks the samples (rows) of X by one of the core's sample
// selection rules: Kennard-Stone, leverage, PCA hyperblocks, random or
// Duplex.
#pragma once

#include "algorithms/resolution/ranking/RankBase.h"

class RankSamples : public RankBase {
 public:
  // The methods (eSampleMethod of the options record).
  static constexpr LONG kKennardStone = 0;
  static constexpr LONG kOrthogLever = 1;
  static constexpr LONG kPCAHypergrid = 2;
  static constexpr LONG kRandom = 3;
  static constexpr LONG kDuplex = 4;

  void SetMethod(LONG method) { m_lMethod = method; }

  // The result: the chosen rows in order; for Duplex the k calibration rows
  // then the k validation rows of the selection's two columns (0 pads the
  // shorter). A method above 4 or a selection that gave nothing fails
  // without an error of its own.
  bool Run() override;

 private:
  LONG m_lMethod = kKennardStone;
};
