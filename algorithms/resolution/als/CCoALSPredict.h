// CCoALSPredict: the class behind CoALSPredict, the predictor of ALS
// models: binds an ALS model (a CoModel handle or an ALS run's MODEL node,
// record type 16), builds an ALSPdt from the model's profiles, scaling
// vectors and amount constraints, predicts new samples given as an array
// or a warehouse subset and returns the tables of ALSPredResult. Its COM
// methods are the resolution predictors' (ResolutionPredict.h).
#pragma once

#include "algorithms/resolution/als/ALSPdt.h"
#include "algorithms/resolution/als/ResolutionPredict.h"
#include "interfaces/Calvex.h"
#include "interfaces/IALSPredict.h"
#include "platwin/server.h"

class CCoALSPredict
    : public platwin::ObjectRoot,
      public ResolutionPredictObject<CCoALSPredict, ALSPdt, IUALSPredict, IDALSPredict, ALSPredResult>,
      public platwin::SupportErrorInfo<&IID_IUALSPredict, &IID_IDALSPredict> {
 public:
  static const ResolutionPredictKind kKind;

  PLAT_BEGIN_INTERFACE_MAP(CCoALSPredict)
    PLAT_INTERFACE_ENTRY(IID_IUALSPredict, IUALSPredict)
    PLAT_INTERFACE_ENTRY(IID_IDALSPredict, IDALSPredict)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDALSPredict)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // A new ALSPdt from the attached model (source
  // "CCoALSPredict::InitPredComputationalClass"), or null.
  ALSPdt* InitPredComputationalClass();
  // Scales X with the model's vectors and predicts.
  bool PredictX(ALSPdt& pdt, Matrix* X);
  // The table of a selector; a negative best solution is refused (20025), a
  // positive one becomes the predictor's number of sources.
  bool Table(ALSPdt& pdt, LONG which, LONG best, numerics::Held<Matrix>& table);
};
