// The alg-linked model object of the algorithm suite (class
// CoAlgLinkedModel). A finished run leaves a model under its ALGRUN_OPTIONS
// node that stays tied to the live run object: the user may still change
// the run's best settings (factor counts, K, baseline or solution per Y or
// class) through the run's interfaces. Create turns that model into a model
// of its own in a new model set of the warehouse; GetInfo and SaveToFile
// first bring it in step with the run's current best settings, then
// describe it (the items of CoModel's GetInfo) or save it as a native model
// file, which CoModel's LoadFromFile opens.
//
// Every method clears the pending errors first; on failure it returns
// E_FAIL and sets the thread's COM error information with the error texts.
#pragma once

#include "interfaces/Calvex.h"
#include "interfaces/ModelTypes.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// ---- Interface identifier -------------------------------------------------------

// {E8D154F2-9364-4021-891F-6ABDA882B9B2}
inline constexpr IID IID_IAlgLinkedModel = {0xE8D154F2, 0x9364, 0x4021,
                                            {0x89, 0x1F, 0x6A, 0xBD, 0xA8, 0x82, 0xB9, 0xB2}};

// ---- IAlgLinkedModel ---------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IAlgLinkedModel : IUnknown {
  // Takes the run's model from the MODEL child of the ALGRUN_OPTIONS node
  // dwhAlgRunOptsAsLong into a new model set and marks it linked. S_OK with
  // the algorithm that made it and the new model node (the handle that the
  // predictors' Initialize take); E_FAIL with algorithm NO_ALGO, and the
  // run's model stays where it was.
  virtual HRESULT STDMETHODCALLTYPE Create(LONG dwhAlgRunOptsAsLong, ALGO_ID* peAlgID, LONG* pModelID) = 0;
  // Saves the model, in step with the run, as a native model file.
  virtual HRESULT STDMETHODCALLTYPE SaveToFile(BSTR ModelFileNam) = 0;
  // One item of the model, in step with the run, as text ("n/a" when
  // absent); Idx1offset as in CoModel's GetInfo.
  virtual HRESULT STDMETHODCALLTYPE GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) = 0;
};
