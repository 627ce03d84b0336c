// The method errors of the algorithm suite's COM classes (MethodErrors.h).
#include "algorithms/framework/MethodErrors.h"

#include <algorithm>
#include <cstdint>

namespace algerr {

// Puts the suite's errors on the shared error stack and searches that stack, which is walked from
// the newest record to older ones. The declaring functions add a record, some only when none is
// pending. The searching ones read records, and ExplainCannotLoad also replaces them.
void DeclareText(const char* source, const char* text) {
  err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
}

void DeclareMissing(const char* source, const char* what) {
  err_Declare(source, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, what);
}

void DeclareFactorCount(const char* source, long long factors, long long most) {
  // The record takes an int, so a wider count is clamped, not wrapped: 3,000,000,000 is reported
  // as 2,147,483,647.
  const auto asked = static_cast<int>(std::clamp<long long>(factors, INT32_MIN, INT32_MAX));
  if (most < 1) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_FACTOR_NONE, 1, ERR_PARAM_INT, asked);
    return;
  }
  err_Declare(source, ERR_SEV_ERROR, ALGERR_FACTOR_RANGE, 2, ERR_PARAM_INT, asked, ERR_PARAM_INT,
              static_cast<int>(std::min<long long>(most, INT32_MAX)));
}

bool FailurePending() {
  for (void* r = err_IsError(); r != nullptr; r = err_NextError(r)) {
    ULONG severity = 0;
    // A record whose severity cannot be read is passed over and does not count as a failure.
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

void DeclareNamingFile(const char* source, ULONG code, BSTR name) {
  boundary::AnsiArg text(name);
  err_Declare(source, ERR_SEV_ERROR, code, 1, ERR_PARAM_STRING, text.get() != nullptr ? text.get() : "");
}

// Only the unbroken run at the top is replaced. With two cannot-load records above a version error
// and a third below it, the first two go and the other two stay under the new record.
bool ExplainCannotLoad(const char* source, ULONG code, const char* file) {
  void* newest = err_IsError();
  ULONG c = 0;
  if (newest == nullptr || !err_GetCode(newest, c) || c != DWERR_CANNOT_LOAD) return false;
  // Every record of the run: a reader may report its failure once per
  // step that gave up.
  while (newest != nullptr && err_GetCode(newest, c) && c == DWERR_CANNOT_LOAD) {
    // The link to the older record must be read before err_Clear removes this one.
    void* older = err_NextError(newest);
    err_Clear(newest);
    newest = older;
  }
  err_Declare(source, ERR_SEV_ERROR, code, 1, ERR_PARAM_STRING, file != nullptr ? file : "");
  return true;
}

}  // namespace algerr
