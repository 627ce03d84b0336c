// ModelHolder: a new model with the interface of the object that built it;
// every part and child call goes to the model.
#include "models/ModelHolder.h"

#include "models/AlgorithmKinds.h"
#include "models/ModelBase.h"

ModelHolder::ModelHolder(ULONG type) : m_Model{}, m_pInterface(nullptr) {
  m_uType = type;
  InstallEntries<ModelHolder>();
}

ULONG ModelHolder::CodeFor(const TagRef* model) {
  if (model == nullptr) return 0;
  const ULONG type = model->GetType();
  if (!algkinds::IsModelRecordType(type)) return 0;
  // The cast to ModelBase holds only because the type was tested just before; GetKind must not be
  // reached for a record of another type.
  const algkinds::AlgorithmKind* kind = algkinds::ByModel(type, static_cast<const ModelBase*>(model)->GetKind());
  return kind != nullptr ? kind->holderType : 0;
}

bool ModelHolder::SetModel(TagRef* model) {
  // CodeFor answers 0 for an unsuitable record, which matches no holder code from 44 to 52. Null
  // skips the test so that a holder can be emptied.
  if (model != nullptr && CodeFor(model) != m_uType) return false;
  return m_Model.Assign(model);
}

// The unchecked cast relies on SetModel having admitted only model records; an empty slot stays
// null.
ModelBase* ModelHolder::GetModelBase() const { return static_cast<ModelBase*>(m_Model.Object()); }

void ModelHolder::SetInterface(IUnknown* pointer) {
  // The new reference is taken before the old one is given back. If both are the same pointer and
  // the holder has its last reference, the reverse order would destroy the object while it is
  // still being kept.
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
  // Model and interface are given back before BaseDestroy, which must come last because both steps
  // still use the holder's fields.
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
  // The index counts the model's own children; the held model itself is not offered as a child.
  return model != nullptr ? model->GetChild(index) : nullptr;
}

bool ModelHolder::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  TagRef* model = HeldModel(self);
  return model != nullptr && model->SetChild(index, child);
}
