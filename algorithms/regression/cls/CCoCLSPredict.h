// CCoCLSPredict: the class behind CoCLSPredict, the predictor of CLS models.
//
// It binds a CLS model that lies in the warehouse (a ModelCLS, or the holder
// of a CLS run's MODEL node), builds a CLSPdtSet from the model's K-hat,
// baseline statistics, component means and covariance, best baseline and
// probability, predicts the component amounts of new samples given as
// arrays or as a warehouse subset (optionally after a model-transfer
// adjustment) and returns the tables of CLSPredResult.
//
// Its COM methods are frames of the predict body (CoBasePredict):
// Initialize and EZInitialize InitializeFrame (a failed Initialize leaves no
// predictor and no model), PredictDW GuardedCall of PredictUsingDW, Predict
// and EZPredict PredictArraysFrame (the reference Y of Predict is the
// temporary dataset's Y block; the dataset is removed after a success and a
// failure alike), GetResultMatrix ResultFrame (refused with 20066 before a
// prediction). A reference map entry that names no column of the reference
// Y is refused.
#pragma once

#include "algorithms/framework/CoBasePredict.h"
#include "algorithms/framework/DualDispatch.h"
#include "algorithms/framework/PredictAdjustment.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/ICLSPredict.h"
#include "platwin/server.h"

class CLSPdtSet;
class ModelCLS;

class CCoCLSPredict : public platwin::ObjectRoot,
                      public CoBasePredict,
                      public platwin::SupportErrorInfo<&IID_IUCLSPredict, &IID_IDCLSPredict>,
                      public DualDispatch<CCoCLSPredict, IDCLSPredict>,
                      public IUCLSPredict {
 public:
  CCoCLSPredict();
  ~CCoCLSPredict();
  CCoCLSPredict(const CCoCLSPredict&) = delete;
  CCoCLSPredict& operator=(const CCoCLSPredict&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoCLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IUCLSPredict, IUCLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IDCLSPredict, IDCLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDCLSPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IUCLSPredict (Initialize, Predict and GetResultMatrixDC also serve
  // IDCLSPredict) ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                       LONG NumRepeats, SAFEARRAY** ppsaXrepeats, SAFEARRAY** ppsaYrepeats) override;
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** ppsaMapYrefToModel) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(CLSPredResult eWhich, LONG YIdx1offset, LONG BestBaseline1offset,
                                            LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability,
                                    SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols, LONG NumYrefCols,
                                    SAFEARRAY** ppsaYref, SAFEARRAY** ppsaMapYrefToModel) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(CLSPredResult eWhich, LONG YIdx1offset, LONG BestBaseline1offset,
                                              LONG* NumCols, LONG* NumRows, VARIANT* pvarResult) override;
  HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) override;
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                      float PredProbability) override;

  // The dual interface's hand-dispatched members.
  static std::span<const DualMember<CCoCLSPredict>> DualMembers();

  // The computational object (null before a successful Initialize) and
  // whether the last prediction succeeded.
  CLSPdtSet* GetComputation() const { return m_pPdt; }
  bool HasPrediction() const { return m_bPredicted; }

 private:
  // Binds the CLS model on `node`, builds the CLSPdtSet and keeps the
  // adjustment settings.
  bool Bind(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats, SAFEARRAY** xRepeats,
            SAFEARRAY** yRepeats);
  // A new CLSPdtSet from the attached model, or null.
  CLSPdtSet* InitPredComputationalClass();
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, SAFEARRAY** map);
  bool Table(LONG which, LONG y, LONG bestBaseline, numerics::Held<Matrix>& table);
  void Forget();
  ModelCLS* GetCLSModel() const;
  // Whether the attached model was written with per-baseline statistics
  // (version above 250).
  bool HasBaselineStatistics() const;

  static const boundary::AutomationEdge& Edge();

  CLSPdtSet* m_pPdt = nullptr;
  PredictAdjustment m_adjustment;
  bool m_bPredicted = false;
};
