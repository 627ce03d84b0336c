// CoBaseRun: the frame of every model-building object of the suite (the run
// coclasses CCoPLS, CCoPCR, CCoCLS, CCoPCA, CCoPLSDA with a run-state
// machine; CCoALS, CCoHCA, CCoKNN, CCoSIMCA, CCoSMCR, CCoTransform without).
//
// It holds what the run objects share:
//  - the run-state machine (core/State.h) with its three authorities:
//    client (a COM method is entered), server (a COM method leaves) and
//    engine (handed to the computational class when a run starts; the
//    computational class moves the state from 3 to 4 when it completes and
//    watches for 6, a cancel request);
//  - the run's preprocessing recipe built by the array-based Initialize;
//  - the alg-run X: the X that the last run used, after the transforms (a
//    copy, or a view of the subset's stored X block when the run has no
//    recipe and excludes nothing);
//  - the reading of a run's X, Y and leave-out vector from a data subset in
//    the warehouse (GenAlgRunX, GenAlgRunY, GenAlgRunValVec);
//  - ONE implementation of the COM method frames that every run coclass
//    repeats (Initialize, SetTransformHelper, the array-based Run, RunDW,
//    the result getters, the restores, CancelRun and GetProgress): a
//    coclass method is a call of the frame with the class-specific step as
//    a callable, e.g.
//
//      HRESULT CCoCLS::RunDW(LONG node, ROptCLSstruct* record) {
//        return RunDWFrame<CLSOptions>(kEdge, "CCoCLS::RunDW", "CLS", node, record,
//                                      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset); },
//                                      [&](EXTERN_DATA_WAREHOUSE_ID options) { return WriteResults(options); });
//      }
//
//    (The factor regressions PLS, PCR and PLS-DA share one body over these
//    frames: regression/factor/FactorRegressionRun.h.)
//
// States (values kept in the State):
//   -1 new                 0 array Initialize under way   1 initialised
//    2 setting a helper     3 run under way                4 results available
//    5 a getter reads       6 cancel requested             7 failed or abandoned
//    8 closed               9 RunDW accepted              10 restore under way
//   11 partly restored (per-child restores expected)
// Every COM method leaves the object in -1, 1, 4, 7 or 11; the other states
// exist only while a method runs. A failed run leaves 7 for good (only
// destruction follows). An object supports one run: RunDW needs -1 and Run
// needs 1.
//
// Objects without a state machine (InitStates never called) make no
// transitions in the frames: RunDW and the restores may be called again,
// a run is never cancelled, and the getters only check that the
// computational class exists.
//
// Destruction: the coclass destructor calls WaitForRunEnd, then deletes its
// computational class (which owns the engine authority), then
// DeleteAuthorities; ~CoBaseRun does what was left undone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <utility>

#include "algorithms/framework/CoBase.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/State.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "interfaces/IShareData.h"
#include "models/AlgOptions.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class Matrix;
class TagRef;
class TransformOptions;
class Vector;

// The outcome of one restore step (RestoreFrame).
enum class RestoreOutcome {
  kFailed,    // state 7
  kPartial,   // state 11: further per-child restores expected
  kComplete,  // state 4: results available
};

class CoBaseRun : public CoBase {
 public:
  // Run states.
  enum : int32_t {
    kStateNew = -1,
    kStateInitialising = 0,
    kStateInitialised = 1,
    kStateSettingHelper = 2,
    kStateRunning = 3,
    kStateResults = 4,
    kStateReading = 5,
    kStateCancelRequested = 6,
    kStateFailed = 7,
    kStateClosed = 8,
    kStateWarehouseRun = 9,
    kStateRestoring = 10,
    kStatePartlyRestored = 11,
  };
  // Authority indices.
  enum : unsigned char { kClient = 0, kServer = 1, kEngine = 2, kAuthorityCount = 3 };
  // The transition table: 26 triplets (from, to, authority), then the end
  // marker STATE_TABLE_END in the `from` place.
  static constexpr ULONG kTransitionCount = 26;
  static const int32_t kTransitions[kTransitionCount * 3 + 1];
  // How long WaitForRunEnd waits for a run to end, and its poll interval.
  static constexpr ULONG kDefaultRunEndWaitMs = 3000;
  static constexpr ULONG kRunEndPollMs = 10;

  // Nothing built: no state machine (InitStates builds it), no recipe, no
  // alg-run X.
  CoBaseRun();
  // WaitForRunEnd and DeleteAuthorities when the coclass did not; releases
  // the recipe and the alg-run X.
  ~CoBaseRun();
  CoBaseRun(const CoBaseRun&) = delete;
  CoBaseRun& operator=(const CoBaseRun&) = delete;

  // ---- The run-state machine ----------------------------------------------------------

  // Builds the State (three authorities, the table above, no progress
  // weights; state -1) and its three authorities. False, with the object
  // left without a state machine, when that fails; a second call does
  // nothing and answers whether the machine exists.
  bool InitStates();
  // Deletes the client, server and (when still held) engine authorities;
  // the last authority deleted takes the State with it.
  void DeleteAuthorities();
  // Whether InitStates built the machine (the frames make transitions).
  bool UsesStates() const { return m_pClientAuthority != nullptr; }
  // The state in force (-2 without a machine).
  int32_t GetRunState() const;

  // Asks the client (server) authority for `target`. True when the state in
  // force afterwards is `target`; otherwise error 20000 with source
  // "CoBaseRun::DoClientTransition" and the text "Client transition failed:
  // Current State = %i, TargetState = %i." (server: source
  // "CoBaseRun::DoServerTransition", "Server transition failed: ???.") and
  // false.
  bool DoClientTransition(int32_t target);
  // The client's move to 3 of an array-based Run; before Initialize (state
  // -1) refused with 20090, which names the call the host missed.
  bool EnterArrayRun();
  bool DoServerTransition(int32_t target);
  // The same requests without an error: the state in force afterwards (-2
  // without a machine).
  int32_t RequestClientState(int32_t target);
  int32_t RequestServerState(int32_t target);

  // The engine authority for the computational class of a run: handed over
  // once (the object's own pointer is cleared; the receiver deletes it).
  // Null when already handed over or without a machine.
  StateAuthority* TakeEngineAuthority();
  // The engine authority while the object still holds it.
  StateAuthority* GetEngineAuthority() const { return m_pEngineAuthority; }

  // The destructor's wait: the client asks for 8; while that is refused it
  // asks for 6 (cancelling a running computation), sleeps kRunEndPollMs
  // when a run is still under way, asks for 7 and for 8 again. From 4 and 7
  // it goes to 8 at once, from -1, 1 and 11 through 7 without sleeping.
  // With no thread to end a run (state 3 or 6 left behind) or a state that
  // no client request leaves (0, 2, 5, 9, 10), it gives up after the wait
  // limit and posts a message to the log. Returns the number of sleeps.
  ULONG WaitForRunEnd();
  // The limit of that wait in milliseconds (kDefaultRunEndWaitMs).
  void SetRunEndWaitLimit(ULONG ms) { m_ulRunEndWaitMs = ms; }

  // ---- Shared operations --------------------------------------------------------------

  // After a run returned failure: S_FALSE when the client state is 6 (the run
  // was cancelled); otherwise E_FAIL, having declared error 20001 with
  // `algorithm` (e.g. "PLS") and source "CoBaseRun::CheckRunFailure" when no
  // error is pending.
  HRESULT CheckRunFailure(const char* algorithm);
  // False with error 20065 (source "CoBaseRun::ComputationalClassExists")
  // when `computationalClass` is null.
  static bool ComputationalClassExists(const void* computationalClass);

  // Stores the new (untagged) options object on the ALGRUN_OPTIONS node.
  // When the node already holds an option set (the data object's, type 35,
  // or an earlier run's, which carried it over from there), what the host
  // stored with the data is carried over into `options` first: the recipe
  // with its helper items and the leave-out vector, so that every run on
  // the node applies them, not only the first. False (the caller still owns
  // `options`) without a warehouse, when the node does not take it, or when
  // the node holds a record that is no option set (error 20064: data on a
  // node given for the options node stay as they are).
  static bool StoreAlgRunOptions(EXTERN_DATA_WAREHOUSE_ID node, AlgOptions* options);
  // The `expectedType` of a caller that needs only what the host stored
  // with the data (the recipe with its helper items, the leave-out vector):
  // any option set on the node will do, the data object's or a run's, which
  // carried them over (StoreAlgRunOptions).
  static constexpr ULONG kAnyOptionSet = 0;

  // The run's X from a data subset node (source "CoBaseRun::GenAlgRunX"):
  // the subset's ALGRUN_OPTIONS child must hold an options object of
  // `expectedType`, or any option set for kAnyOptionSet (handed out in *options, not tagged for the caller: the
  // node keeps it); the subset's column selection is attached
  // (CoBase::SetColumnBitmap); X is the subset's included X after the
  // options' recipe (CoBase::GenTransformedX), and its copy becomes the
  // alg-run X; without a recipe and with nothing excluded the alg-run X is a
  // view of the subset's stored X block instead (nothing writes into it).
  // When the recipe aligns and the engine produced refined align-to
  // anchors, they are stored in the options' anchor slot. A new
  // matrix (reference count 0), or null with the reason on the error stack:
  // 20080 when the subset holds no data, 20000 "Alg run options data
  // warehouse node missing.", 20000 "Did not find the alg run options.",
  // 20050 "X matrix".
  // A caller that only reads X passes readOnly: X is then handed over as
  // the alg-run X itself instead of copied, and the matrix returned is that
  // alg-run X (held by the object; not to be changed); without a recipe and
  // with nothing excluded it is a view of the subset's stored X block
  // (CoBase::GenTransformedX with mayShare).
  Matrix* GenAlgRunX(EXTERN_DATA_WAREHOUSE_ID subset, ULONG expectedType, AlgOptions** options,
                     bool readOnly = false);
  // The subset's Y (block 3) over its included samples and Y columns, as a
  // new matrix (reference count 0). Null (source "CoBaseRun::GenAlgRunY")
  // with error 20080 when the subset holds no data, 20050 "Subset data"
  // when its data are no data subset, 20078 when Y has another row count
  // than X (RowsMatchX); null without an error when the subset has no Y.
  static Matrix* GenAlgRunY(EXTERN_DATA_WAREHOUSE_ID subset);
  // The class vector of C-block column `column` (from 1) of the subset over
  // its included samples, as a new vector (reference count 0). Null with
  // error 20080 when the subset holds no data, 20050 "Subset data" when its
  // data are no data subset, 20079 naming `algorithm` (such as "PLS-DA")
  // when the data have no class variable, 20024 "CblockIndex" (1, C
  // columns) when no such column exists, 20050 "Class variable" when it
  // cannot be converted; `source` names the caller.
  static Vector* GenAlgRunClassVector(EXTERN_DATA_WAREHOUSE_ID subset, LONG column, const char* algorithm,
                                      const char* source);
  // The leave-out (class) vector kept in the options object of the subset's
  // ALGRUN_OPTIONS child (its data slot 1), as a new vector (reference count
  // 0); when the options keep none and the subset holds a run's data, the
  // first column of the data's class variable (GenAlgRunClassVector; 20079
  // when the data have none). Source "CoBaseRun::GenAlgRunValVec", the
  // errors of GenAlgRunX's first steps, 20050 "Leave Out vector" when there
  // is none, and 20078 when it has another length than X has rows
  // (RowsMatchX).
  Vector* GenAlgRunValVec(EXTERN_DATA_WAREHOUSE_ID subset, ULONG expectedType);
  // Whether `rows`, the row count of the run's `what` ("Y block", "class
  // vector"), is the row count of the X block of the subset's data (a
  // WarehouseDataHolder; other data and a holder without a two-dimensional X
  // pass). Otherwise error 20078 (`source`; `what`, `rows`, X's rows), so
  // that the run is refused before it starts rather than failing inside.
  static bool RowsMatchX(const TagRef* subsetData, ULONG rows, const char* what, const char* source);

  // A copy of the alg-run X with the scaling vectors applied (offsets
  // subtracted, divided by the factors), reference count 0. Null when that
  // fails; without an alg-run X error 20065 (source
  // "CoBaseRun::GenPreprocessedX").
  Matrix* GenPreprocessedX(Vector* offsets, Vector* factors);
  // A copy (reference count 0) of the aligned sample anchors of the last
  // run's engine: one column per anchor, one row per included sample. Without
  // an engine, or when its recipe has no Align method (13), or before the
  // engine aligned: error 20000 "The result is available only when the Align
  // method is applied" (source "CoBaseRun::GetAlignedSampleAnchors") and
  // null.
  Matrix* GetAlignedSampleAnchors();

  // One helper item of the run's recipe from a caller's array
  // (SetTransformHelperItem); item 6 (thiAlignToAnchors) is passed on as 11
  // (thiAlignToAnchorsOriginal). Without a recipe error 20050 "Transform
  // options" (source "CoBaseRun::SetTransformHelper").
  bool SetTransformHelper(ULONG item, SAFEARRAY** sa, LONG cols, LONG rows);
  // Replaces the run's recipe by a new one from the method list and the
  // options record (GenTransformInfo). False (the old recipe kept) when it
  // cannot be built.
  bool InitTransform(SAFEARRAY* methods, const TransformOpts* opts);
  // The run's recipe (tagged by the object; null before InitTransform).
  TransformOptions* GetTransformOptions() const { return m_pTransformOptions; }

  // The alg-run X (held by the object; null before a run).
  Matrix* GetAlgRunX() const { return m_pAlgRunX; }
  // Releases the alg-run X and the engine of the last run.
  void ReleaseRunData();

  // The results node of a run: a new child (flags 3) of the ALGRUN_OPTIONS
  // node, labelled MODEL, holding `holder` (the warehouse takes its tag).
  // On any failure the child made is removed again, `holder` is deleted
  // unless something holds a tag on it, error 10160 is declared with
  // `source` when no error is pending, and false is returned. *modelNode
  // (when given) gets the new node, 0 on failure.
  static bool StoreResultsNode(EXTERN_DATA_WAREHOUSE_ID optionsNode, TagRef* holder, const char* source,
                               EXTERN_DATA_WAREHOUSE_ID* modelNode = nullptr);
  // The options object on an ALGRUN_OPTIONS node when it is of
  // `expectedType` (not tagged for the caller: the node keeps it, so a
  // writer that builds a model from it takes a TagLock); otherwise null with
  // error 20000 "Did not find the alg run options." (`source`).
  static AlgOptions* OptionsOfNode(EXTERN_DATA_WAREHOUSE_ID node, ULONG expectedType, const char* source);
  // The name of a run's new model: `format`, the class's own (such as "PLS
  // %s"), filled with the time-stamp text (GenTimeStampText), written into
  // `name` (`size` bytes, cut to fit). False, with the reason declared, when
  // the time stamp cannot be made.
  static bool GenModelName(const char* format, char* name, std::size_t size);

  // ---- COM method frames --------------------------------------------------------------
  // Each clears the pending errors on entry and, when it fails, reports the
  // newest error texts as the COM error information of the edge's class and
  // interface (except for a cancelled run). A method called in the wrong
  // state fails with E_FAIL and the client-transition text; the state is
  // unchanged. An exception escaping the class-specific step is declared as
  // error 20997 with its text, and the step counts as failed.

  // Initialize (method list, options record): client 0, InitTransform,
  // server 1, or 7 when it failed or left an error pending.
  HRESULT InitializeFrame(const boundary::AutomationEdge& edge, SAFEARRAY* methods, const TransformOpts* opts);
  // SetTransformHelper (item, array, columns, rows): client 2,
  // SetTransformHelper, server 1 on success, 7 on failure.
  HRESULT SetTransformHelperFrame(const boundary::AutomationEdge& edge, ULONG item, SAFEARRAY** sa, LONG cols,
                                  LONG rows);

  // The array-based Run: client 3 (refused before Initialize with 20090,
  // which tells the host to call it), then run() -> bool. Success: S_OK
  // (the engine has moved 3 to 4). Failure: CheckRunFailure(algorithm),
  // server 7, E_FAIL (with error information unless the run was cancelled).
  template <class Run>
  HRESULT RunFrame(const boundary::AutomationEdge& edge, const char* source, const char* algorithm, Run&& run) {
    edge.Enter();
    if (UsesStates() && !EnterArrayRun()) return edge.Fail();
    bool ok = false;
    try {
      ok = run();
    } catch (...) {
      algerr::DeclareCurrentException(source);
      ok = false;
    }
    if (ok) return RunSucceeded();
    return RunFailed(edge, algorithm, true);
  }

  // RunDW (options node, options record), the road that every coclass with a
  // RunDW follows (`source` is "<class>::RunDW"):
  //  1. pending errors cleared; a node the warehouse does not know fails
  //     here with the warehouse's own reason, the state unchanged;
  //  2. client 9, then server 3 (refused: E_FAIL, state unchanged);
  //  3. with a record: a new Options object from it is stored on the node
  //     (StoreAlgRunOptions);
  //  4. the node's parent is the subset; none: error 20801;
  //  5. runUsingDW(subset) -> bool builds and runs the computational class;
  //  6. its failure: CheckRunFailure(algorithm); a cancelled run sets no
  //     error information;
  //  7. writeResults(node) -> bool stores the results under the node;
  //  8. failures report the pending error texts;
  //  9. every failure after step 2 asks the server for 7 (refused after the
  //     engine reached 4) and answers E_FAIL.
  template <class Options, class RunUsingDW, class WriteResults>
  HRESULT RunDWFrame(const boundary::AutomationEdge& edge, const char* source, const char* algorithm,
                     EXTERN_DATA_WAREHOUSE_ID node, const typename Options::RecordType* record,
                     RunUsingDW&& runUsingDW, WriteResults&& writeResults) {
    return RunDWFrameStoring(
        edge, source, algorithm, node,
        [&] { return record == nullptr || StoreNewOptions(node, new Options(record), source); },
        std::forward<RunUsingDW>(runUsingDW), std::forward<WriteResults>(writeResults));
  }
  // The same road for a RunDW that takes no options record (step 3 stores
  // nothing: the node holds what the host put there).
  template <class RunUsingDW, class WriteResults>
  HRESULT RunDWFrame(const boundary::AutomationEdge& edge, const char* source, const char* algorithm,
                     EXTERN_DATA_WAREHOUSE_ID node, RunUsingDW&& runUsingDW, WriteResults&& writeResults) {
    return RunDWFrameStoring(edge, source, algorithm, node, [] { return true; },
                             std::forward<RunUsingDW>(runUsingDW), std::forward<WriteResults>(writeResults));
  }

  // An out-pointer argument of a getter and the name its error gives it.
  struct OutArg {
    const void* pointer;
    const char* name;
  };

  // A result getter: client 5; every out-pointer in `outs` must be given
  // (a null one is error 20050 naming it, and the getter answers E_POINTER
  // with that error information); ComputationalClassExists
  // (computationalClass); then read() -> HRESULT; server 4 whatever the read
  // gave. E_FAIL reports the pending error texts.
  template <class Read>
  HRESULT GetterFrame(const boundary::AutomationEdge& edge, const char* source, const void* computationalClass,
                      std::initializer_list<OutArg> outs, Read&& read) {
    edge.Enter();
    if (UsesStates() && !DoClientTransition(kStateReading)) return edge.Fail();
    HRESULT hr = E_FAIL;
    try {
      if (!OutArgsGiven(outs, source))
        hr = E_POINTER;
      else if (ComputationalClassExists(computationalClass))
        hr = read();
    } catch (...) {
      algerr::DeclareCurrentException(source);
      hr = E_FAIL;
    }
    if (UsesStates()) RequestServerState(kStateResults);
    return LeaveGetter(edge, hr);
  }
  // The same without out-pointers to check.
  template <class Read>
  HRESULT GetterFrame(const boundary::AutomationEdge& edge, const char* source, const void* computationalClass,
                      Read&& read) {
    return GetterFrame(edge, source, computationalClass, {}, std::forward<Read>(read));
  }

  // A restore (RestoreAlg and the per-child restores): client 10, then
  // restore() -> RestoreOutcome; server 11, 4 or 7 accordingly. E_FAIL
  // reports the pending error texts.
  template <class Restore>
  HRESULT RestoreFrame(const boundary::AutomationEdge& edge, const char* source, Restore&& restore) {
    edge.Enter();
    if (UsesStates() && !DoClientTransition(kStateRestoring)) return edge.Fail();
    RestoreOutcome outcome = RestoreOutcome::kFailed;
    try {
      outcome = restore();
    } catch (...) {
      algerr::DeclareCurrentException(source);
      outcome = RestoreOutcome::kFailed;
    }
    return FinishRestore(edge, outcome);
  }

  // CancelRun: S_OK when the client reached 6 (a run is asked to stop);
  // otherwise the client asks for 7: S_OK when reached, S_FALSE when not.
  // Without a state machine E_NOTIMPL.
  HRESULT CancelRunFrame();
  // GetProgress: the progress fraction of the State (0 to 1). A null
  // out-pointer is error 20050 naming `Progress`, answered E_POINTER with
  // the error information of `edge`; without a state machine E_NOTIMPL.
  HRESULT GetProgressFrame(const boundary::AutomationEdge& edge, float* progress);
  // A method that the class does not implement (its interface lists it):
  // pending errors cleared, the text "<source> is not implemented." as the
  // error information of `edge`, E_NOTIMPL. When a method of the same class
  // does the work (`instead`, such as "IDoPCAEZ::RunEZ"), the text names it:
  // "<source> is not implemented; use <instead>."
  static HRESULT NotImplementedFrame(const boundary::AutomationEdge& edge, const char* source,
                                     const char* instead = nullptr);

  // Whether `node` is a node of the warehouse. Otherwise false, with the
  // warehouse's own reason declared once (by the warehouse itself: "Target
  // not found in the data warehouse."), 10160 when it gave none, 10159
  // without a warehouse.
  static bool NodeInWarehouse(EXTERN_DATA_WAREHOUSE_ID node);

 private:
  // The body of both RunDWFrames: storeOptions() -> bool is step 3.
  template <class StoreOptions, class RunUsingDW, class WriteResults>
  HRESULT RunDWFrameStoring(const boundary::AutomationEdge& edge, const char* source, const char* algorithm,
                            EXTERN_DATA_WAREHOUSE_ID node, StoreOptions&& storeOptions, RunUsingDW&& runUsingDW,
                            WriteResults&& writeResults) {
    edge.Enter();
    // A node the warehouse does not know is refused before any transition:
    // the host reads that the node is missing, whatever the object's state,
    // and the object stays as it was.
    if (!NodeInWarehouse(node) || !EnterWarehouseRun()) return edge.Fail();
    enum class Stage { kPrepare, kRun, kWrite, kDone } stage = Stage::kPrepare;
    bool ok = false;
    try {
      EXTERN_DATA_WAREHOUSE_ID subset = 0;
      if (!storeOptions()) {
        ok = false;
      } else if ((subset = SubsetOfOptionsNode(node, source)) != 0) {
        stage = Stage::kRun;
        m_runOptionsNode = node;
        const bool ran = runUsingDW(subset);
        m_runOptionsNode = 0;
        if (ran) {
          stage = Stage::kWrite;
          if (writeResults(node)) stage = Stage::kDone;
        }
      }
      ok = stage == Stage::kDone;
    } catch (...) {
      m_runOptionsNode = 0;
      algerr::DeclareCurrentException(source);
      ok = false;
    }
    if (ok) return RunSucceeded();
    return RunFailed(edge, algorithm, stage == Stage::kRun);
  }
  // Client 9 then server 3; false (reason declared) when refused.
  bool EnterWarehouseRun();
  // StoreAlgRunOptions of a freshly made options object; a null object
  // (the heap is full) declares 10151. The object is deleted on failure.
  bool StoreNewOptions(EXTERN_DATA_WAREHOUSE_ID node, AlgOptions* options, const char* source);
  // The parent of the options node; 0 with error 20801 (`source`) when it
  // has none, or when the warehouse refuses.
  static EXTERN_DATA_WAREHOUSE_ID SubsetOfOptionsNode(EXTERN_DATA_WAREHOUSE_ID node, const char* source);
  // The ends of a run frame.
  HRESULT RunSucceeded();
  HRESULT RunFailed(const boundary::AutomationEdge& edge, const char* algorithm, bool runStepFailed);
  HRESULT FinishRestore(const boundary::AutomationEdge& edge, RestoreOutcome outcome);
  // Whether every out-pointer is given (error 20050 naming the first null
  // one otherwise).
  static bool OutArgsGiven(std::initializer_list<OutArg> outs, const char* source);
  // The end of a getter: E_FAIL and E_POINTER report the pending error
  // texts; other results pass as AutomationEdge::Leave passes them.
  static HRESULT LeaveGetter(const boundary::AutomationEdge& edge, HRESULT hr);
  // The options object of the subset's ALGRUN_OPTIONS child (steps 1 to 3
  // of GenAlgRunX), not tagged for the caller; *subsetData gets the subset's
  // record. During RunDW the child is the node RunDW was given (a subset may
  // describe several runs); otherwise the subset's (youngest) one.
  AlgOptions* FindAlgRunOptions(EXTERN_DATA_WAREHOUSE_ID subset, ULONG expectedType, const char* source,
                                TagRef** subsetData);

  StateAuthority* m_pClientAuthority = nullptr;
  StateAuthority* m_pServerAuthority = nullptr;
  StateAuthority* m_pEngineAuthority = nullptr;
  TransformOptions* m_pTransformOptions = nullptr;
  ULONG m_ulTransformOptionsTag = 0;
  Matrix* m_pAlgRunX = nullptr;
  ULONG m_ulRunEndWaitMs = kDefaultRunEndWaitMs;
  bool m_bRunEndWaited = false;
  // The ALGRUN_OPTIONS node of the RunDW under way (0 outside RunDW).
  EXTERN_DATA_WAREHOUSE_ID m_runOptionsNode = 0;
};
