// ChildSlot: writing and reading the stored keys of a record's child slots.
#include "core/ChildSlot.h"

#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/StreamProxy.h"

// Moves child references between slots and a stream as 32-bit keys, going through a temporary
// vector both ways so that the slots change only after a complete read. The length of a slot array
// is not stored with it, so the holder must pass the same count to each call.
ChildSlot* NewSlotArray(ULONG count) {
  // Widened before multiplying, so a huge count is refused below instead of wrapping to a small
  // block.
  const ULONGLONG bytes = static_cast<ULONGLONG>(count) * sizeof(ChildSlot);
  if (count == 0 || bytes > 0xFFFFFFFFull) return nullptr;
  // Zero-filled: every slot starts empty.
  return static_cast<ChildSlot*>(TagRef::TagRefMalloc(static_cast<ULONG>(bytes)));
}

void FreeSlotArray(ChildSlot*& slots, ULONG count) {
  if (slots == nullptr) return;
  // Slots have no destructor, so the tags must be given back while the array still exists.
  ReleaseSlots(slots, count);
  TagRef::TagRefFree(slots);
  slots = nullptr;
}

bool SlotsHaveKeys(const ChildSlot* slots, ULONG count, const char* source) {
  for (ULONG i = 0; i < count; ++i) {
    if (slots[i].LacksKey()) {
      err_DeclareCode(source, ERR_CODE_PROGRAM_ERROR);
      return false;
    }
  }
  return true;
}

bool WriteSlotKeys(const ChildSlot* slots, ULONG count, StreamProxy* proxy, const char* source) {
  if (proxy == nullptr || !SlotsHaveKeys(slots, count, source)) return false;
  std::vector<ULONG> keys(count);
  for (ULONG i = 0; i < count; ++i) keys[i] = slots[i].KeyToWrite();
  return count == 0 || proxy->WriteU32Array(keys.data(), count);
}

bool ReadSlotKeys(ChildSlot* slots, ULONG count, StreamProxy* proxy) {
  if (proxy == nullptr) return false;
  std::vector<ULONG> keys(count);
  if (count > 0 && !proxy->ReadU32Array(keys.data(), count)) return false;
  for (ULONG i = 0; i < count; ++i) slots[i].SetStoredKey(keys[i]);
  return true;
}
