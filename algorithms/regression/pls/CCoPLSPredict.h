// CCoPLSPredict: the class behind CoPLSPredict, the predictor of PLS models.
//
// It binds a PLS model that lies in the warehouse (the model of a PLS run's
// MODEL node, or a model that CoModel loaded from a file), optionally with a
// model-transfer adjustment of the prediction X, predicts the Y values of
// new samples given as arrays or as a warehouse subset, and returns the
// prediction tables per Y.
//
// The predictor is the factor-regression predict body
// (FactorRegressionPredict: binding, the calibration set rebuilt from the
// model's stored matrices, the prediction, the tables); what is PLS's own:
// models of kind 5 ("PLS"), its calibration set (PLSCALSET), the model
// slots of a PLS run, the result rows of PLSPredResult and its sources
// "CCoPLSPredict::<method>".
//
// IUPLSPredict is the vtable interface; the dual IDPLSPredict reaches the
// same Initialize, Predict and GetResultMatrixDC bodies (one override in
// FactorRegressionPredictObject serves both) through the generic dispatch
// of DualDispatch.
#pragma once

#include "algorithms/regression/factor/FactorRegressionPredict.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "interfaces/Calvex.h"
#include "interfaces/IPLSPredict.h"
#include "platwin/server.h"

class CCoPLSPredict : public platwin::ObjectRoot,
                      public FactorRegressionPredictObject<CCoPLSPredict, PLSCALSET, IUPLSPredict, IDPLSPredict,
                                                           PLSPredResult>,
                      public platwin::SupportErrorInfo<&IID_IUPLSPredict, &IID_IDPLSPredict> {
 public:
  // The result rows of PLSPredResult.
  static const FactorPredictRow kRows[13];

  CCoPLSPredict();
  CCoPLSPredict(const CCoPLSPredict&) = delete;
  CCoPLSPredict& operator=(const CCoPLSPredict&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoPLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IUPLSPredict, IUPLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IDPLSPredict, IDPLSPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDPLSPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()
};
