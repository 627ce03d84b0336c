// CCoPCRPredict: the class behind CoPCRPredict, the predictor of PCR models.
//
// It binds a PCR model that lies in the warehouse (the model of a PCR run's
// MODEL node, or a model that CoModel loaded from a file), optionally with a
// model-transfer adjustment of the prediction X, predicts the Y values of
// new samples given as arrays or as a warehouse subset, and returns the
// prediction tables per Y.
//
// The predictor is the factor-regression predict body
// (FactorRegressionPredict: binding, the calibration set rebuilt from the
// model's stored matrices, the prediction, the tables); what is PCR's own:
// models of kind 6 ("PCR"), its calibration set (PCRCALSET), the model
// slots of a PCR run (those of a PLS run), the result rows of PCRPredResult
// (no full-width residuals; bad values and a missing adjusted X name
// "CCoPCR GetResultMatrix Pred") and its sources "CCoPCRPredict::<method>".
//
// IUPCRPredict is the vtable interface; the dual IDPCRPredict reaches the
// same Initialize, Predict and GetResultMatrixDC bodies (one override in
// FactorRegressionPredictObject serves both) through the generic dispatch
// of DualDispatch.
#pragma once

#include "algorithms/regression/factor/FactorRegressionPredict.h"
#include "algorithms/regression/pcr/PCRCALSET.h"
#include "interfaces/Calvex.h"
#include "interfaces/IPCRPredict.h"
#include "platwin/server.h"

class CCoPCRPredict : public platwin::ObjectRoot,
                      public FactorRegressionPredictObject<CCoPCRPredict, PCRCALSET, IUPCRPredict, IDPCRPredict,
                                                           PCRPredResult>,
                      public platwin::SupportErrorInfo<&IID_IUPCRPredict, &IID_IDPCRPredict> {
 public:
  // The result rows of PCRPredResult.
  static const FactorPredictRow kRows[12];

  CCoPCRPredict();
  CCoPCRPredict(const CCoPCRPredict&) = delete;
  CCoPCRPredict& operator=(const CCoPCRPredict&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoPCRPredict)
    PLAT_INTERFACE_ENTRY(IID_IUPCRPredict, IUPCRPredict)
    PLAT_INTERFACE_ENTRY(IID_IDPCRPredict, IDPCRPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDPCRPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()
};
