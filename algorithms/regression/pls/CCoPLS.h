// CCoPLS: the class behind CoPLS, the run object through which a host
// builds a partial-least-squares regression with one calibration per Y
// column (a PLSCALSET of PLS children), reads its result tables, or rebuilds
// a computed run from arrays.
//
// It follows the run frame of CoBaseRun (state machine, RunDW road, getter
// and restore frames) and adds:
//  - PrepareAlgRunCompClass: the run's X (after the recipe), Y and options
//    from a data subset into a new calibration set, which takes over the
//    engine authority;
//  - RunUsingDW: that preparation, the class vector of a CLASSVAR
//    validation, and the calibration of every Y;
//  - the results writer: a PLS model (ModelFBReg, kind 5) in a type-45
//    ModelHolder under a new MODEL child of the options node;
//  - the array-based Run, which puts the caller's arrays into a temporary
//    dataset of the warehouse, runs on it and removes it again;
//  - the restores: RestoreAlg (data, options and scaling vectors),
//    RestoreAlgPerY (the factors of one Y) and RestorePerYValidation (its
//    validated tables); the object holds results (state 4) only once every Y
//    and, for a validated model, every Y's validated tables were restored.
//
// The model's components hold, per Y, in slots 0 to 7: V, S, UY, the
// scores U S, the statistics table, the validated residual sums of squares
// (A by n; without validation the X residual sum of squares per factor, 1
// by A), and with orthogonal signal correction its weights and loadings.
#pragma once

#include <vector>

#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/regression/pls/PLSModelSlots.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoPLS.h"
#include "platwin/server.h"

class Matrix;
class ModelFBReg;
class PLSCALSET;
class PLSOptions;

class CCoPLS : public platwin::ObjectRoot,
               public CoBaseRun,
               public platwin::SupportErrorInfo<&IID_IDoPLS, &IID_IDoPLSRestore>,
               public IDoPLS,
               public IDoPLSRestore {
 public:
  // Component slots of the model (ModelFBReg's FBRegComponent children).
  using enum plsmodel::Slot;

  CCoPLS();
  ~CCoPLS();
  CCoPLS(const CCoPLS&) = delete;
  CCoPLS& operator=(const CCoPLS&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoPLS)
    PLAT_INTERFACE_ENTRY(IID_IDoPLS, IDoPLS)
    PLAT_INTERFACE_ENTRY(IID_IDoPLSRestore, IDoPLSRestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IDoPLS ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                               LONG NumRows) override;
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                                ROptPLSstruct* Options, SAFEARRAY** ColumnBitmap, SAFEARRAY** ClassVariable) override;
  HRESULT STDMETHODCALLTYPE GetBestIForAllY(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetTotalVar(float* TotalVar) override;
  HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(PLSResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols,
                                            LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptPLSstruct* Options) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) override;

  // ---- IDoPLSRestore ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** XOffset, SAFEARRAY** XFactor,
                                       SAFEARRAY** YOffsets, SAFEARRAY** YFactors) override;
  HRESULT STDMETHODCALLTYPE RestoreAlgPerY(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                           SAFEARRAY** UY, SAFEARRAY** Error, SAFEARRAY** Eigenvalues,
                                           SAFEARRAY** DOSCWeights, SAFEARRAY** DOSCLoadings, LONG BestI) override;
  HRESULT STDMETHODCALLTYPE RestorePerYValidation(LONG ChildIndex, LONG MaxFactorsExtracted, LONG NumSmps,
                                                  SAFEARRAY** ValidatedPredictedY, SAFEARRAY** ValidatedESS,
                                                  SAFEARRAY** ValidatedDistances) override;

  // The calibration set of the last preparation (null before one).
  PLSCALSET* GetCalibrationSet() const { return m_pCalSet; }

 private:
  // Builds a new calibration set from the subset (source
  // "CCoPLS::PrepareAlgRunCompClass"); on failure no set is left.
  bool PrepareAlgRunCompClass(EXTERN_DATA_WAREHOUSE_ID subset);
  // Prepares and runs every Y's calibration.
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset);
  // The model of the run under a new MODEL child of the options node.
  bool WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode);
  // Fills a new model from the calibration set and the options record.
  bool FillModel(ModelFBReg* model, const ROptPLSstruct& record, PLSOptions* options, const char* name);
  // The body of the array-based Run.
  bool RunFromArrays(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                     const ROptPLSstruct* record, SAFEARRAY** ColumnBitmap, SAFEARRAY** ClassVariable);
  // The table of a GetResultMatrix selector into *owned (a new matrix) or
  // *borrowed (one the set holds); false (reason declared) on failure.
  bool ResultTable(LONG which, LONG child, LONG bestI, Matrix** owned, Matrix** borrowed);
  // Deletes the calibration set and forgets what was restored.
  void DeleteCalibrationSet();
  // Whether ChildIndex names a Y of the set; error 20024 otherwise.
  bool IsYIndexOK(LONG child, const char* source) const;
  // The set a per-Y restore of ChildIndex fills; null, with error 20050
  // without a set or IsYIndexOK's error for a bad index.
  PLSCALSET* PerYRestoreSet(LONG child, const char* source) const;
  // The outcome of a per-Y restore: complete once every Y (and, with
  // validation, its validated tables) has been restored.
  RestoreOutcome PerYOutcome() const;

  static const boundary::AutomationEdge& Edge();
  static const boundary::AutomationEdge& RestoreEdge();

  PLSCALSET* m_pCalSet = nullptr;
  // Per Y (index j - 1): whether RestoreAlgPerY / RestorePerYValidation
  // restored it.
  std::vector<bool> m_restoredY;
  std::vector<bool> m_restoredValidation;
};
