// ErrorScope: an error-handling scope (err_StartErrorHandling) held open for
// the lifetime of the object. A server that declares errors keeps one open
// for as long as its library is loaded (a namespace-scope object of its
// module source); the error stack accepts records only while some scope is
// open, and closing the last one logs what is unwritten and frees the
// records.
#pragma once

#include "foundation/ErrorStack.h"
#include "platwin/types.h"

class ErrorScope {
 public:
  ErrorScope() : handle_(err_StartErrorHandling()) {}
  ~ErrorScope() {
    if (handle_) err_HaltErrorHandling(handle_);
  }
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;

  // The handle of the scope; 0 when none could be opened (the stack refuses
  // more than 32000 at a time).
  ULONG Handle() const { return handle_; }

 private:
  const ULONG handle_;
};
