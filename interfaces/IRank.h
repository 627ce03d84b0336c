// The ranking objects of the algorithm suite (classes CoRankSamples and
// CoRankVariables): they rank the samples (rows) of a data table as
// representative calibration and validation samples, or its variables
// (columns) as informative ones, and hand back the 1-based numbers of the
// chosen rows or columns in ranking order, as floats.
//
// Each class has a vtable interface (IURankSamples, IURankVariables) whose
// RunDW ranks the included data of a warehouse subset and whose Run ranks a
// caller's array, and a dual interface (IDRankSamples, IDRankVariables) for
// scripting clients whose Run is that same array road. The array road leaves
// nothing in the warehouse. Every method answers E_FAIL with the thread's
// COM error information when it fails.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// Sample ranking method (eSampleMethod).
enum SampleSelectMethod : LONG {
  KENNARD_STONE = 0,  // Kennard-Stone: the most distant samples first
  ORTHOG_LEVER = 1,   // leverage with orthogonal deflation
  PCA_HYPERGRID = 2,  // one sample per block of a grid over the leading scores
  RANDOM = 3,         // distinct random samples
  DUPLEX = 4,         // calibration and validation samples in turn
  MAX_SELECT_SMP_METH = 5,
};

// What lngMaxToRank counts (eLimitSelectionType): samples or variables, or
// a percentage of them (1 to 98).
enum LimitSelectionType : LONG {
  NUMBER_LIMIT = 0,
  PERCENT_LIMIT = 1,
  MAX_SELECT_NUMSEL_LIMIT = 2,
};

// Variable ranking method (eVariableMethod). The two weights need one class
// value per sample.
enum VariableSelectMethod : LONG {
  STD_DEV_RANK = 0,     // largest standard deviation first
  FISHER_WEIGHT = 1,    // Fisher weight of the classes, with deflation
  VARIANCE_WEIGHT = 2,  // variance weight of the classes, with deflation
  SLATZ = 3,            // differences over close and far sample pairs
  MAX_SELECT_VAR_METH = 4,
};

#pragma pack(push, 2)
// Options of a sample ranking. With DUPLEX, lngDuplexValMaxToRank counts the
// validation samples (or their percentage) and the result holds first the
// calibration samples, then as many validation entries (0 pads the shorter
// list).
struct udtSampleSelectOptions {
  SampleSelectMethod eSampleMethod;
  LONG lngMaxToRank;
  LimitSelectionType eLimitSelectionType;
  LONG lngDuplexValMaxToRank;
  LONG lngUnused;
};
// Options of a variable ranking; the Slatz limits are read by SLATZ only.
struct udtVariableSelectOptions {
  VariableSelectMethod eVariableMethod;
  LONG lngMaxToRank;
  LimitSelectionType eLimitSelectionType;
  float fSlatzHi;
  float fSlatzLo;
};
#pragma pack(pop)

static_assert(sizeof(udtSampleSelectOptions) == 20);
static_assert(sizeof(udtVariableSelectOptions) == 20);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifiers: the vtable interface's first field is
// the class's less 2, the dual one's less 1.

// {A695C4DD-0DEE-4EFC-AF5E-EF9053A21ACD}
inline constexpr IID IID_IURankSamples = {0xA695C4DD, 0x0DEE, 0x4EFC, {0xAF, 0x5E, 0xEF, 0x90, 0x53, 0xA2, 0x1A, 0xCD}};
// {A695C4DE-0DEE-4EFC-AF5E-EF9053A21ACD}
inline constexpr IID IID_IDRankSamples = {0xA695C4DE, 0x0DEE, 0x4EFC, {0xAF, 0x5E, 0xEF, 0x90, 0x53, 0xA2, 0x1A, 0xCD}};
// {F4FE74AB-AB64-4A57-AA18-D42696702A92}
inline constexpr IID IID_IURankVariables = {0xF4FE74AB, 0xAB64, 0x4A57, {0xAA, 0x18, 0xD4, 0x26, 0x96, 0x70, 0x2A, 0x92}};
// {F4FE74AC-AB64-4A57-AA18-D42696702A92}
inline constexpr IID IID_IDRankVariables = {0xF4FE74AC, 0xAB64, 0x4A57, {0xAA, 0x18, 0xD4, 0x26, 0x96, 0x70, 0x2A, 0x92}};

// Dispatch identifiers of the dual interfaces.
enum : DISPID {
  DISPID_IDRANKSAMPLES_RUN = 1,
  DISPID_IDRANKVARIABLES_RUN = 1,
};

// ---- Samples ----------------------------------------------------------------------
// Slot order after the IUnknown (and IDispatch) methods; never reorder.

struct IURankSamples : IUnknown {
  // Ranks the included data of the warehouse subset `dwhSubset` (samples as
  // rows); *ppsaResult gets a new VT_R4 array of the chosen sample numbers.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhSubset, udtSampleSelectOptions* Options,
                                          SAFEARRAY** ppsaResult) = 0;
  // Ranks X (NumXVars by NumSamples, column after column); the
  // result as a VARIANT of type VT_ARRAY | VT_R4.
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** ppsaSamplesToRank, LONG NumXVars, LONG NumSamples,
                                        udtSampleSelectOptions* Options, VARIANT* pvarResult) = 0;
};

struct IDRankSamples : IDispatch {
  // As IURankSamples::Run.
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** ppsaSamplesToRank, LONG NumXVars, LONG NumSamples,
                                        udtSampleSelectOptions* Options, VARIANT* pvarResult) = 0;
};

// ---- Variables --------------------------------------------------------------------

struct IURankVariables : IUnknown {
  // Ranks the variables of the included data of `dwhSubset`; the class
  // values of the weights are the first column of its class block.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhSubset, udtVariableSelectOptions* Options,
                                          SAFEARRAY** ppsaResult) = 0;
  // Ranks the variables of X (NumXVars by NumSamples); ppsaClassVec holds
  // one class value per sample (needed by the weights only).
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** ppsaX, LONG NumXVars, LONG NumSamples, SAFEARRAY** ppsaClassVec,
                                        udtVariableSelectOptions* Options, VARIANT* pvarResult) = 0;
};

struct IDRankVariables : IDispatch {
  // As IURankVariables::Run.
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** ppsaX, LONG NumXVars, LONG NumSamples, SAFEARRAY** ppsaClassVec,
                                        udtVariableSelectOptions* Options, VARIANT* pvarResult) = 0;
};
