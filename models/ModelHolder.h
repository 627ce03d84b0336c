// ModelHolder: a freshly built model together with an interface pointer of
// the object that built it, as one tagged record (TagRef.h) that the
// algorithm suite places in the warehouse.
//
// The type code names the algorithm that built the model:
//   44 PLS-DA, 45 PLS, 46 PCR   (a factor-based regression model, type 23,
//                                told apart by its algorithm name)
//   47 ALS, 48 SMCR, 49 CLS, 50 KNN, 51 PCA, 52 SIMCA   (model type + 31)
// Every part and child call goes to the held model, so a holder is stored
// exactly like its model, under its own code; the native file reader makes
// such a code as the model class itself, so a holder never comes back from
// a file. A holder without a model has no parts and no children: it answers
// 0, false or null to every part and child call (and so cannot be stored).
//
// The holder keeps one counted reference on its interface pointer and one
// tag on its model; Destroy gives both back. Its version word stays 0.
#pragma once

#include "core/ChildSlot.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "platwin/com.h"

class ModelBase;
class StreamProxy;

class ModelHolder : public TagRef {
 public:
  // TagRef base with `type` as type code (44 to 52), model and interface
  // empty.
  explicit ModelHolder(ULONG type);

  // The holder code of a model, from the algorithm kinds table
  // (models/AlgorithmKinds.def): its type + 31 for types 16 to 21; for a
  // factor-based regression model (type 23) 44, 45 or 46 by its kind
  // (PLS-DA, PLS or PCR); 0 for anything else (LWR's 53 and null included).
  static ULONG CodeFor(const TagRef* model);

  // Checked tagged assignment of the model (null empties the holder). A
  // model whose holder code is not this holder's type is refused (false,
  // no change), as is one of another type than the model held.
  bool SetModel(TagRef* model);
  TagRef* GetModel() const { return m_Model.Object(); }
  ModelBase* GetModelBase() const;
  // Takes a counted reference on the new pointer (when not null), then
  // gives back the one on the previous pointer (when there was one), and
  // keeps the new pointer.
  void SetInterface(IUnknown* pointer);
  IUnknown* GetInterface() const { return m_pInterface; }

  // ---- entries: each passes its call to the held model ----
  static bool DestroyEntry(TagRef* self);
  static ULONG PartCountEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static ULONG ChildCountEntry(TagRef* self);
  static TagRef* GetChildEntry(TagRef* self, ULONG index);
  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child);

  // ---- fields after the TagRef fields ----
  ChildSlot m_Model;
  IUnknown* m_pInterface;
};
