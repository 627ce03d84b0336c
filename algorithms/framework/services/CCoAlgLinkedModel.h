// CCoAlgLinkedModel: the class behind CoAlgLinkedModel (IAlgLinkedModel).
// A finished run leaves its model under the run's ALGRUN_OPTIONS node as a
// MODEL child holding a ModelHolder (types 44 to 52): the model together
// with a counted reference to the run object. Create moves that holder into
// a new model set of the warehouse and attaches its model; Update brings
// the model in step with the run's current best settings (factor counts
// and the like, which the user may still change through the run's
// interfaces); GetInfo describes the model like CoModel, SaveToFile writes
// its model set as a native model file.
//
// The object keeps one counted reference of its own on the run's interface
// (taken in Create, given back once when the object goes or a later Create
// replaces it), beside the holder's own reference.
//
// A Create that fails leaves the run's MODEL child where it was: the old
// child is removed only once the new model set holds the model and the
// model is in step with the run.
#pragma once

#include <vector>

#include "algorithms/framework/CoBaseModel.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IShareData.h"
#include "platwin/server.h"

class ModelBase;
class ModelFBReg;

class CCoAlgLinkedModel : public platwin::ObjectRoot,
                          public CoBaseModel,
                          public IAlgLinkedModel,
                          public platwin::SupportErrorInfo<&IID_IAlgLinkedModel> {
 public:
  // No model, no model set, no run.
  CCoAlgLinkedModel();
  // Gives back the run reference, then ReleaseModel.
  ~CCoAlgLinkedModel();
  CCoAlgLinkedModel(const CCoAlgLinkedModel&) = delete;
  CCoAlgLinkedModel& operator=(const CCoAlgLinkedModel&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoAlgLinkedModel)
    PLAT_INTERFACE_ENTRY(IID_IAlgLinkedModel, IAlgLinkedModel)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // IAlgLinkedModel.
  HRESULT STDMETHODCALLTYPE Create(LONG dwhAlgRunOptsAsLong, ALGO_ID* peAlgID, LONG* pModelID) override;
  HRESULT STDMETHODCALLTYPE SaveToFile(BSTR ModelFileNam) override;
  HRESULT STDMETHODCALLTYPE GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) override;

  // Brings the attached model in step with the run (source
  // "CCoAlgLinkedModel::Update"): X names "xvar1".. when the model has X
  // variables but no names, then the run's current best settings by the
  // model's algorithm. False when a call to the run fails or the algorithm
  // has no such road.
  bool Update();

  // The run interface taken over (not add-referenced for the caller), or
  // null.
  IUnknown* GetRun() const { return m_pRun; }

  // True for the holder types of the kinds table (44 to 52); otherwise error 20000 "Improper
  // VMXTR_TYPE_ALGLINKEDMODEL value" (source "CCoAlgLinkedModel::TypeIsOK").
  static bool TypeIsOK(ULONG type);

  // Writes the Y best settings of `best` into `model` (source
  // "CCoAlgLinkedModel::UpdateBestSettingsForYs"): element i - 1
  // (truncated; below 0 counts as 0) becomes the best setting of Y i for
  // every Y the array covers. False with error 20000 "Model and AlgRun
  // disagree about NumYs" when the lengths differ (the Ys covered are
  // still set).
  static bool UpdateBestSettingsForYs(const std::vector<float>& best, ModelFBReg* model);

 private:
  // The MODEL child of `parent` holding a holder (source `source`): 0 with
  // 20000 "No alg-linked model node found." when there is none, 20050 "The
  // TagRef data" when it holds no record, or TypeIsOK's refusal.
  static EXTERN_DATA_WAREHOUSE_ID FindHolderNode(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID parent,
                                                 const char* source, TagRef** holder);
  // Puts the holder of the MODEL child of `node` into a new model set
  // (source "CCoAlgLinkedModel::MoveModel") and takes over its run
  // interface. The run's own MODEL child is left in place: *oldModel is it,
  // for the caller to remove once everything else has succeeded. The new
  // MODEL node, or 0 with the reason declared.
  EXTERN_DATA_WAREHOUSE_ID MoveModel(EXTERN_DATA_WAREHOUSE_ID node, EXTERN_DATA_WAREHOUSE_ID* oldModel);
  // The model set's MODEL child, its record and an Update (source
  // "CCoAlgLinkedModel::PrepareForSave").
  bool PrepareForSave();
  // The work of Create: *algorithm and *handle are the model's kind and
  // its new MODEL node, NO_ALGO and 0 on failure.
  bool DoCreate(EXTERN_DATA_WAREHOUSE_ID node, ALGO_ID* algorithm, LONG* handle);
  // The work of SaveToFile (source "CCoAlgLinkedModel::SaveToFile").
  bool DoSaveToFile(BSTR fileName);
  // Gives back the run reference (once) and forgets it.
  void ReleaseRun();
  // The failure of Create: the model set it made goes, and the object holds
  // again what it held before it (none on a new object): `run` (whose
  // reference it takes over), `model` and the model-set node `set`.
  void ResetAfterFailedCreate(IUnknown* run, ModelBase* model, EXTERN_DATA_WAREHOUSE_ID set);

  // The part of Update that reads the run: the run road of the model's
  // kind (the kinds table's run column) reads the run's best settings and
  // writes them into the model.
  bool UpdateFromRun(ModelBase* model);

  IUnknown* m_pRun;  // one counted reference, or null
};
