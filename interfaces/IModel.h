// The model object of the algorithm suite (class CoModel): a client that
// only predicts opens a model file with it, learns which algorithm made the
// model, reads descriptive items of it and asks for the limits (cut-offs)
// of its diagnostics. IDModel is the dual interface for scripting clients,
// IUModel the vtable interface; both carry the same three methods.
//
// Every method clears the pending errors first; on failure it returns
// E_FAIL and sets the thread's COM error information with the error texts.
// The model handle that LoadFromFile returns is the warehouse node of the
// first model of the file; the predictors' Initialize / EZInitialize take
// it. The items of GetInfo (ModelItem) are in interfaces/ModelTypes.h.
#pragma once

#include "interfaces/Calvex.h"
#include "interfaces/ModelTypes.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The diagnostic limits that ComputeCutoff computes.
enum ModelCutoff : LONG {
  mcMahalanobisDistance = 1,
  mcFRatio = 2,
  mcSampleResidual = 3,
  mcClassFit = 4,
  mcClassDistance = 5,
  mcLeverage = 6,
  mcYMax = 7,
  mcYMin = 8,
  mcSPE = 9,
};

static_assert(sizeof(ModelCutoff) == 4 && sizeof(ModelItem) == 4 && sizeof(ALGO_ID) == 4);

// ---- Interface identifiers ------------------------------------------------------

// {B2CD9371-767C-4BCE-8A52-79F45A3E2AA8}
inline constexpr IID IID_IDModel = {0xB2CD9371, 0x767C, 0x4BCE, {0x8A, 0x52, 0x79, 0xF4, 0x5A, 0x3E, 0x2A, 0xA8}};
// {B2CD9370-767C-4BCE-8A52-79F45A3E2AA8}
inline constexpr IID IID_IUModel = {0xB2CD9370, 0x767C, 0x4BCE, {0x8A, 0x52, 0x79, 0xF4, 0x5A, 0x3E, 0x2A, 0xA8}};

// Dispatch identifiers of IDModel.
enum : DISPID {
  DISPID_IDMODEL_LOADFROMFILE = 1,
  DISPID_IDMODEL_GETINFO = 2,
  DISPID_IDMODEL_COMPUTECUTOFF = 3,
};

// ---- IDModel ---------------------------------------------------------------------
// Slot order after the seven IUnknown and IDispatch methods; never reorder.
// Through IDispatch::Invoke the final out-pointer is the call's return value.

struct IDModel : IDispatch {
  // Loads the model file (a native model file, else an older binary one) and
  // attaches its first model. S_OK with the algorithm that made it and its
  // handle; E_FAIL with algorithm NO_ALGO and handle 0.
  virtual HRESULT STDMETHODCALLTYPE LoadFromFile(BSTR ModelFileName, ALGO_ID* peAlgID, LONG* pModelID) = 0;
  // One item of the attached model as text ("n/a" when absent). Idx1offset
  // picks the sub-result, transform method or X variable of the indexed
  // items (from 1); the others ignore it.
  virtual HRESULT STDMETHODCALLTYPE GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) = 0;
  // A diagnostic limit of the attached model at the given probability;
  // Idx1offset is the Y, class or neighbour index where the item has one.
  // On failure E_FAIL with 1e38 written out.
  virtual HRESULT STDMETHODCALLTYPE ComputeCutoff(ModelCutoff eWhich, LONG Idx1offset, float fProbability,
                                                  float* pfCutoff) = 0;
};

// ---- IUModel ---------------------------------------------------------------------
// The same methods for vtable clients, after the three IUnknown methods.

struct IUModel : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadFromFile(BSTR ModelFileName, ALGO_ID* peAlgID, LONG* pModelID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE ComputeCutoff(ModelCutoff eWhich, LONG Idx1offset, float fProbability,
                                                  float* pfCutoff) = 0;
};
