// Holding a tagged store: the core's data types (Matrix, DataBitmap,
// VmNames) keep their elements in a foundation array that they hold by tag,
// as a pointer slot plus the tag number the holder owns. These two helpers
// take and give back that tag so every holder does it the same way.
#pragma once

#include "foundation/TagRef.h"
#include "platwin/types.h"

// Tags `store` and makes it the one held in (slot, tag), giving back the tag
// on the store held before (which may delete it). False, with the slot
// unchanged, when store is null or cannot be tagged; an untagged store is
// then deleted when deleteIfUnheld is set (a store the caller just made and
// would otherwise leak), and left alone otherwise (one the caller still uses).
template <class T>
bool HoldTagged(T*& slot, ULONG& tag, T* store, bool deleteIfUnheld) {
  if (!store) return false;
  if (TagRefAssign(&slot, &tag, store)) return true;
  if (deleteIfUnheld) store->DeleteIfUntagged();
  return false;
}

// Gives back the tag on the held store (which may delete it) and empties the
// slot.
template <class T>
void DropTagged(T*& slot, ULONG& tag) {
  TagRefAssign(&slot, &tag, nullptr);
}
