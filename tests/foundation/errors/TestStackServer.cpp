// A test server that carries its own copy of the foundation library and
// hands out its copies of the heap and error functions.
#include "tests/foundation/errors/FoundationApi.h"

namespace {
const FoundationApi kApi = {
    err_StartErrorHandling, err_HaltErrorHandling, err_Declare, err_IsError, err_NextError,
    err_GetCode,            err_GetSource,         err_Clear,   err_ResetLogConfig,
    i_create_heap,          i_malloc,              i_free,      i_DWInterface,
    i_DWInterfaceSet,
};
}  // namespace

extern "C" PLATWIN_EXPORT const FoundationApi* GetFoundationApi() { return &kApi; }
