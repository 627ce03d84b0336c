// The run option records of the algorithms as the type library shows them
// (ROpt<Alg>struct): a client fills one and passes it to a run, which keeps
// it in the warehouse as the algorithm's option set (models/AlgOptions.h)
// and reads it back from there.
//
// Like every record of the type library (TransformOpts.h) they are packed
// on 2-byte boundaries; enumerations are 4 bytes, the vb flags 2-byte
// booleans with true = -1 (VARIANT_TRUE), f fields 4-byte floats and l
// fields 4-byte integers.
#pragma once

#include <cstddef>

#include "platwin/types.h"

// Column scaling (eScalingChoice): 0 none, 1 autoscale, 2 mean-centre,
// 3 range scale, 4 variance scale (vector normalise), 5 Pareto; the values
// are named in interfaces/Calvex.h (the numerics' SCALING is the same type).
enum ScalingChoice : LONG;
// Validation (eValidationChoice): 0 none, 1 cross, 2 step, 3 class variable;
// named in interfaces/Calvex.h.
enum ValidationChoice : LONG;
// Rotation of PCA factors (eRotationChoice): 0 none, 1 raw, 2 normal,
// 3 weighted, 4 weighted normal.
enum RotationChoice : LONG;
// HCA linkage (eLinkageMethod): 0 single, 1 centroid, 2 complete,
// 3 incremental, 4 median, 5 group average, 6 flexible.
enum LinkageMethod : LONG;
// HCA distance (eDistance): 0 Euclidean, 1 Euclidean without
// initialisation, 2 maximum distance, 3 invalid.
enum DistanceMetric : LONG;
// SIMCA scope (eScopeChoice): 0 local (each class scaled by its own data),
// 1 global.
enum ScopeChoice : LONG;

// ALS closure (eClosureChoice).
enum ClosureChoice : LONG {
  ccNONE = 0,
  ccAMOUNTS = 1,
  ccPROFILES = 2,
  ccINVALID = 99,
};
// Source of the ALS initial estimates (eInitialEstimatesSource).
enum InitialEstimatesSource : LONG {
  iesROWS = 0,
  iesCOLS = 1,
  iesMAX = 2,
};

// The PCA record counts its Q-threshold flag only behind this magic number
// and a structure version of at least kROptPCAVersion.
inline constexpr ULONG kROptPCAMagic = 0xD656D49Fu;
inline constexpr LONG kROptPCAVersion = 1;

#pragma pack(push, 2)
struct ROptALSstruct {
  ScalingChoice eScalingChoice;
  LONG lNumFactorsToExtract;
  VARIANT_BOOL vbNonNegativityOfAmounts;
  VARIANT_BOOL vbNonNegativityOfProfiles;
  VARIANT_BOOL vbUnimodalityOfAmounts;
  VARIANT_BOOL vbUnimodalityOfProfiles;
  ClosureChoice eClosureChoice;
  InitialEstimatesSource eInitialEstimatesSource;
  LONG lMaxIterationsToConverge;
  float fConvergenceTolerance;
  LONG lInitialNumSources;
};

struct ROptSMCRstruct {
  ScalingChoice eScalingChoice;
  LONG lNumFactorsToExtract;
};

struct ROptCLSstruct {
  ScalingChoice eScalingChoice;
  float fModelingProb;
  ValidationChoice eValidationChoice;
  LONG lLeaveOutNum;
};

struct ROptHCAstruct {
  ScalingChoice eScalingChoice;
  LinkageMethod eLinkageMethod;
  DistanceMetric eDistance;
  VARIANT_BOOL vbLinkSamples;  // VARIANT_TRUE: cluster the samples; anything else the variables
};

struct ROptKNNstruct {
  ScalingChoice eScalingChoice;
  LONG lMaxNeighbors;
};

struct ROptPCAstruct {
  ScalingChoice eScalingChoice;
  LONG lNumFactorsToExtract;
  float fModelingProb;
  ValidationChoice eValidationChoice;
  LONG lLeaveOutNum;
  RotationChoice eRotationChoice;
  LONG lNumFactorsToRotate;
  LONG constStructMagicNumber;  // kROptPCAMagic for the fields below to count
  LONG constStructVersion;
  LONG lDoQThreshComputations;
};

// The three factor-based regressions share one layout (three records of
// the type library, so three types).
#define ROPT_REGRESSION_FIELDS            \
  ScalingChoice eScalingChoice;           \
  LONG lNumFactorsToExtract;              \
  float fModelingProb;                    \
  ValidationChoice eValidationChoice;     \
  LONG lLeaveOutNum;                      \
  LONG lNumComponentsOSC;                 \
  float fOSCtolerance;
struct ROptPLSstruct {
  ROPT_REGRESSION_FIELDS
};
struct ROptPCRstruct {
  ROPT_REGRESSION_FIELDS
};
struct ROptPLSDAstruct {
  ROPT_REGRESSION_FIELDS
};
#undef ROPT_REGRESSION_FIELDS

struct ROptSIMCAstruct {
  ScalingChoice eScalingChoice;
  LONG lNumFactorsToExtract;
  float fModelingProb;
  ScopeChoice eScopeChoice;
};
#pragma pack(pop)

static_assert(sizeof(ScalingChoice) == 4 && sizeof(ValidationChoice) == 4 && sizeof(RotationChoice) == 4 &&
              sizeof(LinkageMethod) == 4 && sizeof(DistanceMetric) == 4 && sizeof(ScopeChoice) == 4 &&
              sizeof(ClosureChoice) == 4 && sizeof(InitialEstimatesSource) == 4);
static_assert(sizeof(ROptALSstruct) == 36);
static_assert(offsetof(ROptALSstruct, vbNonNegativityOfAmounts) == 8);
static_assert(offsetof(ROptALSstruct, vbUnimodalityOfProfiles) == 14);
static_assert(offsetof(ROptALSstruct, eClosureChoice) == 16);
static_assert(offsetof(ROptALSstruct, eInitialEstimatesSource) == 20);
static_assert(offsetof(ROptALSstruct, lMaxIterationsToConverge) == 24);
static_assert(offsetof(ROptALSstruct, fConvergenceTolerance) == 28);
static_assert(offsetof(ROptALSstruct, lInitialNumSources) == 32);
static_assert(sizeof(ROptSMCRstruct) == 8);
static_assert(sizeof(ROptCLSstruct) == 16);
static_assert(sizeof(ROptHCAstruct) == 14);
static_assert(offsetof(ROptHCAstruct, vbLinkSamples) == 12);
static_assert(sizeof(ROptKNNstruct) == 8);
static_assert(sizeof(ROptPCAstruct) == 40);
static_assert(offsetof(ROptPCAstruct, constStructMagicNumber) == 28);
static_assert(offsetof(ROptPCAstruct, lDoQThreshComputations) == 36);
static_assert(sizeof(ROptPLSstruct) == 28 && sizeof(ROptPCRstruct) == 28 && sizeof(ROptPLSDAstruct) == 28);
static_assert(offsetof(ROptPLSstruct, fOSCtolerance) == 24);
static_assert(sizeof(ROptSIMCAstruct) == 16);
