// CCoCLS: the class behind CoCLS, the run object through which a host builds
// a classical least squares model (a CLS) from a warehouse subset, reads its
// result tables, or rebuilds a computed run from arrays.
//
// Its COM methods are frames of the run body (CoBaseRun): RunDW RunDWFrame
// (the CLS of the subset's X and Y, the model "CLS <time stamp>" of kind 9
// in a type-49 holder on a new MODEL child of the options node),
// GetBestBaseline and GetResultMatrix GetterFrame (a positive
// BestBaseline1offset sets the best baseline for this and later reads),
// RestoreAlg and RestoreAlgValidation RestoreFrame. A restore refuses a
// baseline outside 1..5 and arrays or counts that do not fit the subset's
// samples, variables and components (state 7). The array-based Run,
// Initialize, SetTransformHelper, GetAlignToAnchors, CancelRun and
// GetProgress answer E_NOTIMPL.
#pragma once

#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/regression/cls/CLS.h"
#include "core/Held.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoCLS.h"
#include "platwin/server.h"

class CCoCLS : public platwin::ObjectRoot,
               public CoBaseRun,
               public platwin::SupportErrorInfo<&IID_IDoCLS, &IID_IDoCLSRestore>,
               public IDoCLS,
               public IDoCLSRestore {
 public:
  CCoCLS();
  ~CCoCLS();
  CCoCLS(const CCoCLS&) = delete;
  CCoCLS& operator=(const CCoCLS&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoCLS)
    PLAT_INTERFACE_ENTRY(IID_IDoCLS, IDoCLS)
    PLAT_INTERFACE_ENTRY(IID_IDoCLSRestore, IDoCLSRestore)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // ---- IDoCLS ----
  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                               LONG NumRows) override;
  HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                                ROptCLSstruct* Options, SAFEARRAY** ColumnBitmap, SAFEARRAY** ClassVariable) override;
  HRESULT STDMETHODCALLTYPE GetBestBaseline(LONG* plngBestBaseline1offset) override;
  HRESULT STDMETHODCALLTYPE GetResultMatrix(CLSResult eWhich, LONG ChildIdx, LONG BestBaseline1offset, LONG* NumCols,
                                            LONG* NumRows, SAFEARRAY** ppsaResult) override;
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhAlgOptsAsLong, ROptCLSstruct* Options) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) override;

  // ---- IDoCLSRestore ----
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhAlgOptsAsLong, SAFEARRAY** ppsaKhat, SAFEARRAY** ppsaModelResidual,
                                       LONG BestBaseline1offset) override;
  HRESULT STDMETHODCALLTYPE RestoreAlgValidation(LONG NumYs, LONG NumXCols, LONG NumXRows, SAFEARRAY** ppsaPredYNone,
                                                 SAFEARRAY** ppsaPredYConstant, SAFEARRAY** ppsaPredYLinear,
                                                 SAFEARRAY** ppsaPredYQuadratic, SAFEARRAY** ppsaPredYCubic,
                                                 SAFEARRAY** ppsaXResNone, SAFEARRAY** ppsaXResConstant,
                                                 SAFEARRAY** ppsaXResLinear, SAFEARRAY** ppsaXResQuadratic,
                                                 SAFEARRAY** ppsaXResCubic) override;

  // Whether `index` names a component 1..m; error 20024 "Y index", 1, m
  // (source "CCoCLS::CheckYIndexInRange") otherwise. The predictor checks
  // its component indexes alike.
  static bool CheckYIndexInRange(ULONG m, LONG index);

  // The computation (null before a run or a restore).
  CLS* GetComputation() const { return m_pCLS; }

 private:
  // A new CLS of the subset's X and Y with the stored options; on failure
  // no CLS is left.
  bool PrepareAlgRunCompClass(EXTERN_DATA_WAREHOUSE_ID subset);
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset);
  // The model of the run under the options node; false when any step fails.
  bool WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode);
  bool FillModel(class ModelCLS* model, class CLSOptions* options, const char* name);
  bool ResultTable(LONG which, LONG child, LONG bestBaseline, numerics::Held<Matrix>& table);
  void DeleteComputation();

  CLS* m_pCLS = nullptr;
};
