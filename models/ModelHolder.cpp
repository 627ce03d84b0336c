// ModelHolder: a new model with the interface of the object that built it;
// every part and child call goes to the model.
#include "models/ModelHolder.h"

#include <cstring>

#include "models/ModelBase.h"

ModelHolder::ModelHolder(ULONG type) : m_Model{}, m_pInterface(nullptr) {
  m_uType = type;
  InstallEntries<ModelHolder>();
}

ULONG ModelHolder::CodeFor(const TagRef* model) {
  if (model == nullptr) return 0;
  const ULONG type = model->GetType();
  if (type >= TAGREF_TYPE_MODEL_ALS && type <= TAGREF_TYPE_MODEL_SIMCA) return type + 31;
  if (type != TAGREF_TYPE_MODEL_FBREG) return 0;
  const char* name = ModelBase::AlgorithmName(static_cast<const ModelBase*>(model)->GetKind());
  if (std::strcmp(name, "PLS-DA") == 0) return TAGREF_TYPE_HOLDER_PLSDA;
  if (std::strcmp(name, "PLS") == 0) return TAGREF_TYPE_HOLDER_PLS;
  if (std::strcmp(name, "PCR") == 0) return TAGREF_TYPE_HOLDER_PCR;
  return 0;
}

bool ModelHolder::SetModel(TagRef* model) {
  if (model != nullptr && CodeFor(model) != m_uType) return false;
  return m_Model.Assign(model);
}

ModelBase* ModelHolder::GetModelBase() const { return static_cast<ModelBase*>(m_Model.Object()); }

void ModelHolder::SetInterface(IUnknown* pointer) {
  if (pointer != nullptr) pointer->AddRef();
  IUnknown* previous = m_pInterface;
  m_pInterface = pointer;
  if (previous != nullptr) previous->Release();
}

// ---- entries ----------------------------------------------------------------------------

namespace {

TagRef* HeldModel(TagRef* self) { return static_cast<ModelHolder*>(self)->GetModel(); }

}  // namespace

bool ModelHolder::DestroyEntry(TagRef* self) {
  auto* holder = static_cast<ModelHolder*>(self);
  holder->m_Model.Release();
  holder->SetInterface(nullptr);
  return TagRef::BaseDestroy(self);
}

ULONG ModelHolder::PartCountEntry(TagRef* self) {
  TagRef* model = HeldModel(self);
  return model != nullptr ? model->GetPartCount() : 0;
}

ULONG ModelHolder::PartSizeEntry(TagRef* self, ULONG part) {
  TagRef* model = HeldModel(self);
  return model != nullptr ? model->GetPartSize(part) : 0;
}

bool ModelHolder::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  TagRef* model = HeldModel(self);
  return model != nullptr && model->ReadPart(part, availableBytes, proxy);
}

bool ModelHolder::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  TagRef* model = HeldModel(self);
  return model != nullptr && model->WritePart(part, proxy);
}

ULONG ModelHolder::ChildCountEntry(TagRef* self) {
  TagRef* model = HeldModel(self);
  return model != nullptr ? model->GetChildCount() : 0;
}

TagRef* ModelHolder::GetChildEntry(TagRef* self, ULONG index) {
  TagRef* model = HeldModel(self);
  return model != nullptr ? model->GetChild(index) : nullptr;
}

bool ModelHolder::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  TagRef* model = HeldModel(self);
  return model != nullptr && model->SetChild(index, child);
}
