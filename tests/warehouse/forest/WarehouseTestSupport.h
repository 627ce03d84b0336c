// Helpers of the warehouse forest tests: the CoForest server, a search of
// the error stack by parameter, a recording listener and a payload record
// that counts its destruction.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/TagRef.h"
#include "interfaces/IExternal.h"
#include "interfaces/IShareData.h"
#include "platwin/platwin.h"
#include "tests/support/FoundationTestSupport.h"

namespace whtest {

// The warehouse tests use the shared test support unqualified.
using namespace testsupport;

// True when a pending record has this code and, when given, this first
// parameter (ErrorSeen::param; HasError(code, source) looks at the source).
bool HasError(ULONG code, const char* param = nullptr);

// Registers the Storvik server (once per process, in the test's private
// registry) and creates a CoForest asking for `iid`.
template <class T>
T* CreateForest(REFIID iid);
HRESULT CreateForestRaw(REFIID iid, void** out);

// Fixture with an open error-handling scope and a clean stack.
using WarehouseTest = ErrorScopeTest;

// Listener that records every notification as "D<id>" or "T<id>".
class RecordingCallback : public ICallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE DataChanged(EXTERN_DATA_WAREHOUSE_ID node) override;
  HRESULT STDMETHODCALLTYPE TreeChanged(EXTERN_DATA_WAREHOUSE_ID node) override;

  std::vector<std::string> events;
  ULONG refs = 1;  // the test's own reference (stack object)
};
std::string Event(char kind, EXTERN_DATA_WAREHOUSE_ID node);

// Payload record whose destruction is counted.
struct ProbeRecord : TagRef {
  static int destroyed;
  explicit ProbeRecord(ULONG type = 4711);
  static bool DestroyEntry(TagRef* self);
};

template <class T>
T* CreateForest(REFIID iid) {
  void* p = nullptr;
  EXPECT_EQ(CreateForestRaw(iid, &p), S_OK);
  return static_cast<T*>(p);
}

}  // namespace whtest
