// MadeRecord: a tagged record that a reader or writer has just made and
// hands to the warehouse. When the holder goes the record is deleted unless
// something took a tag on it meanwhile (a node it was stored in), so every
// early return of a load or save leaves nothing behind.
//
//   MadeRecord<NVectorFloat> x(new NVectorFloat(1, n));   // null when full
//   if (!x || !Commit(edttDATASET, edttXVAR_DATA, x.get(), true, nullptr)) ...
#pragma once

#include <memory>

#include "foundation/TagRef.h"

struct DeleteUntaggedRecord {
  void operator()(TagRef* record) const {
    if (record != nullptr) record->DeleteIfUntagged();
  }
};

template <class T>
using MadeRecord = std::unique_ptr<T, DeleteUntaggedRecord>;
