// FactorModelSlots: the array slots of a factor-regression model component
// (one component per Y of a ModelFBReg) that a run's results writer fills
// and the class's predictor reads back.
#pragma once

#include "platwin/types.h"

struct FactorModelSlots {
  ULONG v;            // loadings V (A by p)
  ULONG s;            // S (A by A)
  ULONG uy;           // UY (1 by A)
  ULONG scores;       // the scores U S (A by n)
  ULONG statistics;   // the per-factor statistics table
  ULONG residualSS;   // validated residual sums of squares, else X residual SS per factor
  ULONG oscWeights;   // with orthogonal signal correction: its weights
  ULONG oscLoadings;  // and loadings

  friend constexpr bool operator==(const FactorModelSlots&, const FactorModelSlots&) = default;
};

// The slots of PLS and PCR models, in the order of the fields above.
inline constexpr FactorModelSlots kFactorModelSlots{0, 1, 2, 3, 4, 5, 6, 7};
