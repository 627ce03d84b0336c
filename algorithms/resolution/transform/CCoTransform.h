// CCoTransform: the class behind CoTransform, the transform service. It
// runs the transform engine of the run base over the included X of a
// warehouse subset (the recipe and helpers that CoWarehouseData put on the
// subset's run options node) and hands out the transformed X and, for an
// aligning recipe, the aligned sample anchors. No computational class, no
// model, no state machine: each RunDW replaces the previous result.
#pragma once

#include "algorithms/framework/CoBaseRun.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoTransform.h"
#include "platwin/server.h"

class CCoTransform : public platwin::ObjectRoot,
                     public CoBaseRun,
                     public platwin::SupportErrorInfo<&IID_IDoTransform>,
                     public IDoTransform {
 public:
  CCoTransform() = default;

  PLAT_BEGIN_INTERFACE_MAP(CCoTransform)
    PLAT_INTERFACE_ENTRY(IID_IDoTransform, IDoTransform)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) override;
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                               LONG NumRows) override;
  HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumCols, LONG NumRows, SAFEARRAY** ColumnBitmap) override;
  // trnsfmXData: the kept transformed X; trnsfmComputedAnchors: the aligned
  // sample anchors (error when the recipe did not align). 20065 before any
  // run, 20060 for another selector.
  HRESULT STDMETHODCALLTYPE GetResultMatrix(TransformResult eWhich, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override;
  // The node's parent is the subset (none, or a node that is no subset:
  // 20801); its run options object must be the warehouse-data options
  // (type 35). A transformed X is success.
  HRESULT STDMETHODCALLTYPE RunDW(LONG dwhAlgOptsAsLong) override;
  HRESULT STDMETHODCALLTYPE CancelRun() override;
  HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) override;

 private:
  // Releases the previous run's data, then transforms the subset.
  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset);
};
