// CCoPLSDA: the PLS-DA run object: the factor-regression run body with a
// dummy Y made of a class column, PLS's calibration set and result rows,
// the class sizes in the model, and the summary tables of the classes
// assigned to the calibration samples.
#include "algorithms/regression/plsda/CCoPLSDA.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/regression/factor/ValMap.h"
#include "algorithms/regression/pls/CCoPLS.h"
#include "algorithms/regression/pls/PLSModelSlots.h"
#include "algorithms/regression/plsda/PLSDAClasses.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelFBReg.h"
#include "models/WarehouseDataHolder.h"

using numerics::Held;

namespace {

// Runs PLS-DA by turning one class column into a 0/1 response matrix and handing everything else
// to the shared factor-regression body. RunDW and RestoreAlg store the column number first; the
// body then calls back into GenRunY for the response, CheckRecord for the options and
// FillModelExtras for the model. GenRunY leaves behind the class vector and class table, which
// FillModelExtras and the summary tables read later, so both depend on a successful preparation.
// Result requests split by selector: per-class tables go to the body, while the two summary tables
// are built here from the calibration set's class lists.
constexpr boundary::AutomationEdge kEdge{CLSID_CoPLSDA, IID_IPLSDA};
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoPLSDA, IID_IPLSDARestore};

constexpr const char* kSrcGenY = "CCoPLSDA::GenAlgRunYFromCdata";
constexpr const char* kSrcPrepare = "CCoPLSDA::PrepareAlgRunCompClass";
constexpr const char* kSrcRunDW = "CCoPLSDA::RunDW";
constexpr const char* kSrcGetResultMatrix = "CCoPLSDA::GetResultMatrix";
constexpr const char* kSrcSummary = "CCoPLSDA::GetSummaryResultMatrix";
constexpr const char* kSrcManageBestI = "CCoPLSDA::ManageBestI";

// PLSDAResult 0 to 27 are PLSResult's tables, read through PLS's rows.
constexpr FactorRunKind kPLSDA{
    .edge = kEdge,
    .restoreEdge = kRestoreEdge,
    .className = "CCoPLSDA",
    .algorithm = algkinds::Kind::PLSDA,
    .modelNameFormat = "PLS-DA %s",
    .yNamePrefix = "",
    .childStep = "Get_Pls",
    .initChildStep = "PLSCALSET::InitChild",
    .perYRestoreMethod = "RestoreAlgPerC",
    .perYValidationMethod = "RestorePerCValidation",
    .slots = plsmodel::kModelSlots,
    .wholeRows = CCoPLS::kWholeRows,
    .perYRows = CCoPLS::kPerYRows,
    .scoresContribution = plsdaPerC_ScoresContribution,
};

// The kind reuses PLS's row tables, and GetResultMatrix passes a PLSDAResult selector to the body
// unchanged. The two enumerations must therefore agree in value; these three entries are checked
// at compile time, and renumbering either enumeration would make a selector pick another table.
static_assert(static_cast<LONG>(plsdaAlgRunX) == plsAlgRunX && static_cast<LONG>(plsdaPreprocessedX) == plsPreprocessedX &&
              static_cast<LONG>(plsdaPerC_ScoresContribution) == plsPerY_ScoresContribution);

// These two selectors need a best factor count for each class, so a getter taking a single BestI
// cannot serve them. Both result getters use this test, in opposite senses, to send the caller to
// the other one.
bool IsSummary(LONG which) { return which == plsdaClassPredicted || which == plsdaMisclassifications; }

}  // namespace

CCoPLSDA::CCoPLSDA() : FactorRegressionRunOf(kPLSDA) {}

// ---- Hooks of the run body -----------------------------------------------------------------

Matrix* CCoPLSDA::GenRunY(EXTERN_DATA_WAREHOUSE_ID subset) {
  // Cleared before anything can fail, so a failed preparation leaves both null instead of the
  // classes of an earlier run.
  m_classes.reset();
  m_classTable.reset();
  Held<Vector> classes(GenAlgRunClassVector(subset, m_classColumn, Algorithm().name, kSrcGenY));
  if (!classes) return nullptr;
  AlgBase check;
  if (!check.CVarIsOK(classes.get())) return nullptr;
  Held<Matrix> table(GetQrlClassInfo(classes.get()));
  if (!table) {
    algerr::DeclareUnlessPending(kSrcGenY, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  const ULONG K = table->GetRows(), n = classes->Size();
  // K is the number of distinct class values, one table row each. A column holding a single value
  // gives K = 1 and is refused.
  if (K < 2) {
    algerr::DeclareText(kSrcGenY, "PLS-DA requires at least 2 classes.");
    return nullptr;
  }
  // Matrix takes columns first, then rows: K class columns by n sample rows. The row count is
  // tested as well as the pointer, since the nothrow new covers only the object itself.
  Held<Matrix> y(new (std::nothrow) Matrix(K, n));
  if (!y || y->GetRows() != n) {
    err_DeclareCode(kSrcGenY, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  // Only the ones are written, so the zeros must already be in the new matrix. Exact float
  // comparison works because the table's values come from this same vector. With class values 3,
  // 1, 3, 7 the table lists 1, 3, 7, so K = 3 and sample 1 gets the row 0 1 0.
  for (ULONG i = 1; i <= n; ++i)
    for (ULONG k = 1; k <= K; ++k)
      if (classes->Get(i) == table->Get(1, k)) y->Set(k, i, 1.0f);
  // Stored only once Y is complete, so the members and the returned matrix describe the same
  // samples and classes.
  m_classes.reset(classes.get());
  m_classTable.reset(table.get());
  // Ownership of Y passes to the caller; the class vector and table stay with this object.
  return y.release();
}

// Every validation choice except CLASSVAR passes. The refusal declares its text before returning
// false.
bool CCoPLSDA::CheckRecord(const FactorRunRecord& record) {
  if (record.eValidationChoice != CLASSVAR) return true;
  algerr::DeclareText(kSrcPrepare, "PLS-DA does not permit CLASSVAR validation.");
  return false;
}

bool CCoPLSDA::FillModelExtras(ModelFBReg* model) {
  // Without a class table K is 0, no vector is allocated, and the test below reports the failure
  // as missing class sizes.
  const ULONG K = m_classTable ? m_classTable->GetRows() : 0;
  Held<Vector> sizes(K > 0 ? new (std::nothrow) Vector(K) : nullptr);
  if (!sizes || sizes->Size() != K) {
    algerr::DeclareUnlessPending(Source(kRunUsingDW), ALGERR_MISSING_OBJECT, "Class sizes");
    return false;
  }
  // Column 2 of the table holds the sizes, in the same ascending class order as the columns of Y.
  // For class values 3, 1, 3, 7 the sizes are 1, 2, 1.
  for (ULONG k = 1; k <= K; ++k) sizes->Set(k, m_classTable->Get(2, k));
  NVectorFloat* floats = FloatsOf(sizes.get());
  const bool ok = floats != nullptr && model->SetClassSizes(floats);
  // Called whether or not SetClassSizes succeeded, so the temporary float vector is not leaked on
  // the failing path; one that carries a tag is kept.
  if (floats != nullptr) floats->DeleteIfUntagged();
  if (!ok) algerr::DeclareUnlessPending(Source(kRunUsingDW), ERR_CODE_HEAP_ALLOCATION);
  return ok;
}

// ---- Summary tables ------------------------------------------------------------------------

bool CCoPLSDA::SummaryTable(LONG which, SAFEARRAY** besti, Held<Matrix>& table) {
  PLSCALSET* set = GetCalibrationSet();
  const ULONG K = m_classTable ? m_classTable->GetRows() : 0;
  if (K == 0 || !m_classes) {
    algerr::DeclareMissing(kSrcSummary, "The class table");
    return false;
  }
  // Must precede the fetch of the lists, so that they are asked for with the caller's factor
  // counts in place. A null array changes nothing and succeeds; otherwise it needs exactly K
  // entries, one per class.
  if (!plsda::ManageBestI(set, besti, K, kSrcManageBestI)) return false;
  Held<Matrix> lists(set->GetClassMembership());
  if (!lists) {
    algerr::DeclareUnlessPending(kSrcSummary, ALGERR_STEP_FAILED, "PLSCALSET::GetClassMembership");
    return false;
  }
  if (which == plsdaClassPredicted) {
    Held<Vector> values(new (std::nothrow) Vector(K));
    if (!values || values->Size() != K) {
      err_DeclareCode(kSrcSummary, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    // The lists hold class numbers 1 to K. Entry k of this vector is the value of class k, so
    // number 2 becomes 3 when the classes are 1, 3, 7. The mapping alters the lists in place, and
    // that matrix is the result.
    for (ULONG k = 1; k <= K; ++k) values->Set(k, m_classTable->Get(1, k));
    MapClassIndicesToValues(lists.get(), values.get());
    table.reset(lists.get());
    return true;
  }
  // Row: the sample's true class number; column: the first class of its
  // list, K + 1 when the list is empty.
  Held<Vector> truth(GenClassIndices(m_classes.get(), m_classes.get(), true));
  // Both callbacks below index by sample up to n, so the true classes and the lists must cover the
  // same number of samples.
  const ULONG n = lists->GetRows();
  if (!truth || truth->Size() != n) {
    algerr::DeclareUnlessPending(kSrcSummary, ALGERR_STEP_FAILED, "GenClassIndices");
    return false;
  }
  // The lists are still class numbers here, not values. The first callback gives the column and
  // the second the row. With K = 3, a sample of class 2 whose list starts with 3 counts in column
  // 3, row 2; with an empty list FirstListed gives 0 and it counts in column 4. Rows stop at K
  // because each calibration sample has a true class.
  table.reset(plsda::CountTable(
      K + 1, K, n,
      [&](ULONG i) {
        const float first = plsda::FirstListed(lists.get(), i);
        return first >= 1.0f ? static_cast<ULONG>(first) : K + 1;
      },
      [&](ULONG i) { return static_cast<ULONG>(truth->Get(i)); }));
  if (!table) err_DeclareCode(kSrcSummary, ERR_CODE_HEAP_ALLOCATION);
  return static_cast<bool>(table);
}

// ---- IPLSDA --------------------------------------------------------------------------------

HRESULT CCoPLSDA::RunDW(LONG dwhAlgOps, LONG CblockInxBase1, ROptPLSDAstruct* Options) {
  if (CblockInxBase1 < 1) {
    // Refused before the options are stored; the object stays fresh.
    return algerr::GuardedCall(kEdge, kSrcRunDW, [&] {
      // The two message parameters are the argument's name and the limit it must exceed, 0, as
      // C-block columns count from 1.
      err_Declare(kSrcRunDW, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "CblockIndex", ERR_PARAM_INT, 0);
      return false;
    });
  }
  // Set before the body starts, because GenRunY takes no column argument and reads this member
  // during the run.
  m_classColumn = CblockInxBase1;
  return DoRunDW(dwhAlgOps, Options);
}

HRESULT CCoPLSDA::GetAllBestFactors(SAFEARRAY** ppsaResult) { return DoGetBestIForAllY(ppsaResult); }

HRESULT CCoPLSDA::GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) {
  return DoGetScalingVector(eWhich, bForYs, ppsaResult);
}

HRESULT CCoPLSDA::GetResultMatrix(PLSDAResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols, LONG* NumRows,
                                  SAFEARRAY** ppsaResult) {
  if (!IsSummary(eWhich)) return DoGetResultMatrix(eWhich, ChildIdx1, BestI, NumCols, NumRows, ppsaResult);
  // The refusal path never reaches the body, so the outputs are cleared here; each pointer may be
  // null.
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  // The frame's state transitions, with the refusal as the read.
  return GetterFrame(kEdge, kSrcGetResultMatrix, this, [&]() -> HRESULT {
    algerr::DeclareText(kSrcGetResultMatrix, "Call GetSummaryResultMatrix instead; supply all best factor settings");
    return E_FAIL;
  });
}

HRESULT CCoPLSDA::GetSummaryResultMatrix(PLSDAResult eWhich, SAFEARRAY** ppsaBesti, LONG* NumCols, LONG* NumRows,
                                         SAFEARRAY** ppsaResult) {
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, kSrcSummary, this, {{NumCols, "NumCols"}, {NumRows, "NumRows"}, {ppsaResult, "ppsaResult"}},
                     [&]() -> HRESULT {
                       // The selector is tested before the calibration set, so a wrong selector
                       // gets this advice even when there are no results yet.
                       if (!IsSummary(eWhich)) {
                         algerr::DeclareText(kSrcSummary, "Call GetResultMatrix instead.");
                         return E_FAIL;
                       }
                       // SummaryTable uses the set without testing it for null, so this check has
                       // to come first.
                       if (!ComputationalClassExists(GetCalibrationSet())) return E_FAIL;
                       Held<Matrix> table;
                       if (!SummaryTable(eWhich, ppsaBesti, table)) return E_FAIL;
                       return GenSAFromResultMatrix(table.get(), NumCols, NumRows, ppsaResult);
                     });
}

HRESULT CCoPLSDA::GetResultMatrixID(PLSDAResult, LONG, LONG, LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) {
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  // Fails after clearing the outputs, naming the getter to call in its place.
  return NotImplementedFrame(kEdge, "CCoPLSDA::GetResultMatrixID", "IPLSDA::GetResultMatrix");
}

HRESULT CCoPLSDA::GetScalingVectorID(ScalingVector, BOOL, SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return NotImplementedFrame(kEdge, "CCoPLSDA::GetScalingVectorID", "IPLSDA::GetScalingVector");
}

HRESULT CCoPLSDA::CancelRun() { return DoNotImplemented(kCancelRun); }

HRESULT CCoPLSDA::GetProgress(float*) { return DoNotImplemented(kGetProgress); }

// ---- IPLSDARestore -------------------------------------------------------------------------

HRESULT CCoPLSDA::RestoreAlg(LONG dwhAlgOptsAsLong, LONG CblockInxBase1, SAFEARRAY** XOffset, SAFEARRAY** XFactor,
                             SAFEARRAY** YOffsets, SAFEARRAY** YFactors) {
  // Kept for GenRunY as in RunDW; the body's restore call has no parameter for the class column.
  m_classColumn = CblockInxBase1;
  return DoRestoreAlg(dwhAlgOptsAsLong, XOffset, XFactor, YOffsets, YFactors);
}

HRESULT CCoPLSDA::RestoreAlgPerC(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V, SAFEARRAY** UY,
                                 SAFEARRAY** Error, SAFEARRAY** Eigenvalues, SAFEARRAY** DOSCWeights,
                                 SAFEARRAY** DOSCLoadings, LONG BestI) {
  // A class stands where the body expects a Y variable, so the per-class arrays go through its
  // per-Y restore unchanged.
  return DoRestorePerY(ChildIndex, U, S, V, UY, Error, Eigenvalues, DOSCWeights, DOSCLoadings, BestI);
}

HRESULT CCoPLSDA::RestorePerCValidation(LONG ChildIndex, LONG MaxFactorsExtracted, LONG NumSmps,
                                        SAFEARRAY** ValidatedPredictedY, SAFEARRAY** ValidatedESS,
                                        SAFEARRAY** ValidatedDistances) {
  return DoRestorePerYValidation(ChildIndex, MaxFactorsExtracted, NumSmps, ValidatedPredictedY, ValidatedESS,
                                 ValidatedDistances);
}
