// The Dialvane server: the file dialog object CoCID_1 as an in-process COM
// server, with per-user registration (DllInstall "user"). As it loads it
// takes the tagged-record heap and general heap 2, which becomes its active
// heap, and it keeps an error-handling scope open for as long as it is
// loaded.
#include "dialogs/CCoCID_1.h"
#include "foundation/ErrorScope.h"
#include "foundation/HeapLib.h"
#include "interfaces/ICommonItemDlgs.h"
#include "platwin/platwin.h"

namespace {

// The heaps the server works in, made (or found) as the library loads.
struct DialvaneHeaps {
  DialvaneHeaps() {
    i_create_heap(I_HEAP_TAGREF, true);
    if (HANDLE general = i_create_heap(I_HEAP_GENERAL_2, true)) i_set_active(general);
  }
};
const DialvaneHeaps kHeaps;

// Open from the library's load to its unload.
const ErrorScope kErrorScope;

const platwin::ObjectMapEntry kObjects[] = {
    PLAT_OBJECT_ENTRY(CLSID_CoCID_1, CCoCID_1, nullptr, nullptr, "CoCID_1 Class"),
};

}  // namespace

PLAT_IMPLEMENT_DLL_EXPORTS(kObjects, &LIBID_Dialvane)
PLAT_IMPLEMENT_DLL_INSTALL()
