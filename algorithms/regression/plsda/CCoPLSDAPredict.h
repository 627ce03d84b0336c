// CCoPLSDAPredict: the class behind CoPLSDAPredict, the predictor of PLS-DA
// models. It binds a PLS-DA model that lies in the warehouse (the model of
// a PLS-DA run's MODEL node, or one CoModel loaded from a file), predicts
// every class's dummy response for new samples given as arrays or as a
// warehouse subset, assigns classes and, with a reference class vector,
// counts the misclassifications.
//
// The prediction is the factor-regression predict body
// (FactorRegressionPredict: binding, a PLSCALSET rebuilt from the model
// with one calibration per class, the prediction and the per-class tables);
// what is PLS-DA's own: models of kind 12 ("PLS-DA") without a model
// transfer, the reference (a class vector, made into a 0/1 reference per
// class), the class values (the model's class names), and the summary
// tables of the class lists and the misclassifications.
#pragma once

#include "algorithms/regression/factor/FactorRegressionPredict.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "core/Held.h"
#include "interfaces/Calvex.h"
#include "interfaces/IPLSDAPredict.h"
#include "platwin/server.h"

class Matrix;
class Vector;

class CCoPLSDAPredict : public platwin::ObjectRoot,
                        public FactorRegressionPredictOf<PLSCALSET>,
                        public platwin::SupportErrorInfo<&IID_IUPLSDAPredict>,
                        public IUPLSDAPredict {
 public:
  // The result rows of PLSDAPredResult (the per-class tables).
  static const FactorPredictRow kRows[10];

  CCoPLSDAPredict();
  CCoPLSDAPredict(const CCoPLSDAPredict&) = delete;
  CCoPLSDAPredict& operator=(const CCoPLSDAPredict&) = delete;

  // The value naming each class of the last prediction, and its reference
  // class vector (null when none was given).
  Vector* GetClassValues() const { return m_classValues.get(); }
  Vector* GetReferenceClasses() const { return m_reference.get(); }

  // ---- IUPLSDAPredict ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) override;
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, SAFEARRAY** ppsaCvarRef, float PredProbability) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSDAPredResult eWhich, LONG ChildIdx, LONG BestI, LONG* NumCols,
                                            LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetSummaryResultMatrix(PLSDAPredResult eWhich, SAFEARRAY** ppsaBesti, LONG* NumCols,
                                                   LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                    SAFEARRAY** ppsaCvarRef, SAFEARRAY** Anchors, LONG NumAnchorCols) override;

  PLAT_BEGIN_INTERFACE_MAP(CCoPLSDAPredict)
    PLAT_INTERFACE_ENTRY(IID_IUPLSDAPredict, IUPLSDAPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

 private:
  class ClassReference;

  // The end of a prediction: a failed one forgets the class values and the
  // reference.
  HRESULT Predicted(HRESULT hr);
  // The summary table of selector 9 or 10.
  bool SummaryTable(LONG which, SAFEARRAY** besti, numerics::Held<Matrix>& table);

  numerics::Held<Vector> m_reference;
  numerics::Held<Vector> m_classValues;
};
