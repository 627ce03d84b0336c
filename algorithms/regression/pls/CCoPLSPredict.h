// CCoPLSPredict: the class behind CoPLSPredict, the predictor of PLS models.
//
// It binds a PLS model that lies in the warehouse (the model of a PLS run's
// MODEL node, or a model that CoModel loaded from a file), optionally with a
// model-transfer adjustment of the prediction X, predicts the Y values of
// new samples given as arrays or as a warehouse subset, and returns the
// prediction tables per Y.
//
// It follows the prediction frame of CoBasePredict (model attachment,
// prediction X with column padding or truncation, repeat matrices, the
// shared GetResultMatrixDC body) and adds:
//  - InitPredComputationalClass: a PLSCALSET rebuilt from the model's stored
//    matrices, one PLS calibration per Y, without calibration data;
//  - PredictUsingDW: the prediction X of a subset (adjusted when asked,
//    scaled with the model's X vectors, orthogonal-signal corrected per Y
//    when the model carries a correction) as every calibration's target,
//    with an optional reference Y per model Y;
//  - the array-based Predict and EZPredict, which put the caller's X (and
//    reference Y) into a temporary dataset of the warehouse and remove it
//    again, whether the prediction succeeds or not.
//
// A failed Initialize or EZInitialize leaves no predictor: the attached
// model has been let go by then, so a former calibration set would predict
// with no model or with another one.
//
// IUPLSPredict is the vtable interface; the dual IDPLSPredict reaches the
// same Initialize, Predict and GetResultMatrixDC bodies (one override serves
// both), dispatched by hand because GetResultMatrixDC writes its counts and
// table back through by-reference arguments.
#pragma once

#include "algorithms/framework/CoBasePredict.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/IPLSPredict.h"
#include "platwin/server.h"

class Matrix;
class ModelFBReg;
class PLSCALSET;
class Vector;

class CCoPLSPredict : public platwin::ObjectRoot,
                      public CoBasePredict,
                      public platwin::SupportErrorInfo<&IID_IUPLSPredict, &IID_IDPLSPredict>,
                      public platwin::DispatchImpl<CCoPLSPredict, IDPLSPredict>,
                      public IUPLSPredict {
 public:
  CCoPLSPredict();
  ~CCoPLSPredict();
  CCoPLSPredict(const CCoPLSPredict&) = delete;
  CCoPLSPredict& operator=(const CCoPLSPredict&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoPLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IUPLSPredict, IUPLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IDPLSPredict, IDPLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDPLSPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IUPLSPredict (Initialize, Predict and GetResultMatrixDC also serve
  // IDPLSPredict) ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                       LONG NumRepeats, SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) override;
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** MapYrefToModel) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                            LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                    SAFEARRAY** Anchors, LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref,
                                    SAFEARRAY** MapYrefToModel) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                              LONG* NumRows, VARIANT* pvarResult) override;
  HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) override;
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability) override;

  // ---- IDispatch of IDPLSPredict ----
  static std::span<const platwin::DispMember> PlatDispatchTable();
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override;

  // The calibration set of the bound model (null before a successful
  // Initialize) and whether a prediction has set its targets.
  PLSCALSET* GetCalibrationSet() const { return m_pCalSet; }
  bool HasPrediction() const { return m_bPredicted; }

 private:
  // Binds the model on `node` and rebuilds the predictor (source
  // "CCoPLSPredict::InitializeUsingDW"); on failure no predictor is left.
  bool InitializeUsingDW(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                         SAFEARRAY** xRepeats, SAFEARRAY** yRepeats);
  // A new calibration set from the attached model (source
  // "CCoPLSPredict::InitPredComputationalClass"), or null.
  PLSCALSET* InitPredComputationalClass();
  // Predicts the samples of a subset (source "CCoPLSPredict::PredictUsingDW").
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, SAFEARRAY** map);
  // The body of Predict and EZPredict: X (and the reference) in a temporary
  // dataset, PredictUsingDW on its subset, the dataset removed in every case.
  bool PredictArrays(const char* source, SAFEARRAY** X, LONG cols, LONG rows, float probability,
                     SAFEARRAY** anchors, LONG anchorCols, LONG yRefCols, SAFEARRAY** yRef, SAFEARRAY** map);
  // The table of a selector (a new matrix, or null: with a pending error on
  // failure, without one when the table does not exist).
  bool ResultTable(LONG which, LONG y, LONG bestI, Matrix** table);
  // Forgets the calibration set, the prediction, the adjustment and the
  // adjusted X.
  void ResetPredictor();
  ModelFBReg* GetFBRegModel() const;

  // Hand-dispatched members of IDPLSPredict.
  HRESULT InvokeInitialize(DISPPARAMS* params, UINT* argErr);
  HRESULT InvokePredict(DISPPARAMS* params, UINT* argErr);
  HRESULT InvokeGetResultMatrixDC(DISPPARAMS* params, VARIANT* result, UINT* argErr);

  static const boundary::AutomationEdge& Edge();

  PLSCALSET* m_pCalSet = nullptr;
  VmADJUST m_eAdjust = adjNONE;
  LONG m_lWindowSize = 0;
  float m_fSVDTolerance = 0.0f;
  Matrix* m_pXRepeats = nullptr;
  Matrix* m_pYRepeats = nullptr;
  // The prediction X after the last adjustment (before scaling), or null.
  Matrix* m_pAdjustedX = nullptr;
  // Whether the last prediction set the targets of every calibration.
  bool m_bPredicted = false;
};
