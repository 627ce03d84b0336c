// The stored arrays of a PLS model's component (one per Y column): the slot
// each one takes, as the PLS run writes them and the PLS predictor reads them.
#pragma once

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

}  // namespace plsmodel
