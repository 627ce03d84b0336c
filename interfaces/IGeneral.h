// The general object of the algorithm suite (class CoGeneral): the host hands
// its own data warehouse to the suite (before the suite's first use of
// one), reads back the warehouse in use, and switches whether prediction
// data may have a few more or fewer X variables than the model (the suite
// then pads or truncates them). Everything it sets is process-wide; the
// object keeps no state of its own.
//
// IDGeneral is the dual interface for scripting clients, IUGeneral and
// IUGeneralPrediction the vtable interfaces. Every method clears the pending
// errors first; on failure it returns E_FAIL and sets the thread's COM error
// information with the error texts.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// ---- Interface identifiers ------------------------------------------------------

// {641105C0-9226-4A72-9E3F-AFB664FED77F}
inline constexpr IID IID_IDGeneral = {0x641105C0, 0x9226, 0x4A72, {0x9E, 0x3F, 0xAF, 0xB6, 0x64, 0xFE, 0xD7, 0x7F}};
// {641105C1-9226-4A72-9E3F-AFB664FED77F}
inline constexpr IID IID_IUGeneral = {0x641105C1, 0x9226, 0x4A72, {0x9E, 0x3F, 0xAF, 0xB6, 0x64, 0xFE, 0xD7, 0x7F}};
// {641105C3-9226-4A72-9E3F-AFB664FED77F}
inline constexpr IID IID_IUGeneralPrediction = {0x641105C3, 0x9226, 0x4A72,
                                                {0x9E, 0x3F, 0xAF, 0xB6, 0x64, 0xFE, 0xD7, 0x7F}};

// Dispatch identifiers of IDGeneral.
enum : DISPID {
  DISPID_IDGENERAL_ALLOWMODELXVARMISMATCH = 1,
};

// ---- IDGeneral -------------------------------------------------------------------
// Slot order after the seven IUnknown and IDispatch methods; never reorder.

struct IDGeneral : IDispatch {
  // Allows the mismatch only for the automation value of true (-1: the low
  // 16 bits all ones); any other value, 1 included, forbids it. S_OK.
  virtual HRESULT STDMETHODCALLTYPE AllowModelXVarMismatch(BOOL vbAllow) = 0;
};

// ---- IUGeneral -------------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUGeneral : IUnknown {
  // The suite's warehouse (its IShareData, as IUnknown), created on first
  // demand when the host handed none; the caller receives a reference of its
  // own and releases it. E_FAIL for a null out-pointer (no error
  // information) and when no warehouse can be had.
  virtual HRESULT STDMETHODCALLTYPE GetStorvik(IUnknown** ppStorvik) = 0;
  // Hands the host's warehouse (any interface of a CoForest; the suite asks
  // it for IShareData) to the suite. The first warehouse set or created
  // stays: a later call answers S_OK and changes nothing. E_FAIL for a null
  // pointer or an object without IShareData.
  virtual HRESULT STDMETHODCALLTYPE SetStorvik(IUnknown* pStorvik) = 0;
};

// ---- IUGeneralPrediction -----------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUGeneralPrediction : IUnknown {
  // As IDGeneral::AllowModelXVarMismatch.
  virtual HRESULT STDMETHODCALLTYPE AllowModelXVarMismatch(BOOL vbAllow) = 0;
};
