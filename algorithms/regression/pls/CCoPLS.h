// CCoPLS: the class behind CoPLS, the run object through which a host
// builds a partial-least-squares regression with one calibration per Y
// column (a PLSCALSET of PLS children), reads its result tables, or rebuilds
// a computed run from arrays.
//
// The run itself is the factor-regression body (FactorRegressionRun: the
// preparation, the warehouse and array runs, the model writer, the getters
// and the restores); this class adds what is PLS's own: its interfaces
// IDoPLS and IDoPLSRestore, whose methods forward to the body (FactorRegressionRunObject), its
// calibration set (PLSCALSET) and options (PLSOptions, type 33), its result
// rows (PLSResult) and its names: sources "CCoPLS::<method>", models "PLS
// <time stamp>" of kind 5 in a type-45 holder, Ys named "Yvar1", "Yvar2", ...
//
// The model's components hold, per Y, in slots 0 to 7: V, S, UY, the
// scores U S, the statistics table, the validated residual sums of squares
// (A by n; without validation the X residual sum of squares per factor, 1
// by A), and with orthogonal signal correction its weights and loadings.
#pragma once

#include "algorithms/regression/factor/FactorRegressionRun.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "algorithms/regression/pls/PLSModelSlots.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoPLS.h"
#include "models/AlgOptions.h"
#include "platwin/server.h"

class CCoPLS : public platwin::ObjectRoot,
               public FactorRegressionRunObject<PLSOptions, PLSCALSET, IDoPLS, IDoPLSRestore, PLSResult>,
               public platwin::SupportErrorInfo<&IID_IDoPLS, &IID_IDoPLSRestore> {
 public:
  // Component slots of the model (ModelFBReg's FBRegComponent children).
  using enum plsmodel::Slot;

  // The result rows of PLSResult: the tables of the whole run (21, 22) and
  // the per-Y tables; PLS-DA's values 0 to 27 are the same.
  static const FactorResultRow kWholeRows[2];
  static const FactorResultRow kPerYRows[26];

  CCoPLS();
  CCoPLS(const CCoPLS&) = delete;
  CCoPLS& operator=(const CCoPLS&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoPLS)
    PLAT_INTERFACE_ENTRY(IID_IDoPLS, IDoPLS)
    PLAT_INTERFACE_ENTRY(IID_IDoPLSRestore, IDoPLSRestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()
};
