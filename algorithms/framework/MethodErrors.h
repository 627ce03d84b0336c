// The errors the algorithm suite's COM classes declare around their methods,
// and the guard of an automation method that answers from them: one place
// for the texts, codes and severities every coclass uses alike.
#pragma once

#include "algorithms/AlgorithmCodes.h"
#include "foundation/ComBoundary.h"
#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "platwin/types.h"

namespace algerr {

// The suite's method edge: a null pointer argument is error 20050 naming
// it (Need), an exception escaping a method the exception error with its
// text.
inline constexpr boundary::MethodEdge kGuard{ALGERR_MISSING_OBJECT, ERR_CODE_EXCEPTION};

// Declares the general error (severity 2) with `text`.
void DeclareText(const char* source, const char* text);

// Declares error 20050 (severity 2): the object `what` is missing.
void DeclareMissing(const char* source, const char* what);

// Declares the exception being handled (call it inside a catch block) as
// the exception error (severity 2) with its text: "Out of memory",
// what() of a standard exception, "Unknown Type" for anything else.
void DeclareCurrentException(const char* source);

// The number of factors asked for lies outside what the data allow, 1 to
// `most`: 20091 naming the range, or 20092 when the data allow none.
void DeclareFactorCount(const char* source, long long factors, long long most);

// Whether an error is pending (a step that fails without saying why leaves
// the reason to its caller only when nothing is pending yet).
inline bool ErrorPending() { return err_IsError() != nullptr; }

// Whether a record of error severity (2 and above) is pending; warnings
// (severity 1) are not failures.
bool FailurePending();

// The one "declare unless an error is pending" of the suite: declares
// `code` (severity 2) with `source`, without parameters or with one string
// parameter, only when no error is pending, so that the reason a callee
// gave stays the newest record. E.g. DeclareUnlessPending(source,
// ALGERR_STEP_FAILED, "Model") or DeclareUnlessPending(source,
// ERR_CODE_HEAP_ALLOCATION).
void DeclareUnlessPending(const char* source, ULONG code);
void DeclareUnlessPending(const char* source, ULONG code, const char* text);

// The pending record of `code` nearest the top of the stack, or null.
void* PendingError(ULONG code);

// Declares `code` (severity 2) with the file name as its one string
// parameter: the wide name in the ANSI code page, "" when it has none.
void DeclareNamingFile(const char* source, ULONG code, BSTR name);

// A reader that did not understand a file says only that it cannot load it
// (DWERR_CANNOT_LOAD). When the newest pending records say no more than
// that, they are replaced by `code` (severity 2) naming `file`, which says
// why; a reader's own reason (a version, a line that is no number, a read
// that failed) stays as it is. True when the records were replaced.
bool ExplainCannotLoad(const char* source, ULONG code, const char* file);

// An automation method: clears the stack, runs work() -> bool inside the
// exception guard and answers S_OK for success with no error pending
// (warnings may be); otherwise (declaring `source` when nothing says why)
// E_FAIL with the COM error information of `edge`.
template <class Work>
HRESULT GuardedCall(const boundary::AutomationEdge& edge, const char* source, Work&& work) {
  edge.Enter();
  bool ok = false;
  try {
    ok = work();
  } catch (...) {
    kGuard.DeclareCurrentException(source);
    ok = false;
  }
  // A warning left pending by a step that succeeded does not fail the
  // method; an error does.
  if (ok && !FailurePending()) return S_OK;
  if (err_IsError() == nullptr) err_DeclareExisting(source);
  return edge.Fail();
}

}  // namespace algerr
