// The stored arrays of a PLS model's component (one per Y column): the slot
// each one takes, as the PLS run writes them and the PLS predictor reads them.
#pragma once

#include "algorithms/regression/factor/FactorModelSlots.h"
#include "platwin/types.h"

namespace plsmodel {

enum Slot : ULONG {
  kSlotV = 0,
  kSlotS = 1,
  kSlotUY = 2,
  kSlotScores = 3,
  kSlotStatistics = 4,
  kSlotResidualSS = 5,
  kSlotOSCWeights = 6,
  kSlotOSCLoadings = 7,
};

// The slots as the factor-regression run body writes them.
inline constexpr FactorModelSlots kModelSlots{kSlotV,          kSlotS,          kSlotUY,         kSlotScores,
                                              kSlotStatistics, kSlotResidualSS, kSlotOSCWeights, kSlotOSCLoadings};

static_assert(kModelSlots == kFactorModelSlots);

}  // namespace plsmodel
