// CCoLWRPredict: the class behind CoLWRPredict, the predictor of locally
// weighted regression models.
//
// It binds an LWR model record (kind 13, record type 53) that lies in the
// warehouse, builds an LWRPdt from the model's calibration X and Y, factors,
// neighbours, regression algorithm and scaling, predicts new samples given
// as an array or as a warehouse subset (each with its own local PLS or PCR
// model) and returns the tables of LWRPredResult.
//
// Its COM methods are frames of the predict body (CoBasePredict):
// Initialize InitializeFrame (a failed Initialize leaves no predictor and
// no model), PredictDW GuardedCall of PredictUsingDW, EZPredict
// PredictArraysFrame (the temporary dataset is removed after a success and
// a failure alike), GetResultMatrix ResultFrame. Initialize refuses a model
// whose number of neighbours is not within 1..its calibration samples.
#pragma once

#include "algorithms/framework/CoBasePredict.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/ILWRPredict.h"
#include "platwin/server.h"

class LWRPdt;
class ModelLWR;

class CCoLWRPredict : public platwin::ObjectRoot,
                      public CoBasePredict,
                      public platwin::SupportErrorInfo<&IID_IULWRPredict>,
                      public IULWRPredict {
 public:
  CCoLWRPredict();
  ~CCoLWRPredict();
  CCoLWRPredict(const CCoLWRPredict&) = delete;
  CCoLWRPredict& operator=(const CCoLWRPredict&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoLWRPredict)
    PLAT_INTERFACE_ENTRY(IID_IULWRPredict, IULWRPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IULWRPredict ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) override;
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability) override;
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                      float PredProbability) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(LWRPredResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override;

  // The computational object (null before a successful Initialize) and
  // whether the last prediction succeeded.
  LWRPdt* GetComputation() const { return m_pPdt; }
  bool HasPrediction() const { return m_bPredicted; }

 private:
  // Binds the LWR model on `node` and builds the LWRPdt.
  bool Bind(LONG node);
  // A new LWRPdt from the attached model (source
  // "CCoLWRPredict::InitPredComputationalClass"), or null.
  LWRPdt* InitPredComputationalClass();
  // Predicts the samples of a subset (source "CCoLWRPredict::PredictUsingDW").
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability);
  bool Table(LONG which, numerics::Held<Matrix>& table);
  void Forget();
  ModelLWR* GetLWRModel() const;

  static const boundary::AutomationEdge& Edge();

  LWRPdt* m_pPdt = nullptr;
  bool m_bPredicted = false;
};
