// CCoSIMCA: the SIMCA run object: the run on a warehouse subset through
// CoBaseRun's frames, its result rows and factor-count requests, the model
// it writes and the restore from stored arrays.
#include "algorithms/classification/simca/CCoSIMCA.h"

#include <cmath>
#include <cstdio>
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
#include "foundation/TagRefTypes.h"
#include "models/AlgOptions.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelHolder.h"
#include "models/ModelSIMCA.h"

using algerr::DeclareText;
using numerics::Held;

namespace {

// Runs SIMCA on a warehouse subset, hands out the results and can rebuild a finished run from
// stored arrays. RunDW first calls RunUsingDW, which loads samples and classes and leaves a
// computed set in m_set, then WriteResults, which stores a model of that set. The getters read
// m_set; GetResultMatrix first applies any factor counts passed to it and then looks its table up
// in kRows. A restore goes in two steps: RestoreAlg rebuilds the set and its GPCA parts without
// computing the models, then RestoreAlgPerClass fills in one class per call.
constexpr boundary::AutomationEdge kEdge{CLSID_CoSIMCA, IID_IDoSIMCA};
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoSIMCA, IID_IDoSIMCARestore};
constexpr const char* kSrcRunUsingDW = "CCoSIMCA::RunUsingDW";
constexpr const char* kSrcManageBestI = "CCoSIMCA::ManageBestI";
constexpr const char* kSrcRestore = "CCoSIMCA::RestoreAlg";
constexpr const char* kSrcRestorePerClass = "CCoSIMCA::RestoreAlgPerClass";
constexpr const char* kNoRun = "No results available; run the alg first";

const algkinds::AlgorithmKind& Kind() { return algkinds::Of(algkinds::Kind::SIMCA); }

// Per-class rows read class ChildIdx (clamped).
SIMCA* ClassOf(SIMCAResultContext& r) { return r.set->GetClass(r.child); }

// A vector or matrix as a new float array attached with `set`; false
// (nothing left behind) when either fails.
template <class Set>
bool Attach(DataType* data, Set&& set) {
  // Data may be null, for instance when a part of the set was not computed; this then counts as a
  // failure like any other.
  NVectorFloat* array = data != nullptr ? FloatsOf(data) : nullptr;
  if (array == nullptr) return false;
  if (set(array)) return true;
  // After a refusal the array is still this function's to dispose of. DeleteIfUntagged spares it
  // if something has tagged it in the meantime.
  array->DeleteIfUntagged();
  return false;
}

// 20024 (what, low, high) with `source`.
void DeclareRange(const char* source, const char* what, LONG low, LONG high) {
  // The 3 counts the type and value pairs that follow: the name and the two bounds.
  err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT,
              static_cast<int>(low), ERR_PARAM_INT, static_cast<int>(high));
}

// A factor count of a request: a whole number within 0..most.
bool FactorCountOK(float value, LONG most, LONG* count) {
  // Written as a negated range test so that NaN is refused too. With most = 5, the values 0 and 5
  // pass, while -1, 2.5 and 6 are declared out of range.
  if (!(value >= 0.0f && value <= static_cast<float>(most)) || std::trunc(value) != value) {
    DeclareRange(kSrcManageBestI, "BestI", 0, most);
    return false;
  }
  *count = static_cast<LONG>(value);
  return true;
}

}  // namespace

// Each row ties a result code to its shape, written as columns by rows, and to the function that
// fetches it. Q is the number of classes, p of variables, n of samples and n_c of samples in the
// class. Rows that go through ClassOf depend on the child index of the request; the others, except
// the per-class GPCA scores, ignore it. A new result needs a row here to be reachable from
// GetResultMatrix.
const SIMCAResultRow CCoSIMCA::kRows[] = {
    {simcaClassPredicted, "(most fitting) x n", [](SIMCAResultContext& r) { return r.set->GenClassPredicted(); }},
    {simcaGPCAAllScores, "3 x n", [](SIMCAResultContext& r) { return r.set->GenGPCAScores(); }},
    {simcaGPCAAllScoreEllipses, "3 x points", [](SIMCAResultContext& r) { return r.set->GenGPCAEllipses(); }},
    {simcaClassDistances, "Q x n", [](SIMCAResultContext& r) { return r.set->GenClassDistances(); }},
    {simcaClassDistanceCutoffs, "1 x Q", [](SIMCAResultContext& r) { return r.set->GenClassDistanceCutoffs(); }},
    {simcaMisclassifications, "(Q + 1) x Q", [](SIMCAResultContext& r) { return r.set->GenMisclassifications(); }},
    {simcaInterclassResiduals, "Q x Q", [](SIMCAResultContext& r) { return r.set->GenInterclassResiduals(); }},
    {simcaInterclassDistances, "Q x Q", [](SIMCAResultContext& r) { return r.set->GenInterclassDistances(); }},
    {simcaDiscriminatingPower, "1 x p", [](SIMCAResultContext& r) { return r.set->GenDiscriminatingPower(); }},
    {simcaTotalModelingPower, "1 x p", [](SIMCAResultContext& r) { return r.set->GenTotalModelingPower(); }},
    {simcaPerClassEigenvalues, "3 x f", [](SIMCAResultContext& r) { return ClassOf(r)->GenEigenvalues(); }},
    {simcaPerClassScores, "f x n_c", [](SIMCAResultContext& r) { return ClassOf(r)->GenScores(); }},
    {simcaPerClassLoadings, "f x p", [](SIMCAResultContext& r) { return ClassOf(r)->GetV(); }},
    {simcaPerClassOutlierDiagnostics, "3 x n_c",
     [](SIMCAResultContext& r) { return ClassOf(r)->GenOutlierDiagnostics(); }},
    {simcaPerClassOutlierDiagnosticCutoffs, "1 x 3",
     [](SIMCAResultContext& r) { return ClassOf(r)->GenOutlierCutoffs(); }},
    {simcaPerClassXResiduals, "p x n_c", [](SIMCAResultContext& r) { return ClassOf(r)->GenXResiduals(); }},
    {simcaPerClassXReconstructed, "p x n_c", [](SIMCAResultContext& r) { return ClassOf(r)->GenXReconstructed(); }},
    {simcaPerClassModelingPower, "3 x p", [](SIMCAResultContext& r) { return ClassOf(r)->GenModelingPower(); }},
    {simcaPerClassSVD_U, "f x n_c", [](SIMCAResultContext& r) { return ClassOf(r)->GetU(); }},
    {simcaPerClassSVD_S, "f x f", [](SIMCAResultContext& r) { return ClassOf(r)->GetS(); }},
    {simcaPerClassGPCAScores, "3 x n_c", [](SIMCAResultContext& r) { return r.set->GenClassGPCAScores(r.child); }},
    {simcaAlgRunX, "p x n", [](SIMCAResultContext& r) { return r.run->GetAlgRunX(); }},
    {simcaPerClassPreprocessedX, "p x n_c", [](SIMCAResultContext& r) { return ClassOf(r)->GetPreprocessedX(); }},
};

CCoSIMCA::CCoSIMCA() = default;

// The body runs before the other members and the base class are destroyed, so the set goes first.
CCoSIMCA::~CCoSIMCA() { m_set.reset(); }

// ---- Run -------------------------------------------------------------------------------------

bool CCoSIMCA::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, LONG classColumn, bool run) {
  // The previous run is dropped before anything is loaded, so a failure further down leaves no old
  // results that could pass for the new ones. With run false, as Restore calls it, the set is only
  // filled with data and options and nothing is computed.
  ReleaseRunData();
  m_set.reset();
  AlgOptions* options = nullptr;
  Held<Matrix> x(GenAlgRunX(subset, Kind().optionsType, &options));
  if (!x || options == nullptr) return false;
  ROptSIMCAstruct record{};
  // The cast relies on GenAlgRunX having been asked for the SIMCA options type.
  static_cast<SIMCAOptions*>(options)->GetRecord(&record);
  // The probability is checked only for a real run; a restore takes the stored options as they
  // are.
  if (run && !IsProbabilityOK(record.fModelingProb, false)) return false;
  Held<Vector> classes(GenAlgRunClassVector(subset, classColumn, Kind().name, kSrcRunUsingDW));
  if (!classes) return false;
  // The set stays local until the run has succeeded, so m_set is either empty or complete and the
  // getters need to test only the pointer.
  auto set = std::unique_ptr<SIMCASET>(new (std::nothrow) SIMCASET());
  if (!set) {
    err_DeclareCode(kSrcRunUsingDW, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  set->SetX(x.get());
  set->SetOptions(record.eScalingChoice, record.eScopeChoice, record.lNumFactorsToExtract, record.fModelingProb);
  set->SetClassVector(classes.get());
  if (run && !set->Run()) {
    // An error already declared by the failed step is more precise, so the general one is added
    // only when none is pending.
    algerr::DeclareUnlessPending(kSrcRunUsingDW, ALGERR_STEP_FAILED, "SIMCA::Run");
    return false;
  }
  m_set = std::move(set);
  return true;
}

// Copies the computed set into a new model, puts the model into a holder and stores the holder
// under the options node. The header comes first, then the GPCA parts, then one class model after
// another. The flag ok carries the first failure past all later steps to a single clean-up.
bool CCoSIMCA::WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode) {
  const char* source = "CCoSIMCA::RunDW";
  SIMCASET* set = m_set.get();
  // RunDW calls this only after RunUsingDW, which fills m_set whenever it succeeds.
  VM_ASSERT(set != nullptr);
  char name[96];
  if (!GenModelName("SIMCA %s", name, sizeof name)) return false;
  AlgOptions* options = OptionsOfNode(optionsNode, Kind().optionsType, source);
  if (options == nullptr) return false;
  // Keeps the options object alive while its transform options are read for the header.
  TagLock optionsLock(options);

  ModelSIMCA* model = new ModelSIMCA(name);
  ModelHolder* holder = model != nullptr ? new ModelHolder(Kind().holderType) : nullptr;
  if (holder == nullptr) {
    if (model != nullptr) model->DeleteIfUntagged();
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  const ULONG Q = set->GetNumClasses(), p = set->GetNumVariables();
  const ULONG maxFactors = static_cast<ULONG>(set->GetMaxFactors());
  ModelHeaderInfo info;
  bool ok = info.SetColumnBitmap(GetColumnBitmap()) && info.SetTransformOptions(options->GetTransformOptions());
  if (ok) {
    info.SetCounts(set->GetScaling(), NOVAL, 0, set->GetMaxFactors(), static_cast<LONG>(set->GetNumSamples()),
                   static_cast<LONG>(p));
    ok = InitModelHeader(model, &info, name);
  }
  if (ok) {
    model->SetProbThreshold(set->GetProbability());
    model->SetScope(static_cast<ULONG>(set->GetScope()));
    // The chain stops at the first failure. The class models must exist before the loop below can
    // fill them by index.
    ok = Attach(set->GetGPCAOffset(), [&](NVectorFloat* a) { return model->SetGPCAOffsetVector(a); }) &&
         Attach(set->GetGPCAFactor(), [&](NVectorFloat* a) { return model->SetGPCAFactorVector(a); }) &&
         Attach(set->GetGPCALoadings(), [&](NVectorFloat* a) { return model->SetGPCALoadings(a); }) &&
         model->CreateClassModels(Q);
  }
  // The model numbers its classes from 0 and the set from 1, hence c for the model and c + 1 for
  // the set.
  for (ULONG c = 0; ok && c < Q; ++c) {
    SIMCA* cls = set->GetClass(static_cast<LONG>(c + 1));
    const SIMCA::Settings& s = cls->GetSettings();
    // The class value is kept whole (a class of 2.5 stays 2.5).
    ok = model->SetClassSettings(c, maxFactors, s.classValue, s.classSize, p, 0, cls->GetBestI(), cls->GetTotalVar(),
                                 0, 0) &&
         Attach(cls->GetOffset(), [&](NVectorFloat* a) { return model->SetClassOffsetVector(c, a); }) &&
         Attach(cls->GetFactor(), [&](NVectorFloat* a) { return model->SetClassFactorVector(c, a); });
    if (ok) {
      // The model takes the three arrays in one call, so all of them are made first and a missing
      // one is noticed before anything is handed over.
      NVectorFloat* u = FloatsOf(cls->GetU());
      NVectorFloat* sv = FloatsOf(cls->GetS());
      NVectorFloat* v = FloatsOf(cls->GetV());
      ok = u != nullptr && sv != nullptr && v != nullptr && model->SetClassUSV(c, u, sv, v);
      // Some of the three may exist and others not, so each is tested and disposed of on its own.
      if (!ok)
        for (NVectorFloat* a : {u, sv, v})
          if (a != nullptr) a->DeleteIfUntagged();
    }
    if (ok) {
      // The class's GPCA scores are produced as a new matrix, which Held releases once its values
      // have been copied into the array.
      Held<Matrix> scores(set->GenClassGPCAScores(static_cast<LONG>(c + 1)));
      ok = scores && Attach(scores.get(), [&](NVectorFloat* a) { return model->SetClassExtra(c, a); });
    }
  }
  // An earlier failure arrives here with ok false, so SetModel is not even tried, and both the
  // holder and the model are given up.
  if (!ok || !holder->SetModel(model)) {
    holder->DeleteIfUntagged();
    model->DeleteIfUntagged();
    algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "Model");
    return false;
  }
  // Links the stored model to this run object through its main interface before the holder goes
  // into the warehouse.
  holder->SetInterface(static_cast<IDoSIMCA*>(this));
  return StoreResultsNode(optionsNode, holder, source);
}

// ---- Factor counts ---------------------------------------------------------------------------

bool CCoSIMCA::ManageBestI(LONG classIndex, SAFEARRAY** besti) {
  // A missing array means that the caller asks for no change, which is a success and keeps the
  // counts in force.
  if (besti == nullptr || *besti == nullptr) return true;
  Held<Vector> B(VectorFromArray(besti, "BestI", kSrcManageBestI));
  if (!B) return false;
  const LONG Q = static_cast<LONG>(m_set->GetNumClasses());
  const LONG most = m_set->GetMaxFactors();
  // One value with several classes is meant for the class given by the index. With a single class
  // it falls through to the general form below, where the size matches and the index is not looked
  // at.
  if (B->Size() == 1 && Q > 1) {
    if (classIndex < 1 || classIndex > Q) {
      DeclareRange(kSrcManageBestI, "Class index", 1, Q);
      return false;
    }
    LONG k = 0;
    if (!FactorCountOK(B->Get(1), most, &k)) return false;
    m_set->SetClassBestI(classIndex, static_cast<ULONG>(k));
    return true;
  }
  if (B->Size() != static_cast<ULONG>(Q)) {
    DeclareText(kSrcManageBestI, "The BestI vector size does not match the number of classes.");
    return false;
  }
  // All counts are checked before any is set, so a refused request changes nothing. With 3 classes
  // and at most 4 factors, the values 2, 3 and 9 are refused and the first two classes keep their
  // old counts.
  std::vector<LONG> counts(static_cast<size_t>(Q));
  for (LONG c = 1; c <= Q; ++c)
    if (!FactorCountOK(B->Get(static_cast<ULONG>(c)), most, &counts[static_cast<size_t>(c - 1)])) return false;
  for (LONG c = 1; c <= Q; ++c) m_set->SetClassBestI(c, static_cast<ULONG>(counts[static_cast<size_t>(c - 1)]));
  return true;
}

// ---- IDoSIMCA --------------------------------------------------------------------------------

HRESULT CCoSIMCA::Initialize(SAFEARRAY**, TransformOpts*) { return NotImplementedFrame(kEdge, "CCoSIMCA::Initialize"); }

// This and the other entry points built on NotImplementedFrame do no work; those with outputs
// clear them first.
HRESULT CCoSIMCA::SetTransformHelper(TransformHelperItem, SAFEARRAY**, LONG, LONG) {
  return NotImplementedFrame(kEdge, "CCoSIMCA::SetTransformHelper");
}

HRESULT CCoSIMCA::GetAlignToAnchors(SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return NotImplementedFrame(kEdge, "CCoSIMCA::GetAlignToAnchors");
}

// The extra argument names IDoSIMCA::RunDW, the entry point that does carry out a run.
HRESULT CCoSIMCA::Run(SAFEARRAY**, LONG, LONG, ROptSIMCAstruct*, SAFEARRAY**) {
  return NotImplementedFrame(kEdge, "CCoSIMCA::Run", "IDoSIMCA::RunDW");
}

HRESULT CCoSIMCA::GetResultMatrix(SIMCAResult eWhich, LONG ChildIdx, SAFEARRAY** ppsaBesti, LONG* NumCols,
                                  LONG* NumRows, SAFEARRAY** ppsaResult) {
  // The outputs are cleared before the frame checks anything, so a call that fails early leaves
  // zeros and null rather than the caller's old values. Each pointer is tested because the frame
  // has not yet looked at them.
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, "CCoSIMCA::GetResultMatrix", m_set.get(),
                     {{NumCols, "NumCols"}, {NumRows, "NumRows"}, {ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
                       // The counts come first because the per-class tables depend on them. They
                       // are stored in the set, so they also hold for later calls that pass no
                       // counts.
                       if (!ManageBestI(ChildIdx, ppsaBesti)) return E_FAIL;
                       SIMCAResultContext context{this, m_set.get(), ChildIdx};
                       Held<Matrix> table;
                       if (!ReadResultRow(kRows, eWhich, context, table, "CCoSIMCA GetResultMatrix")) return E_FAIL;
                       // A null table can mean a failure or simply a result that does not exist
                       // for this run. Only a pending error tells the two apart, and without one
                       // the null goes on to the conversion.
                       if (!table && algerr::ErrorPending()) return E_FAIL;
                       return GenSAFromResultMatrix(table.get(), NumCols, NumRows, ppsaResult);
                     });
}

// A child index below 1 selects the scaling vectors of the whole data set, any other those of that
// class.
HRESULT CCoSIMCA::GetScalingVector(LONG ChildIdx, ScalingVector eWhich, SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, "CCoSIMCA::GetScalingVector", m_set.get(), {{ppsaResult, "ppsaResult"}},
                     [&]() -> HRESULT {
                       // The value comes from outside and can be any integer, so it is checked
                       // before it is reduced to a yes or no; otherwise every unknown value would
                       // be read as the factor.
                       if (eWhich != svOffset && eWhich != svFactor) {
                         DeclareBadEnumValue("CCoSIMCA GetScalingVector");
                         return E_FAIL;
                       }
                       const bool offset = eWhich == svOffset;
                       Vector* v = nullptr;
                       if (ChildIdx < 1) {
                         v = offset ? m_set->GetGlobalOffset() : m_set->GetGlobalFactor();
                       } else {
                         SIMCA* cls = m_set->GetClass(ChildIdx);
                         v = offset ? cls->GetOffset() : cls->GetFactor();
                       }
                       // A vector that does not exist is no error: the call succeeds and the
                       // output stays null.
                       return v != nullptr ? GenSAFromResultVector(v, ppsaResult) : S_OK;
                     });
}

// Shared by the getters that read the set as a whole. The function passed in runs only once m_set
// is known to exist, so it may use the set without testing it.
template <class Read>
HRESULT CCoSIMCA::RunVectorGetter(const char* source, std::initializer_list<OutArg> outs, Read&& read) {
  // The object itself stands for the computation: without a run the
  // getter declares its own text rather than 20065.
  return GetterFrame(kEdge, source, this, outs, [&]() -> HRESULT {
    if (!m_set) {
      DeclareText(source, kNoRun);
      return E_FAIL;
    }
    return read();
  });
}

HRESULT CCoSIMCA::GetBestIForAllClasses(SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return RunVectorGetter("CCoSIMCA::GetBestIForAllClasses", {{ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
    const ULONG Q = m_set->GetNumClasses();
    Held<Vector> v(new (std::nothrow) Vector(Q));
    if (!v) return E_OUTOFMEMORY;
    // Counts travel as floats, since a result vector holds nothing else; ManageBestI reads them
    // back in the same form, one value per class in class order.
    for (ULONG c = 1; c <= Q; ++c) v->Set(c, static_cast<float>(m_set->GetClass(static_cast<LONG>(c))->GetBestI()));
    return GenSAFromResultVector(v.get(), ppsaResult);
  });
}

// Gives one value per class in class order, as GetBestIForAllClasses does, so entries of the two
// vectors can be matched by position.
HRESULT CCoSIMCA::GetTotalVarForAllClasses(SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return RunVectorGetter("CCoSIMCA::GetTotalVarForAllClasses", {{ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
    const ULONG Q = m_set->GetNumClasses();
    Held<Vector> v(new (std::nothrow) Vector(Q));
    if (!v) return E_OUTOFMEMORY;
    for (ULONG c = 1; c <= Q; ++c) v->Set(c, m_set->GetClass(static_cast<LONG>(c))->GetTotalVar());
    return GenSAFromResultVector(v.get(), ppsaResult);
  });
}

HRESULT CCoSIMCA::GetGPCAStuff(SAFEARRAY** ppsaOffset, SAFEARRAY** ppsaFactor, LONG* NumCols, LONG* NumRows,
                               SAFEARRAY** ppsaLoadings) {
  // All five outputs are cleared up front, because the steps below stop at the first failure and
  // would leave the later ones untouched.
  for (SAFEARRAY** out : {ppsaOffset, ppsaFactor, ppsaLoadings})
    if (out != nullptr) *out = nullptr;
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  return RunVectorGetter("CCoSIMCA::GetGPCAStuff",
                         {{ppsaOffset, "ppsaOffset"},
                          {ppsaFactor, "ppsaFactor"},
                          {NumCols, "NumCols"},
                          {NumRows, "NumRows"},
                          {ppsaLoadings, "ppsaLoadings"}},
                         [&]() -> HRESULT {
                           // Offset, factor and loadings are converted in turn, each only if the
                           // one before it succeeded, so the code returned is that of the first
                           // failure.
                           HRESULT hr = GenSAFromResultVector(m_set->GetGPCAOffset(), ppsaOffset);
                           if (SUCCEEDED(hr)) hr = GenSAFromResultVector(m_set->GetGPCAFactor(), ppsaFactor);
                           if (SUCCEEDED(hr))
                             hr = GenSAFromResultMatrix(m_set->GetGPCALoadings(), NumCols, NumRows, ppsaLoadings);
                           return hr;
                         });
}

// The frame gets two steps: the first computes on the data subset, the second writes the results
// to the options node. WriteResults relies on the set that RunUsingDW has left in m_set, so their
// order matters.
HRESULT CCoSIMCA::RunDW(LONG dwhOptions, LONG CblockInxBase1, ROptSIMCAstruct* Options) {
  return RunDWFrame<SIMCAOptions>(
      kEdge, "CCoSIMCA::RunDW", Kind().name, static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhOptions), Options,
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset, CblockInxBase1, true); },
      [&](EXTERN_DATA_WAREHOUSE_ID node) { return WriteResults(node); });
}

HRESULT CCoSIMCA::CancelRun() { return NotImplementedFrame(kEdge, "CCoSIMCA::CancelRun"); }

HRESULT CCoSIMCA::GetProgress(FLOAT* Progress) {
  if (Progress != nullptr) *Progress = 0.0f;
  return NotImplementedFrame(kEdge, "CCoSIMCA::GetProgress");
}

// ---- IDoSIMCARestore -------------------------------------------------------------------------

RestoreOutcome CCoSIMCA::Restore(LONG optionsNode, LONG classColumn, SAFEARRAY** offset, SAFEARRAY** factor,
                                 SAFEARRAY** loadings) {
  // Finds the subset from the options node, loads it as a run would but without computing, splits
  // the classes and puts the stored GPCA parts into the set.
  IShareData* dw = GetGDW();
  if (dw == nullptr) return RestoreOutcome::kFailed;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  // The options node lies directly below the subset it was run on. A node of 0, or one without a
  // parent, leaves subset at 0 and is reported as not found.
  if (optionsNode != 0) dw->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(optionsNode), &subset);
  if (subset == 0) {
    err_DeclareCode(kSrcRestore, ALGERR_SUBSET_NOT_FOUND);
    return RestoreOutcome::kFailed;
  }
  if (!RunUsingDW(subset, classColumn, false)) return RestoreOutcome::kFailed;
  // The data must pass a run's checks: the class models are split as a run
  // splits them.
  SIMCASET* set = m_set.get();
  const LONG p = static_cast<LONG>(set->GetNumVariables());
  // Each array is converted only if the one before it was, so the first bad argument is the one
  // reported and a null in the last holder stands for a failure of any of the three.
  Held<Vector> off(VectorFromArray(offset, "GPCAOffsetVec", kSrcRestore));
  Held<Vector> fac(off ? VectorFromArray(factor, "GPCAFactorVec", kSrcRestore) : nullptr);
  Held<Matrix> L(fac ? MatrixFromArray(loadings, SIMCASET::kGPCAFactors, p, "GPCALoadings", kSrcRestore) : nullptr);
  // The split has to happen here, as RestorePerClass compares its arguments with the class sizes.
  bool ok = L && set->CanRun() && set->SplitClasses();
  if (ok && (off->Size() != static_cast<ULONG>(p) || fac->Size() != static_cast<ULONG>(p))) {
    // The same number as lower and upper bound tells the caller that only exactly p entries will
    // do.
    DeclareRange(kSrcRestore, "GPCA scaling vector size", p, p);
    ok = false;
  }
  if (!ok) {
    algerr::DeclareUnlessPending(kSrcRestore, ALGERR_STEP_FAILED, "SIMCASET::SplitClasses");
    // Without this the set would remain, loaded but not restored, and the getters would take it
    // for a finished run.
    m_set.reset();
    return RestoreOutcome::kFailed;
  }
  set->SetGPCA(off.get(), fac.get(), L.get());
  // Only partial, because the classes still lack their decompositions; RestorePerClass supplies
  // them.
  return RestoreOutcome::kPartial;
}

// Puts the stored decomposition of one class back into the set that Restore has prepared. All
// arguments are checked and converted before the class is touched, so a refused call leaves it as
// it was.
RestoreOutcome CCoSIMCA::RestorePerClass(LONG child, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V, SAFEARRAY** offset,
                                         SAFEARRAY** factor, LONG maxFactors, LONG samples, LONG best,
                                         float totalVar) {
  const char* source = kSrcRestorePerClass;
  // Restore has to come first, since the class and its size are read from the set.
  if (!m_set) {
    DeclareText(source, "No results available; run the alg first.");
    return RestoreOutcome::kFailed;
  }
  SIMCA* cls = m_set->GetClass(child);
  const LONG p = static_cast<LONG>(m_set->GetNumVariables());
  const LONG size = static_cast<LONG>(cls->GetSettings().classSize);
  const LONG most = m_set->GetMaxFactors();
  // The stored count must equal the one the set arrives at from its options and data, otherwise
  // the arrays would not have the shapes expected below.
  if (maxFactors != most) {
    DeclareRange(source, "MaxFactors", most, most);
    return RestoreOutcome::kFailed;
  }
  // A different sample count means that the subset no longer splits into the class the arrays were
  // stored for.
  if (samples != size) {
    DeclareRange(source, "NumSmpsInCategory", size, size);
    return RestoreOutcome::kFailed;
  }
  if (best < 0 || best > most) {
    DeclareRange(source, "BestI", 0, most);
    return RestoreOutcome::kFailed;
  }
  Held<Vector> off(VectorFromArray(offset, "Offset", source));
  Held<Vector> fac(off ? VectorFromArray(factor, "Factor", source) : nullptr);
  if (!fac) return RestoreOutcome::kFailed;
  if (off->Size() != static_cast<ULONG>(p) || fac->Size() != static_cast<ULONG>(p)) {
    DeclareRange(source, "Scaling vector size", p, p);
    return RestoreOutcome::kFailed;
  }
  // The shapes are columns by rows. With 3 factors, 10 samples in the class and 4 variables, U is
  // 3 by 10, S is 3 by 3 and V is 3 by 4.
  Held<Matrix> u(MatrixFromArray(U, maxFactors, samples, "U", source));
  Held<Matrix> s(u ? MatrixFromArray(S, maxFactors, maxFactors, "S", source) : nullptr);
  Held<Matrix> v(s ? MatrixFromArray(V, maxFactors, p, "V", source) : nullptr);
  if (!v) return RestoreOutcome::kFailed;
  cls->SetDecomposition(u.get(), s.get(), v.get());
  cls->SetBestI(static_cast<ULONG>(best));
  cls->SetTotalVar(totalVar);
  cls->SetScaling(off.get(), fac.get());
  // The scaled samples are not among the stored arrays, so they are made again when missing. This
  // must follow SetScaling, which supplies the vectors used.
  if (cls->GetScaledX() == nullptr && !cls->ScaleClassXWithVectors()) {
    algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "ColScaleData");
    return RestoreOutcome::kFailed;
  }
  return RestoreOutcome::kComplete;
}

// Must be called before RestoreAlgPerClass, and calling it again drops the set together with every
// class already restored.
HRESULT CCoSIMCA::RestoreAlg(LONG dwhOptions, LONG CblockInxBase1, SAFEARRAY** GPCAOffsetVec,
                             SAFEARRAY** GPCAFactorVec, SAFEARRAY** GPCALoadings) {
  return RestoreFrame(kRestoreEdge, kSrcRestore, [&] {
    return Restore(dwhOptions, CblockInxBase1, GPCAOffsetVec, GPCAFactorVec, GPCALoadings);
  });
}

// Called once for each class; ChildIndex starts at 1, as in the set.
HRESULT CCoSIMCA::RestoreAlgPerClass(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V, SAFEARRAY** Offset,
                                     SAFEARRAY** Factor, LONG MaxFactors, LONG NumSmpsInCategory, LONG BestI,
                                     FLOAT TotalVar) {
  return RestoreFrame(kRestoreEdge, kSrcRestorePerClass, [&] {
    return RestorePerClass(ChildIndex, U, S, V, Offset, Factor, MaxFactors, NumSmpsInCategory, BestI, TotalVar);
  });
}
