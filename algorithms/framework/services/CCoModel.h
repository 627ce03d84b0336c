// CCoModel: the class behind CoModel (IDModel dual, IUModel vtable): opens a
// model file into a model set of the suite's warehouse, attaches the file's
// first model, describes it (GetInfo) and computes the limits of its
// diagnostics (ComputeCutoff). The model handle LoadFromFile returns is the
// model's warehouse node, which the predictors' Initialize take.
//
// The object keeps the file name whole, whatever its length ("None" while no
// file is loaded). Each successful LoadFromFile makes a new model set and
// attaches its model; the sets of earlier loads stay (their handles stay
// valid) until the object goes, when every set it made is removed.
#pragma once

#include "algorithms/framework/CoBaseModel.h"
#include "foundation/ComDispatch.h"
#include "interfaces/IModel.h"
#include "platwin/server.h"

BOUNDARY_DISPATCH_ENUM_AS_I4(ModelItem)
BOUNDARY_DISPATCH_ENUM_AS_I4(ModelCutoff)

class CCoModel : public platwin::ObjectRoot,
                 public CoBaseModel,
                 public platwin::DispatchImpl<CCoModel, IDModel>,
                 public IUModel,
                 public platwin::SupportErrorInfo<&IID_IDModel, &IID_IUModel> {
 public:
  CCoModel();
  ~CCoModel();
  CCoModel(const CCoModel&) = delete;
  CCoModel& operator=(const CCoModel&) = delete;

  PLAT_BEGIN_INTERFACE_MAP(CCoModel)
    PLAT_INTERFACE_ENTRY(IID_IDModel, IDModel)
    PLAT_INTERFACE_ENTRY(IID_IDispatch, IDModel)
    PLAT_INTERFACE_ENTRY(IID_IUModel, IUModel)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // LoadFromFile writes its algorithm back through a by-reference argument:
  // Invoke serves it itself; its entry only names it for GetIDsOfNames.
  static std::span<const platwin::DispMember> PlatDispatchTable();
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override;

  // IDModel and IUModel.
  HRESULT STDMETHODCALLTYPE LoadFromFile(BSTR ModelFileName, ALGO_ID* peAlgID, LONG* pModelID) override;
  HRESULT STDMETHODCALLTYPE GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) override;
  HRESULT STDMETHODCALLTYPE ComputeCutoff(ModelCutoff eWhich, LONG Idx1offset, float fProbability,
                                          float* pfCutoff) override;

  // The model file name as loaded, "None" while no file is loaded.
  const char* GetFileName() const { return m_pszFileName != nullptr ? m_pszFileName : "None"; }
  // Whether the loaded file had to be read as an older binary model file.
  bool IsLegacyFile() const { return m_bLegacy; }

 private:
  // Source "CCoModel::CheckFileName": a null name gives 20050 "Model file
  // name"; a name that matches no file gives 20955.
  static bool CheckFileName(BSTR name);
  // Opens the file into the current model set (native first, then as an
  // older binary model file when the native reader refuses it with 10244)
  // and closes the storage; the models stay under the node.
  bool OpenModelFile();
  // The node of the model set's first model (lowest index, else the first
  // MODEL child); 0 with the reason declared (source "CCoModel::GetModID").
  EXTERN_DATA_WAREHOUSE_ID GetModID();
  // The work of LoadFromFile: *algorithm and *handle are the model's kind
  // and node, NO_ALGO and 0 on failure.
  bool DoLoadFromFile(BSTR name, ALGO_ID* algorithm, LONG* handle);
  // The reset after a failed load: no file, no model, not legacy; with
  // `removeModelSet` the set this load made is removed.
  void ResetAfterFailedLoad(bool removeModelSet);
  // The limit of one item, 1e38 when refused (with the reason declared).
  float Cutoff(ModelCutoff which, LONG index, float probability);

  HRESULT InvokeLoadFromFile(DISPPARAMS* params, VARIANT* result, UINT* argErr);

  char* m_pszFileName;  // new[]; null: "None"
  bool m_bLegacy;
};
