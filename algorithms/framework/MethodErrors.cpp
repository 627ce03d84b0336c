// The method errors of the algorithm suite's COM classes (MethodErrors.h).
#include "algorithms/framework/MethodErrors.h"

namespace algerr {

void DeclareText(const char* source, const char* text) {
  err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
}

void DeclareMissing(const char* source, const char* what) {
  err_Declare(source, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, what);
}

bool FailurePending() {
  for (void* r = err_IsError(); r != nullptr; r = err_NextError(r)) {
    ULONG severity = 0;
    if (err_GetSeverity(r, severity) && severity >= ERR_SEV_ERROR) return true;
  }
  return false;
}

void DeclareUnlessPending(const char* source, ULONG code) {
  if (!ErrorPending()) err_DeclareCode(source, code);
}

void DeclareUnlessPending(const char* source, ULONG code, const char* text) {
  if (!ErrorPending()) err_Declare(source, ERR_SEV_ERROR, code, 1, ERR_PARAM_STRING, text);
}

void DeclareCurrentException(const char* source) { kGuard.DeclareCurrentException(source); }

void* PendingError(ULONG code) {
  for (void* r = err_IsError(); r != nullptr; r = err_NextError(r)) {
    ULONG c = 0;
    if (err_GetCode(r, c) && c == code) return r;
  }
  return nullptr;
}

}  // namespace algerr
