// CoBaseRun: the run-state machine, the warehouse road of a run (its X, Y and
// leave-out vector, its options and results nodes) and the shared COM method
// frames of the suite's run objects.
#include "algorithms/framework/CoBaseRun.h"

#include <cstdio>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/transform/Transform.h"
#include "algorithms/framework/transform/TransformRecipe.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/RefClass.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgorithmKinds.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"
#include "platwin/com.h"
#include "platwin/win32.h"

namespace {

// The node flags of every node a run adds: transient, no change notice.
constexpr LONG kRunNodeFlags = edwfTRANSIENT | edwfSTOP_NOTIFY;

// The data subset's Y block.
constexpr ULONG kYBlock = 3;

// The missing-value mark of the data.
constexpr float kMissingMark = 1e38f;

using algerr::DeclareMissing;
using algerr::DeclareText;

// Whether `type` is the code of an algorithm option set (AlgOptions): a
// kind's own (the kinds table) or that of data supplied for a run.
bool IsOptionsType(ULONG type) {
  return algkinds::ByOptionsType(type) != nullptr || type == TAGREF_TYPE_DW_DATA_OPTIONS;
}

// Whether a warehouse call without an out-value succeeded. The warehouse
// answers from the whole error stack (E_FAIL while any error is pending), so
// a failing answer counts only when the call declared a record of its own.
bool WarehouseCallOk(HRESULT hr, void* newestBefore) {
  return SUCCEEDED(hr) || (newestBefore != nullptr && err_IsError() == newestBefore);
}

// The record on a run's data subset node, or null. A subset without one
// (a node a host made itself) gets error 20080, which says what the run
// needs: once, however many steps of the run read the subset.
TagRef* SubsetRecord(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID subset, const char* source) {
  TagRef* data = nullptr;
  dw->GetData(subset, &data);
  if (data == nullptr && algerr::PendingError(ALGERR_SUBSET_EMPTY) == nullptr)
    err_DeclareCode(source, ALGERR_SUBSET_EMPTY);
  return data;
}

// A copy of `m` (reference count 0), or null with 10151 declared.
Matrix* CopyOf(Matrix* m, const char* source) {
  Matrix* copy = new (std::nothrow) Matrix(m);
  if (copy == nullptr) err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
  return copy;
}

// What the host stored with a run's data goes on with every run on the
// node: the recipe (with its helper items: an MSC ideal, masks, alignment
// targets and anchors) and the leave-out vector. The node holds the data
// object's option set until the first run replaces it with its own, which
// carried them over in turn, so they are taken from whichever set the node
// holds now. What a run computed itself (the refined anchors) is not
// carried: each run makes its own. Both references are tagged by `to`
// before the node lets go of `from`. False when a reference cannot be
// taken.
bool CarryHostData(const AlgOptions& from, AlgOptions* to) {
  VM_ASSERT(IsOptionsType(from.GetType()) && to != nullptr);
  if (TransformOptions* recipe = from.GetTransformOptions())
    if (!to->SetTransformOptions(recipe)) return false;
  if (TagRef* leaveOut = from.GetDataSlot1())
    if (!to->SetDataSlot1(leaveOut)) return false;
  return true;
}

}  // namespace

const int32_t CoBaseRun::kTransitions[kTransitionCount * 3 + 1] = {
    // from, to, authority
    -1, 0,  kClient,  // 1  Initialize
    -1, 7,  kClient,  // 2  destruction of a new object; CancelRun
    0,  1,  kServer,  // 3  Initialize succeeded
    0,  7,  kServer,  // 4  Initialize failed
    1,  2,  kClient,  // 5  SetTransformHelper
    1,  3,  kClient,  // 6  array-based Run
    1,  7,  kClient,  // 7  destruction; CancelRun
    2,  1,  kServer,  // 8  SetTransformHelper succeeded
    2,  7,  kServer,  // 9  SetTransformHelper failed
    3,  6,  kClient,  // 10 CancelRun during a run
    3,  4,  kEngine,  // 11 the computational class completed the run
    3,  7,  kServer,  // 12 the run failed
    6,  7,  kServer,  // 13 the cancelled run ended
    4,  5,  kClient,  // 14 a getter reads
    4,  8,  kClient,  // 15 destruction
    5,  4,  kServer,  // 16 the getter is done
    7,  8,  kClient,  // 17 destruction
    -1, 9,  kClient,  // 18 RunDW accepted
    9,  3,  kServer,  // 19 RunDW starts the run
    9,  7,  kServer,  // 20 RunDW failed before the run
    -1, 10, kClient,  // 21 RestoreAlg
    10, 11, kServer,  // 22 partly restored
    11, 10, kClient,  // 23 a per-child restore
    11, 7,  kClient,  // 24 destruction of a partly restored object
    10, 4,  kServer,  // 25 restore complete
    10, 7,  kServer,  // 26 restore failed
    STATE_TABLE_END,
};

CoBaseRun::CoBaseRun() = default;

CoBaseRun::~CoBaseRun() {
  if (!m_bRunEndWaited) WaitForRunEnd();
  DeleteAuthorities();
  if (m_pTransformOptions != nullptr) {
    TransformOptions* old = m_pTransformOptions;
    m_pTransformOptions = nullptr;
    old->Untag(m_ulTransformOptionsTag);
    m_ulTransformOptionsTag = 0;
  }
  Release(m_pAlgRunX);
}

// ---- The run-state machine -----------------------------------------------------------------

bool CoBaseRun::InitStates() {
  if (m_pClientAuthority != nullptr) return true;
  State* state = new (std::nothrow) State(kAuthorityCount, kTransitions, nullptr);
  if (state == nullptr) {
    err_DeclareCode("CoBaseRun::InitStates", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  StateAuthority* authorities[kAuthorityCount] = {};
  bool all = true, any = false;
  for (unsigned char i = 0; i < kAuthorityCount; ++i) {
    authorities[i] = state->GenAuthority(i);
    all = all && authorities[i] != nullptr;
    any = any || authorities[i] != nullptr;
  }
  if (!all) {
    // The last authority deleted takes the State with it; a State that
    // issued none is deleted here.
    if (!any) delete state;
    for (StateAuthority* a : authorities) delete a;
    return false;
  }
  m_pClientAuthority = authorities[kClient];
  m_pServerAuthority = authorities[kServer];
  m_pEngineAuthority = authorities[kEngine];
  VM_ASSERT(m_pClientAuthority->GetState() == kStateNew);
  return true;
}

void CoBaseRun::DeleteAuthorities() {
  StateAuthority* authorities[] = {m_pClientAuthority, m_pServerAuthority, m_pEngineAuthority};
  m_pClientAuthority = m_pServerAuthority = m_pEngineAuthority = nullptr;
  for (StateAuthority* a : authorities) delete a;
}

int32_t CoBaseRun::GetRunState() const {
  return m_pClientAuthority != nullptr ? m_pClientAuthority->GetState() : STATE_NOT_INITIALISED;
}

int32_t CoBaseRun::RequestClientState(int32_t target) {
  return m_pClientAuthority != nullptr ? m_pClientAuthority->ChangeState(target) : STATE_NOT_INITIALISED;
}

int32_t CoBaseRun::RequestServerState(int32_t target) {
  return m_pServerAuthority != nullptr ? m_pServerAuthority->ChangeState(target) : STATE_NOT_INITIALISED;
}

bool CoBaseRun::DoClientTransition(int32_t target) {
  const int32_t now = RequestClientState(target);
  if (now == target) return true;
  char text[128];
  std::snprintf(text, sizeof text, "Client transition failed: Current State = %i, TargetState = %i.",
                static_cast<int>(now), static_cast<int>(target));
  DeclareText("CoBaseRun::DoClientTransition", text);
  return false;
}

bool CoBaseRun::EnterArrayRun() {
  if (GetRunState() != kStateNew) return DoClientTransition(kStateRunning);
  err_DeclareCode("CoBaseRun::DoClientTransition", ALGERR_RUN_NEEDS_INITIALIZE);
  return false;
}

bool CoBaseRun::DoServerTransition(int32_t target) {
  if (RequestServerState(target) == target) return true;
  DeclareText("CoBaseRun::DoServerTransition", "Server transition failed: ???.");
  return false;
}

StateAuthority* CoBaseRun::TakeEngineAuthority() {
  StateAuthority* engine = m_pEngineAuthority;
  m_pEngineAuthority = nullptr;
  return engine;
}

ULONG CoBaseRun::WaitForRunEnd() {
  m_bRunEndWaited = true;
  if (m_pClientAuthority == nullptr) return 0;
  ULONG sleeps = 0;
  int32_t state = RequestClientState(kStateClosed);
  while (state != kStateClosed && state != STATE_NOT_INITIALISED) {
    state = RequestClientState(kStateCancelRequested);
    if (state != kStateRunning && state != kStateCancelRequested) {
      // No run to wait for: through 7 to 8 (from -1, 1 and 11).
      RequestClientState(kStateFailed);
      state = RequestClientState(kStateClosed);
      if (state == kStateClosed || state == STATE_NOT_INITIALISED) break;
    }
    // A run still under way, or a state that only the server leaves.
    if ((sleeps + 1) * kRunEndPollMs > m_ulRunEndWaitMs) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "CoBaseRun::WaitForRunEnd: the run object was closed in state %i after waiting %lu ms for the "
                    "run to end.",
                    static_cast<int>(state), static_cast<unsigned long>(sleeps * kRunEndPollMs));
      err_PostMessage(text);
      break;
    }
    Sleep(kRunEndPollMs);
    ++sleeps;
    RequestClientState(kStateFailed);
    state = RequestClientState(kStateClosed);
  }
  return sleeps;
}

// ---- Shared operations ---------------------------------------------------------------------

HRESULT CoBaseRun::CheckRunFailure(const char* algorithm) {
  if (m_pClientAuthority != nullptr && m_pClientAuthority->GetState() == kStateCancelRequested) return S_FALSE;
  algerr::DeclareUnlessPending("CoBaseRun::CheckRunFailure", ALGERR_STEP_FAILED, algorithm != nullptr ? algorithm : "");
  return E_FAIL;
}

bool CoBaseRun::ComputationalClassExists(const void* computationalClass) {
  if (computationalClass != nullptr) return true;
  err_DeclareCode("CoBaseRun::ComputationalClassExists", ALGERR_NO_RESULTS);
  return false;
}

bool CoBaseRun::StoreAlgRunOptions(EXTERN_DATA_WAREHOUSE_ID node, AlgOptions* options) {
  VM_ASSERT(options == nullptr || IsOptionsType(options->GetType()));
  if (options == nullptr) return false;
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  TagRef* existing = nullptr;
  void* pending = err_IsError();
  // A node the warehouse refuses to read is not written to either: its
  // reason stands alone.
  if (!WarehouseCallOk(dw->GetData(node, &existing), pending)) return false;
  if (existing != nullptr && !IsOptionsType(existing->GetType())) {
    // Data on the node (a subset or a block given for the options node)
    // are never replaced by the options.
    err_DeclareCode("CoBaseRun::StoreAlgRunOptions", ALGERR_WRONG_OBJECT_TYPE);
    return false;
  }
  if (existing != nullptr && !CarryHostData(*static_cast<AlgOptions*>(existing), options)) {
    err_DeclareCode("CoBaseRun::StoreAlgRunOptions", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  return WarehouseCallOk(dw->SetData(node, options), pending);
}

AlgOptions* CoBaseRun::FindAlgRunOptions(EXTERN_DATA_WAREHOUSE_ID subset, ULONG expectedType, const char* source,
                                         TagRef** subsetData) {
  VM_ASSERT(expectedType == kAnyOptionSet || IsOptionsType(expectedType));
  *subsetData = nullptr;
  IShareData* dw = GetGDW();
  if (dw == nullptr) return nullptr;
  TagRef* data = SubsetRecord(dw, subset, source);
  if (data == nullptr) return nullptr;
  EXTERN_DATA_WAREHOUSE_ID child = m_runOptionsNode;
  if (child == 0) dw->FindChild(edttALGRUN_OPTIONS, subset, &child);
  if (child == 0) {
    DeclareText(source, "Alg run options data warehouse node missing.");
    return nullptr;
  }
  TagRef* options = nullptr;
  dw->GetData(child, &options);
  const bool wanted = options != nullptr && IsOptionsType(options->GetType()) &&
                      (expectedType == kAnyOptionSet || options->GetType() == expectedType);
  if (!wanted) {
    DeclareText(source, "Did not find the alg run options.");
    return nullptr;
  }
  *subsetData = data;
  return static_cast<AlgOptions*>(options);
}

AlgOptions* CoBaseRun::OptionsOfNode(EXTERN_DATA_WAREHOUSE_ID node, ULONG expectedType, const char* source) {
  IShareData* dw = GetGDW();
  TagRef* data = nullptr;
  if (dw != nullptr) dw->GetData(node, &data);
  if (data == nullptr || data->GetType() != expectedType || !IsOptionsType(expectedType)) {
    DeclareText(source, "Did not find the alg run options.");
    return nullptr;
  }
  return static_cast<AlgOptions*>(data);
}

Matrix* CoBaseRun::GenAlgRunX(EXTERN_DATA_WAREHOUSE_ID subset, ULONG expectedType, AlgOptions** options,
                              bool readOnly) {
  static const char* const kSource = "CoBaseRun::GenAlgRunX";
  if (options != nullptr) *options = nullptr;
  TagRef* subsetData = nullptr;
  AlgOptions* found = FindAlgRunOptions(subset, expectedType, kSource, &subsetData);
  if (found == nullptr) return nullptr;
  // Both records stay tagged while the engine runs, which calls the
  // warehouse again.
  TagLock optionsLock(found);
  TagLock subsetLock(subsetData);
  if (options != nullptr) *options = found;

  if (subsetData->GetType() == TAGREF_TYPE_DW_DATA_HOLDER)
    AttachSubsetColumnBitmap(static_cast<WarehouseDataHolder*>(subsetData));

  TransformOptions* recipe = found->GetTransformOptions();
  // A caller that only reads X may get the stored block itself when X is
  // the whole of it.
  Matrix* x = GenTransformedX(subset, recipe, nullptr, readOnly);
  Release(m_pAlgRunX);
  if (x != nullptr) {
    // A caller that only reads X gets the alg-run X itself (nothing else
    // holds x: it is new). The others scale x in place, so the alg-run X is
    // kept apart from it: without a recipe and with nothing excluded, x
    // equals the stored X block and the alg-run X is a view of that block;
    // otherwise a copy.
    NVectorFloat* stored = subsetData->GetType() == TAGREF_TYPE_DW_DATA_HOLDER
                               ? static_cast<WarehouseDataHolder*>(subsetData)->GetBlock(1)
                               : nullptr;
    const bool whole = !readOnly && (recipe == nullptr || recipe->GetCount() == 0) && CoversStoredX(x, stored);
    VM_ASSERT(x->GetRefCount() == 0);
    Matrix* kept = readOnly ? x : whole ? GenStoredXView(stored) : CopyOf(x, kSource);
    if (kept == nullptr) {
      x->Shake();
      if (whole) err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
      return nullptr;
    }
    Replace(m_pAlgRunX, kept);
  }

  // The refined align-to anchors of an aligning recipe go with the options
  // (into the model later); only when there is an X and the engine made them.
  if (x != nullptr && recipe != nullptr && recipe->ContainsMethod(tmAlign) && m_pTransform != nullptr) {
    if (Vector* anchors = m_pTransform->GetAlignToAnchors()) {
      TagRef* record = GenTagRefFromDatatype(anchors);
      if (record != nullptr && !found->SetDataSlot2(record)) record->DeleteIfUntagged();
    }
  }

  if (x == nullptr) algerr::DeclareUnlessPending(kSource, ALGERR_MISSING_OBJECT, "X matrix");
  return x;
}

Matrix* CoBaseRun::GenAlgRunY(EXTERN_DATA_WAREHOUSE_ID subset) {
  static const char* const kSource = "CoBaseRun::GenAlgRunY";
  IShareData* dw = GetGDW();
  if (dw == nullptr) return nullptr;
  TagRef* data = SubsetRecord(dw, subset, kSource);
  if (data == nullptr) return nullptr;
  if (data->GetType() != TAGREF_TYPE_DW_DATA_HOLDER) {
    DeclareMissing(kSource, "Subset data");
    return nullptr;
  }
  auto* holder = static_cast<WarehouseDataHolder*>(data);
  NVectorFloat* stored = holder->GetBlock(kYBlock);
  if (stored == nullptr) return nullptr;
  if (stored->GetNumDims() == 2 && !RowsMatchX(holder, stored->GetHighMark(1), "Y block", kSource)) return nullptr;
  // The included samples, as for X, so that the rows of X and Y agree.
  NVectorFloat* y = holder->GetIncludedBlock(kYBlock);
  Matrix* m = y != nullptr ? static_cast<Matrix*>(GenDatatypeFromTagRef(y, vtMatrix)) : nullptr;
  if (m == nullptr) algerr::DeclareUnlessPending(kSource, ALGERR_MISSING_OBJECT, "Y matrix");
  return m;
}

Vector* CoBaseRun::GenAlgRunClassVector(EXTERN_DATA_WAREHOUSE_ID subset, LONG column, const char* algorithm,
                                        const char* source) {
  // The data subset's class-variable (C) block.
  constexpr ULONG kCBlock = 2;
  IShareData* dw = GetGDW();
  if (dw == nullptr) return nullptr;
  TagRef* data = SubsetRecord(dw, subset, source);
  if (data == nullptr) return nullptr;
  if (data->GetType() != TAGREF_TYPE_DW_DATA_HOLDER) {
    DeclareMissing(source, "Subset data");
    return nullptr;
  }
  auto* holder = static_cast<WarehouseDataHolder*>(data);
  if (!HasClassVariable(holder, algorithm, source)) return nullptr;
  const ULONG columns = holder->GetBlockColumnCount(kCBlock);
  if (column < 1 || static_cast<ULONG>(column) > columns) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "CblockIndex", ERR_PARAM_INT, 1,
                ERR_PARAM_INT, static_cast<int>(columns));
    return nullptr;
  }
  NVectorFloat* values = holder->GenIncludedYColumn(static_cast<ULONG>(column - 1));
  Vector* v = values != nullptr ? static_cast<Vector*>(GenDatatypeFromTagRef(values, vtVector)) : nullptr;
  if (values != nullptr) values->DeleteIfUntagged();
  if (v == nullptr) algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "Class variable");
  return v;
}

Vector* CoBaseRun::GenAlgRunValVec(EXTERN_DATA_WAREHOUSE_ID subset, ULONG expectedType) {
  static const char* const kSource = "CoBaseRun::GenAlgRunValVec";
  TagRef* subsetData = nullptr;
  AlgOptions* options = FindAlgRunOptions(subset, expectedType, kSource, &subsetData);
  if (options == nullptr) return nullptr;
  TagRef* leaveOut = options->GetDataSlot1();
  // Without a leave-out vector of their own, the segments are the classes of
  // the data's class variable (its first column): the one a host supplies
  // beside X (SupplyAlgRunData).
  if (leaveOut == nullptr && subsetData->GetType() == TAGREF_TYPE_DW_DATA_HOLDER)
    return GenAlgRunClassVector(subset, 1, "the class-variable validation (CLASSVAR)", kSource);
  Vector* v = leaveOut != nullptr ? static_cast<Vector*>(GenDatatypeFromTagRef(leaveOut, vtVector)) : nullptr;
  if (v == nullptr) algerr::DeclareUnlessPending(kSource, ALGERR_MISSING_OBJECT, "Leave Out vector");
  if (v != nullptr && !RowsMatchX(subsetData, v->Size(), "class vector", kSource)) {
    v->Shake();
    return nullptr;
  }
  return v;
}

bool CoBaseRun::RowsMatchX(const TagRef* subsetData, ULONG rows, const char* what, const char* source) {
  if (subsetData == nullptr || subsetData->GetType() != TAGREF_TYPE_DW_DATA_HOLDER) return true;
  const NVectorFloat* x = static_cast<const WarehouseDataHolder*>(subsetData)->GetBlock(1);
  if (x == nullptr || x->GetNumDims() != 2 || x->GetHighMark(1) == rows) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_ROW_COUNTS, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT,
              static_cast<int>(rows), ERR_PARAM_INT, static_cast<int>(x->GetHighMark(1)));
  return false;
}

Matrix* CoBaseRun::GenPreprocessedX(Vector* offsets, Vector* factors) {
  static const char* const kSource = "CoBaseRun::GenPreprocessedX";
  if (m_pAlgRunX == nullptr) {
    err_DeclareCode(kSource, ALGERR_NO_RESULTS);
    return nullptr;
  }
  Matrix* copy = CopyOf(m_pAlgRunX, kSource);
  if (copy == nullptr) return nullptr;
  if (!ApplyScalingVectors(copy, offsets, factors)) {
    copy->Shake();
    algerr::DeclareUnlessPending(kSource, ERR_CODE_GENERAL, "The scaling vectors do not fit the alg run X.");
    return nullptr;
  }
  return copy;
}

Matrix* CoBaseRun::GetAlignedSampleAnchors() {
  static const char* const kSource = "CoBaseRun::GetAlignedSampleAnchors";
  Transform* engine = GetTransform();
  Matrix* anchors = engine != nullptr && engine->HasMethod(tmAlign) ? engine->GetAlignedAnchors() : nullptr;
  if (anchors == nullptr) {
    DeclareText(kSource, "The result is available only when the Align method is applied");
    return nullptr;
  }
  return CopyOf(anchors, kSource);
}

bool CoBaseRun::SetTransformHelper(ULONG item, SAFEARRAY** sa, LONG cols, LONG rows) {
  static const char* const kSource = "CoBaseRun::SetTransformHelper";
  if (m_pTransformOptions == nullptr) {
    DeclareMissing(kSource, "Transform options");
    return false;
  }
  if (item == thiAlignToAnchors) item = thiAlignToAnchorsOriginal;
  if (SetTransformHelperItem(m_pTransformOptions, item, sa, cols, rows)) return true;
  // An item beyond the list fails without a word of its own.
  algerr::DeclareUnlessPending(kSource, ALGERR_BAD_ENUM_VALUE);
  return false;
}

bool CoBaseRun::InitTransform(SAFEARRAY* methods, const TransformOpts* opts) {
  TransformOptions* recipe = GenTransformInfo(methods, opts);
  if (recipe == nullptr) return false;
  const ULONG tag = recipe->Tag();
  if (tag == 0) {
    recipe->DeleteIfUntagged();
    return false;
  }
  TransformOptions* old = m_pTransformOptions;
  const ULONG oldTag = m_ulTransformOptionsTag;
  m_pTransformOptions = recipe;
  m_ulTransformOptionsTag = tag;
  if (old != nullptr) old->Untag(oldTag);
  return true;
}

void CoBaseRun::ReleaseRunData() {
  Release(m_pAlgRunX);
  DeleteTransform();
}

bool CoBaseRun::StoreResultsNode(EXTERN_DATA_WAREHOUSE_ID optionsNode, TagRef* holder, const char* source,
                                 EXTERN_DATA_WAREHOUSE_ID* modelNode) {
  if (modelNode != nullptr) *modelNode = 0;
  if (holder == nullptr) {
    DeclareMissing(source, "The results");
    return false;
  }
  IShareData* dw = GetGDW();
  EXTERN_DATA_WAREHOUSE_ID child = 0;
  bool ok = dw != nullptr;
  if (ok) {
    dw->AddChild(optionsNode, kRunNodeFlags, &child);
    void* pending = err_IsError();
    ok = child != 0 && WarehouseCallOk(dw->Label(child, edttMODEL), pending) &&
         WarehouseCallOk(dw->SetData(child, holder), pending);
  }
  if (!ok) {
    algerr::DeclareUnlessPending(source, DWERR_OPERATION_FAILED);
    if (child != 0) dw->Remove(child);
    holder->DeleteIfUntagged();
    return false;
  }
  if (modelNode != nullptr) *modelNode = child;
  return true;
}

bool CoBaseRun::GenModelName(const char* format, char* name, std::size_t size) {
  VM_ASSERT(format != nullptr && name != nullptr && size > 0);
  char* stamp = GenTimeStampText();
  if (stamp == nullptr) return false;
  std::snprintf(name, size, format, stamp);
  i_free(stamp);
  return true;
}

// ---- COM method frames ---------------------------------------------------------------------

HRESULT CoBaseRun::InitializeFrame(const boundary::AutomationEdge& edge, SAFEARRAY* methods,
                                   const TransformOpts* opts) {
  edge.Enter();
  if (UsesStates() && !DoClientTransition(kStateInitialising)) return edge.Fail();
  bool ok = false;
  try {
    ok = InitTransform(methods, opts);
  } catch (...) {
    algerr::DeclareCurrentException("CoBaseRun::InitTransform");
  }
  ok = ok && !algerr::ErrorPending();
  if (UsesStates()) RequestServerState(ok ? kStateInitialised : kStateFailed);
  return ok ? S_OK : edge.Fail();
}

HRESULT CoBaseRun::SetTransformHelperFrame(const boundary::AutomationEdge& edge, ULONG item, SAFEARRAY** sa,
                                           LONG cols, LONG rows) {
  edge.Enter();
  if (UsesStates() && !DoClientTransition(kStateSettingHelper)) return edge.Fail();
  bool ok = false;
  try {
    ok = SetTransformHelper(item, sa, cols, rows);
  } catch (...) {
    algerr::DeclareCurrentException("CoBaseRun::SetTransformHelper");
  }
  if (UsesStates()) RequestServerState(ok ? kStateInitialised : kStateFailed);
  return ok ? S_OK : edge.Fail();
}

bool CoBaseRun::EnterWarehouseRun() {
  if (!UsesStates()) return true;
  return DoClientTransition(kStateWarehouseRun) && DoServerTransition(kStateRunning);
}

bool CoBaseRun::StoreNewOptions(EXTERN_DATA_WAREHOUSE_ID node, AlgOptions* options, const char* source) {
  if (options == nullptr) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  if (StoreAlgRunOptions(node, options)) return true;
  options->DeleteIfUntagged();
  algerr::DeclareUnlessPending(source, DWERR_OPERATION_FAILED);
  return false;
}

bool CoBaseRun::NodeInWarehouse(EXTERN_DATA_WAREHOUSE_ID node) {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  void* pending = err_IsError();
  if (WarehouseCallOk(dw->GetLabel(node, &label), pending)) return true;
  // The warehouse said why (the target is not found); a refusal without a
  // word of its own is a failed warehouse call.
  if (err_IsError() == pending) err_DeclareCode("CoBaseRun::NodeInWarehouse", DWERR_OPERATION_FAILED);
  return false;
}

EXTERN_DATA_WAREHOUSE_ID CoBaseRun::SubsetOfOptionsNode(EXTERN_DATA_WAREHOUSE_ID node, const char* source) {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return 0;
  EXTERN_DATA_WAREHOUSE_ID parent = 0;
  dw->Parent(node, &parent);
  if (parent == 0) err_DeclareCode(source, ALGERR_SUBSET_NOT_FOUND);
  return parent;
}

HRESULT CoBaseRun::RunSucceeded() {
  // The computational class moves 3 to 4 when it completes; a frame that
  // reports success with the run still under way would leave an object that
  // no getter can read and no destruction can close.
  VM_ASSERT(!UsesStates() || GetRunState() != kStateRunning);
  return S_OK;
}

HRESULT CoBaseRun::RunFailed(const boundary::AutomationEdge& edge, const char* algorithm, bool runStepFailed) {
  // A run that refused its X for missing values says where they lie, with
  // the variables numbered as the host supplied them.
  if (m_pAlgRunX != nullptr && algerr::PendingError(ALGERR_X_MISSING_VALUES) != nullptr) {
    NMark* excluded = GetColumnBitmap();
    DeclareWhereMissing("CoBaseRun::RunFailed", m_pAlgRunX, kMissingMark,
                        [excluded](ULONG column) { return StoredColumnNumber(excluded, column); });
  }
  const HRESULT hr = runStepFailed ? CheckRunFailure(algorithm) : E_FAIL;
  if (hr == S_FALSE)
    SetErrorInfo(0, nullptr);  // a cancelled run: no error information
  else
    edge.Fail();
  // From 3, 6 and 9 this ends in 7; after the engine reached 4 (the
  // results writer failed) the table keeps 4.
  if (UsesStates()) RequestServerState(kStateFailed);
  return E_FAIL;
}

HRESULT CoBaseRun::FinishRestore(const boundary::AutomationEdge& edge, RestoreOutcome outcome) {
  if (outcome != RestoreOutcome::kFailed && UsesStates() &&
      !DoServerTransition(outcome == RestoreOutcome::kComplete ? kStateResults : kStatePartlyRestored))
    outcome = RestoreOutcome::kFailed;
  if (outcome == RestoreOutcome::kFailed) {
    if (UsesStates()) RequestServerState(kStateFailed);
    return edge.Fail();
  }
  return S_OK;
}

HRESULT CoBaseRun::CancelRunFrame() {
  // No clearing of the error stack here: a cancel may come while the run
  // it cancels is still declaring.
  if (!UsesStates()) return E_NOTIMPL;
  if (RequestClientState(kStateCancelRequested) == kStateCancelRequested) return S_OK;
  return RequestClientState(kStateFailed) == kStateFailed ? S_OK : S_FALSE;
}

HRESULT CoBaseRun::GetProgressFrame(const boundary::AutomationEdge& edge, float* progress) {
  edge.Enter();
  if (!algerr::kGuard.Need(progress, "CoBaseRun::GetProgress", "Progress")) {
    edge.Fail();
    return E_POINTER;
  }
  if (!UsesStates()) return E_NOTIMPL;
  *progress = m_pClientAuthority->GetProgressFrac();
  return S_OK;
}

HRESULT CoBaseRun::NotImplementedFrame(const boundary::AutomationEdge& edge, const char* source,
                                       const char* instead) {
  VM_ASSERT(source != nullptr);
  edge.Enter();
  char text[160];
  if (instead != nullptr)
    std::snprintf(text, sizeof text, "%s is not implemented; use %s.", source, instead);
  else
    std::snprintf(text, sizeof text, "%s is not implemented.", source);
  DeclareText(source, text);
  edge.Fail();
  return E_NOTIMPL;
}

bool CoBaseRun::OutArgsGiven(std::initializer_list<OutArg> outs, const char* source) {
  for (const OutArg& out : outs)
    if (!algerr::kGuard.Need(out.pointer, source, out.name)) return false;
  return true;
}

HRESULT CoBaseRun::LeaveGetter(const boundary::AutomationEdge& edge, HRESULT hr) {
  if (hr != E_POINTER) return edge.Leave(hr);
  edge.Fail();
  return E_POINTER;
}
