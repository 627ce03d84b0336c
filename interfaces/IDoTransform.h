// The transform service of the algorithm suite (class CoTransform):
// preprocesses the X data of a warehouse subset without building a model.
// The host prepares the run data with CoWarehouseData's IForAlgRun (the
// subset, the transform recipe and its helpers), calls RunDW with the node
// of that run's options and reads the transformed X, or the aligned sample
// anchors of an aligning recipe, with GetResultMatrix. One object keeps the
// result of its last RunDW until the next one.
//
// Every method answers E_FAIL with the thread's COM error information when
// it fails; the ones marked below answer E_NOTIMPL.
#pragma once

#include "interfaces/Calvex.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix.
enum TransformResult : LONG {
  trnsfmXData = 0,            // the transformed X: included variables by included samples
  trnsfmComputedAnchors = 1,  // the aligned sample anchors: anchors by included samples (aligning recipes only)
};

static_assert(sizeof(TransformResult) == 4);

// {0049C1A3-AB4F-11D7-90F7-00104B317D58}
inline constexpr IID IID_IDoTransform = {0x0049C1A3, 0xAB4F, 0x11D7, {0x90, 0xF7, 0x00, 0x10, 0x4B, 0x31, 0x7D, 0x58}};

// Slot order after the three IUnknown methods; never reorder.
struct IDoTransform : IUnknown {
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumCols, LONG NumRows, SAFEARRAY** ColumnBitmap) = 0;
  // A table of the last RunDW as a new VT_R4 array (column after column)
  // with its counts.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(TransformResult eWhich, LONG* NumCols, LONG* NumRows,
                                                    SAFEARRAY** ppsaResult) = 0;
  // Transforms the included X of the subset whose run options node is
  // `dwhAlgOptsAsLong` (IForAlgRun's handle) by the recipe and helper items
  // the host stored there; after runs of other classes on the handle, whose
  // options carry the host's recipe on, the same X as on a fresh handle.
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhAlgOptsAsLong) = 0;
  // Not implemented (E_NOTIMPL).
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};
