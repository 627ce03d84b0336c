// CCoPLSPredict: the class behind CoPLSPredict, the predictor of PLS models.
//
// It binds a PLS model that lies in the warehouse (the model of a PLS run's
// MODEL node, or a model that CoModel loaded from a file), optionally with a
// model-transfer adjustment of the prediction X, predicts the Y values of
// new samples given as arrays or as a warehouse subset, and returns the
// prediction tables per Y.
//
// Its COM methods are the predict body of CoBasePredict (method frames,
// the temporary dataset of Predict and EZPredict, the result frames) and
// its model-transfer settings a PredictAdjustment; what is PLS's own:
//  - Bind: the model of a PLS holder or record (kind 5), and
//    InitPredComputationalClass: a PLSCALSET rebuilt from the model's
//    stored matrices, one PLS calibration per Y, without calibration data;
//  - PredictUsingDW: the prediction X of a subset (adjusted when asked,
//    scaled with the model's X vectors, orthogonal-signal corrected per Y
//    when the model carries a correction) as every calibration's target,
//    with an optional reference Y per model Y;
//  - the result rows of PLSPredResult (per Y, and the adjusted X).
//
// A failed Initialize or EZInitialize leaves no predictor (the frame
// forgets the calibration set and detaches the model).
//
// IUPLSPredict is the vtable interface; the dual IDPLSPredict reaches the
// same Initialize, Predict and GetResultMatrixDC bodies (one override serves
// both) through the generic dispatch of DualDispatch.
#pragma once

#include <span>

#include "algorithms/framework/CoBasePredict.h"
#include "algorithms/framework/DualDispatch.h"
#include "algorithms/framework/PredictAdjustment.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/IPLSPredict.h"
#include "platwin/server.h"

class ModelFBReg;
class PLSCALSET;

class CCoPLSPredict : public platwin::ObjectRoot,
                      public CoBasePredict,
                      public platwin::SupportErrorInfo<&IID_IUPLSPredict, &IID_IDPLSPredict>,
                      public DualDispatch<CCoPLSPredict, IDPLSPredict>,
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

  // ---- IDispatch of IDPLSPredict: its hand-dispatched members ----
  static std::span<const DualMember<CCoPLSPredict>> DualMembers();

  // The calibration set of the bound model (null before a successful
  // Initialize) and whether a prediction has set its targets.
  PLSCALSET* GetCalibrationSet() const { return m_pCalSet; }
  bool HasPrediction() const { return m_bPredicted; }

 private:
  // Binds the model on `node` and rebuilds the predictor (source
  // "CCoPLSPredict::InitializeUsingDW"); the frame leaves no predictor when
  // it fails.
  bool Bind(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats, SAFEARRAY** xRepeats,
            SAFEARRAY** yRepeats);
  // A new calibration set from the attached model (source
  // "CCoPLSPredict::InitPredComputationalClass"), or null.
  PLSCALSET* InitPredComputationalClass();
  // Predicts the samples of a subset (source "CCoPLSPredict::PredictUsingDW").
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, SAFEARRAY** map);
  // The table of a selector into `table` (null: no table); false with the
  // reason declared.
  bool Table(LONG which, LONG y, LONG bestI, numerics::Held<Matrix>& table);
  // Forgets the calibration set, the prediction and the adjustment.
  void Forget();
  ModelFBReg* GetFBRegModel() const;

  static const boundary::AutomationEdge& Edge();

  PLSCALSET* m_pCalSet = nullptr;
  PredictAdjustment m_adjustment;
  // Whether the last prediction set the targets of every calibration.
  bool m_bPredicted = false;
};
