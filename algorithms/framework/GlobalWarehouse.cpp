// The algorithm suite's process-wide warehouse pointer and model X-variable
// mismatch flag.
#include "algorithms/framework/GlobalWarehouse.h"

#include <cstdio>
#include <cstring>

#include "algorithms/AlgorithmCodes.h"
#include "foundation/ErrorStack.h"
#include "platwin/com.h"

namespace {

// Keeps one process-wide warehouse pointer and one flag in plain statics. The pointer slot is
// filled once, by a hand-over or by creation on demand, and owns one reference until
// ReleaseGlobalDW empties it. After that the slot can be filled again.
IShareData* g_pWarehouse = nullptr;
bool g_bModelXVarMismatchAllowed = false;

}  // namespace

IShareData* RequireWarehouse(const char* source) {
  IShareData* dw = GetGlobalDW();
  if (dw == nullptr) err_DeclareCode(source, ERR_CODE_NO_WAREHOUSE);
  return dw;
}

IShareData* GetGlobalDW() {
  if (g_pWarehouse != nullptr) return g_pWarehouse;
  IShareData* created = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_CoForest, nullptr, CLSCTX_INPROC_SERVER, IID_IShareData,
                                      reinterpret_cast<void**>(&created));
  if (FAILED(hr) || created == nullptr) {
    char system[256] = {};
    FormatMessageFromCode(static_cast<DWORD>(hr), system, sizeof system);
    // The system texts end in a line break; the message carries the text alone.
    size_t n = std::strlen(system);
    while (n > 0 && (system[n - 1] == '\n' || system[n - 1] == '\r')) system[--n] = '\0';
    char text[320];
    // The text fits without truncation: 15 characters of prefix, at most 255 of system text, a
    // space and the terminator make 272 of 320 bytes.
    std::snprintf(text, sizeof text, "Storvik error: %s ", system);
    err_Declare("GetGlobalDW", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
    err_PostMessage(text);
    if (created != nullptr) created->Release();
    return nullptr;
  }
  // The reference that CoCreateInstance returned passes to the slot, so there is no AddRef here,
  // unlike in SetGlobalDW.
  g_pWarehouse = created;
  return g_pWarehouse;
}

bool SetGlobalDW(IShareData* warehouse) {
  if (g_pWarehouse != nullptr || warehouse == nullptr) return false;
  warehouse->AddRef();
  g_pWarehouse = warehouse;
  return true;
}

void ReleaseGlobalDW() {
  IShareData* held = g_pWarehouse;
  // Cleared before Release, so code that runs during the release finds an empty slot, not a
  // pointer on its way out.
  g_pWarehouse = nullptr;
  if (held != nullptr) held->Release();
}

bool HasGlobalDW() { return g_pWarehouse != nullptr; }

void SetModelXVarMismatchAllowed(bool allowed) { g_bModelXVarMismatchAllowed = allowed; }

bool GetModelXVarMismatchAllowed() { return g_bModelXVarMismatchAllowed; }
