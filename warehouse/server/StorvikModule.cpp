// The Storvik server: the data warehouse as an in-process COM server. It
// registers CoForest and keeps an error-handling scope open for as long as
// the library is loaded.
#include "foundation/ErrorScope.h"
#include "interfaces/IShareData.h"
#include "platwin/platwin.h"
#include "warehouse/CCoForest.h"

namespace {

// Open from the library's load to its unload.
const ErrorScope kErrorScope;

const platwin::ObjectMapEntry kObjects[] = {
    PLAT_OBJECT_ENTRY(CLSID_CoForest, CCoForest, "Storvik.CoForest.1", "Storvik.CoForest", "CoForest Class"),
};

}  // namespace

PLAT_IMPLEMENT_DLL_EXPORTS(kObjects, &LIBID_Storvik)
