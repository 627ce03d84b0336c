// Process-wide pointer slots (platwin/win32.h): the values that the layers
// above the platform must hold once per process, whichever server's copy of
// those layers sets or reads them.
#include <atomic>

#include "platwin/win32.h"

namespace {

std::atomic<void*> g_slots[PLAT_SLOT_COUNT];

}  // namespace

void* plat_exchange_process_slot(unsigned slot, void* value) {
  if (slot >= PLAT_SLOT_COUNT) return nullptr;
  return g_slots[slot].exchange(value);
}

void* plat_get_process_slot(unsigned slot) {
  if (slot >= PLAT_SLOT_COUNT) return nullptr;
  return g_slots[slot].load();
}
