// CCoPCA: the PCA run object: the run of a PCA on a warehouse subset or on
// arrays through CoBaseRun's frames, its result rows, the model it writes
// and the restore from stored arrays.
#include "algorithms/classification/pca/CCoPCA.h"

#include <cstdio>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/framework/transform/Transform.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgOptions.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelHolder.h"
#include "models/ModelPCA.h"

using algerr::DeclareText;
using numerics::Held;

namespace {

// Computes a principal component analysis, keeps it in m_pPCA for the getters, and can store it as
// a model or rebuild it from stored arrays. Warehouse and array runs both go through RunUsingDW:
// PrepareAlgRunCompClass builds the PCA from a subset's X and options, then the PCA runs. RunEZ
// goes on to WriteResults, which turns the tables into a model under the options node. A restore
// shares the preparation but fills the tables from arrays instead of computing them. Getters read
// m_pPCA, so a run or restore has to come first, and GetResultMatrix can change the factor count
// that later reads see.
constexpr boundary::AutomationEdge kEdge{CLSID_CoPCA, IID_IDoPCA};
constexpr boundary::AutomationEdge kEZEdge{CLSID_CoPCA, IID_IDoPCAEZ};
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoPCA, IID_IDoPCARestore};
constexpr boundary::AutomationEdge kRestore1Edge{CLSID_CoPCA, IID_IDoPCARestore1};

// The node flags of the options node the array-based run adds.
constexpr LONG kRunNodeFlags = edwfTRANSIENT | edwfSTOP_NOTIFY;

// The run names, the options type and the holder type below are all taken from this one entry, so
// reader and writer cannot disagree about the kind.
const algkinds::AlgorithmKind& Kind() { return algkinds::Of(algkinds::Kind::PCA); }

// The rows' sources.
Matrix* Eigenvalues(PCAResultContext& r) { return r.pca->GetEigenvalueTable(); }
Matrix* Residuals(PCAResultContext& r) { return r.pca->GetResidualTable(); }
Matrix* Scores(PCAResultContext& r) { return r.pca->GetScoresTable(); }
Matrix* Loadings(PCAResultContext& r) { return r.pca->GetLoadingsTable(); }
Matrix* Diagnostics(PCAResultContext& r) { return r.pca->GenOutlierDiagnostics(); }
Matrix* XResiduals(PCAResultContext& r) { return r.pca->GenXResidualsScaled(); }
Matrix* XReconstructed(PCAResultContext& r) { return r.pca->GenXReconstructedUnscaled(); }
Matrix* ModelingPower(PCAResultContext& r) { return r.pca->GenModelingPower(); }
Matrix* RotatedEigenvalues(PCAResultContext& r) { return r.pca->GetRotatedEigenvalues(); }
Matrix* RotatedScores(PCAResultContext& r) { return r.pca->GetRotatedScores(); }
Matrix* RotatedLoadings(PCAResultContext& r) { return r.pca->GetRotatedLoadings(); }
Matrix* Cutoffs(PCAResultContext& r) { return r.pca->GenOutlierCutoffs(); }
Matrix* ScoreLimits(PCAResultContext& r) { return r.pca->GenScoreLimits(); }
Matrix* AlgRunX(PCAResultContext& r) { return r.run->GetAlgRunX(); }
// This row alone reads the context's factor; GetResultMatrix leaves it 0 for the other rows.
Matrix* ScoresContribution(PCAResultContext& r) { return r.pca->GenScoresContribution(r.factor); }
// The X comes from the run while the centre and scale come from the PCA, so this row needs both
// objects of the context.
Matrix* PreprocessedX(PCAResultContext& r) { return r.run->GenPreprocessedX(r.pca->GetCentre(), r.pca->GetScale()); }
Matrix* Q(PCAResultContext& r) { return r.pca->GenQ(); }
Matrix* MahalanobisDistance(PCAResultContext& r) { return r.pca->GenMahalanobisDistance(); }
Matrix* ErrorContribution(PCAResultContext& r) { return r.pca->GenErrorContribution(); }
Matrix* QThresholds(PCAResultContext& r) { return r.pca->GetQThresholds(); }
Matrix* CumulativeContribution(PCAResultContext& r) { return r.pca->GenCumulativeScoreContribution(); }

// Converts a matrix or vector and attaches it with `set`; false (nothing
// left behind) when either fails.
template <class Set>
bool Attach(DataType* data, Set&& set) {
  // A null result means the source could not be converted, and the setter is then not called.
  NVectorFloat* array = FloatsOf(data);
  if (array == nullptr) return false;
  if (set(array)) return true;
  // When the setter refuses the array it is still this function's to clean up; after a success it
  // is the model's and must not be touched here.
  array->DeleteIfUntagged();
  return false;
}

}  // namespace

// Shapes read columns x rows, with K factors, m variables and n samples. With K = 4, m = 10 and n
// = 50 the loadings have 4 columns and 10 rows, and the scores 4 columns and 50 rows. The array
// bound is fixed in the class declaration, so a new row needs a new bound as well.
const PCAResultRow CCoPCA::kRows[] = {
    {pcaEigenvalues, "3 x K", Eigenvalues},
    {pcaESS, "1 x K (2 x K validated)", Residuals},
    {pcaScores, "K x n", Scores},
    {pcaLoadings, "K x m", Loadings},
    {pcaOutlierDiagnostics, "5 x n", Diagnostics},
    {pcaXResiduals, "m x n", XResiduals},
    {pcaXReconstructed, "m x n", XReconstructed},
    {pcaModelingPower, "1 x m", ModelingPower},
    {pcaRotatedEigenvalues, "3 x K", RotatedEigenvalues},
    {pcaRotatedScores, "K x n", RotatedScores},
    {pcaRotatedLoadings, "K x m", RotatedLoadings},
    {pcaOutlierDiagnosticCutoffs, "1 x 5", Cutoffs},
    {pcaScoreLimits, "K x 2", ScoreLimits},
    {pcaAlgRunX, "m x n", AlgRunX},
    {pcaScoresContribution, "m x n", ScoresContribution},
    {pcaPreprocessedX, "m x n", PreprocessedX},
    {pcaQ_akaSPE, "1 x n", Q},
    {pcaMahalanobisDistance, "1 x n", MahalanobisDistance},
    {pcaErrorContribution, "m x n", ErrorContribution},
    {pcaThetaForQcutoff, "K x 3", QThresholds},
    {pcaCumulativeScoreContribution, "m x n", CumulativeContribution},
};

CCoPCA::CCoPCA() { InitStates(); }

// The wait has to come first: a run on another thread may still be working on m_pPCA, and deleting
// it earlier would pull the object from under that run.
CCoPCA::~CCoPCA() {
  WaitForRunEnd();
  DeletePCA();
  DeleteAuthorities();
}

// Resetting the pointer makes repeated calls harmless, since deleting null does nothing, and lets
// the getters' frame see that there is no PCA.
void CCoPCA::DeletePCA() {
  delete m_pPCA;
  m_pPCA = nullptr;
}

// ---- Run -------------------------------------------------------------------------------------

bool CCoPCA::PrepareAlgRunCompClass(EXTERN_DATA_WAREHOUSE_ID subset) {
  const char* source = "CCoPCA::PrepareAlgRunCompClass";
  // The old PCA goes before anything can fail, so a failed preparation cannot leave the tables of
  // an earlier run to be read as if they were new.
  DeletePCA();
  AlgOptions* options = nullptr;
  // One call yields both X and the options of the subset. The static_cast further down relies on
  // the options type asked for here, so the two must be changed together.
  Held<Matrix> x(GenAlgRunX(subset, Kind().optionsType, &options));
  if (!x || options == nullptr) return false;
  ROptPCAstruct record{};
  static_cast<PCAOptions*>(options)->GetRecord(&record);
  // The probability is checked before the PCA is allocated and the engine authority is taken, so a
  // refused value gives up neither.
  if (!IsProbabilityOK(record.fModelingProb, false)) return false;
  m_pPCA = new (std::nothrow) PCA(TakeEngineAuthority());
  if (m_pPCA == nullptr) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  m_pPCA->SetXData(x.get());
  // The record holds the Q threshold switch as a LONG, and any non-zero value turns it on: 1 and
  // -1 both arrive as true.
  m_pPCA->SetOptions(record.lNumFactorsToExtract, record.eScalingChoice, record.fModelingProb,
                     record.lDoQThreshComputations != 0, record.eValidationChoice, record.lLeaveOutNum,
                     record.eRotationChoice, record.lNumFactorsToRotate);
  return true;
}

bool CCoPCA::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset) {
  // The && keeps Run from being called through a null m_pPCA, because a failed preparation leaves
  // no object.
  return PrepareAlgRunCompClass(subset) && m_pPCA->Run();
}

bool CCoPCA::WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode) {
  // Errors raised here carry the name of the public method the host called, not the name of this
  // helper.
  const char* source = "CCoPCA::RunEZ";
  // Precondition: RunUsingDW has already left its PCA in m_pPCA; nothing is computed in this
  // method.
  VM_ASSERT(m_pPCA != nullptr);
  char name[96];
  if (!GenModelName("PCA %s", name, sizeof name)) return false;
  auto* options = static_cast<PCAOptions*>(OptionsOfNode(optionsNode, Kind().optionsType, source));
  if (options == nullptr) return false;
  // The tag keeps the options from being deleted while their record and transform options are
  // still being read below.
  TagLock optionsLock(options);
  ROptPCAstruct record{};
  options->GetRecord(&record);

  ModelPCA* model = new ModelPCA(name);
  ModelHolder* holder = model != nullptr ? new ModelHolder(Kind().holderType) : nullptr;
  if (holder == nullptr) {
    if (model != nullptr) model->DeleteIfUntagged();
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  PCA* pca = m_pPCA;
  ModelHeaderInfo info;
  // From here each step runs only while ok holds, so the failures of the header and of the tables
  // all reach the single clean-up further down.
  bool ok = info.SetColumnBitmap(GetColumnBitmap()) && info.SetTransformOptions(options->GetTransformOptions());
  if (ok) {
    // The factor count recorded here is the one requested in the options. The count in force after
    // the run is stored separately by SetOptimalFactors, and the two can differ.
    info.SetCounts(record.eScalingChoice, record.eValidationChoice, record.lLeaveOutNum,
                   record.lNumFactorsToExtract, static_cast<LONG>(pca->GetNumSamples()),
                   static_cast<LONG>(pca->GetNumVariables()));
    ok = InitModelHeader(model, &info, name);
  }
  if (ok) {
    model->SetOptimalFactors(pca->GetBestI());
    model->SetProbability(pca->GetProbability());
    // The chain stops at the first table that cannot be attached. Residual column 1 exists in both
    // layouts, as the table has one column without validation and two with it. The Q thresholds
    // are optional: a null table counts as success and the model is stored without them, which a
    // predictor later finds out through HasQThresholds.
    ok = Attach(pca->GetCentre(), [&](NVectorFloat* a) { return model->SetOffsetVector(a); }) &&
         Attach(pca->GetScale(), [&](NVectorFloat* a) { return model->SetFactorVector(a); }) &&
         Attach(pca->GetLoadingsTable(), [&](NVectorFloat* a) { return model->SetLoadings(a); }) &&
         Attach(pca->GetScoresTable(), [&](NVectorFloat* a) { return model->SetScores(a); }) &&
         Attach(pca->GetEigenvalueTable(), [&](NVectorFloat* a) { return model->SetEigenvalues(a); }) &&
         model->ComputeResidualStdDevs(pca->GetResidualTable()->GetCol(1)) &&
         (pca->GetQThresholds() == nullptr ||
          Attach(pca->GetQThresholds(), [&](NVectorFloat* a) { return model->SetQcrit(a); }));
  }
  // The holder receives the model only once it is complete. On failure both objects are cleaned up
  // here, and the general error is declared only if no more exact one is already pending.
  if (!ok || !holder->SetModel(model)) {
    holder->DeleteIfUntagged();
    model->DeleteIfUntagged();
    algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "Model");
    return false;
  }
  // The class derives from several COM interfaces, so the cast decides which base pointer the
  // holder receives.
  holder->SetInterface(static_cast<IDoPCAEZ*>(this));
  return StoreResultsNode(optionsNode, holder, source);
}

bool CCoPCA::RunFromArrays(SAFEARRAY** X, LONG numXCols, LONG numXRows, const ROptPCAstruct* record,
                           SAFEARRAY** columnBitmap) {
  const char* source = "CCoPCA::Run";
  // The arrays are turned into a temporary dataset with its own options node, so that RunUsingDW
  // finds X and options under a subset just as it does for RunEZ. No model is written on this
  // road; the results stay in m_pPCA.
  Held<Matrix> x;
  Held<DataBitmap> bitmap;
  if (!RunXFromArrays(X, numXCols, numXRows, columnBitmap, source, &x, &bitmap)) return false;
  NVectorFloat* xData = FloatsOf(x.get());
  if (xData == nullptr) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The dataset and its nodes go in every case.
  TemporaryDataset temporary;
  if (!temporary.Make(source, xData, nullptr, bitmap.get())) return false;
  IShareData* dw = GetGDW();
  VM_ASSERT(dw != nullptr);
  PCAOptions* options = new PCAOptions(record);
  // Having no transform options is a normal case and leaves the new options without any; only a
  // failure to attach existing ones ends the run.
  if (options == nullptr || (GetTransformOptions() != nullptr && !options->SetTransformOptions(GetTransformOptions()))) {
    if (options != nullptr) options->DeleteIfUntagged();
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  dw->AddChild(temporary.Subset(), kRunNodeFlags, &node);
  // AddChild reports through the node id, so 0 means that no node was made. SetData comes last
  // because until it succeeds the options still belong to this method, which is why the failure
  // branch may delete them.
  if (node == 0 || FAILED(dw->Label(node, edttALGRUN_OPTIONS)) || FAILED(dw->SetData(node, options))) {
    options->DeleteIfUntagged();
    algerr::DeclareUnlessPending(source, DWERR_OPERATION_FAILED);
    return false;
  }
  // The run finishes before the temporary dataset is destroyed at the end of the scope, so the
  // subset exists for the whole computation.
  return RunUsingDW(temporary.Subset());
}

// ---- IDoPCA ----------------------------------------------------------------------------------

HRESULT CCoPCA::Initialize(SAFEARRAY** MethodList, TransformOpts* Options) {
  return InitializeFrame(kEdge, ArrayOf(MethodList), Options);
}

HRESULT CCoPCA::SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols, LONG NumRows) {
  return SetTransformHelperFrame(kEdge, eItem, Helper, NumCols, NumRows);
}

HRESULT CCoPCA::GetAlignToAnchors(SAFEARRAY** ppsaResult) {
  // The output is cleared before the frame makes its checks, so a refused call does not leave the
  // caller with an old pointer.
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, "CCoPCA::GetAlignToAnchors", m_pPCA, {{ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
    Transform* engine = GetTransform();
    // A run without an alignment step is no error: the call succeeds and the result stays null.
    if (engine == nullptr || !engine->HasMethod(tmAlign)) return S_OK;
    return GenSAFromResultVector(engine->GetAlignToAnchors(), ppsaResult);
  });
}

HRESULT CCoPCA::Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, ROptPCAstruct* Options, SAFEARRAY** ColumnBitmap) {
  return RunFrame(kEdge, "CCoPCA::Run", Kind().name,
                  [&] { return RunFromArrays(X, NumXCols, NumXRows, Options, ColumnBitmap); });
}

HRESULT CCoPCA::GetResultMatrix(PCAResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                SAFEARRAY** ppsaResult) {
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, "CCoPCA::GetResultMatrix", m_pPCA,
                     {{NumCols, "NumCols"}, {NumRows, "NumRows"}, {ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
                       PCAResultContext context{this, m_pPCA, 0};
                       // NumFactors has three meanings. It names a factor for the scores
                       // contribution, is ignored for pcaAlgRunX and pcaPreprocessedX, and
                       // otherwise sets the current count when it is at least 1. With K = 5,
                       // asking for pcaScores with 3 sets the count to 3, and a following
                       // pcaQ_akaSPE with 0 is still read at 3.
                       if (eWhich == pcaScoresContribution) {
                         // NumFactors names the factor; the count stays.
                         context.factor = NumFactors;
                       } else if (eWhich != pcaAlgRunX && eWhich != pcaPreprocessedX && NumFactors >= 1) {
                         // The new count stays for later reads (ignored
                         // outside 1..K).
                         m_pPCA->SetBestI(NumFactors);
                       }
                       Held<Matrix> table;
                       if (!ReadResultRow(kRows, eWhich, context, table, "CCoPCA GetResultMatrix")) return E_FAIL;
                       return GenSAFromResultMatrix(table.get(), NumCols, NumRows, ppsaResult);
                     });
}

HRESULT CCoPCA::GetScalingVector(ScalingVector eWhich, SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, "CCoPCA::GetScalingVector", m_pPCA, {{ppsaResult, "ppsaResult"}}, [&]() -> HRESULT {
    // Without this test the choice below would answer every value other than svOffset with the
    // scale vector.
    if (eWhich != svOffset && eWhich != svFactor) {
      DeclareBadEnumValue("CCoPCA GetScalingVector");
      return E_FAIL;
    }
    return GenSAFromResultVector(eWhich == svOffset ? m_pPCA->GetCentre() : m_pPCA->GetScale(), ppsaResult);
  });
}

HRESULT CCoPCA::GetBestI(LONG* BestI) {
  if (BestI != nullptr) *BestI = 0;
  // The lambda writes through BestI without testing it, so it relies on the frame to turn away a
  // null pointer named in the list.
  return GetterFrame(kEdge, "CCoPCA::GetBestI", m_pPCA, {{BestI, "BestI"}}, [&]() -> HRESULT {
    *BestI = static_cast<LONG>(m_pPCA->GetBestI());
    return S_OK;
  });
}

HRESULT CCoPCA::GetTotalVar(float* TotalVar) {
  // The output is set even though the call is not implemented, so the caller does not go on with
  // an uninitialised value.
  if (TotalVar != nullptr) *TotalVar = 0.0f;
  return NotImplementedFrame(kEdge, "CCoPCA::GetTotalVar");
}

// The last argument names RunEZ, the method that does run on a warehouse options node.
HRESULT CCoPCA::RunDW(LONG, ROptPCAstruct*) { return NotImplementedFrame(kEdge, "CCoPCA::RunDW", "IDoPCAEZ::RunEZ"); }

HRESULT CCoPCA::CancelRun() { return CancelRunFrame(); }

HRESULT CCoPCA::GetProgress(float* Progress) { return GetProgressFrame(kEdge, Progress); }

// ---- IDoPCAEZ --------------------------------------------------------------------------------

HRESULT CCoPCA::RunEZ(LONG dwhOptions, ROptPCAstruct* Options) {
  // The two callbacks get different nodes: the computation reads the subset, the writer works on
  // the options node. The writer depends on the PCA that the computation leaves behind.
  return RunDWFrame<PCAOptions>(
      kEZEdge, "CCoPCA::RunEZ", Kind().name, static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhOptions), Options,
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset); },
      [&](EXTERN_DATA_WAREHOUSE_ID node) { return WriteResults(node); });
}

// ---- Restores --------------------------------------------------------------------------------

RestoreOutcome CCoPCA::Restore(const char* source, LONG optionsNode, SAFEARRAY** eigenvalues, SAFEARRAY** loadings,
                               SAFEARRAY** scores, SAFEARRAY** error, SAFEARRAY** offset, SAFEARRAY** factor,
                               SAFEARRAY** qcrit, LONG best) {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return RestoreOutcome::kFailed;
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  // The caller names the options node, but the preparation works on the subset above it. The id
  // starts at 0 and stays so when no parent is found.
  dw->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(optionsNode), &subset);
  if (subset == 0) {
    err_DeclareCode(source, ALGERR_SUBSET_NOT_FOUND);
    return RestoreOutcome::kFailed;
  }
  // This replaces any earlier PCA, so a restore that fails later does not bring the old results
  // back. The new object holds X and options but has not been run; it supplies the sizes the
  // stored arrays must have.
  if (!PrepareAlgRunCompClass(subset)) return RestoreOutcome::kFailed;
  PCA* pca = m_pPCA;
  const LONG K = pca->GetNumFactors();
  const LONG m = static_cast<LONG>(pca->GetNumVariables()), n = static_cast<LONG>(pca->GetNumSamples());
  if (K < 1) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_FACTOR_COUNT, 1, ERR_PARAM_INT, static_cast<int>(K));
    return RestoreOutcome::kFailed;
  }
  // Each array is read only if the one before it succeeded, so the first failure is the one
  // reported and the test of scale covers all six. With K = 3, m = 10 and n = 40 the expected
  // columns x rows are 3 x 3 eigenvalues, 3 x 10 loadings, 3 x 40 scores and 1 x 3 errors.
  Held<Matrix> eig(MatrixFromArray(eigenvalues, 3, K, "Eigenvalues", source));
  Held<Matrix> P(eig ? MatrixFromArray(loadings, K, m, "Loadings", source) : nullptr);
  Held<Matrix> T(P ? MatrixFromArray(scores, K, n, "Scores", source) : nullptr);
  Held<Matrix> residual(T ? MatrixFromArray(error, 1, K, "Error", source) : nullptr);
  Held<Vector> centre(residual ? VectorFromArray(offset, "Offset", source) : nullptr);
  Held<Vector> scale(centre ? VectorFromArray(factor, "Factor", source) : nullptr);
  if (!scale) return RestoreOutcome::kFailed;
  // VectorFromArray is not told a length, so the fit to the number of variables has to be checked
  // here.
  if (centre->Size() != static_cast<ULONG>(m) || scale->Size() != static_cast<ULONG>(m)) {
    char text[160];
    std::snprintf(text, sizeof text, "The scaling vectors (%lu and %lu entries) do not fit %ld X variables.",
                  static_cast<unsigned long>(centre->Size()), static_cast<unsigned long>(scale->Size()),
                  static_cast<long>(m));
    DeclareText(source, text);
    return RestoreOutcome::kFailed;
  }
  Held<Matrix> thresholds;
  // A null qcrit means that the caller's form has no thresholds, and the PCA is then given null. A
  // non-null pointer commits the caller to a K x 3 array.
  if (qcrit != nullptr) {
    thresholds.reset(MatrixFromArray(qcrit, K, 3, "Qcrit", source));
    if (!thresholds) return RestoreOutcome::kFailed;
  }
  // SetBestI ignores a count outside 1..K, so without this test a wrong count would pass
  // unnoticed.
  if (best < 1 || best > K) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestNumFactors", ERR_PARAM_INT, 1,
                ERR_PARAM_INT, static_cast<int>(K));
    return RestoreOutcome::kFailed;
  }
  // All arrays and the count have been checked by now, so a refused restore never leaves the PCA
  // with only some of its tables set.
  pca->SetEigenvalueTable(eig.get());
  pca->SetLoadingsTable(P.get());
  pca->SetScoresTable(T.get());
  pca->SetResidualTable(residual.get());
  pca->SetCentre(centre.get());
  pca->SetScale(scale.get());
  pca->SetQThresholds(thresholds.get());
  pca->SetBestI(best);
  // The scaling is made again from X (its vectors replace the ones given).
  if (!pca->Preprocess()) {
    algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "PCA::Preprocess");
    return RestoreOutcome::kFailed;
  }
  return RestoreOutcome::kComplete;
}

HRESULT CCoPCA::RestoreAlg(LONG dwhOptions, SAFEARRAY** Eigenvalues, SAFEARRAY** Loadings, SAFEARRAY** Scores,
                           SAFEARRAY** Error, SAFEARRAY** Offset, SAFEARRAY** Factor, LONG BestNumFactors) {
  const char* source = "CCoPCA::RestoreAlg";
  // The null in the qcrit place tells Restore that this form carries no thresholds, which is not
  // an error here.
  return RestoreFrame(kRestoreEdge, source, [&] {
    return Restore(source, dwhOptions, Eigenvalues, Loadings, Scores, Error, Offset, Factor, nullptr, BestNumFactors);
  });
}

HRESULT CCoPCA::RestoreAlg(LONG dwhOptions, SAFEARRAY** Eigenvalues, SAFEARRAY** Loadings, SAFEARRAY** Scores,
                           SAFEARRAY** Error, SAFEARRAY** Offset, SAFEARRAY** Factor, SAFEARRAY** ppsaQcrit,
                           LONG BestNumFactors) {
  const char* source = "CCoPCA::RestoreAlg (IDoPCARestore1)";
  // A missing Q-threshold array is an error of this form.
  static SAFEARRAY* const kNone = nullptr;
  // Restore reads a null qcrit as "not given", so a missing pointer is replaced by one to a null
  // array, which goes through the array conversion instead. The const_cast only fits the parameter
  // type; kNone must not be written through it.
  SAFEARRAY** qcrit = ppsaQcrit != nullptr ? ppsaQcrit : const_cast<SAFEARRAY**>(&kNone);
  return RestoreFrame(kRestore1Edge, source, [&] {
    return Restore(source, dwhOptions, Eigenvalues, Loadings, Scores, Error, Offset, Factor, qcrit, BestNumFactors);
  });
}
