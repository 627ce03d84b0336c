// The algorithm suite's server Calvex as its hosts and the other servers
// see it: its type library, the class identifiers of its 29 classes, and
// the enumerations that its run, predict and model interfaces share.
//
// Calvex's classes are in-process, apartment-threaded objects. Each is
// registered with the ProgID "VmAsObjs.<class>.1" and the version-
// independent ProgID "VmAsObjs.<class>". Every method clears the pending
// errors on entry and, on failure, sets the thread's COM error information
// (ISupportErrorInfo answers S_OK for the class's own interfaces) with the
// newest error texts.
//
// Records and enumerations that lie elsewhere in interfaces/ come along:
// the preprocessing recipe (TransformOpts.h: TransformMethods,
// TransformHelperItem, TransformOpts), the run option records
// (AlgOptionRecords.h: ROpt<Alg>struct) and the model kinds (ModelTypes.h:
// ALGO_ID).
//
// Conventions of every interface: result matrices cross as SAFEARRAYs of
// 4-byte floats with separate column and row counts; a BOOL or VARIANT_BOOL
// option is true only when it holds -1; 1e38 marks a missing or unavailable
// number.
#pragma once

#include "interfaces/AlgOptionRecords.h"
#include "interfaces/ModelTypes.h"
#include "interfaces/TransformOpts.h"
#include "platwin/guid.h"
#include "platwin/types.h"

// ---- Shared enumerations ----------------------------------------------------------

// Column scaling of X (and Y) before a model is built (eScalingChoice of
// every run option record). AUTOSCALE, MCENTER and PARETO centre the data.
enum ScalingChoice : LONG {
  NOSCALE = 0,
  AUTOSCALE = 1,
  MCENTER = 2,
  RANGESCALE = 3,
  VNORMALIZE = 4,
  PARETO = 5,
  MAX_SCALING = 6,  // end of the range, not a choice
};

// Validation of a model (eValidationChoice). lLeaveOutNum is the segment
// size of CROSS and STEP; CLASSVAR leaves out one class at a time.
enum ValidationChoice : LONG {
  NOVAL = 0,
  CROSS = 1,
  STEP = 2,
  CLASSVAR = 3,
  MAX_VALIDATING = 4,  // end of the range, not a choice
};

// Which scaling vector a GetScalingVector call returns.
enum ScalingVector : LONG {
  svOffset = 0,
  svFactor = 1,
};

// Model-transfer adjustment of new samples to the model's instrument (the
// adjustment argument of every predictor's Initialize).
enum VmADJUST : LONG {
  adjNONE = 0,
  adjADDITIVE = 1,
  adjMULTIPLICATIVE = 2,
  adjDIRECT = 3,
  adjPIECEWISE = 4,
  adjMAX_ADJUST = 5,  // end of the range, not an adjustment
};

static_assert(sizeof(ScalingChoice) == 4 && sizeof(ValidationChoice) == 4 && sizeof(ScalingVector) == 4 &&
              sizeof(VmADJUST) == 4);

// ---- Type library and class identifiers -----------------------------------------

// {E040DFE0-A1CB-11D7-90EE-00104B317D58}  type library "VmAsObjs"
inline constexpr GUID LIBID_Calvex = {0xE040DFE0, 0xA1CB, 0x11D7, {0x90, 0xEE, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};

// The class identifiers CLSID_<Coclass>, one per line of the class table
// (interfaces/CalvexClasses.def), in the order of the server's object map.
#define CALVEX_GUID_VALUE(l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7) \
  { l, w1, w2, { b0, b1, b2, b3, b4, b5, b6, b7 } }
#define CALVEX_COCLASS(resource, Coclass, Implementation, progId, independentProgId, clsid, own) \
  inline constexpr CLSID CLSID_##Coclass = CALVEX_GUID_VALUE clsid;
#include "interfaces/CalvexClasses.def"
#undef CALVEX_COCLASS

// ---- Interfaces ----------------------------------------------------------------
// The interfaces of the classes (the run interfaces IDo<Alg> and
// IDo<Alg>Restore, the predict interfaces IU<Alg>Predict and ID<Alg>Predict,
// the model, data and service interfaces) join here with their classes,
// each with its identifier and its slot order, which is part of the binary
// contract.
