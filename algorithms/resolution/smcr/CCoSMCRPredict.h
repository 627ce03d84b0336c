// CCoSMCRPredict: the class behind CoSMCRPredict, the predictor of SMCR
// models: binds an SMCR model (a CoModel handle or an SMCR run's MODEL
// node, record type 17), builds a CRESPdt from the model's normalised
// loadings, score bounds, scaling vectors and optimal solution, and gives
// the normalised scores and source amounts of new samples (computed when
// asked). Its COM methods are the resolution predictors'
// (resolution/als/ResolutionPredict.h).
#pragma once

#include "algorithms/resolution/als/ResolutionPredict.h"
#include "algorithms/resolution/smcr/CRes.h"
#include "interfaces/Calvex.h"
#include "interfaces/ISMCRPredict.h"
#include "platwin/server.h"

class CCoSMCRPredict
    : public platwin::ObjectRoot,
      public ResolutionPredictObject<CCoSMCRPredict, CRESPdt, IUSMCRPredict, IDSMCRPredict, SMCRPredResult>,
      public platwin::SupportErrorInfo<&IID_IUSMCRPredict, &IID_IDSMCRPredict> {
 public:
  static const ResolutionPredictKind kKind;

  PLAT_BEGIN_INTERFACE_MAP(CCoSMCRPredict)
    PLAT_INTERFACE_ENTRY(IID_IUSMCRPredict, IUSMCRPredict)
    PLAT_INTERFACE_ENTRY(IID_IDSMCRPredict, IDSMCRPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDSMCRPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // A new CRESPdt from the attached model (source
  // "CCoSMCRPredict::InitPredComputationalClass"), or null.
  CRESPdt* InitPredComputationalClass();
  // Keeps X; the results are computed when asked for.
  bool PredictX(CRESPdt& pdt, Matrix* X) { return pdt.SetX(X); }
  // The table of a selector; a best solution 1..21 becomes the
  // predictor's, 0 keeps it, other values are refused (20032).
  bool Table(CRESPdt& pdt, LONG which, LONG best, numerics::Held<Matrix>& table);
};
