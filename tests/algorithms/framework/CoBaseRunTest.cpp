// The run objects' frame (CoBaseRun) through a small run coclass of its own:
// the transition table (every permitted and refused move), the COM method
// frames on the states they need and leave, the edge cases of a run (no
// subset above the options node, a second run, a getter before the run, a
// failing getter, cancelling, a failed results writer, an exception), the
// bounded wait at destruction, and a run read from warehouse nodes of a real
// CoForest of the Storvik server, which gets X, Y and the leave-out vector
// as they were stored.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/transform/TransformRecipe.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/State.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgOptions.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::MakeArray;
using numerics::Held;
using algtest::TakeErrorInfo;
using algtest::TakeFloats;
using testsupport::FindError;
using testsupport::HasAnyError;
using testsupport::Released;

// ---- A run coclass for the tests ------------------------------------------------------------

// {71297ECF-5475-4413-91B3-D3C6A1A53B0F}
constexpr CLSID CLSID_CoTestRun = {0x71297ECF, 0x5475, 0x4413, {0x91, 0xB3, 0xD3, 0xC6, 0xA1, 0xA5, 0x3B, 0x0F}};
// {8716DA7A-F695-4D39-98DD-8B739DD1AA75}
constexpr IID IID_IDoTestRun = {0x8716DA7A, 0xF695, 0x4D39, {0x98, 0xDD, 0x8B, 0x73, 0x9D, 0xD1, 0xAA, 0x75}};

// The run interface as a run coclass has one.
struct IDoTestRun : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY* methods, TransformOpts* opts) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem item, SAFEARRAY** sa, LONG cols,
                                                       LONG rows) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  // which: 0 alg-run X, 1 Y, 2 leave-out vector (one column), 3 preprocessed
  // X; anything else is a bad value.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(LONG which, LONG* cols, LONG* rows, SAFEARRAY** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG node, ROptPLSstruct* record) = 0;
  // outcome: 0 fails, 1 partial, 2 complete.
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG outcome) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* progress) = 0;
};

// How the computational class of the test coclass ends its run.
enum class Ending { kComplete, kFail, kCancel, kThrow };

class CCoTestRun;

// The computational class: owns the engine authority and the run's data;
// completes by moving the state from 3 to 4.
class FakeEngine {
 public:
  FakeEngine(StateAuthority* engine, Matrix* x, Matrix* y, Vector* leaveOut)
      : engine_(engine), x_(x), y_(y), leaveOut_(leaveOut) {
    if (x_) x_->AddRef();
    if (y_) y_->AddRef();
    if (leaveOut_) leaveOut_->AddRef();
  }
  ~FakeEngine() {
    delete engine_;
    ::Release(x_);
    ::Release(y_);
    ::Release(leaveOut_);
  }
  bool Run(Ending ending, IDoTestRun* host);
  Matrix* Y() const { return y_; }
  Vector* LeaveOut() const { return leaveOut_; }

 private:
  StateAuthority* engine_;
  Matrix* x_;
  Matrix* y_;
  Vector* leaveOut_;
};

bool FakeEngine::Run(Ending ending, IDoTestRun* host) {
  switch (ending) {
    case Ending::kComplete:
      // Without a state machine there is no authority to move.
      return engine_ == nullptr || engine_->ChangeState(CoBaseRun::kStateResults) == CoBaseRun::kStateResults;
    case Ending::kFail:
      return false;
    case Ending::kCancel:
      // The host cancels while the run is under way; the engine sees the
      // request at its next poll and ends the run.
      host->CancelRun();
      return engine_ == nullptr || engine_->GetState() != CoBaseRun::kStateCancelRequested;
    case Ending::kThrow:
      throw std::runtime_error("engine blew up");
  }
  return false;
}

class CCoTestRun : public platwin::ObjectRoot,
                   public CoBaseRun,
                   public platwin::SupportErrorInfo<&IID_IDoTestRun>,
                   public IDoTestRun {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CCoTestRun)
  PLAT_INTERFACE_ENTRY(IID_IDoTestRun, IDoTestRun)
  PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  CCoTestRun() { InitStates(); }
  ~CCoTestRun() {
    WaitForRunEnd();
    delete engine_;
    DeleteAuthorities();
  }

  HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY* methods, TransformOpts* opts) override {
    return InitializeFrame(Edge(), methods, opts);
  }
  HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem item, SAFEARRAY** sa, LONG cols,
                                               LONG rows) override {
    return SetTransformHelperFrame(Edge(), item, sa, cols, rows);
  }
  HRESULT STDMETHODCALLTYPE Run() override {
    return RunFrame(Edge(), "CCoTestRun::Run", "TEST", [&] {
      delete engine_;
      engine_ = new FakeEngine(TakeEngineAuthority(), nullptr, nullptr, nullptr);
      return engine_->Run(ending, this);
    });
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrix(LONG which, LONG* cols, LONG* rows, SAFEARRAY** out) override {
    return GetterFrame(Edge(), "CCoTestRun::GetResultMatrix", engine_,
                       {{cols, "NumCols"}, {rows, "NumRows"}, {out, "ppsaResult"}}, [&]() -> HRESULT {
      switch (which) {
        case 0:
          return GenSAFromResultMatrix(GetAlgRunX(), cols, rows, out);
        case 1:
          return GenSAFromResultMatrix(engine_->Y(), cols, rows, out);
        case 2: {
          Vector* v = engine_->LeaveOut();
          if (v == nullptr) return GenSAFromResultMatrix(nullptr, cols, rows, out);
          if (cols) *cols = 1;
          if (rows) *rows = static_cast<LONG>(v->Size());
          return GenSAFromResultVector(v, out);
        }
        case 3: {
          Matrix* p = GenPreprocessedX(offsets, factors);
          const HRESULT hr = GenSAFromResultMatrix(p, cols, rows, out);
          if (p) p->Shake();
          return hr;
        }
        default:
          DeclareBadEnumValue("CCoTestRun GetResultMatrix");
          return E_FAIL;
      }
    });
  }
  HRESULT STDMETHODCALLTYPE RunDW(LONG node, ROptPLSstruct* record) override {
    return RunDWFrame<PLSOptions>(
        Edge(), "CCoTestRun::RunDW", "TEST", static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), record,
        [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset); },
        [&](EXTERN_DATA_WAREHOUSE_ID options) { return WriteResults(options); });
  }
  HRESULT STDMETHODCALLTYPE RestoreAlg(LONG outcome) override {
    return RestoreFrame(Edge(), "CCoTestRun::RestoreAlg", [&] {
      if (outcome == 0) {
        err_Declare("CCoTestRun::RestoreAlg", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING,
                    "Nothing to restore.");
        return RestoreOutcome::kFailed;
      }
      return outcome == 1 ? RestoreOutcome::kPartial : RestoreOutcome::kComplete;
    });
  }
  HRESULT STDMETHODCALLTYPE CancelRun() override { return CancelRunFrame(); }
  HRESULT STDMETHODCALLTYPE GetProgress(float* progress) override { return GetProgressFrame(Edge(), progress); }

  // What the tests set.
  Ending ending = Ending::kComplete;
  bool writerFails = false;
  Vector* offsets = nullptr;
  Vector* factors = nullptr;
  // What the results writer stored.
  EXTERN_DATA_WAREHOUSE_ID modelNode = 0;
  NVectorFloat* results = nullptr;

  FakeEngine* Engine() const { return engine_; }

 private:
  static const boundary::AutomationEdge& Edge() {
    static constexpr boundary::AutomationEdge edge{CLSID_CoTestRun, IID_IDoTestRun};
    return edge;
  }

  bool RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset) {
    delete engine_;
    engine_ = nullptr;
    AlgOptions* options = nullptr;
    Matrix* y = GenAlgRunY(subset);
    Matrix* x = GenAlgRunX(subset, TAGREF_TYPE_PLS_OPTIONS, &options);
    Vector* leaveOut = nullptr;
    bool ok = x != nullptr && options != nullptr;
    if (ok && static_cast<PLSOptions*>(options)->Values().eValidationChoice == CLASSVAR) {
      leaveOut = GenAlgRunValVec(subset, TAGREF_TYPE_PLS_OPTIONS);
      ok = leaveOut != nullptr;
    }
    if (ok) engine_ = new FakeEngine(TakeEngineAuthority(), x, y, leaveOut);
    for (RefClass* r : {static_cast<RefClass*>(x), static_cast<RefClass*>(y), static_cast<RefClass*>(leaveOut)})
      if (r) r->Shake();
    return ok && engine_->Run(ending, this);
  }

  bool WriteResults(EXTERN_DATA_WAREHOUSE_ID options) {
    if (writerFails) return false;
    results = new NVectorFloat(1, 1u);
    results->Set(42.0f, 0u);
    return StoreResultsNode(options, results, "CCoTestRun::RunDW", &modelNode);
  }

  FakeEngine* engine_ = nullptr;
};

using TestObject = platwin::ComObject<CCoTestRun>;

// The same class without a state machine, as the run coclasses that never
// set one up.
class CCoStatelessRun : public CCoTestRun {
 public:
  CCoStatelessRun() { DeleteAuthorities(); }
};
using StatelessObject = platwin::ComObject<CCoStatelessRun>;

Released<TestObject> NewObject() { return Released<TestObject>(TestObject::New()); }

bool HasErrorInfo() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return false;
  info->Release();
  return true;
}

std::string ClientText(int current, int target) {
  return "Client transition failed: Current State = " + std::to_string(current) +
         ", TargetState = " + std::to_string(target) + ".";
}

// The pending error of `code`: its source and first parameter.
std::string ErrorParam(ULONG code) { return FindError(code).param; }

// ---- The fixture: a process-wide warehouse of the built Storvik ---------------------------------

class CoBaseRunTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    SetErrorInfo(0, nullptr);
  }

  EXTERN_DATA_WAREHOUSE_ID Add(EXTERN_DATA_WAREHOUSE_ID parent, EXTERN_DATA_TYPE_TAG label, TagRef* data = nullptr) {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    EXPECT_EQ(dw_->AddChild(parent, 3, &node), S_OK);
    EXPECT_EQ(dw_->Label(node, label), S_OK);
    if (data != nullptr) {
      EXPECT_EQ(dw_->SetData(node, data), S_OK);
    }
    return node;
  }
  TagRef* DataOf(EXTERN_DATA_WAREHOUSE_ID node) {
    TagRef* data = nullptr;
    dw_->GetData(node, &data);
    return data;
  }

  // A DATASET with a SUBSET of X (kCols x kRows, element (c, r) = 10 c + r),
  // Y (2 x kRows, 100 c + r) and, unless `withOptions` is false, an
  // ALGRUN_OPTIONS child holding PLS options with CLASSVAR validation and a
  // leave-out vector (1, 1, 2, 2, 3, 3). Returns the options node (the
  // subset node when there is none); *subset gets the subset node.
  EXTERN_DATA_WAREHOUSE_ID RunNodes(EXTERN_DATA_WAREHOUSE_ID* subset, WarehouseDataHolder** holder = nullptr,
                                    bool withOptions = true) {
    const EXTERN_DATA_WAREHOUSE_ID dataset = Add(0, edttDATASET);
    auto* data = new WarehouseDataHolder;
    data->SetBlock(1, cobasetest::MakeFloats(kCols, kRows, [](ULONG c, ULONG r) { return 10.0 * c + r; }));
    data->SetBlock(3, cobasetest::MakeFloats(2, kRows, [](ULONG c, ULONG r) { return 100.0 * c + r; }));
    *subset = Add(dataset, edttSUBSET, data);
    if (holder != nullptr) *holder = data;
    if (!withOptions) return *subset;
    ROptPLSstruct record = PLSOptions::Defaults();
    record.eValidationChoice = CLASSVAR;
    auto* options = new PLSOptions(&record);
    auto* leaveOut = new NVectorFloat(1, kRows);
    for (ULONG r = 0; r < kRows; ++r) leaveOut->Set(static_cast<float>(r / 2 + 1), r);
    options->SetDataSlot1(leaveOut);
    return Add(*subset, edttALGRUN_OPTIONS, options);
  }

  static constexpr ULONG kCols = 4;
  static constexpr ULONG kRows = 6;
};

// ---- The transition table ----------------------------------------------------------------------

// The listed triplets.
std::map<std::tuple<int, int, int>, bool> ListedMoves() {
  std::map<std::tuple<int, int, int>, bool> listed;
  for (ULONG i = 0; i < CoBaseRun::kTransitionCount; ++i)
    listed[{CoBaseRun::kTransitions[3 * i], CoBaseRun::kTransitions[3 * i + 1],
            CoBaseRun::kTransitions[3 * i + 2]}] = true;
  return listed;
}

// A road of listed moves from -1 to `target` (breadth first).
std::vector<std::pair<int, int>> RoadTo(int target) {
  std::map<int, std::vector<std::pair<int, int>>> roads{{-1, {}}};
  std::deque<int> queue{-1};
  while (!queue.empty()) {
    const int s = queue.front();
    queue.pop_front();
    if (s == target) return roads[s];
    for (ULONG i = 0; i < CoBaseRun::kTransitionCount; ++i) {
      const int from = CoBaseRun::kTransitions[3 * i], to = CoBaseRun::kTransitions[3 * i + 1];
      if (from != s || roads.count(to)) continue;
      roads[to] = roads[s];
      roads[to].push_back({to, CoBaseRun::kTransitions[3 * i + 2]});
      queue.push_back(to);
    }
  }
  return {};
}

TEST(CoBaseRunStates, TableHoldsTheTwentySixMovesInOrder) {
  const int expected[] = {-1, 0, 0,  -1, 7, 0,  0,  1,  1, 0,  7, 1, 1, 2, 0, 1,  3,  0, 1,  7, 0, 2, 1, 1, 2,  7,
                          1,  3, 6,  0,  3, 4,  2,  3,  7, 1,  6, 7, 1, 4, 5, 0,  4,  8, 0,  5, 4, 1, 7, 8, 0,  -1,
                          9,  0, 9,  3,  1, 9,  7,  1,  -1, 10, 0, 10, 11, 1, 11, 10, 0, 11, 7, 0, 10, 4, 1, 10, 7, 1};
  ASSERT_EQ(sizeof expected / sizeof expected[0], 3 * CoBaseRun::kTransitionCount);
  for (ULONG i = 0; i < 3 * CoBaseRun::kTransitionCount; ++i) EXPECT_EQ(CoBaseRun::kTransitions[i], expected[i]) << i;
  EXPECT_EQ(CoBaseRun::kTransitions[3 * CoBaseRun::kTransitionCount], STATE_TABLE_END);
}

// Every (state, target, authority): a State driven to the state along
// listed moves grants exactly the listed moves and keeps its state for the
// others.
TEST(CoBaseRunStates, EveryMoveIsGrantedExactlyWhenListed) {
  const auto listed = ListedMoves();
  for (int from = -1; from <= 11; ++from) {
    const auto road = RoadTo(from);
    ASSERT_TRUE(from == -1 || !road.empty()) << "state " << from << " unreachable";
    for (int to = -1; to <= 11; ++to) {
      for (int authority = 0; authority < 3; ++authority) {
        State* state = new State(3, CoBaseRun::kTransitions, nullptr);
        StateAuthority* a[3] = {state->GenAuthority(0), state->GenAuthority(1), state->GenAuthority(2)};
        ASSERT_TRUE(a[0] && a[1] && a[2]);
        for (auto [target, by] : road) ASSERT_EQ(a[by]->ChangeState(target), target);
        const bool granted = listed.count({from, to, authority}) > 0;
        EXPECT_EQ(a[authority]->ChangeState(to), granted ? to : from)
            << "move " << from << " -> " << to << " by authority " << authority;
        for (StateAuthority* x : a) delete x;
      }
    }
  }
}

// ---- The method frames on the states they need and leave -----------------------------------

// One road: the calls made, in order, and the state and result of the last.
struct Road {
  const char* name;
  std::vector<const char*> calls;  // Init, Helper, BadHelper, Run, FailRun, Get, BadGet, Restore0/1/2, Cancel
  HRESULT lastResult;
  int finalState;
  int refusedFrom;  // for a refused last call: the state named in the text (else -99)
  int refusedTarget;
};

HRESULT Call(TestObject* o, const std::string& call) {
  LONG cols = 0, rows = 0;
  SAFEARRAY* out = nullptr;
  if (call == "Init") return o->Initialize(nullptr, nullptr);
  if (call == "BadInit") {
    SAFEARRAY* methods = MakeArray<LONG>(VT_I4, std::vector<LONG>(21, tmSNV));
    const HRESULT hr = o->Initialize(methods, nullptr);
    SafeArrayDestroy(methods);
    return hr;
  }
  if (call == "Helper" || call == "BadHelper") {
    SAFEARRAY* sa = MakeArray<float>(VT_R4, {1.0f, 2.0f, 3.0f});
    const HRESULT hr = o->SetTransformHelper(call == "Helper" ? thiMSCIdeal : static_cast<TransformHelperItem>(20),
                                             &sa, 3, 0);
    SafeArrayDestroy(sa);
    return hr;
  }
  if (call == "Run" || call == "FailRun") {
    o->ending = call == "Run" ? Ending::kComplete : Ending::kFail;
    return o->Run();
  }
  if (call == "Get" || call == "BadGet") {
    const HRESULT hr = o->GetResultMatrix(call == "Get" ? 0 : 99, &cols, &rows, &out);
    SafeArrayDestroy(out);
    return hr;
  }
  if (call.rfind("Restore", 0) == 0) return o->RestoreAlg(call.back() - '0');
  if (call == "Cancel") return o->CancelRun();
  ADD_FAILURE() << "unknown call " << call;
  return E_UNEXPECTED;
}

TEST_F(CoBaseRunTest, FramesFollowTheTable) {
  const Road roads[] = {
      {"Initialize", {"Init"}, S_OK, 1, -99, 0},
      {"Initialize refused list", {"BadInit"}, E_FAIL, 7, -99, 0},
      {"Initialize twice", {"Init", "Init"}, E_FAIL, 1, 1, 0},
      {"helper", {"Init", "Helper"}, S_OK, 1, -99, 0},
      {"helper before Initialize", {"Helper"}, E_FAIL, -1, -1, 2},
      {"bad helper item", {"Init", "BadHelper"}, E_FAIL, 7, -99, 0},
      {"array run", {"Init", "Helper", "Run"}, S_OK, 4, -99, 0},
      {"array run without Initialize", {"Run"}, E_FAIL, -1, -99, 0},  // says to call Initialize (below)
      {"failed array run", {"Init", "FailRun"}, E_FAIL, 7, -99, 0},
      {"read twice", {"Init", "Run", "Get", "Get"}, S_OK, 4, -99, 0},
      {"second array run", {"Init", "Run", "Run"}, E_FAIL, 4, 4, 3},
      {"getter after a failed run", {"Init", "FailRun", "Get"}, E_FAIL, 7, 7, 5},
      {"complete restore", {"Restore2"}, S_OK, 4, -99, 0},
      {"partial restores", {"Restore1", "Restore1", "Restore2"}, S_OK, 4, -99, 0},
      {"failed restore", {"Restore1", "Restore0"}, E_FAIL, 7, -99, 0},
      {"restore after a run", {"Init", "Run", "Restore2"}, E_FAIL, 4, 4, 10},
      {"read a restore", {"Restore2", "Get"}, E_FAIL, 4, -99, 0},  // no engine: 20065, state back to 4
      {"Initialize after a restore", {"Restore1", "Init"}, E_FAIL, 11, 11, 0},
      {"cancel before Initialize", {"Cancel"}, S_OK, 7, -99, 0},
      {"cancel initialised", {"Init", "Cancel"}, S_OK, 7, -99, 0},
      {"cancel with results", {"Init", "Run", "Cancel"}, S_FALSE, 4, -99, 0},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    auto o = NewObject();
    ASSERT_NE(o, nullptr);
    HRESULT hr = E_UNEXPECTED;
    for (size_t i = 0; i < road.calls.size(); ++i) {
      testsupport::ClearErrors();
      SetErrorInfo(0, nullptr);
      hr = Call(o.get(), road.calls[i]);
      // Every call before the last succeeds, except a run meant to fail.
      if (i + 1 < road.calls.size() && std::string(road.calls[i]) != "FailRun") {
        ASSERT_TRUE(SUCCEEDED(hr)) << road.calls[i];
      }
    }
    EXPECT_EQ(hr, road.lastResult);
    EXPECT_EQ(o->GetRunState(), road.finalState);
    if (road.refusedFrom != -99) {
      EXPECT_EQ(TakeErrorInfo(), ClientText(road.refusedFrom, road.refusedTarget));
    }
    if (road.lastResult == E_FAIL && road.refusedFrom == -99) {
      EXPECT_FALSE(TakeErrorInfo().empty());
    }
  }
}

// An array run before Initialize names the call the host missed, and the
// object stays as it was: Initialize and the run then go through.
TEST_F(CoBaseRunTest, AnArrayRunBeforeInitializeSaysToCallInitialize) {
  auto o = NewObject();
  ASSERT_NE(o, nullptr);
  testsupport::ClearErrors();
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(Call(o.get(), "Run"), E_FAIL);
  EXPECT_EQ(TakeErrorInfo(),
            "Call Initialize before Run: a run on arrays takes its preprocessing recipe from Initialize (an empty "
            "method list for none).");
  EXPECT_EQ(o->GetRunState(), -1);
  EXPECT_EQ(Call(o.get(), "Init"), S_OK);
  EXPECT_EQ(Call(o.get(), "Run"), S_OK);
}

TEST_F(CoBaseRunTest, HelperItemSixGoesToItemEleven) {
  auto o = NewObject();
  ASSERT_EQ(o->Initialize(nullptr, nullptr), S_OK);
  SAFEARRAY* sa = MakeArray<float>(VT_R4, {2.0f, 5.0f, 9.0f});
  ASSERT_EQ(o->SetTransformHelper(thiAlignToAnchors, &sa, 3, 0), S_OK);
  SafeArrayDestroy(sa);
  TransformOptions* recipe = o->GetTransformOptions();
  ASSERT_NE(recipe, nullptr);
  auto* anchors = static_cast<NVectorFloat*>(recipe->GetHelperItem(thiAlignToAnchorsOriginal));
  ASSERT_NE(anchors, nullptr);
  ASSERT_EQ(anchors->GetHighMark(0), 3u);
  EXPECT_EQ(anchors->Get(2u), 9.0f);
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateInitialised);
}

TEST_F(CoBaseRunTest, InitializeReplacesTheRecipe) {
  auto o = NewObject();
  TransformOpts opts{};
  opts.lSmoothWindow = 7;
  SAFEARRAY* methods = MakeArray<LONG>(VT_I4, {tmSmooth, tmSNV});
  ASSERT_EQ(o->Initialize(methods, &opts), S_OK);
  SafeArrayDestroy(methods);
  TransformOptions* recipe = o->GetTransformOptions();
  ASSERT_NE(recipe, nullptr);
  EXPECT_TRUE(recipe->ContainsMethod(tmSmooth));
  EXPECT_TRUE(recipe->ContainsMethod(tmSNV));
  EXPECT_FALSE(recipe->ContainsMethod(tmMSC));
  // Without a machine the same object builds another recipe in its place.
  ASSERT_TRUE(o->InitTransform(nullptr, nullptr));
  EXPECT_NE(o->GetTransformOptions(), nullptr);
  EXPECT_FALSE(o->GetTransformOptions()->ContainsMethod(tmSNV));
}

// ---- Edge cases of a run ------------------------------------------------------------------------

TEST_F(CoBaseRunTest, RunDWWithAParentlessNodeFailsWith20801) {
  auto o = NewObject();
  const EXTERN_DATA_WAREHOUSE_ID root = Add(0, edttALGRUN_OPTIONS);
  ROptPLSstruct record = PLSOptions::Defaults();
  EXPECT_EQ(o->RunDW(static_cast<LONG>(root), &record), E_FAIL);
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
  EXPECT_EQ(FindError(ALGERR_SUBSET_NOT_FOUND).source, "CCoTestRun::RunDW");
  EXPECT_EQ(TakeErrorInfo(), "The requested subset id was not found.");
  // The options went onto the node all the same.
  TagRef* stored = DataOf(root);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->GetType(), static_cast<ULONG>(TAGREF_TYPE_PLS_OPTIONS));
  dw_->Remove(root);
}

// A node id the warehouse never issued is refused before any transition,
// with the warehouse's one record as the reason, on an object with a state
// machine and on one without; a later run on a real node still works.
TEST_F(CoBaseRunTest, RunDWOnAMissingNodeIsRefusedOnceAndLeavesTheStateAsItWas) {
  constexpr LONG kMissing = 12345;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(&subset);
  struct Case {
    const char* what;
    CCoTestRun* object;
    int32_t state;  // the state before and after the refusal
  };
  auto withMachine = NewObject();
  Released<StatelessObject> without(StatelessObject::New());
  for (const Case& c : {Case{"with a state machine", withMachine.get(), CoBaseRun::kStateNew},
                        Case{"without", without.get(), STATE_NOT_INITIALISED}}) {
    SCOPED_TRACE(c.what);
    for (ROptPLSstruct* record : {static_cast<ROptPLSstruct*>(nullptr), new ROptPLSstruct(PLSOptions::Defaults())}) {
      EXPECT_EQ(c.object->RunDW(kMissing, record), E_FAIL);
      delete record;
      EXPECT_EQ(testsupport::PendingErrors().size(), 1u) << testsupport::DescribeErrors();
      EXPECT_EQ(TakeErrorInfo(), "Target not found in the data warehouse.");
      EXPECT_EQ(c.object->GetRunState(), c.state);
    }
    EXPECT_EQ(c.object->RunDW(static_cast<LONG>(node), nullptr), S_OK) << testsupport::DescribeErrors();
  }
}

// Options given for a node the warehouse does not know are not stored:
// the warehouse's reason stands alone.
TEST_F(CoBaseRunTest, OptionsForAMissingNodeAreRefusedWithOneRecord) {
  ROptPLSstruct record = PLSOptions::Defaults();
  auto* options = new PLSOptions(&record);
  EXPECT_FALSE(CoBaseRun::StoreAlgRunOptions(12345, options));
  EXPECT_EQ(testsupport::PendingErrors().size(), 1u) << testsupport::DescribeErrors();
  options->DeleteIfUntagged();
  testsupport::ClearErrors();
  EXPECT_FALSE(CoBaseRun::NodeInWarehouse(12345));
  EXPECT_EQ(testsupport::PendingErrors().size(), 1u) << testsupport::DescribeErrors();
  testsupport::ClearErrors();
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  EXPECT_TRUE(CoBaseRun::NodeInWarehouse(RunNodes(&subset)));
  EXPECT_EQ(testsupport::PendingErrors().size(), 0u) << testsupport::DescribeErrors();
}

TEST_F(CoBaseRunTest, RunDWOnANodeHoldingDataLeavesTheDataAsItWas) {
  // A node of data given where the options node belongs: its record is not
  // replaced by the run's options, the run fails with the reason.
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  WarehouseDataHolder* holder = nullptr;
  RunNodes(&subset, &holder, false);
  auto* x = cobasetest::MakeFloats(kCols, kRows, [](ULONG c, ULONG r) { return 1.0 * c + r; });
  const EXTERN_DATA_WAREHOUSE_ID block = Add(subset, edttXVAR_DATA, x);
  struct Case {
    const char* what;
    EXTERN_DATA_WAREHOUSE_ID node;
    TagRef* data;
  } cases[] = {{"the subset", subset, holder}, {"a block under it", block, x}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = NewObject();
    ROptPLSstruct record = PLSOptions::Defaults();
    EXPECT_EQ(o->RunDW(static_cast<LONG>(c.node), &record), E_FAIL);
    EXPECT_EQ(DataOf(c.node), c.data);
    EXPECT_EQ(FindError(ALGERR_WRONG_OBJECT_TYPE).source, "CoBaseRun::StoreAlgRunOptions")
        << testsupport::DescribeErrors();
    EXPECT_FALSE(TakeErrorInfo().empty());
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
  }
}

TEST_F(CoBaseRunTest, SecondRunDWIsRefusedInState4) {
  auto o = NewObject();
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(&subset);
  ASSERT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), S_OK) << testsupport::DescribeErrors();
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), E_FAIL);
  EXPECT_EQ(TakeErrorInfo(), ClientText(4, 9));
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
}

TEST_F(CoBaseRunTest, GetterBeforeAnyRunIsRefusedAndLeavesTheStateNew) {
  auto o = NewObject();
  LONG cols = 7, rows = 7;
  SAFEARRAY* out = nullptr;
  EXPECT_EQ(o->GetResultMatrix(0, &cols, &rows, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TakeErrorInfo(), ClientText(-1, 5));
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).source, "CoBaseRun::DoClientTransition");
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateNew);
}

TEST_F(CoBaseRunTest, FailingGetterReturnsTheStateTo4) {
  auto o = NewObject();
  ASSERT_EQ(o->Initialize(nullptr, nullptr), S_OK);
  ASSERT_EQ(o->Run(), S_OK);
  LONG cols = 0, rows = 0;
  SAFEARRAY* out = nullptr;
  EXPECT_EQ(o->GetResultMatrix(99, &cols, &rows, &out), E_FAIL);  // bad value
  EXPECT_EQ(FindError(20060).source, "CCoTestRun GetResultMatrix");
  EXPECT_FALSE(TakeErrorInfo().empty());
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_EQ(o->GetResultMatrix(1, &cols, &rows, &out), S_OK);  // nothing there: S_OK, nothing written
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
}

TEST_F(CoBaseRunTest, NullOutPointersAreRefusedInsideTheGetterFrame) {
  auto o = NewObject();
  ASSERT_EQ(o->Initialize(nullptr, nullptr), S_OK);
  ASSERT_EQ(o->Run(), S_OK);
  LONG cols = 7, rows = 7;
  SAFEARRAY* out = nullptr;
  struct Case {
    LONG* cols;
    LONG* rows;
    SAFEARRAY** out;
    const char* param;
  };
  const Case cases[] = {
      {nullptr, &rows, &out, "NumCols"},
      {&cols, nullptr, &out, "NumRows"},
      {&cols, &rows, nullptr, "ppsaResult"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o->GetResultMatrix(0, c.cols, c.rows, c.out), E_POINTER) << c.param;
    const testsupport::ErrorSeen e = FindError(ALGERR_MISSING_OBJECT);
    EXPECT_EQ(e.param, c.param);
    EXPECT_EQ(e.source, "CCoTestRun::GetResultMatrix");
    EXPECT_FALSE(TakeErrorInfo().empty()) << c.param << ": error information";
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults) << "back to 4";
  }
  // The progress getter: the same refusal.
  EXPECT_EQ(o->GetProgress(nullptr), E_POINTER);
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, "Progress");
  EXPECT_FALSE(TakeErrorInfo().empty());
  // A getter that reads with every out-pointer given still answers.
  EXPECT_EQ(o->GetResultMatrix(0, &cols, &rows, &out), S_OK);
  SafeArrayDestroy(out);
}

TEST_F(CoBaseRunTest, ANotImplementedSlotAnswersWithErrorInformation) {
  static constexpr boundary::AutomationEdge edge{CLSID_CoTestRun, IID_IDoTestRun};
  err_Declare("CCoTestRun::Before", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, "pending");
  EXPECT_EQ(CoBaseRun::NotImplementedFrame(edge, "CCoTestRun::GetTotalVar"), E_NOTIMPL);
  EXPECT_EQ(TakeErrorInfo(), "CCoTestRun::GetTotalVar is not implemented.") << "the pending error was cleared";
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).source, "CCoTestRun::GetTotalVar");
  // A slot whose work another method of the class does names that method.
  EXPECT_EQ(CoBaseRun::NotImplementedFrame(edge, "CCoTestRun::Run", "IDoTestRun::RunDW"), E_NOTIMPL);
  EXPECT_EQ(TakeErrorInfo(), "CCoTestRun::Run is not implemented; use IDoTestRun::RunDW.");
}

TEST_F(CoBaseRunTest, CancelOnAFreshObjectAbandonsIt) {
  auto o = NewObject();
  EXPECT_EQ(o->CancelRun(), S_OK);
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
  EXPECT_FALSE(HasAnyError());
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(&subset);
  EXPECT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), E_FAIL);
  EXPECT_EQ(TakeErrorInfo(), ClientText(7, 9));
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
}

TEST_F(CoBaseRunTest, CancelledRunFailsWithoutErrorInformation) {
  for (bool warehouseRun : {true, false}) {
    SCOPED_TRACE(warehouseRun ? "RunDW" : "Run");
    auto o = NewObject();
    o->ending = Ending::kCancel;
    PlatSetErrorInfoUtf8(IID_IDoTestRun, "stale", "stale text");  // cleared by the cancelled run
    HRESULT hr;
    if (warehouseRun) {
      EXTERN_DATA_WAREHOUSE_ID subset = 0;
      hr = o->RunDW(static_cast<LONG>(RunNodes(&subset)), nullptr);
    } else {
      ASSERT_EQ(o->Initialize(nullptr, nullptr), S_OK);
      hr = o->Run();
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(HasErrorInfo());
    EXPECT_FALSE(HasAnyError()) << testsupport::DescribeErrors();
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
  }
}

TEST_F(CoBaseRunTest, CheckRunFailureTellsACancelFromAFailure) {
  struct Case {
    const char* name;
    bool cancel;
    bool pending;
    HRESULT result;
    bool adds20001;
  } cases[] = {
      {"cancelled", true, false, S_FALSE, false},
      {"failed silently", false, false, E_FAIL, true},
      {"failed with its reason", false, true, E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ClearErrors();
    auto o = NewObject();
    ASSERT_EQ(o->Initialize(nullptr, nullptr), S_OK);
    ASSERT_EQ(o->RequestClientState(CoBaseRun::kStateRunning), CoBaseRun::kStateRunning);
    if (c.cancel) {
      ASSERT_EQ(o->CancelRun(), S_OK);
    }
    if (c.pending) err_Declare("test", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, "reason");
    EXPECT_EQ(o->CheckRunFailure("PLS"), c.result);
    const auto seen = FindError(ALGERR_STEP_FAILED);
    EXPECT_EQ(seen.code == ALGERR_STEP_FAILED, c.adds20001);
    if (c.adds20001) {
      EXPECT_EQ(seen.source, "CoBaseRun::CheckRunFailure");
      EXPECT_EQ(seen.param, "PLS");
    }
    o->SetRunEndWaitLimit(0);  // nothing will end the run left at 3 or 6
  }
}

TEST_F(CoBaseRunTest, FailedRunSaysWhichAlgorithmFailed) {
  auto o = NewObject();
  o->ending = Ending::kFail;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  EXPECT_EQ(o->RunDW(static_cast<LONG>(RunNodes(&subset)), nullptr), E_FAIL);
  EXPECT_EQ(TakeErrorInfo(), "TEST failed unexpectedly.");
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
}

TEST_F(CoBaseRunTest, ExceptionInTheRunBecomesItsErrorText) {
  auto o = NewObject();
  o->ending = Ending::kThrow;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  EXPECT_EQ(o->RunDW(static_cast<LONG>(RunNodes(&subset)), nullptr), E_FAIL);
  EXPECT_EQ(ErrorParam(ERR_CODE_EXCEPTION), "engine blew up");
  EXPECT_EQ(TakeErrorInfo(), "Exception: engine blew up");
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
}

TEST_F(CoBaseRunTest, FailedResultsWriterLeavesTheResults) {
  auto o = NewObject();
  o->writerFails = true;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(&subset);
  EXPECT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), E_FAIL);
  EXPECT_FALSE(FindError(ALGERR_STEP_FAILED).code);  // no text added
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_TRUE(cobasetest::Children(dw_, node).empty());
}

TEST_F(CoBaseRunTest, WithoutAStateMachineTheFramesMakeNoTransitions) {
  Released<StatelessObject> o(StatelessObject::New());
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(o->UsesStates());
  LONG cols = 0, rows = 0;
  SAFEARRAY* out = nullptr;
  // A getter before the run only finds no computational class.
  EXPECT_EQ(o->GetResultMatrix(0, &cols, &rows, &out), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_RESULTS).source, "CoBaseRun::ComputationalClassExists");
  EXPECT_EQ(TakeErrorInfo(), "No results are available; call Run first.");
  // RunDW may be called again; each run leaves its own results node.
  testsupport::ClearErrors();  // the warehouse answers E_FAIL while one is pending
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(&subset);
  ASSERT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), S_OK) << testsupport::DescribeErrors();
  ASSERT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), S_OK) << testsupport::DescribeErrors();
  EXPECT_EQ(cobasetest::Children(dw_, node).size(), 2u);
  ASSERT_EQ(o->GetResultMatrix(0, &cols, &rows, &out), S_OK);
  EXPECT_EQ(TakeFloats(out).size(), kCols * kRows);
  EXPECT_EQ(o->RestoreAlg(2), S_OK);
  EXPECT_EQ(o->CancelRun(), E_NOTIMPL);
  float progress = 0;
  EXPECT_EQ(o->GetProgress(&progress), E_NOTIMPL);
  EXPECT_EQ(o->GetRunState(), STATE_NOT_INITIALISED);
  EXPECT_EQ(o->WaitForRunEnd(), 0u);
}

// ---- Destruction ---------------------------------------------------------------------------------

TEST_F(CoBaseRunTest, ClosingAfterAnyMethodDoesNotSleep) {
  const std::pair<const char*, std::vector<const char*>> starts[] = {
      {"new", {}},
      {"initialised", {"Init"}},
      {"results", {"Init", "Run"}},
      {"failed", {"Init", "FailRun"}},
      {"abandoned", {"Cancel"}},
      {"partly restored", {"Restore1"}},
  };
  for (const auto& [name, calls] : starts) {
    SCOPED_TRACE(name);
    auto o = NewObject();
    for (const char* call : calls) Call(o.get(), call);
    EXPECT_EQ(o->WaitForRunEnd(), 0u);
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateClosed);
  }
}

TEST_F(CoBaseRunTest, ClosingDuringARunCancelsItAndGivesUpAtTheLimit) {
  auto o = NewObject();
  ASSERT_EQ(o->Initialize(nullptr, nullptr), S_OK);
  ASSERT_EQ(o->RequestClientState(CoBaseRun::kStateRunning), CoBaseRun::kStateRunning);
  o->SetRunEndWaitLimit(3 * CoBaseRun::kRunEndPollMs);
  // No thread ends this run: the wait asks for the cancel, polls three
  // times and gives up instead of spinning for ever.
  EXPECT_EQ(o->WaitForRunEnd(), 3u);
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateCancelRequested);
  // Once the run ends (the server moves 6 to 7), closing goes through.
  ASSERT_EQ(o->RequestServerState(CoBaseRun::kStateFailed), CoBaseRun::kStateFailed);
  EXPECT_EQ(o->WaitForRunEnd(), 0u);
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateClosed);
}

TEST_F(CoBaseRunTest, ProgressIsAFraction) {
  auto o = NewObject();
  float progress = -1.0f;
  EXPECT_EQ(o->GetProgress(&progress), S_OK);
  EXPECT_GE(progress, 0.0f);
  EXPECT_LE(progress, 1.0f);
  EXPECT_EQ(o->GetProgress(nullptr), E_POINTER);
}

// ---- A run read from warehouse nodes --------------------------------------------------------------

TEST_F(CoBaseRunTest, RunDWReadsTheOptionsOfTheNodeItWasGiven) {
  // Two runs described under one subset: each run takes the options of its
  // own node (the older one CLASSVAR with a leave-out vector, the younger
  // one no validation), and its results go under that node.
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  const EXTERN_DATA_WAREHOUSE_ID older = RunNodes(&subset);
  ROptPLSstruct plain = PLSOptions::Defaults();
  plain.eValidationChoice = NOVAL;
  const EXTERN_DATA_WAREHOUSE_ID younger = Add(subset, edttALGRUN_OPTIONS, new PLSOptions(&plain));
  for (const EXTERN_DATA_WAREHOUSE_ID node : {older, younger}) {
    SCOPED_TRACE(node == older ? "the older node" : "the younger node");
    auto o = NewObject();
    ASSERT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), S_OK) << testsupport::DescribeErrors();
    ASSERT_NE(o->Engine(), nullptr);
    EXPECT_EQ(o->Engine()->LeaveOut() != nullptr, node == older);
    EXTERN_DATA_WAREHOUSE_ID parent = 0;
    dw_->Parent(o->modelNode, &parent);
    EXPECT_EQ(parent, node);
  }
}

TEST_F(CoBaseRunTest, RunReadsXYAndLeaveOutVectorAsStored) {
  auto o = NewObject();
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(&subset);
  ASSERT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), S_OK) << testsupport::DescribeErrors();
  EXPECT_FALSE(HasErrorInfo());

  struct Expected {
    LONG which;
    LONG cols, rows;
    std::vector<float> values;
  };
  std::vector<float> x, y, leaveOut;
  for (ULONG c = 1; c <= kCols; ++c)
    for (ULONG r = 1; r <= kRows; ++r) x.push_back(10.0f * c + r);
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r = 1; r <= kRows; ++r) y.push_back(100.0f * c + r);
  for (ULONG r = 0; r < kRows; ++r) leaveOut.push_back(static_cast<float>(r / 2 + 1));
  const Expected expected[] = {{0, kCols, kRows, x}, {1, 2, kRows, y}, {2, 1, kRows, leaveOut}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.which);
    LONG cols = 0, rows = 0;
    SAFEARRAY* out = nullptr;
    ASSERT_EQ(o->GetResultMatrix(e.which, &cols, &rows, &out), S_OK);
    EXPECT_EQ(cols, e.cols);
    EXPECT_EQ(rows, e.rows);
    EXPECT_EQ(TakeFloats(out), e.values);
  }
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);

  // The results node: a MODEL child of the options node holding the record.
  const auto children = cobasetest::Children(dw_, node);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], o->modelNode);
  EXPECT_EQ(cobasetest::LabelOf(dw_, children[0]), edttMODEL);
  EXPECT_EQ(DataOf(children[0]), o->results);
  // All columns were included: the attached bitmap excludes none.
  NMark* bitmap = o->GetColumnBitmap();
  ASSERT_NE(bitmap, nullptr);
  for (ULONG c = 0; c < kCols; ++c) EXPECT_EQ(bitmap->Get(c), 0u) << c;
}

TEST_F(CoBaseRunTest, ExcludedSamplesAndVariablesStayOut) {
  auto o = NewObject();
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  WarehouseDataHolder* holder = nullptr;
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(&subset, &holder);
  // Sample 2 and variable 3 excluded (subset marks: set = included).
  auto* rows = new NMark(1, 1, kRows);
  rows->SetAll(1);
  rows->Set(0u, 1u);
  auto* cols = new NMark(1, 1, kCols);
  cols->SetAll(1);
  cols->Set(0u, 2u);
  ASSERT_TRUE(holder->SetMark(0, rows));
  ASSERT_TRUE(holder->SetMark(1, cols));
  ASSERT_EQ(o->RunDW(static_cast<LONG>(node), nullptr), S_OK) << testsupport::DescribeErrors();

  std::vector<float> x, y;
  for (ULONG c : {1u, 2u, 4u})
    for (ULONG r : {1u, 3u, 4u, 5u, 6u}) x.push_back(10.0f * c + r);
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r : {1u, 3u, 4u, 5u, 6u}) y.push_back(100.0f * c + r);
  LONG c = 0, r = 0;
  SAFEARRAY* out = nullptr;
  ASSERT_EQ(o->GetResultMatrix(0, &c, &r, &out), S_OK);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(r, 5);
  EXPECT_EQ(TakeFloats(out), x);
  ASSERT_EQ(o->GetResultMatrix(1, &c, &r, &out), S_OK);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(r, 5);
  EXPECT_EQ(TakeFloats(out), y);
  NMark* bitmap = o->GetColumnBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Get(2u), 1u);  // variable 3 excluded
  EXPECT_EQ(bitmap->Get(1u), 0u);
}

TEST_F(CoBaseRunTest, RunDWRecordTakesOverTheDataObjectsRecipe) {
  auto o = NewObject();
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  RunNodes(&subset, nullptr, false);
  auto* dataOptions = new WarehouseDataOptions;
  TransformOptions* recipe = GenTransformInfo(nullptr, nullptr);
  ASSERT_NE(recipe, nullptr);
  ASSERT_TRUE(dataOptions->SetTransformOptions(recipe));
  const EXTERN_DATA_WAREHOUSE_ID node = Add(subset, edttALGRUN_OPTIONS, dataOptions);

  ROptPLSstruct record = PLSOptions::Defaults();
  record.lNumFactorsToExtract = 3;
  ASSERT_EQ(o->RunDW(static_cast<LONG>(node), &record), S_OK) << testsupport::DescribeErrors();
  TagRef* stored = DataOf(node);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->GetType(), static_cast<ULONG>(TAGREF_TYPE_PLS_OPTIONS));
  auto* options = static_cast<PLSOptions*>(stored);
  EXPECT_EQ(options->GetTransformOptions(), recipe);
  EXPECT_EQ(options->Values().lNumFactorsToExtract, 3);
}

TEST_F(CoBaseRunTest, PreprocessedXIsTheAlgRunXScaled) {
  auto o = NewObject();
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  ASSERT_EQ(o->RunDW(static_cast<LONG>(RunNodes(&subset)), nullptr), S_OK);
  Released<Vector> offsets(new Vector(kCols)), factors(new Vector(kCols));
  offsets->AddRef();
  factors->AddRef();
  for (ULONG c = 1; c <= kCols; ++c) {
    offsets->Set(c, 10.0f * c);
    factors->Set(c, 0.5f);
  }
  o->offsets = offsets.get();
  o->factors = factors.get();
  LONG cols = 0, rows = 0;
  SAFEARRAY* out = nullptr;
  ASSERT_EQ(o->GetResultMatrix(3, &cols, &rows, &out), S_OK);
  std::vector<float> expected;
  for (ULONG c = 1; c <= kCols; ++c)
    for (ULONG r = 1; r <= kRows; ++r) expected.push_back(2.0f * r);
  EXPECT_EQ(TakeFloats(out), expected);
  // Vectors of another length are refused with a reason.
  factors->Resize(2);
  EXPECT_EQ(o->GetResultMatrix(3, &cols, &rows, &out), E_FAIL);
  EXPECT_FALSE(TakeErrorInfo().empty());
  o->offsets = o->factors = nullptr;
}

// The alg-run X of a run: for a caller that may scale its X in place, a
// copy apart from the X handed to it (with a recipe), or a view of the
// stored X block beside a copy handed out (without one); a caller that only
// reads X gets the alg-run X itself, handed over without a copy: the
// transformed X, or without a recipe the view of the stored block. Both
// hold the transformed values, and the stored X stays as it was.
TEST_F(CoBaseRunTest, AlgRunXIsACopyOrTheTransformedXHandedOver) {
  constexpr ULONG kCols = 6, kRows = 4;
  auto cell = [](ULONG c, ULONG r) { return static_cast<float>(10 * c + r); };
  for (bool withRecipe : {true, false})
    for (bool readOnly : {false, true}) {
      SCOPED_TRACE(readOnly ? "read only" : "the caller changes X");
      SCOPED_TRACE(withRecipe ? "a recipe" : "no recipe");
      const EXTERN_DATA_WAREHOUSE_ID dataset = Add(0, edttDATASET);
      auto* data = new WarehouseDataHolder;
      data->SetBlock(1, cobasetest::MakeFloats(kCols, kRows, cell));
      const EXTERN_DATA_WAREHOUSE_ID subset = Add(dataset, edttSUBSET, data);
      auto* options = new PLSOptions;
      if (withRecipe) {
        TransformOpts opts{};
        opts.fMultiplyByVal = 2;
        TransformOptions* recipe = cobasetest::OneStepRecipe(tmMultiplyBy, opts);
        ASSERT_NE(recipe, nullptr);
        ASSERT_TRUE(options->SetTransformOptions(recipe));
      }
      Add(subset, edttALGRUN_OPTIONS, options);
      const float factor = withRecipe ? 2.0f : 1.0f;
      NVectorFloat* stored = data->GetBlock(1);
      ASSERT_NE(stored, nullptr);

      auto o = NewObject();
      Held<Matrix> x(o->GenAlgRunX(subset, TAGREF_TYPE_PLS_OPTIONS, nullptr, readOnly));
      ASSERT_NE(x.get(), nullptr) << testsupport::DescribeErrors();
      Matrix* kept = o->GetAlgRunX();
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept == x.get(), readOnly);
      EXPECT_EQ(kept->ShareData() == x->ShareData(), readOnly);
      // Without a recipe the alg-run X is the stored block itself.
      EXPECT_EQ(kept->ShareData() == stored, !withRecipe);
      for (ULONG c = 1; c <= kCols; ++c)
        for (ULONG r = 1; r <= kRows; ++r) {
          EXPECT_EQ(x->Get(c, r), factor * cell(c, r));
          EXPECT_EQ(kept->Get(c, r), factor * cell(c, r));
        }
      if (!readOnly) {
        // The run scales its X in place: the alg-run X and the stored X stay.
        x->Set(1, 1, -1.0f);
        EXPECT_EQ(kept->Get(1, 1), factor * cell(1, 1));
      }
      EXPECT_EQ(stored->Get(0u, 0u), cell(1, 1));
      EXPECT_EQ(stored->Get(kCols - 1, kRows - 1), cell(kCols, kRows));
    }
  EXPECT_FALSE(HasAnyError()) << testsupport::DescribeErrors();
}

// An aligning recipe: the engine's refined align-to anchors go into the
// options' anchor slot, and its aligned sample anchors are served; a run
// whose engine fails leaves the slot empty.
TEST_F(CoBaseRunTest, AligningRunKeepsItsAnchors) {
  for (bool engineFails : {false, true}) {
    SCOPED_TRACE(engineFails ? "engine fails" : "engine aligns");
    testsupport::ClearErrors();
    constexpr ULONG kAlignCols = 20;
    const EXTERN_DATA_WAREHOUSE_ID dataset = Add(0, edttDATASET);
    auto* data = new WarehouseDataHolder;
    data->SetBlock(1, cobasetest::MakeFloats(kAlignCols, 2, [](ULONG c, ULONG r) { return c * c + r; }));
    const EXTERN_DATA_WAREHOUSE_ID subset = Add(dataset, edttSUBSET, data);

    TransformOpts opts{};
    opts.lAlignWindow = 0;
    TransformOptions* recipe = cobasetest::OneStepRecipe(tmAlign, opts);
    ASSERT_NE(recipe, nullptr);
    auto helper = [&](ULONG item, std::vector<float> values, LONG cols, LONG rows) {
      SAFEARRAY* sa = MakeArray<float>(VT_R4, values);
      ASSERT_TRUE(SetTransformHelperItem(recipe, item, &sa, cols, rows)) << testsupport::DescribeErrors();
      SafeArrayDestroy(sa);
    };
    helper(thiAlignToAnchorsOriginal, {5, 15}, 2, 0);
    helper(thiAlignToProfile, std::vector<float>(engineFails ? kAlignCols - 1 : kAlignCols, 1.0f), 0, 0);
    helper(thiAlignAnchors, {6, 5, 16, 15}, 2, 2);  // sample 1 at 6 and 16, sample 2 on the target
    auto* options = new PLSOptions;
    ASSERT_TRUE(options->SetTransformOptions(recipe));
    const EXTERN_DATA_WAREHOUSE_ID node = Add(subset, edttALGRUN_OPTIONS, options);

    auto o = NewObject();
    AlgOptions* found = nullptr;
    Matrix* x = o->GenAlgRunX(subset, TAGREF_TYPE_PLS_OPTIONS, &found);
    EXPECT_EQ(found, options);
    if (engineFails) {
      EXPECT_EQ(x, nullptr);
      EXPECT_TRUE(HasAnyError());
      EXPECT_EQ(options->GetDataSlot2(), nullptr);
      EXPECT_EQ(o->GetAlgRunX(), nullptr);
      continue;
    }
    ASSERT_NE(x, nullptr) << testsupport::DescribeErrors();
    EXPECT_EQ(x->GetCols(), kAlignCols);
    x->Shake();
    ASSERT_NE(o->GetAlgRunX(), nullptr);
    auto* kept = static_cast<NVectorFloat*>(options->GetDataSlot2());
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->GetHighMark(0), 2u);
    EXPECT_EQ(kept->Get(0u), 5.0f);
    EXPECT_EQ(kept->Get(1u), 15.0f);
    Matrix* aligned = o->GetAlignedSampleAnchors();
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(aligned->GetCols(), 2u);
    EXPECT_EQ(aligned->Get(1, 1), 6.0f);
    EXPECT_EQ(aligned->Get(2, 2), 15.0f);
    aligned->Shake();
    EXPECT_EQ(DataOf(node), options);
  }
}

// ---- The warehouse reads refuse what is missing ----------------------------------------------------

TEST_F(CoBaseRunTest, GenAlgRunXAndValVecNameWhatIsMissing) {
  struct Case {
    const char* name;
    int setup;  // 0 subset without data, 1 no options child, 2 options of another type, 3 no leave-out vector
    ULONG code;
    const char* param;
  } cases[] = {
      {"no subset data", 0, ALGERR_SUBSET_EMPTY, ""},
      {"no options node", 1, ERR_CODE_GENERAL, "Alg run options data warehouse node missing."},
      {"options of another kind", 2, ERR_CODE_GENERAL, "Did not find the alg run options."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ClearErrors();
    auto o = NewObject();
    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    if (c.setup == 0) {
      subset = Add(Add(0, edttDATASET), edttSUBSET);
    } else {
      RunNodes(&subset, nullptr, false);
      if (c.setup == 2) Add(subset, edttALGRUN_OPTIONS, new PCAOptions);
    }
    AlgOptions* options = reinterpret_cast<AlgOptions*>(1);
    EXPECT_EQ(o->GenAlgRunX(subset, TAGREF_TYPE_PLS_OPTIONS, &options), nullptr);
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(FindError(c.code).source, "CoBaseRun::GenAlgRunX");
    EXPECT_EQ(FindError(c.code).param, c.param);
    testsupport::ClearErrors();
    EXPECT_EQ(o->GenAlgRunValVec(subset, TAGREF_TYPE_PLS_OPTIONS), nullptr);
    EXPECT_EQ(FindError(c.code).source, "CoBaseRun::GenAlgRunValVec");
  }
  // Options without a leave-out vector, on data without a class variable
  // to take the segments from.
  testsupport::ClearErrors();
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  WarehouseDataHolder* holder = nullptr;
  RunNodes(&subset, &holder, false);
  Add(subset, edttALGRUN_OPTIONS, new PLSOptions);
  EXPECT_EQ(NewObject()->GenAlgRunValVec(subset, TAGREF_TYPE_PLS_OPTIONS), nullptr);
  EXPECT_EQ(ErrorParam(ALGERR_NO_CLASS_COLUMN), "the class-variable validation (CLASSVAR)");
  EXPECT_EQ(FindError(ALGERR_NO_CLASS_COLUMN).source, "CoBaseRun::GenAlgRunValVec");
  // With a class variable, its first column gives the segments.
  testsupport::ClearErrors();
  holder->SetBlock(2, cobasetest::MakeFloats(2, kRows, [](ULONG c, ULONG r) { return c == 1 ? (r - 1) % 3 + 1.0 : 9.0; }));
  Vector* segments = NewObject()->GenAlgRunValVec(subset, TAGREF_TYPE_PLS_OPTIONS);
  ASSERT_NE(segments, nullptr) << testsupport::DescribeErrors();
  ASSERT_EQ(segments->Size(), kRows);
  for (ULONG r = 1; r <= kRows; ++r) EXPECT_EQ(segments->Get(r), static_cast<float>((r - 1) % 3 + 1)) << r;
  segments->Shake();
  // A node without data: Y cannot be read.
  testsupport::ClearErrors();
  EXPECT_EQ(CoBaseRun::GenAlgRunY(Add(0, edttDATASET)), nullptr);
  EXPECT_EQ(FindError(ALGERR_SUBSET_EMPTY).source, "CoBaseRun::GenAlgRunY");
}

// The class column of a run: data without a class variable say so, naming
// the algorithm that needs one; a column beyond the count keeps the range.
TEST_F(CoBaseRunTest, AClassColumnOfDataWithoutClassesSaysTheDataHaveNone) {
  struct Case {
    const char* name;
    ULONG classColumns;  // columns of the subset's C block
    LONG column;
    ULONG code;  // 0: the vector is read
    const char* param;
  } cases[] = {
      {"no class variable", 0, 1, ALGERR_NO_CLASS_COLUMN, "PLS-DA"},
      {"no class variable, column 0", 0, 0, ALGERR_NO_CLASS_COLUMN, "PLS-DA"},
      {"column beyond the count", 1, 2, ALGERR_VALUE_RANGE, "CblockIndex"},
      {"column 0", 1, 0, ALGERR_VALUE_RANGE, "CblockIndex"},
      {"the second of two", 2, 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ClearErrors();
    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    WarehouseDataHolder* holder = nullptr;
    RunNodes(&subset, &holder, false);
    if (c.classColumns > 0)
      holder->SetBlock(2, cobasetest::MakeFloats(c.classColumns, kRows, [](ULONG col, ULONG r) { return col + r % 2; }));
    Vector* classes = CoBaseRun::GenAlgRunClassVector(subset, c.column, "PLS-DA", "Test::Classes");
    if (c.code == 0) {
      ASSERT_NE(classes, nullptr) << testsupport::DescribeErrors();
      ASSERT_EQ(classes->Size(), kRows);
      for (ULONG r = 1; r <= kRows; ++r) EXPECT_EQ(classes->Get(r), static_cast<float>(2 + r % 2));
      classes->Shake();
      EXPECT_EQ(testsupport::PendingErrors().size(), 0u);
      continue;
    }
    EXPECT_EQ(classes, nullptr);
    const std::vector<testsupport::ErrorSeen> pending = testsupport::PendingErrors();
    ASSERT_EQ(pending.size(), 1u) << testsupport::DescribeErrors();
    EXPECT_EQ(pending[0].code, c.code);
    EXPECT_EQ(pending[0].source, "Test::Classes");
    EXPECT_EQ(pending[0].param, c.param);
  }
}

// A subset node without data (one a host made itself) is said to hold no
// data once, however many of the run's reads meet it.
TEST_F(CoBaseRunTest, ASubsetWithoutDataIsSaidOnceByEveryRead) {
  const EXTERN_DATA_WAREHOUSE_ID subset = Add(Add(0, edttDATASET), edttSUBSET);
  Add(subset, edttALGRUN_OPTIONS, new PLSOptions);
  auto o = NewObject();
  testsupport::ClearErrors();
  EXPECT_EQ(CoBaseRun::GenAlgRunY(subset), nullptr);
  EXPECT_EQ(CoBaseRun::GenAlgRunClassVector(subset, 1, "PLS-DA", "Test::Classes"), nullptr);
  AlgOptions* options = nullptr;
  EXPECT_EQ(o->GenAlgRunX(subset, TAGREF_TYPE_PLS_OPTIONS, &options), nullptr);
  EXPECT_EQ(o->GenAlgRunValVec(subset, TAGREF_TYPE_PLS_OPTIONS), nullptr);
  const std::vector<testsupport::ErrorSeen> pending = testsupport::PendingErrors();
  ASSERT_EQ(pending.size(), 1u) << testsupport::DescribeErrors();
  EXPECT_EQ(pending[0].code, ALGERR_SUBSET_EMPTY);
  EXPECT_EQ(pending[0].source, "CoBaseRun::GenAlgRunY");
}

TEST_F(CoBaseRunTest, SmallChecksDeclareTheirErrors) {
  auto o = NewObject();
  EXPECT_FALSE(CoBaseRun::ComputationalClassExists(nullptr));
  EXPECT_EQ(FindError(ALGERR_NO_RESULTS).source, "CoBaseRun::ComputationalClassExists");
  testsupport::ClearErrors();
  EXPECT_EQ(o->GetAlignedSampleAnchors(), nullptr);
  EXPECT_EQ(ErrorParam(ERR_CODE_GENERAL), "The result is available only when the Align method is applied");
  testsupport::ClearErrors();
  EXPECT_EQ(o->GenPreprocessedX(nullptr, nullptr), nullptr);
  EXPECT_EQ(FindError(ALGERR_NO_RESULTS).source, "CoBaseRun::GenPreprocessedX");
  testsupport::ClearErrors();
  EXPECT_FALSE(o->DoServerTransition(CoBaseRun::kStateResults));
  EXPECT_EQ(ErrorParam(ERR_CODE_GENERAL), "Server transition failed: ???.");
  testsupport::ClearErrors();
  SAFEARRAY* sa = nullptr;
  EXPECT_FALSE(o->CoBaseRun::SetTransformHelper(thiMSCIdeal, &sa, 0, 0));  // no recipe yet
  EXPECT_EQ(ErrorParam(ALGERR_MISSING_OBJECT), "Transform options");
}

TEST_F(CoBaseRunTest, ModelNameIsTheShortNameAndTheTimeStamp) {
  char name[64];
  ASSERT_TRUE(CoBaseRun::GenModelName("PLS %s", name, sizeof name));
  // "PLS MM/DD/YYYY  hh:mm:ss.mmm"
  const std::string text = name;
  ASSERT_EQ(text.size(), 4u + 24u) << text;
  EXPECT_EQ(text.substr(0, 4), "PLS ");
  const std::string shape = "99/99/9999  99:99:99.999";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '9') {
      EXPECT_TRUE(text[4 + i] >= '0' && text[4 + i] <= '9') << text;
    } else {
      EXPECT_EQ(text[4 + i], shape[i]) << text;
    }
  }
  // A short buffer is cut, never overrun.
  char small[8];
  ASSERT_TRUE(CoBaseRun::GenModelName("PCA %s", small, sizeof small));
  EXPECT_EQ(std::string(small).size(), sizeof small - 1);
  EXPECT_EQ(std::string(small).substr(0, 4), "PCA ");
}

TEST_F(CoBaseRunTest, ResultsNodeIsRemovedWhenItCannotBeMade) {
  // An options node that does not exist: no MODEL child, the record freed,
  // the warehouse's reason pending.
  auto* record = new NVectorFloat(1, 1u);
  EXTERN_DATA_WAREHOUSE_ID model = 99;
  EXPECT_FALSE(CoBaseRun::StoreResultsNode(0x7ffffff0, record, "test", &model));
  EXPECT_EQ(model, 0u);
  EXPECT_TRUE(HasAnyError());
  // A null record is refused with a reason.
  testsupport::ClearErrors();
  const EXTERN_DATA_WAREHOUSE_ID node = Add(0, edttALGRUN_OPTIONS);
  EXPECT_FALSE(CoBaseRun::StoreResultsNode(node, nullptr, "test", &model));
  EXPECT_EQ(ErrorParam(ALGERR_MISSING_OBJECT), "The results");
  EXPECT_TRUE(cobasetest::Children(dw_, node).empty());
  // An error left pending by the run does not make the node fail, although
  // the warehouse then answers E_FAIL to every call.
  auto* kept = new NVectorFloat(1, 1u);
  ASSERT_TRUE(CoBaseRun::StoreResultsNode(node, kept, "test", &model)) << testsupport::DescribeErrors();
  EXPECT_NE(model, 0u);
  EXPECT_EQ(cobasetest::LabelOf(dw_, model), edttMODEL);
  EXPECT_EQ(DataOf(model), kept);
  EXPECT_EQ(ErrorParam(ALGERR_MISSING_OBJECT), "The results");
  testsupport::ClearErrors();
  dw_->Remove(node);
}

}  // namespace
