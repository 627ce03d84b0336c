// CCoKNN: the KNN run object: the run on a warehouse subset through
// CoBaseRun's frames, its result rows, the model it writes and the restore
// from stored arrays.
#include "algorithms/classification/knn/CCoKNN.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "models/AlgOptions.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelHolder.h"
#include "models/ModelKNN.h"

using numerics::Held;

namespace {

// Runs the KNN classifier on a warehouse subset and serves its tables from one KNN object, m_pKNN,
// that the methods share. RunDW hands its frame two steps: RunUsingDW builds and runs the KNN,
// then WriteResults copies its outcome into a model under the options node. Restore takes the same
// path as far as X and the options, then fills in the results from arrays instead of computing
// them. The getters read whatever KNN the last run or restore left, and its current K is shared
// state that GetResultMatrix can change for later calls.
constexpr boundary::AutomationEdge kEdge{CLSID_CoKNN, IID_IDoKNN};
// RestoreAlg belongs to a second interface, so its frame gets an edge that carries that
// interface's IID.
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoKNN, IID_IDoKNNRestore};
constexpr const char* kSrcRunDW = "CCoKNN::RunDW";
constexpr const char* kSrcRunUsingDW = "CCoKNN::RunUsingDW";
constexpr const char* kSrcRestore = "CCoKNN::RestoreAlg";
constexpr const char* kSrcResult = "CCoKNN::GetResultMatrix";

const algkinds::AlgorithmKind& Kind() { return algkinds::Of(algkinds::Kind::KNN); }

// Stores a matrix or vector in the model as a float array through `set`;
// the array is freed when the model did not take it.
template <class Set>
bool Store(DataType* data, Set&& set) {
  // A null array returns false without declaring anything here; WriteResults declares the failure
  // for the whole chain.
  NVectorFloat* array = FloatsOf(data);
  if (array == nullptr) return false;
  const bool ok = set(array);
  array->DeleteIfUntagged();
  return ok;
}

// Error 20024 for `what` outside low..high.
void DeclareRange(const char* source, const char* what, LONG low, LONG high) {
  // The 3 counts the type and value pairs that follow: the name, the low bound and the high bound.
  // It has to change together with them.
  err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT,
              static_cast<int>(low), ERR_PARAM_INT, static_cast<int>(high));
}

// Whether every element of `m` is a whole number in 1..most.
bool IndicesWithin(Matrix* m, ULONG most) {
  // Columns and rows count from 1, and an empty matrix passes.
  for (ULONG c = 1; c <= m->GetCols(); ++c)
    for (ULONG r = 1; r <= m->GetRows(); ++r) {
      const float v = m->Get(c, r);
      // The range test is written as a negation so that NaN fails it, and it comes first so that
      // the cast to ULONG only sees values it can hold. With most = 3, 3.0 passes, 4.0 fails the
      // range, and 2.5 is cut to 2 and fails the comparison.
      if (!(v >= 1.0f && v <= static_cast<float>(most)) || v != static_cast<float>(static_cast<ULONG>(v)))
        return false;
    }
  return true;
}

Matrix* NearStats(KNNResultContext& r) { return r.knn->GenNearDistanceStats(); }

}  // namespace

// Shapes read columns by rows: m variables, n samples, Q classes and K the maximum K, so the votes
// have one column a neighbour count and one row a sample. The last two rows go through the run
// rather than the KNN alone, and the preprocessed X is made with the KNN's own offset and factor.
const KNNResultRow CCoKNN::kRows[] = {
    {knnMisses, "1 x K", [](KNNResultContext& r) -> Matrix* { return r.knn->GetMisses(); }},
    {knnVotesWithClassIndices, "K x n", [](KNNResultContext& r) -> Matrix* { return r.knn->GetVotes(); }},
    {knnVotesWithClassValues, "K x n", [](KNNResultContext& r) { return r.knn->GenVotesWithClassValues(); }},
    {knnMisclassifcations, "Q x Q", [](KNNResultContext& r) { return r.knn->GenMisclassifications(); }},
    {knnClassFit, "Q x n", [](KNNResultContext& r) -> Matrix* { return r.knn->GetClassFit(); }},
    {knnClassIndices, "1 x n", [](KNNResultContext& r) -> Matrix* { return r.knn->GetClassIndices(); }},
    {knnClassInfo, "2 x Q", [](KNNResultContext& r) -> Matrix* { return r.knn->GetClassInfo(); }},
    {knnNearDistanceStats, "2 x Q", NearStats},
    {knnAlgRunX, "m x n", [](KNNResultContext& r) -> Matrix* { return r.run->GetAlgRunX(); }},
    {knnPreprocessedX, "m x n",
     [](KNNResultContext& r) { return r.run->GenPreprocessedX(r.knn->GetOffset(), r.knn->GetFactor()); }},
};

CCoKNN::CCoKNN() = default;

CCoKNN::~CCoKNN() { DeleteKNN(); }

// Clearing the pointer makes a second call harmless. The destructor, each new run or restore and a
// failed restore all come through here.
void CCoKNN::DeleteKNN() {
  delete m_pKNN;
  m_pKNN = nullptr;
}

// ---- Not implemented -------------------------------------------------------------------------

HRESULT CCoKNN::Initialize(SAFEARRAY**, TransformOpts*) { return NotImplementedFrame(kEdge, "CCoKNN::Initialize"); }

HRESULT CCoKNN::SetTransformHelper(TransformHelperItem, SAFEARRAY**, LONG, LONG) {
  return NotImplementedFrame(kEdge, "CCoKNN::SetTransformHelper");
}

// The out pointer is cleared before the frame reports, so the caller never reads a stale array
// from a call that fails.
HRESULT CCoKNN::GetAlignToAnchors(SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return NotImplementedFrame(kEdge, "CCoKNN::GetAlignToAnchors");
}

// The extra argument names RunDW, the entry point of this interface that does run the classifier.
HRESULT CCoKNN::Run(SAFEARRAY**, LONG, LONG, SAFEARRAY**, ROptKNNstruct*, SAFEARRAY**) {
  return NotImplementedFrame(kEdge, "CCoKNN::Run", "IDoKNN::RunDW");
}

HRESULT CCoKNN::CancelRun() { return NotImplementedFrame(kEdge, "CCoKNN::CancelRun"); }

HRESULT CCoKNN::GetProgress(float* Progress) {
  if (Progress != nullptr) *Progress = 0.0f;
  return NotImplementedFrame(kEdge, "CCoKNN::GetProgress");
}

// ---- Run -------------------------------------------------------------------------------------

bool CCoKNN::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, LONG classColumn, bool run) {
  // The data and the KNN of an earlier run go first, so a failure while X or the options are
  // fetched leaves no old results for the getters to hand out.
  ReleaseRunData();
  DeleteKNN();
  AlgOptions* options = nullptr;
  Held<Matrix> x(GenAlgRunX(subset, Kind().optionsType, &options));
  if (!x || options == nullptr) return false;
  ROptKNNstruct record{};
  // The cast rests on the options type passed to GenAlgRunX just above; the two must stay in step.
  static_cast<KNNOptions*>(options)->GetRecord(&record);
  m_pKNN = new (std::nothrow) KNN();
  if (m_pKNN == nullptr) {
    err_DeclareCode(kSrcRunUsingDW, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  m_pKNN->SetX(x.get());
  m_pKNN->SetOptions(record.lMaxNeighbors, record.eScalingChoice);
  // Restore stops here, with X and the options set but no class vector and nothing computed.
  if (!run) return true;
  Held<Vector> classes(GenAlgRunClassVector(subset, classColumn, Kind().name, kSrcRunUsingDW));
  if (!classes) return false;
  // The class vector has to be in place before Run, which takes no arguments and works from what
  // the setters stored.
  m_pKNN->SetClassVector(classes.get());
  if (m_pKNN->Run()) return true;
  // Declared only when no error is pending, so a more specific reason from inside the run is kept.
  algerr::DeclareUnlessPending(kSrcRunUsingDW, ALGERR_STEP_FAILED, "KNN::Run");
  return false;
}

// Needs a finished KNN. It reads the options again from their node, fills a model and a holder,
// and stores the holder only when each step has succeeded.
bool CCoKNN::WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode) {
  VM_ASSERT(m_pKNN != nullptr);
  char name[96];
  if (!GenModelName("KNN %s", name, sizeof name)) return false;
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  TagRef* data = nullptr;
  dw->GetData(optionsNode, &data);
  // The type is checked before the cast below, since the node could hold data of another kind.
  if (data == nullptr || data->GetType() != Kind().optionsType) {
    algerr::DeclareText(kSrcRunDW, "Did not find the alg run options.");
    return false;
  }
  // Keeps the options object held until the method returns, because its transform options are
  // still read further down.
  TagLock optionsLock(data);
  auto* options = static_cast<KNNOptions*>(data);
  ROptKNNstruct record{};
  options->GetRecord(&record);

  ModelKNN* model = new ModelKNN(name);
  ModelHolder* holder = model != nullptr ? new ModelHolder(Kind().holderType) : nullptr;
  if (holder == nullptr) {
    if (model != nullptr) model->DeleteIfUntagged();
    err_DeclareCode(kSrcRunDW, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  KNN* knn = m_pKNN;
  ModelHeaderInfo info;
  bool ok = info.SetColumnBitmap(GetColumnBitmap()) && info.SetTransformOptions(options->GetTransformOptions());
  if (ok) {
    // The header records the maximum K from the options; the K in use is stored separately through
    // SetOptimalNeighbors.
    info.SetCounts(record.eScalingChoice, 0, 0, record.lMaxNeighbors, static_cast<LONG>(knn->GetNumSamples()),
                   static_cast<LONG>(knn->GetNumVariables()));
    ok = InitModelHeader(model, &info, name);
  }
  // The model keeps the class table one class a column (value, size).
  Held<Matrix> classTable(ok ? knn->GetClassInfo()->GenTrueTranspose() : nullptr);
  // A failed transpose counts as a failure, so the chain below never passes on a null class table.
  ok = ok && classTable;
  if (ok) {
    model->SetOptimalNeighbors(knn->GetCurrentK());
    // The chain stops at the first array that fails. Near-distance statistics are optional: with
    // no means both arrays are skipped and the result stays true, but once there are means the
    // deviations must be stored too.
    ok = Store(knn->GetOffset(), [&](NVectorFloat* a) { return model->SetOffsetVector(a); }) &&
         Store(knn->GetFactor(), [&](NVectorFloat* a) { return model->SetFactorVector(a); }) &&
         Store(classTable.get(), [&](NVectorFloat* a) { return model->SetClassInfo(a); }) &&
         Store(knn->GetClassIndices(), [&](NVectorFloat* a) { return model->SetClassIndices(a); }) &&
         (knn->GetNearMeans() == nullptr ||
          (Store(knn->GetNearMeans(), [&](NVectorFloat* a) { return model->SetNearDistanceMeans(a); }) &&
           Store(knn->GetNearDeviations(), [&](NVectorFloat* a) { return model->SetNearDistanceStdDevs(a); })));
  }
  // SetModel is tried only for a completely filled model. On failure both objects are released
  // through DeleteIfUntagged, which leaves alone whatever something else still holds by a tag.
  if (!ok || !holder->SetModel(model)) {
    holder->DeleteIfUntagged();
    model->DeleteIfUntagged();
    algerr::DeclareUnlessPending(kSrcRunDW, ALGERR_STEP_FAILED, "Model");
    return false;
  }
  // The cast picks the IDoKNN base out of several, so the holder gets the right interface pointer.
  holder->SetInterface(static_cast<IDoKNN*>(this));
  return StoreResultsNode(optionsNode, holder, kSrcRunDW);
}

HRESULT CCoKNN::RunDW(LONG dwhOptions, LONG CblockInxBase1, ROptKNNstruct* Options) {
  // The two callbacks share nothing but m_pKNN: the first leaves the KNN there and the second
  // asserts that it exists. The class column is counted from 1.
  return RunDWFrame<KNNOptions>(
      kEdge, kSrcRunDW, "KNN::Run", static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhOptions), Options,
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset, CblockInxBase1, true); },
      [&](EXTERN_DATA_WAREHOUSE_ID node) { return WriteResults(node); });
}

// ---- Results ---------------------------------------------------------------------------------

HRESULT CCoKNN::GetResultMatrix(KNNResult eWhich, LONG NumNeighbors, LONG* NumCols, LONG* NumRows,
                                SAFEARRAY** ppsaResult) {
  // The outputs are reset before the frame runs, so a refusal inside it leaves zeros and a null
  // array.
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, kSrcResult, m_pKNN, {{NumCols, "NumCols"}, {NumRows, "NumRows"}, {ppsaResult, "ppsaResult"}},
                     [&]() -> HRESULT {
                       // Selects the K for the tables that depend on it; zero or less keeps the
                       // current one. With a maximum K of 5, 3 is selected, 0 changes nothing and
                       // 6 is refused with the range 1..5. The chosen K stays set after the call.
                       if (eWhich != knnAlgRunX && eWhich != knnPreprocessedX && NumNeighbors > 0 &&
                           !m_pKNN->SetCurrentK(NumNeighbors)) {
                         DeclareRange(kSrcResult, "NumNeighbors", 1, m_pKNN->GetMaxK());
                         return E_FAIL;
                       }
                       KNNResultContext context{this, m_pKNN};
                       Held<Matrix> table;
                       if (!ReadResultRow(kRows, eWhich, context, table, "CCoKNN GetResultMatrix")) return E_FAIL;
                       return GenSAFromResultMatrix(table.get(), NumCols, NumRows, ppsaResult);
                     });
}

HRESULT CCoKNN::GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, "CCoKNN::GetScalingVector", m_pKNN, {{ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
    // Only the offset and the factor are served; any other value is declared as a bad enum value.
    if (eWhich != svOffset && eWhich != svFactor) {
      DeclareBadEnumValue("CCoKNN GetScalingVector");
      return E_FAIL;
    }
    // These vectors stay with the KNN, so they are passed on without a Held.
    return GenSAFromResultVector(eWhich == svOffset ? m_pKNN->GetOffset() : m_pKNN->GetFactor(), ppsaResult);
  });
}

// Reports the KNN's current K, which a restore sets to its BestK argument and a GetResultMatrix
// call with a positive NumNeighbors replaces.
HRESULT CCoKNN::GetBestK(LONG* BestK) {
  if (BestK != nullptr) *BestK = 0;
  return GetterFrame(kEdge, "CCoKNN::GetBestK", m_pKNN, {{BestK, "BestK"}}, [&]() -> HRESULT {
    *BestK = static_cast<LONG>(m_pKNN->GetCurrentK());
    return S_OK;
  });
}

HRESULT CCoKNN::GetClassFitCutoffs(float Probability, SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, "CCoKNN::GetClassFitCutoffs", m_pKNN, {{ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
    if (!IsProbabilityOK(Probability, false)) return E_FAIL;
    // The cutoffs are generated for this call, so a Held frees them once they are copied into the
    // array.
    Held<Vector> cutoffs(m_pKNN->GenClassFitCutoffs(Probability));
    return GenSAFromResultVector(cutoffs.get(), ppsaResult);
  });
}

// ---- Restore ---------------------------------------------------------------------------------

RestoreOutcome CCoKNN::Restore(LONG optionsNode, SAFEARRAY** classIndices, SAFEARRAY** classInfo, SAFEARRAY** votes,
                               SAFEARRAY** offset, SAFEARRAY** factor, LONG classes, LONG best) {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return RestoreOutcome::kFailed;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  // The options node lies directly under its subset, so the parent is the data to restore on; an
  // id left at 0 means there is none.
  dw->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(optionsNode), &subset);
  if (subset == 0) {
    err_DeclareCode(kSrcRestore, ALGERR_SUBSET_NOT_FOUND);
    return RestoreOutcome::kFailed;
  }
  // With run false the class column is never read, so -1 only fills the place.
  if (!RunUsingDW(subset, -1, false)) return RestoreOutcome::kFailed;
  KNN* knn = m_pKNN;
  const LONG n = static_cast<LONG>(knn->GetNumSamples()), m = static_cast<LONG>(knn->GetNumVariables());
  const LONG K = knn->GetMaxK();
  // K is checked before any array is read, because it gives the expected width of the votes. With
  // 10 samples K may be 1 to 9.
  if (K < 1 || K > n - 1) {
    err_Declare(kSrcRestore, ERR_SEV_ERROR, ALGERR_KNN_NEIGHBORS, 1, ERR_PARAM_UNSIGNED, static_cast<ULONG>(K));
    return RestoreOutcome::kFailed;
  }
  if (classes < 2 || classes > n) {
    DeclareRange(kSrcRestore, "NumClasses", 2, n);
    return RestoreOutcome::kFailed;
  }
  // Each conversion starts only if the one before succeeded, so the first failure is the one
  // reported and the single test of scale covers all five arrays.
  Held<Matrix> indices(MatrixFromArray(classIndices, 1, n, "ClassIndices", kSrcRestore));
  Held<Matrix> info(indices ? MatrixFromArray(classInfo, 2, classes, "ClassInfo", kSrcRestore) : nullptr);
  Held<Matrix> vote(info ? MatrixFromArray(votes, K, n, "Votes", kSrcRestore) : nullptr);
  Held<Vector> centre(vote ? VectorFromArray(offset, "Offset", kSrcRestore) : nullptr);
  Held<Vector> scale(centre ? VectorFromArray(factor, "Factor", kSrcRestore) : nullptr);
  if (!scale) return RestoreOutcome::kFailed;
  // There must be one offset and one factor for each variable; the error gives m as both ends of
  // the range.
  if (centre->Size() != static_cast<ULONG>(m) || scale->Size() != static_cast<ULONG>(m)) {
    DeclareRange(kSrcRestore, "The scaling vectors' length", m, m);
    return RestoreOutcome::kFailed;
  }
  const ULONG Q = static_cast<ULONG>(classes);
  // Both arrays hold class numbers, so each value must name one of the Q classes in the class
  // table.
  if (!IndicesWithin(indices.get(), Q) || !IndicesWithin(vote.get(), Q)) {
    DeclareRange(kSrcRestore, "A class index", 1, classes);
    return RestoreOutcome::kFailed;
  }
  if (best < 1 || best > K) {
    DeclareRange(kSrcRestore, "BestK", 1, K);
    return RestoreOutcome::kFailed;
  }
  // The KNN receives the arrays only after all the checks above have passed.
  knn->SetClassIndices(indices.get());
  knn->SetClassInfo(info.get());
  knn->SetVotes(vote.get());
  knn->SetOffset(centre.get());
  knn->SetFactor(scale.get());
  knn->SetCurrentK(best);
  return RestoreOutcome::kComplete;
}

HRESULT CCoKNN::RestoreAlg(LONG dwhOptions, SAFEARRAY** ClassIndices, SAFEARRAY** ClassInfo, SAFEARRAY** Votes,
                           SAFEARRAY** Offset, SAFEARRAY** Factor, LONG NumClasses, LONG BestK) {
  return RestoreFrame(kRestoreEdge, kSrcRestore, [&] {
    // The outcome is kept in a variable so that the KNN can be dropped before the frame receives
    // it.
    const RestoreOutcome outcome =
        Restore(dwhOptions, ClassIndices, ClassInfo, Votes, Offset, Factor, NumClasses, BestK);
    // A refused restore leaves no half-restored run behind.
    if (outcome == RestoreOutcome::kFailed) DeleteKNN();
    return outcome;
  });
}
