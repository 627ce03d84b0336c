// Test support for the framework's warehouse access: a real warehouse (the
// built Storvik server, registered into the test program's private class
// registry and created by class identifier), a wrapper around it that fails
// one chosen call, small builders of tagged float arrays, and the fixtures
// of the suites that use a warehouse.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/framework/transform/TransformRecipe.h"
#include "foundation/NVector.h"
#include "interfaces/IShareData.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace cobasetest {

// A new CoForest of the built Storvik server (registered on first use).
inline IShareData* CreateForest() {
  static const HRESULT registered = testsupport::RegisterServer("Storvik");
  if (FAILED(registered)) return nullptr;
  IShareData* forest = nullptr;
  if (FAILED(CoCreateInstance(CLSID_CoForest, nullptr, CLSCTX_INPROC_SERVER, IID_IShareData,
                              reinterpret_cast<void**>(&forest))))
    return nullptr;
  return forest;
}

// Forwards every call to a real warehouse, except the failAt-th counted call
// (1-based; 0: none), which answers E_FAIL without reaching it. Remove is
// never counted or failed, so that the clean-ups of a failed build can be
// watched.
class FlakyWarehouse : public IShareData {
 public:
  explicit FlakyWarehouse(IShareData* inner) : inner_(inner) { inner_->AddRef(); }
  virtual ~FlakyWarehouse() { inner_->Release(); }

  void FailAt(int n) {
    failAt_ = n;
    calls_ = 0;
  }
  int Calls() const { return calls_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IShareData)) {
      *ppv = static_cast<IShareData*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

#define FLAKY_FORWARD(Method, Params, Args)          \
  HRESULT STDMETHODCALLTYPE Method Params override { \
    if (++calls_ == failAt_) return E_FAIL;          \
    return inner_->Method Args;                      \
  }
  FLAKY_FORWARD(AddChild, (EXTERN_DATA_WAREHOUSE_ID t, LONG f, EXTERN_DATA_WAREHOUSE_ID* o), (t, f, o))
  FLAKY_FORWARD(AddSibling, (EXTERN_DATA_WAREHOUSE_ID t, LONG f, EXTERN_DATA_WAREHOUSE_ID* o), (t, f, o))
  HRESULT STDMETHODCALLTYPE Remove(EXTERN_DATA_WAREHOUSE_ID t) override { return inner_->Remove(t); }
  FLAKY_FORWARD(Changed, (EXTERN_DATA_WAREHOUSE_ID t), (t))
  FLAKY_FORWARD(GetData, (EXTERN_DATA_WAREHOUSE_ID t, TagRef** o), (t, o))
  FLAKY_FORWARD(GetIndex, (EXTERN_DATA_WAREHOUSE_ID t, LONG* o), (t, o))
  FLAKY_FORWARD(Index, (EXTERN_DATA_WAREHOUSE_ID t, LONG i), (t, i))
  FLAKY_FORWARD(GetLabel, (EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_TYPE_TAG* o), (t, o))
  FLAKY_FORWARD(Label, (EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_TYPE_TAG l), (t, l))
  FLAKY_FORWARD(GetName, (EXTERN_DATA_WAREHOUSE_ID t, LONG s, char* o), (t, s, o))
  FLAKY_FORWARD(Name, (EXTERN_DATA_WAREHOUSE_ID t, const char* n), (t, n))
  FLAKY_FORWARD(SetData, (EXTERN_DATA_WAREHOUSE_ID t, TagRef* d), (t, d))
  FLAKY_FORWARD(Child, (EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o), (t, o))
  FLAKY_FORWARD(Parent, (EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o), (t, o))
  FLAKY_FORWARD(Root, (EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o), (t, o))
  FLAKY_FORWARD(Sibling, (EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o), (t, o))
  FLAKY_FORWARD(FindAncestor, (EXTERN_DATA_TYPE_TAG l, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o),
                (l, t, o))
  FLAKY_FORWARD(FindChild, (EXTERN_DATA_TYPE_TAG l, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o), (l, t, o))
  FLAKY_FORWARD(FindDescendant, (EXTERN_DATA_TYPE_TAG l, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o),
                (l, t, o))
  FLAKY_FORWARD(FindIndexChild,
                (EXTERN_DATA_TYPE_TAG l, LONG i, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o),
                (l, i, t, o))
  FLAKY_FORWARD(FindSibling, (EXTERN_DATA_TYPE_TAG l, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o),
                (l, t, o))
  FLAKY_FORWARD(FindNamedAncestor, (const char* n, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o),
                (n, t, o))
  FLAKY_FORWARD(FindNamedChild, (const char* n, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o), (n, t, o))
  FLAKY_FORWARD(FindNamedDescendant, (const char* n, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o),
                (n, t, o))
  FLAKY_FORWARD(FindNamedSibling, (const char* n, EXTERN_DATA_WAREHOUSE_ID t, EXTERN_DATA_WAREHOUSE_ID* o),
                (n, t, o))
  FLAKY_FORWARD(Advise, (ICallback* c, EXTERN_DATA_WAREHOUSE_ID t), (c, t))
  FLAKY_FORWARD(Unadvise, (ICallback* c, EXTERN_DATA_WAREHOUSE_ID t), (c, t))
  FLAKY_FORWARD(Close, (EXTERN_DATA_STORAGE_ID s), (s))
  FLAKY_FORWARD(Create, (EXTERN_DATA_WAREHOUSE_ID t, const char* n, EXTERN_FILE_TYPE_TAG f, EXTERN_DATA_STORAGE_ID* o),
                (t, n, f, o))
  FLAKY_FORWARD(Open,
                (EXTERN_DATA_WAREHOUSE_ID t, const char* n, ULONG u, EXTERN_FILE_TYPE_TAG* f,
                 EXTERN_DATA_STORAGE_ID* o),
                (t, n, u, f, o))
  FLAKY_FORWARD(Save, (EXTERN_DATA_STORAGE_ID s, ULONG u), (s, u))
  FLAKY_FORWARD(SaveAs, (EXTERN_DATA_STORAGE_ID s, const char* n, ULONG u), (s, n, u))
#undef FLAKY_FORWARD

 private:
  IShareData* inner_;
  ULONG refs_ = 1;
  int failAt_ = 0;
  int calls_ = 0;
};

// The roots of the forest, newest first. (The warehouse reports failure
// whenever an error is pending on the stack, so the walks below read the
// answers whatever the result says.)
inline std::vector<EXTERN_DATA_WAREHOUSE_ID> Roots(IShareData* dw) {
  std::vector<EXTERN_DATA_WAREHOUSE_ID> roots;
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  dw->Root(0, &node);
  while (node != 0) {
    roots.push_back(node);
    EXTERN_DATA_WAREHOUSE_ID next = 0;
    dw->Sibling(node, &next);
    node = next;
  }
  return roots;
}

// The children of a node, youngest first.
inline std::vector<EXTERN_DATA_WAREHOUSE_ID> Children(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID parent) {
  std::vector<EXTERN_DATA_WAREHOUSE_ID> children;
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  dw->Child(parent, &node);
  while (node != 0) {
    children.push_back(node);
    EXTERN_DATA_WAREHOUSE_ID next = 0;
    dw->Sibling(node, &next);
    node = next;
  }
  return children;
}

inline EXTERN_DATA_TYPE_TAG LabelOf(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID node) {
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  dw->GetLabel(node, &label);
  return label;
}

// A new (untagged) cols x rows float array with element (c, r) = f(c, r),
// both 1-based.
template <class F>
NVectorFloat* MakeFloats(ULONG cols, ULONG rows, F f) {
  NVectorFloat* a = new NVectorFloat(2, cols, rows);
  for (ULONG c = 0; c < cols; ++c)
    for (ULONG r = 0; r < rows; ++r) a->Set(static_cast<float>(f(c + 1, r + 1)), c, r);
  return a;
}

// A new (untagged) recipe of the one method `code` with `opts`, or null.
inline TransformOptions* OneStepRecipe(LONG code, const TransformOpts& opts) {
  SAFEARRAY* methods = algtest::MakeArray<LONG>(VT_I4, {code});
  TransformOptions* recipe = GenTransformInfo(methods, &opts);
  SafeArrayDestroy(methods);
  return recipe;
}

// The fixture of suites that share the process-wide warehouse: message texts
// from the language module, a CoForest of the built Storvik server made the
// global warehouse for the suite unless one is set already, and dw_ that
// warehouse in every test. A derived SetUp calls this one first and returns
// when it failed (HasFatalFailure).
class GlobalWarehouseTest : public testsupport::ErrorScopeTest {
 protected:
  static void SetUpTestSuite() {
    testsupport::RegisterServer("TqenUS");
    if (!HasGlobalDW()) {
      if (IShareData* forest = CreateForest()) {
        SetGlobalDW(forest);
        forest->Release();
      }
    }
  }
  static void TearDownTestSuite() { ReleaseGlobalDW(); }

  void SetUp() override {
    ErrorScopeTest::SetUp();
    dw_ = HasGlobalDW() ? GetGlobalDW() : nullptr;
    ASSERT_NE(dw_, nullptr) << "no warehouse: is libStorvik.so built and registered?";
  }

  IShareData* dw_ = nullptr;
};

// The fixture of suites that bring a warehouse of their own: a new CoForest
// of the built Storvik server, held in forest_ and made the global
// warehouse (in place of any other) for the suite's life. A derived SetUp
// calls this one first and returns when it failed (HasFatalFailure).
class OwnWarehouseTest : public testsupport::ErrorScopeTest {
 protected:
  static void SetUpTestSuite() {
    forest_ = CreateForest();
    ReleaseGlobalDW();
    if (forest_ != nullptr) SetGlobalDW(forest_);
  }
  static void TearDownTestSuite() {
    ReleaseGlobalDW();
    if (forest_ != nullptr) forest_->Release();
    forest_ = nullptr;
  }
  void SetUp() override {
    ErrorScopeTest::SetUp();
    ASSERT_NE(forest_, nullptr) << "the Storvik server could not be created";
  }

  static inline IShareData* forest_ = nullptr;
};

// The nodes of a run on warehouse data: a DATASET with a SUBSET of x, y and
// the class block c (WarehouseData, which takes them) and an ALGRUN_OPTIONS
// child of the subset holding `options` (the warehouse takes it). The
// options node, or 0 when a step failed; *dataset gets the DATASET node, for
// the caller to remove. Pending errors are cleared first (the warehouse
// answers failure while one is pending).
inline EXTERN_DATA_WAREHOUSE_ID RunOptionsNode(IShareData* dw, NVectorFloat* x, NVectorFloat* y, TagRef* options,
                                               EXTERN_DATA_WAREHOUSE_ID* dataset, NVectorFloat* c = nullptr) {
  testsupport::ClearErrors();
  *dataset = 0;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  EXPECT_TRUE(WarehouseData(&subset, x, c, y, nullptr, nullptr)) << testsupport::DescribeErrors();
  dw->Parent(subset, dataset);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  EXPECT_EQ(dw->AddChild(subset, 3, &node), S_OK);
  EXPECT_EQ(dw->Label(node, edttALGRUN_OPTIONS), S_OK);
  EXPECT_EQ(dw->SetData(node, options), S_OK);
  return node;
}

// The MODEL children of a node, youngest first.
inline std::vector<EXTERN_DATA_WAREHOUSE_ID> ModelChildren(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID node) {
  std::vector<EXTERN_DATA_WAREHOUSE_ID> models;
  for (EXTERN_DATA_WAREHOUSE_ID c : Children(dw, node))
    if (LabelOf(dw, c) == edttMODEL) models.push_back(c);
  return models;
}

}  // namespace cobasetest
