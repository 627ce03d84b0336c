// CoBaseModel: the base of the model objects (CCoModel, which loads a model
// file, and CCoAlgLinkedModel, which takes the model of a finished run). It
// keeps the attached model (tagged by the object), the model-set nodes the
// object made in the warehouse, and the descriptive texts of a model
// (ModelItem) that both objects answer.
//
// Model-set nodes: every node CreateModelSetNode makes is remembered, the
// newest being the current one; ReleaseModel removes them all, so an object
// that loads several files leaves nothing behind when it goes.
#pragma once

#include <string>
#include <vector>

#include "algorithms/framework/CoBase.h"
#include "interfaces/IShareData.h"
#include "interfaces/ModelTypes.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class ModelBase;

class CoBaseModel : public CoBase {
 public:
  // No model, no model-set node.
  CoBaseModel();
  // ReleaseModel.
  ~CoBaseModel();
  CoBaseModel(const CoBaseModel&) = delete;
  CoBaseModel& operator=(const CoBaseModel&) = delete;

  // A new MODELSET root of the warehouse: AddChild (root, flags 3, or 2 when
  // `keep`), labelled MODELSET (8); it becomes the current model-set node
  // and is remembered for ReleaseModel. False (with 10159 or 10160, unless
  // the warehouse declared why) when the warehouse is missing or a call
  // fails; a node made before the failure is removed again.
  bool CreateModelSetNode(bool keep);

  // Attaches the model on `node` (source "CoBaseModel::FetchModelFromDW"),
  // letting any attached model go first: a failing GetData gives error
  // 20001 "Storvik call GetData" (unless the warehouse declared why); no
  // record gives 20050 "Model". With `inner` the record is a holder (types
  // 44 to 52) and its model is taken; otherwise the record must be a model
  // (a holder's model is taken too). Anything else: 20064.
  bool FetchModelFromDW(EXTERN_DATA_WAREHOUSE_ID node, bool inner);

  // False with error 20050 "The model" (source "CoBaseModel::ModelClassExists")
  // when no model is attached.
  bool ModelClassExists() const;

  // The text of one item of the attached model (source
  // "CoBaseModel::GenBSTRInfo"); absent texts are "n/a". Items outside 1 to
  // 29 give error 20000 "Unhandled ModelItem case in GenBSTRInfo."; an
  // index that the item refuses gives that refusal. *text is a new BSTR
  // (the caller frees it), written only on success. False on failure.
  bool GenBSTRInfo(ModelItem item, LONG index, BSTR* text);

  // The text of GenBSTRInfo as 8-bit text; the same failures.
  bool GenInfoText(ModelItem item, LONG index, std::string* text);

  // Lets the model go and removes every model-set node the object made.
  void ReleaseModel();
  // Lets the model go (untag); nodes stay.
  void UnlockModel();
  // Removes the current model-set node (only that one) from the warehouse.
  void RemoveCurrentModelSetNode();

  ModelBase* GetModel() const { return m_pModel; }
  // The current (newest) model-set node; 0 when none.
  EXTERN_DATA_WAREHOUSE_ID GetModelSetNode() const { return m_ModelSetNode; }
  // Every model-set node the object made and has not removed yet.
  const std::vector<EXTERN_DATA_WAREHOUSE_ID>& GetModelSetNodes() const { return m_madeNodes; }

 protected:
  ModelBase* m_pModel;
  ULONG m_ulModelTag;
  EXTERN_DATA_WAREHOUSE_ID m_ModelSetNode;

 private:
  std::vector<EXTERN_DATA_WAREHOUSE_ID> m_madeNodes;
};
