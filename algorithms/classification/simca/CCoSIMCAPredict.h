// CCoSIMCAPredict: the class behind CoSIMCAPredict, the predictor of SIMCA
// models.
//
// It binds a SIMCA model that lies in the warehouse (a model record of type
// 21, or the MODEL node of a SIMCA run), builds a SIMPdtSet from the model's
// class models (with GLOBAL scope the class scaling is the model's global
// one), classifies new samples given as arrays or as a warehouse subset
// (after the model-transfer adjustment of ClassificationPredict, with the
// class of each repeat) and returns the tables of SIMCAPredResult, the
// misclassification table against known classes and the scores on a
// global PCA. Its COM methods are frames of the predict body
// (CoBasePredict); the dual IDSIMCAPredict reaches Initialize, Predict and
// GetResultMatrixDC.
//
// Beyond the plain road: the per-class tables need 1 <= ChildIdx <= Q
// (others 20024); the augment flag follows each prediction's argument (0
// clears it); GetGPCAScores and GetMisclassifications refuse arrays that do
// not fit the prediction; the temporary dataset of Predict and EZPredict
// goes after a failure too.
#pragma once

#include <memory>
#include <span>

#include "algorithms/classification/simca/SIMPdt.h"
#include "algorithms/framework/ClassificationPredict.h"
#include "algorithms/framework/DualDispatch.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/ISIMCAPredict.h"
#include "platwin/server.h"

class ModelSIMCA;

class CCoSIMCAPredict : public platwin::ObjectRoot,
                        public ClassificationPredict,
                        public platwin::SupportErrorInfo<&IID_IUSIMCAPredict, &IID_IDSIMCAPredict>,
                        public DualDispatch<CCoSIMCAPredict, IDSIMCAPredict>,
                        public IUSIMCAPredict {
 public:
  CCoSIMCAPredict();
  ~CCoSIMCAPredict();
  CCoSIMCAPredict(const CCoSIMCAPredict&) = delete;
  CCoSIMCAPredict& operator=(const CCoSIMCAPredict&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoSIMCAPredict)
    PLAT_INTERFACE_ENTRY(IID_IUSIMCAPredict, IUSIMCAPredict)
    PLAT_INTERFACE_ENTRY(IID_IDSIMCAPredict, IDSIMCAPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDSIMCAPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IUSIMCAPredict (Initialize, Predict and GetResultMatrixDC also
  // serve IDSIMCAPredict) ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eTOCtype, LONG TOC_WindowSize, float TOC_SVDtolerance,
                                       LONG TOC_NumRepeats, SAFEARRAY** ppsaXrepeats, SAFEARRAY** ppsaCrepeats,
                                       VARIANT_BOOL vbTOCUseMean) override;
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProb, float AugmentSampleResidual) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(SIMCAPredResult eWhich, LONG ChildIdx, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetGPCAScores(SAFEARRAY** ppsaOffset, SAFEARRAY** ppsaFactor, SAFEARRAY** ppsaLoadings,
                                          LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetMisclassifications(SAFEARRAY** ppsaClassVar, LONG* NumCols, LONG* NumRows,
                                                  SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProb,
                                    float AugmentSampleResidual, SAFEARRAY** ppsaAnchorData,
                                    LONG NumAnchorCols) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(SIMCAPredResult eWhich, LONG ChildIdx, LONG* NumCols, LONG* NumRows,
                                              VARIANT* pvarResult) override;
  HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) override;
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability,
                                      float AugmentSampleResidual) override;

  // The dual interface's hand-dispatched members.
  static std::span<const DualMember<CCoSIMCAPredict>> DualMembers();

  // The prediction core (null before a successful Initialize).
  SIMPdtSet* GetComputation() const { return m_set.get(); }

 private:
  bool Bind(const char* source, LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
            SAFEARRAY** xRepeats, SAFEARRAY** cRepeats, VARIANT_BOOL useMean);
  SIMPdtSet* InitPredComputationalClass();
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, float augment);
  bool Table(LONG which, LONG child, numerics::Held<Matrix>& table);
  void Forget();
  ModelSIMCA* GetSIMCAModel() const;
  // The prediction of the last Predict (null before one).
  const void* Predicted() const { return m_set && m_set->HasPrediction() ? m_set.get() : nullptr; }

  std::unique_ptr<SIMPdtSet> m_set;
};
