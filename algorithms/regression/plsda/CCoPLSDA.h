// CCoPLSDA: the class behind CoPLSDA, the run object of a partial-least-
// squares discriminant analysis. The host names a class variable (a column
// of the subset's C block); its K distinct values, in ascending order, are
// the classes 1..K, and the run's response is a dummy matrix with one 0/1
// column per class, each calibrated by PLS (a PLSCALSET).
//
// The run is the factor-regression body (FactorRegressionRun: preparation,
// the warehouse run, the model writer, the per-class tables, the restores)
// with PLS-DA's hooks: the dummy Y from the class column (GenRunY), the
// refusal of a CLASSVAR validation (CheckRecord) and the class sizes of the
// model (FillModelExtras). What is PLS-DA's own besides: its interfaces
// IPLSDA and IPLSDARestore (the class column passed to RunDW and
// RestoreAlg), and the summary tables of the class lists and the
// misclassifications (GetSummaryResultMatrix). Models are "PLS-DA <time
// stamp>" of kind 12 in a type-44 holder, their Ys (classes) named "1",
// "2", ...
#pragma once

#include "algorithms/regression/factor/FactorRegressionRun.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "core/Held.h"
#include "interfaces/Calvex.h"
#include "interfaces/IPLSDA.h"
#include "models/AlgOptions.h"
#include "platwin/server.h"

class Matrix;
class Vector;

class CCoPLSDA : public platwin::ObjectRoot,
                 public FactorRegressionRunOf<PLSDAOptions, PLSCALSET>,
                 public IPLSDA,
                 public IPLSDARestore,
                 public platwin::SupportErrorInfo<&IID_IPLSDA, &IID_IPLSDARestore> {
 public:
  CCoPLSDA();
  CCoPLSDA(const CCoPLSDA&) = delete;
  CCoPLSDA& operator=(const CCoPLSDA&) = delete;

  // The class value of every included sample of the run, and the class
  // table (column 1 the K class values ascending, column 2 their sizes);
  // null before a preparation.
  Vector* GetClassVector() const { return m_classes.get(); }
  Matrix* GetClassTable() const { return m_classTable.get(); }

  // ---- IPLSDA ----
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhAlgOps, LONG CblockInxBase1, ROptPLSDAstruct* Options) override;
  HRESULT STDMETHODCALLTYPE GetAllBestFactors(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSDAResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols,
                                            LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetSummaryResultMatrix(PLSDAResult eWhich, SAFEARRAY** ppsaBesti, LONG* NumCols,
                                                   LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrixID(PLSDAResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols,
                                              LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetScalingVectorID(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) override;

  // ---- IPLSDARestore ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhAlgOptsAsLong, LONG CblockInxBase1, SAFEARRAY** XOffset,
                                       SAFEARRAY** XFactor, SAFEARRAY** YOffsets, SAFEARRAY** YFactors) override;
  HRESULT STDMETHODCALLTYPE RestoreAlgPerC(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                           SAFEARRAY** UY, SAFEARRAY** Error, SAFEARRAY** Eigenvalues,
                                           SAFEARRAY** DOSCWeights, SAFEARRAY** DOSCLoadings, LONG BestI) override;
  HRESULT STDMETHODCALLTYPE RestorePerCValidation(LONG ChildIndex, LONG MaxFactorsExtracted, LONG NumSmps,
                                                  SAFEARRAY** ValidatedPredictedY, SAFEARRAY** ValidatedESS,
                                                  SAFEARRAY** ValidatedDistances) override;

  PLAT_BEGIN_INTERFACE_MAP(CCoPLSDA)
    PLAT_INTERFACE_ENTRY(IID_IPLSDA, IPLSDA)
    PLAT_INTERFACE_ENTRY(IID_IPLSDARestore, IPLSDARestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

 protected:
  // The dummy Y of C-block column m_classColumn (GenAlgRunYFromCdata).
  Matrix* GenRunY(EXTERN_DATA_WAREHOUSE_ID subset) override;
  bool CheckRecord(const FactorRunRecord& record) override;
  bool FillModelExtras(ModelFBReg* model) override;
  IUnknown* RunInterface() override { return static_cast<IPLSDA*>(this); }

 private:
  // The summary table of selector 28 or 29.
  bool SummaryTable(LONG which, SAFEARRAY** besti, numerics::Held<Matrix>& table);

  // The 1-based C-block column of the class variable (RunDW, RestoreAlg).
  LONG m_classColumn = 0;
  numerics::Held<Vector> m_classes;
  numerics::Held<Matrix> m_classTable;
};
