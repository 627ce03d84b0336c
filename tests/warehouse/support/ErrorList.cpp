// The calling thread's pending error records as the warehouse tests see
// them: listed, searched, described and cleared.
#include "tests/warehouse/support/ErrorList.h"

#include <cstdint>

namespace whtest {

// Copies the calling thread's pending error records into plain values that a test can compare.
// PendingErrors walks the chain from err_IsError through err_NextError, and the searches and the
// description each work on a fresh list from it. HasAnyError and ClearErrors ask the error stack
// directly, so no state is kept here.
std::vector<ErrorSeen> PendingErrors() {
  std::vector<ErrorSeen> out;
  for (void* e = err_IsError(); e != nullptr; e = err_NextError(e)) {
    ErrorSeen seen;
    err_GetCode(e, seen.code);
    err_GetSeverity(e, seen.severity);
    char* source = nullptr;
    if (err_GetSource(e, source) && source != nullptr) seen.source = source;
    ULONG count = 0;
    err_GetNumParams(e, count);
    for (ULONG i = 0; i < count; ++i) {
      ULONG type = 0;
      void* value = nullptr;
      if (!err_GetParamType(e, type, i) || type < ERR_PARAM_STRING || type > ERR_PARAM_POINTER) continue;
      // The letter is picked by offset, so the ERR_PARAM_ codes must run consecutively in this
      // order; the range check above keeps the index inside the text. It is added before the value
      // is fetched, so a parameter without a value still shows in types.
      seen.types += "siufdp"[type - ERR_PARAM_STRING];
      if (!err_GetParam(e, value, i) || value == nullptr) continue;
      if (type == ERR_PARAM_STRING) {
        seen.strings.emplace_back(static_cast<const char*>(value));
        if (i == 0) seen.param = seen.strings.back();
      }
      // A negative value wraps to unsigned: -1 is stored as the largest unsigned long long.
      if (type == ERR_PARAM_INT) seen.words.push_back(static_cast<unsigned long long>(*static_cast<LONG*>(value)));
      if (type == ERR_PARAM_UNSIGNED) seen.words.push_back(*static_cast<ULONG*>(value));
      if (type == ERR_PARAM_POINTER) seen.words.push_back(reinterpret_cast<uintptr_t>(*static_cast<void**>(value)));
    }
    out.push_back(seen);
  }
  return out;
}

ErrorSeen FindError(ULONG code) {
  for (const ErrorSeen& e : PendingErrors()) {
    if (e.code == code) return e;
  }
  return {};
}

bool HasError(ULONG code, const std::string& source) {
  for (const ErrorSeen& e : PendingErrors()) {
    if (e.code == code && e.source == source) return true;
  }
  return false;
}

bool HasAnyError() { return err_IsError() != nullptr; }

void ClearErrors() {
  if (void* e = err_IsError()) err_ClearAll(e);
}

std::string DescribeErrors() {
  std::string text;
  for (const ErrorSeen& e : PendingErrors()) text += std::to_string(e.code) + " " + e.source + "\n";
  return text;
}

}  // namespace whtest
