// The steps that the two ranking objects (CCoRankSamples, CCoRankVariables)
// share: reading the data of a warehouse subset, putting a caller's arrays
// into a temporary dataset, running a ranking and handing out its result.
#pragma once

#include "interfaces/IShareData.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class Matrix;
class RankBase;
class TemporaryDataset;
class Vector;

namespace ranking {

// The included X (block 1) of the subset `subset`, a new matrix (reference
// count 0), or null with the reason declared (no subset record: 20050
// "Subset data"; no X: 20050 "X matrix").
Matrix* SubsetX(EXTERN_DATA_WAREHOUSE_ID subset, const char* source);
// Whether `node` may be ranked on: a run's options node (label
// ALGRUN_OPTIONS, such as the handle IForAlgRun::SupplyAlgRunData returns)
// is refused with 20093, which names the subset above it as the node to
// pass and how a host reaches it; a node the warehouse does not know, with
// the warehouse's reason. Other nodes pass (SubsetX says what is wrong
// with them).
bool NotAnOptionsNode(EXTERN_DATA_WAREHOUSE_ID node, const char* source);

// The first column of the subset's class block over its included samples,
// a new vector, or null: data without a class variable give 20079 naming
// `algorithm`, a column that cannot be read 20050 "C vector".
Vector* SubsetClasses(EXTERN_DATA_WAREHOUSE_ID subset, const char* algorithm, const char* source);

// A temporary dataset of the caller's X (NumXVars by NumSamples) and, when
// `classes` holds elements, one class value per sample: null X is 20050
// "X matrix in SafeArray". The dataset goes with `data`, however the call
// ends.
bool ArrayDataset(TemporaryDataset& data, SAFEARRAY** X, LONG NumXVars, LONG NumSamples, SAFEARRAY** classes,
                  const char* source);

// Runs the ranking; a failure without a reason on the stack becomes 20001
// naming `step`.
bool Run(RankBase& rank, const char* step);

// The ranking's result as a new VT_R4 array, or as a VARIANT holding one;
// a missing result fails with 20050 "Ranking result".
bool ResultArray(RankBase& rank, SAFEARRAY** out, const char* source);
bool ResultVariant(RankBase& rank, VARIANT* out, const char* source);

}  // namespace ranking
