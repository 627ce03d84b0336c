// CCoKNNPredict: the class behind CoKNNPredict, the predictor of KNN models.
//
// It binds a KNN model that lies in the warehouse (a model record of type
// 19, or the MODEL node of a KNN run), builds a KNNPdt from the model's
// training X, class indices, class table, scaling vectors and near-distance
// statistics, classifies new samples given as arrays or as a warehouse
// subset (after the model-transfer adjustment of ClassificationPredict,
// with the class value of each repeat, when one was given) and returns the
// tables of KNNPredResult. Its COM methods are frames of the predict body
// (CoBasePredict); the dual IDKNNPredict reaches Initialize, Predict and
// GetResultMatrixDC.
//
// A model without its training X, class indices or class table fails
// Initialize (20050): a run's own model holds no X until a linked model
// takes it in. A NumNeighbors above the training samples is refused
// (20024). The temporary dataset of Predict and EZPredict goes after a
// failure too.
#pragma once

#include <span>

#include "algorithms/framework/ClassificationPredict.h"
#include "algorithms/framework/DualDispatch.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/IKNNPredict.h"
#include "platwin/server.h"

class KNNPdt;
class ModelKNN;

class CCoKNNPredict : public platwin::ObjectRoot,
                      public ClassificationPredict,
                      public platwin::SupportErrorInfo<&IID_IUKNNPredict, &IID_IDKNNPredict>,
                      public DualDispatch<CCoKNNPredict, IDKNNPredict>,
                      public IUKNNPredict {
 public:
  CCoKNNPredict();
  ~CCoKNNPredict();
  CCoKNNPredict(const CCoKNNPredict&) = delete;
  CCoKNNPredict& operator=(const CCoKNNPredict&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoKNNPredict)
    PLAT_INTERFACE_ENTRY(IID_IUKNNPredict, IUKNNPredict)
    PLAT_INTERFACE_ENTRY(IID_IDKNNPredict, IDKNNPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDKNNPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IUKNNPredict (Initialize, Predict and GetResultMatrixDC also serve
  // IDKNNPredict) ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                       LONG NumRepeats, SAFEARRAY** ppsaXrepeats, SAFEARRAY** ppsaCrepeats,
                                       VARIANT_BOOL vbUseMean) override;
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProb) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(KNNPredResult eWhich, LONG NumNeighbors, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProb,
                                    SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(KNNPredResult eWhich, LONG NumNeighbors, LONG* NumCols, LONG* NumRows,
                                              VARIANT* pvarResult) override;
  HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) override;
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows,
                                      float PredProbability) override;

  // The dual interface's hand-dispatched members.
  static std::span<const DualMember<CCoKNNPredict>> DualMembers();

  // The computational object (null before a successful Initialize).
  KNNPdt* GetComputation() const { return m_pPdt; }

 private:
  bool Bind(const char* source, LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
            SAFEARRAY** xRepeats, SAFEARRAY** cRepeats, VARIANT_BOOL useMean);
  KNNPdt* InitPredComputationalClass();
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability);
  bool Table(LONG which, LONG neighbours, numerics::Held<Matrix>& table);
  void Forget();
  ModelKNN* GetKNNModel() const;

  KNNPdt* m_pPdt = nullptr;
  bool m_bPredicted = false;
};
