// CCoPCR: the class behind CoPCR, the run object through which a host
// builds a principal-component regression with one calibration per Y
// column (a PCRCALSET of PCR children), reads its result tables, or
// rebuilds a computed run from arrays.
//
// The run itself is the factor-regression body (FactorRegressionRun), as for
// CCoPLS; this class adds what is PCR's own: its interfaces IDoPCR and
// IDoPCRRestore, whose methods forward to the body (FactorRegressionRunObject), its calibration set
// (PCRCALSET) and options (PCROptions, type 32), its result rows (PCRResult:
// no NIPALS-convention tables; value 3 is PCR's own factor selection) and
// its names: sources "CCoPCR::<method>", models "PCR <time stamp>" of kind 6
// in a type-46 holder, Ys named "Yvar1", "Yvar2", ...
//
// The model's components hold, per Y, the slots of a PLS model (0 to 7:
// V, S, UY, the scores, the statistics table, the residual sums of squares,
// the OSC weights and loadings), which the PCR predictor reads back.
#pragma once

#include "algorithms/regression/factor/FactorRegressionRun.h"
#include "algorithms/regression/pcr/PCRCALSET.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoPCR.h"
#include "models/AlgOptions.h"
#include "platwin/server.h"

class CCoPCR : public platwin::ObjectRoot,
               public FactorRegressionRunObject<PCROptions, PCRCALSET, IDoPCR, IDoPCRRestore, PCRResult>,
               public platwin::SupportErrorInfo<&IID_IDoPCR, &IID_IDoPCRRestore> {
 public:
  // The result rows of PCRResult: the tables of the whole run (19, 20) and
  // the per-Y tables.
  static const FactorResultRow kWholeRows[2];
  static const FactorResultRow kPerYRows[24];

  CCoPCR();
  CCoPCR(const CCoPCR&) = delete;
  CCoPCR& operator=(const CCoPCR&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoPCR)
    PLAT_INTERFACE_ENTRY(IID_IDoPCR, IDoPCR)
    PLAT_INTERFACE_ENTRY(IID_IDoPCRRestore, IDoPCRRestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()
};
