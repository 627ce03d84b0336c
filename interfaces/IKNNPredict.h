// The KNN predictor of the algorithm suite (class CoKNNPredict): binds a KNN
// model that lies in the warehouse (a model handle of CoModel::LoadFromFile
// or of a linked model), classifies new samples given as arrays or as a
// warehouse subset by the vote of their nearest training samples,
// optionally after adjusting them to the model's instrument, and returns
// their classes, class fit and cut-offs. IUKNNPredict is the vtable
// interface, IDKNNPredict the dual one for scripting clients (Initialize,
// Predict and GetResultMatrixDC). Failures answer E_FAIL with the error
// text as COM error information.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// The tables of GetResultMatrix (shapes columns by rows; m' prediction
// samples, p included model variables, Q classes). A positive NumNeighbors
// (at most the training samples) becomes the K of later predictions, except
// for knnpredAdjustedX, which ignores it.
enum KNNPredResult : LONG {
  knnpredClassPredicted = 0,   // 1 by m': class values
  knnpredClassFit = 1,         // Q by m'; none when the model has no near-distance statistics
  knnpredClassFitCutoffs = 2,  // 1 by Q
  knnpredAdjustedX = 3,        // p by m'; after an adjusted prediction only
  knnpredPreprocessedX = 4,    // not served
};

static_assert(sizeof(KNNPredResult) == 4);

// ---- Interface identifiers ------------------------------------------------------
// Derived from the class identifier of CoKNNPredict ({76175D89-...}) as
// those of the PLS predictor are from CoPLSPredict's.

// {76175D87-2251-4BCB-B5B1-CAF4C66DB68F}
inline constexpr IID IID_IUKNNPredict = {0x76175D87, 0x2251, 0x4BCB, {0xB5, 0xB1, 0xCA, 0xF4, 0xC6, 0x6D, 0xB6, 0x8F}};
// {76175D88-2251-4BCB-B5B1-CAF4C66DB68F}
inline constexpr IID IID_IDKNNPredict = {0x76175D88, 0x2251, 0x4BCB, {0xB5, 0xB1, 0xCA, 0xF4, 0xC6, 0x6D, 0xB6, 0x8F}};

// Dispatch identifiers of IDKNNPredict.
enum : DISPID {
  DISPID_IDKNNPREDICT_INITIALIZE = 1,
  DISPID_IDKNNPREDICT_PREDICT = 2,
  DISPID_IDKNNPREDICT_GETRESULTMATRIXDC = 3,
};

// ---- IUKNNPredict ----------------------------------------------------------------
// Slot order after the three IUnknown methods; never reorder.

struct IUKNNPredict : IUnknown {
  // Binds the model with a model-transfer adjustment: eCTtype adjNONE needs
  // no repeats; otherwise ppsaXrepeats holds NumRepeats rows of all the
  // model's X variables, ppsaCrepeats their class values, and vbUseMean
  // (-1: true) pairs their class means.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** ppsaXrepeats, SAFEARRAY** ppsaCrepeats,
                                               VARIANT_BOOL vbUseMean) = 0;
  // Classifies the samples of a warehouse subset; PredProb is the
  // probability of the class-fit cut-offs.
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProb) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(KNNPredResult eWhich, LONG NumNeighbors, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  // Classifies the samples of X (NumXCols by NumXRows); the anchors are the
  // alignment anchors of models that align their data (NumAnchorCols by
  // NumXRows).
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProb,
                                            SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols) = 0;
  // GetResultMatrix with the table as a VARIANT of type VT_ARRAY | VT_R4.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(KNNPredResult eWhich, LONG NumNeighbors, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
  // Initialize without an adjustment.
  virtual HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) = 0;
  // Predict without anchors.
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                              float PredProbability) = 0;
};

// ---- IDKNNPredict ----------------------------------------------------------------
// Slot order after the seven IUnknown and IDispatch methods; never reorder.

struct IDKNNPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                               LONG NumRepeats, SAFEARRAY** ppsaXrepeats, SAFEARRAY** ppsaCrepeats,
                                               VARIANT_BOOL vbUseMean) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProb,
                                            SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(KNNPredResult eWhich, LONG NumNeighbors, LONG* NumCols,
                                                      LONG* NumRows, VARIANT* pvarResult) = 0;
};
