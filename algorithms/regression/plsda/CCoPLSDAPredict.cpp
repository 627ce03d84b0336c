// CCoPLSDAPredict: the PLS-DA predictor: the factor-regression predict body
// with PLS's calibration set, a class vector as the reference, and the
// summary tables of the classes assigned to the prediction samples.
#include "algorithms/regression/plsda/CCoPLSDAPredict.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/regression/pls/PLSModelSlots.h"
#include "algorithms/regression/plsda/PLSDAClasses.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelFBReg.h"

using numerics::Held;

namespace fp = factorpredresult;

namespace {

constexpr boundary::AutomationEdge kEdge{CLSID_CoPLSDAPredict, IID_IUPLSDAPredict};

constexpr const char* kSrcPredict = "CCoPLSDAPredict::PredictUsingDW";
constexpr const char* kSrcGetResultMatrix = "CCoPLSDAPredict::GetResultMatrix";
constexpr const char* kSrcSummary = "CCoPLSDAPredict::GetSummaryResultMatrix";
constexpr const char* kSrcManageBestI = "CCoPLSDAPredict::ManageBestI";

// The missing-value marker of a reference class value.
constexpr float kMissingClass = 1e38f;

// Reference, predicted, reference minus predicted (needs a reference that
// holds the class).
Matrix* ClassFit(FactorPredictContext& r) { return r.c->GenPredictionResidualTable(); }

bool IsSummary(LONG which) { return which == plsdapredClassPredicted || which == plsdapredMisclassifications; }

}  // namespace

// The tables of PLSDAPredResult (shapes rows x columns: n prediction
// samples, p model variables, A model factors, k the class's factor count).
const FactorPredictRow CCoPLSDAPredict::kRows[] = {
    {plsdapredPerCPredictedY, "n x 1", fp::PredictedY},
    {plsdapredPerCScores, "n x A", fp::Scores},
    {plsdapredPerCOutlierDiagnostics, "n x 4", fp::OutlierDiagnostics},
    {plsdapredPerCOutlierDiagnosticCutoffs, "4 x 1", fp::OutlierCutoffs},
    {plsdapredPerCFit, "n x 3 (with a reference)", ClassFit},
    {plsdapredPerCXResiduals, "n x p", fp::XResiduals},
    {plsdapredPerCXReconstructed, "n x p", fp::XReconstructed},
    {plsdapredPerC_OSC_X, "n x p", fp::OSCCorrectedX},
    {plsdapredPerC_ScoresContribution, "n x p", fp::ScoresContribution},
    {plsdapredPerC_ModelScoreStats, "k x 2", fp::ModelScoreStatistics},
};

namespace {

constexpr FactorPredictKind kPLSDA{
    .edge = kEdge,
    .className = "CCoPLSDAPredict",
    .algorithm = algkinds::Kind::PLSDA,
    .newSetStep = "new PLSCALSET ()",
    .createChildrenStep = "PLSCALSET::CreateChildren",
    .badValueSource = "CCoPLSDAPredict GetResultMatrix",
    .noAdjustedXSource = "CCoPLSDAPredict GetResultMatrix",
    .slots = plsmodel::kModelSlots,
    .rows = CCoPLSDAPredict::kRows,
    // No model transfer, so no adjusted X.
    .adjustedX = -1,
    .scoresContribution = plsdapredPerC_ScoresContribution,
};

}  // namespace

// The reference of a PLS-DA prediction: the caller's class vector, one
// entry per prediction sample; class k's reference is 1 where it holds the
// class value k, else 0, or none when no sample holds it. The class values
// are read from the model at every prediction.
class CCoPLSDAPredict::ClassReference : public FactorReferenceSource {
 public:
  ClassReference(CCoPLSDAPredict& owner, SAFEARRAY** classes) : m_owner(owner), m_classes(classes) {}

  bool Prepare(EXTERN_DATA_WAREHOUSE_ID, ULONG samples) override {
    m_owner.m_reference.reset();
    m_owner.m_classValues.reset();
    ModelBase* base = m_owner.GetModel();
    if (base == nullptr || base->GetType() != TAGREF_TYPE_MODEL_FBREG) {
      algerr::DeclareMissing(kSrcPredict, "Model");
      return false;
    }
    auto* model = static_cast<ModelFBReg*>(base);
    const ULONG K = model->GetNumYs();
    Held<Vector> values(K > 0 ? new (std::nothrow) Vector(K) : nullptr);
    if (!values || values->Size() != K) {
      algerr::DeclareUnlessPending(kSrcPredict, ALGERR_MISSING_OBJECT, "Class values");
      return false;
    }
    for (ULONG k = 1; k <= K; ++k) values->Set(k, static_cast<float>(model->GetCNameLong(k)));
    if (m_classes != nullptr && *m_classes != nullptr) {
      Held<Vector> reference(VectorFromArray(m_classes, "The reference C", kSrcPredict));
      if (!reference) return false;
      if (reference->Size() != samples) {
        algerr::DeclareText(kSrcPredict, "The reference C does not match the X data.");
        return false;
      }
      m_owner.m_reference.reset(reference.get());
    }
    m_owner.m_classValues.reset(values.get());
    return true;
  }

  Vector* For(ULONG k) override {
    Vector* reference = m_owner.m_reference.get();
    Vector* values = m_owner.m_classValues.get();
    if (reference == nullptr || values == nullptr || k > values->Size()) return nullptr;
    const ULONG n = reference->Size();
    Held<Vector> dummy(new (std::nothrow) Vector(n));
    if (!dummy || dummy->Size() != n) {
      err_DeclareCode(kSrcPredict, ERR_CODE_HEAP_ALLOCATION);
      return nullptr;
    }
    bool any = false;
    for (ULONG i = 1; i <= n; ++i) {
      const bool member = reference->Get(i) == values->Get(k);
      dummy->Set(i, member ? 1.0f : 0.0f);
      any = any || member;
    }
    if (!any) return nullptr;
    m_column.reset(dummy.get());
    return m_column.get();
  }

 private:
  CCoPLSDAPredict& m_owner;
  SAFEARRAY** m_classes;
  Held<Vector> m_column;
};

CCoPLSDAPredict::CCoPLSDAPredict() : FactorRegressionPredictOf(kPLSDA) {}

HRESULT CCoPLSDAPredict::Predicted(HRESULT hr) {
  if (FAILED(hr)) {
    m_reference.reset();
    m_classValues.reset();
  }
  return hr;
}

// ---- Summary tables ------------------------------------------------------------------------

bool CCoPLSDAPredict::SummaryTable(LONG which, SAFEARRAY** besti, Held<Matrix>& table) {
  PLSCALSET* set = GetCalibrationSet();
  Vector* values = m_classValues.get();
  const ULONG K = values != nullptr ? values->Size() : 0;
  if (K == 0) {
    algerr::DeclareMissing(kSrcSummary, "Class values");
    return false;
  }
  if (!plsda::ManageBestI(set, besti, K, kSrcManageBestI)) return false;
  Held<Matrix> lists(set->GetPredictedClassMembership());
  if (!lists) {
    algerr::DeclareUnlessPending(kSrcSummary, ALGERR_STEP_FAILED, "PLSCALSET::GetPredictedClassMembership");
    return false;
  }
  MapClassIndicesToValues(lists.get(), values);
  if (which == plsdapredClassPredicted) {
    table.reset(lists.get());
    return true;
  }
  Vector* reference = m_reference.get();
  if (reference == nullptr) {
    algerr::DeclareText(kSrcSummary, "The misclassification table needs a reference class vector.");
    return false;
  }
  // Row: the first class named by the reference value (K + 1: none; a
  // missing reference is not counted); column: the last class named by
  // the first listed value, K + 1 when nothing is listed.
  const auto firstClassOf = [&](float v) -> ULONG {
    for (ULONG k = 1; k <= K; ++k)
      if (values->Get(k) == v) return k;
    return K + 1;
  };
  const auto lastClassOf = [&](float v) -> ULONG {
    for (ULONG k = K; k >= 1; --k)
      if (values->Get(k) == v) return k;
    return K + 1;
  };
  const ULONG n = reference->Size();
  table.reset(plsda::CountTable(
      K + 1, K + 1, n,
      [&](ULONG i) {
        const float first = plsda::FirstListed(lists.get(), i);
        return first == 0.0f ? K + 1 : lastClassOf(first);
      },
      [&](ULONG i) { return reference->Get(i) >= kMissingClass ? 0 : firstClassOf(reference->Get(i)); }));
  if (!table) err_DeclareCode(kSrcSummary, ERR_CODE_HEAP_ALLOCATION);
  return static_cast<bool>(table);
}

// ---- IUPLSDAPredict ------------------------------------------------------------------------

HRESULT CCoPLSDAPredict::Initialize(LONG dwhModel) {
  m_reference.reset();
  m_classValues.reset();
  return DoEZInitialize(dwhModel);
}

HRESULT CCoPLSDAPredict::PredictDW(LONG dwhSubset, SAFEARRAY** ppsaCvarRef, float PredProbability) {
  ClassReference references(*this, ppsaCvarRef);
  return Predicted(DoPredictDWWith(dwhSubset, PredProbability, references));
}

HRESULT CCoPLSDAPredict::Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                 SAFEARRAY** ppsaCvarRef, SAFEARRAY** Anchors, LONG NumAnchorCols) {
  const PredictionArrays arrays{X, NumXCols, NumXRows, Anchors, NumAnchorCols};
  ClassReference references(*this, ppsaCvarRef);
  return Predicted(DoPredictWith(arrays, PredProbability, references));
}

HRESULT CCoPLSDAPredict::GetResultMatrix(PLSDAPredResult eWhich, LONG ChildIdx, LONG BestI, LONG* NumCols,
                                         LONG* NumRows, SAFEARRAY** ppsaResult) {
  // A class number beyond the model's classes (after a prediction, with
  // the indices the body checks first in order) is refused here.
  const PLSCALSET* set = GetCalibrationSet();
  const bool beyond = !IsSummary(eWhich) && HasPrediction() && set != nullptr && BestI >= 0 &&
                      ChildIdx > set->GetNumY();
  if (!IsSummary(eWhich) && !beyond)
    return DoGetResultMatrix(eWhich, ChildIdx, BestI, NumCols, NumRows, ppsaResult);
  return ResultFrame(kEdge, kSrcGetResultMatrix, NumCols, NumRows, ppsaResult, this, [&](Held<Matrix>&) {
    algerr::DeclareText(kSrcGetResultMatrix, beyond ? "ChildIdx cannot exceed the number of classes."
                                                    : "Call GetSummaryResultMatrix instead.");
    return false;
  });
}

HRESULT CCoPLSDAPredict::GetSummaryResultMatrix(PLSDAPredResult eWhich, SAFEARRAY** ppsaBesti, LONG* NumCols,
                                                LONG* NumRows, SAFEARRAY** ppsaResult) {
  // A non-summary selector is refused first; a summary needs a prediction.
  const void* needed = !IsSummary(eWhich) ? static_cast<const void*>(this)
                                          : (HasPrediction() ? GetCalibrationSet() : nullptr);
  return ResultFrame(kEdge, kSrcSummary, NumCols, NumRows, ppsaResult, needed, [&](Held<Matrix>& table) {
    if (!IsSummary(eWhich)) {
      algerr::DeclareText(kSrcSummary, "Call GetResultMatrix instead.");
      return false;
    }
    return SummaryTable(eWhich, ppsaBesti, table);
  });
}
