// CCoPCAPredict: the class behind CoPCAPredict, the predictor of PCA
// models.
//
// It binds a PCA model that lies in the warehouse (a model record of type
// 20, or the MODEL node of a PCA run), builds a PCAPdt from the model's
// centre and scale vectors, loadings, scores, eigenvalues, residual
// deviations and Q thresholds, projects new samples given as arrays or as a
// warehouse subset (after the model-transfer adjustment of
// ClassificationPredict, when one was given) and returns the tables of
// PCAPredResult. Its COM methods are frames of the predict body
// (CoBasePredict); the dual IDPCAPredict reaches Initialize, Predict and
// GetResultMatrixDC.
//
// Each prediction resets the current factor count to the model's optimal
// count and sets the augment flag from its argument (0 clears it). The
// temporary dataset of Predict and EZPredict goes after a failure too.
#pragma once

#include <span>

#include "algorithms/framework/ClassificationPredict.h"
#include "algorithms/framework/DualDispatch.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/IPCAPredict.h"
#include "platwin/server.h"

class ModelPCA;
class PCAPdt;

class CCoPCAPredict : public platwin::ObjectRoot,
                      public ClassificationPredict,
                      public platwin::SupportErrorInfo<&IID_IUPCAPredict, &IID_IDPCAPredict>,
                      public DualDispatch<CCoPCAPredict, IDPCAPredict>,
                      public IUPCAPredict {
 public:
  CCoPCAPredict();
  ~CCoPCAPredict();
  CCoPCAPredict(const CCoPCAPredict&) = delete;
  CCoPCAPredict& operator=(const CCoPCAPredict&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoPCAPredict)
    PLAT_INTERFACE_ENTRY(IID_IUPCAPredict, IUPCAPredict)
    PLAT_INTERFACE_ENTRY(IID_IDPCAPredict, IDPCAPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDPCAPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IUPCAPredict (Initialize, Predict and GetResultMatrixDC also serve
  // IDPCAPredict) ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                       LONG NumRepeats, SAFEARRAY** ppsaXrepeats, VARIANT_BOOL vbUseMean) override;
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability, LONG SDMult) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(PCAPredResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability,
                                    LONG AugmentSampleResidual, SAFEARRAY** ppsaAnchorData,
                                    LONG NumAnchorCols) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(PCAPredResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                              VARIANT* pvarResult) override;
  HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) override;
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability,
                                      LONG AugmentSampleResidual) override;

  // The dual interface's hand-dispatched members.
  static std::span<const DualMember<CCoPCAPredict>> DualMembers();

  // The computational object (null before a successful Initialize).
  PCAPdt* GetComputation() const { return m_pPdt; }
  bool HasPrediction() const { return m_bPredicted; }

 private:
  bool Bind(const char* source, LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
            SAFEARRAY** xRepeats, VARIANT_BOOL useMean);
  PCAPdt* InitPredComputationalClass();
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, LONG augment);
  bool Table(LONG which, LONG factors, numerics::Held<Matrix>& table);
  void Forget();
  ModelPCA* GetPCAModel() const;

  PCAPdt* m_pPdt = nullptr;
  bool m_bPredicted = false;
};
