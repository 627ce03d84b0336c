// FactorRegressionPredict: the predict body of the factor-regression
// predictors: binds a model of the class's kind, rebuilds its per-Y
// calibrations from the stored matrices, predicts new samples (arrays or a
// warehouse subset) and reads the prediction tables of the class's rows.
#include "algorithms/regression/factor/FactorRegressionPredict.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/regression/factor/CALSET.h"
#include "algorithms/regression/factor/Calibration.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelFBReg.h"

using numerics::Held;

namespace {

using algerr::DeclareText;

// The X residual sum of squares per factor (1 column by A rows) of a
// model component's slot 5: a validated model stores the validated table
// (A columns by n samples), whose column sums are the totals; otherwise
// the slot holds the per-factor totals themselves (1 column by A rows).
Matrix* ResidualSSTable(Matrix* slot, ULONG A, bool validated) {
  // With A = 0 the result is null too, and InitPredComputationalClass treats a null table as
  // damaged factors.
  if (slot == nullptr || A == 0) return nullptr;
  Held<Matrix> out(new (std::nothrow) Matrix(1, A));
  if (!out || out->GetRows() != A) return nullptr;
  // The validated flag has to be tested first: with one factor the per-sample table is 1 column by
  // n rows, a shape that the next branch would take for totals and read just the first row of. For
  // A = 2 and columns {1, 2, 3} and {0.5, 0.5, 1} the totals are 6 and 2.
  if (validated && slot->GetCols() == A) {
    for (ULONG a = 1; a <= A; ++a) {
      double sum = 0.0;
      for (ULONG i = 1; i <= slot->GetRows(); ++i) sum += slot->Get(a, i);
      // The double sum may exceed what a float can hold, so totals from 1e38 upwards are stored as
      // 1e38.
      out->Set(1, a, sum >= 1e38 ? 1e38f : static_cast<float>(sum));
    }
  } else if (slot->GetCols() == 1 && slot->GetRows() >= A) {
    for (ULONG a = 1; a <= A; ++a) out->Set(1, a, slot->Get(1, a));
  } else if (slot->GetRows() == 1 && slot->GetCols() >= A) {
    // Totals stored as a single row are accepted too and turned into the one-column form.
    for (ULONG a = 1; a <= A; ++a) out->Set(1, a, slot->Get(a, 1));
  } else {
    return nullptr;
  }
  return out.release();
}

// The reference Y of PLS and PCR: the subset's Y block, column map(j) for
// model Y j (no map, no reference).
class YBlockReference : public FactorReferenceSource {
 public:
  // Keeps the caller's pointer without copying the map, so the object must not outlive the call
  // that supplied it.
  explicit YBlockReference(SAFEARRAY** map) : m_map(map) {}
  // Success does not mean that a reference exists. Without a map, or when the subset yields no Y
  // and no error is pending, both members stay empty and For answers null.
  bool Prepare(EXTERN_DATA_WAREHOUSE_ID subset, ULONG) override {
    if (m_map == nullptr || *m_map == nullptr) return true;
    Held<Matrix> y(CoBaseRun::GenAlgRunY(subset));
    if (algerr::ErrorPending()) return false;
    return Take(y.get());
  }
  // Without a map nothing is read; with one, a reference Y of exactly
  // yRefCols by rows floats (or none) is read where it lies.
  bool TakesArrays(const PredictionArrays& arrays) const override {
    // Asked by PredictDirect before it changes any state, so a refusal here can still send the
    // arrays down the general road.
    if (m_map == nullptr || *m_map == nullptr || !HasReference(arrays)) return true;
    return HostFloats(arrays.yRef, arrays.yRefCols, arrays.rows).Floats() != nullptr;
  }
  // Runs after TakesArrays has accepted the same arrays. The float block is looked up again,
  // because TakesArrays keeps nothing.
  bool PrepareFromArrays(const PredictionArrays& arrays, ULONG) override {
    if (m_map == nullptr || *m_map == nullptr || !HasReference(arrays)) return true;
    HostFloats floats(arrays.yRef, arrays.yRefCols, arrays.rows);
    const auto cols = static_cast<ULONG>(arrays.yRefCols), rows = static_cast<ULONG>(arrays.rows);
    Held<Matrix> y(floats.Floats() != nullptr ? new (std::nothrow) Matrix(cols, rows) : nullptr);
    // The store must have exactly rows entries per column, since the copy below writes all columns
    // as one unbroken run.
    if (!y || y->GetCols() != cols || y->GetRows() != rows || y->StoreRows() != rows) {
      err_DeclareCode("YBlockReference::PrepareFromArrays", ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    std::copy_n(floats.Floats(), static_cast<size_t>(cols) * rows, y->ColPtr(1));
    return Take(y.get());
  }
  // Null means that Y j has no reference, which is not an error: no reference was taken, the map
  // is shorter than j, or its entry names no column.
  Vector* For(ULONG j) override {
    if (!m_reference || !m_mapping || m_mapping->Size() < j) return nullptr;
    // The entry, truncated, names a column 1..columns; any other value
    // (huge or not a number among them) names none. It is tested as a
    // float before it is converted.
    const float entry = m_mapping->Get(j);
    // With 3 columns, 3.9 passes and becomes column 3, while 0.5 and 4.0 are refused. The test is
    // phrased as a negated success so that a NaN fails it, and it precedes the cast because
    // converting an out-of-range float to an integer is undefined.
    if (!(entry >= 1.0f && entry < static_cast<float>(m_reference->GetCols()) + 1.0f)) return nullptr;
    const auto col = static_cast<ULONG>(entry);
    VM_ASSERT(col >= 1 && col <= m_reference->GetCols());
    // A column of the held reference matrix, copied by the calibration.
    return m_reference->GetCol(col);
  }

 private:
  // Whether the arrays carry a reference Y (it becomes the dataset's Y block
  // on the other road).
  static bool HasReference(const PredictionArrays& arrays) {
    return arrays.yRef != nullptr && *arrays.yRef != nullptr && arrays.yRefCols > 0;
  }
  // The reference matrix (null: none) and the map of the model's Ys onto
  // its columns.
  bool Take(Matrix* y) {
    // The matrix and the map are stored together, after the map has been read without error, so
    // For does not see one without the other because of a failed read.
    if (y == nullptr) return true;
    Held<Vector> m(GenMapFromCallerSA(*m_map));
    if (algerr::ErrorPending()) return false;
    m_reference.reset(y);
    m_mapping.reset(m.get());
    return true;
  }
  SAFEARRAY** m_map;
  Held<Matrix> m_reference;
  Held<Vector> m_mapping;
};

}  // namespace

// ---- Result sources ---------------------------------------------------------------

namespace factorpredresult {

// The per-Y sources here use r.c without testing it, so Table must check the Y index and set the
// calibration before it reads their rows.
Matrix* ErrorAnalysis(FactorPredictContext& r) { return r.c->GenPredictionErrorAnalysis(); }
Matrix* Scores(FactorPredictContext& r) { return r.c->GenProjectedScores(); }
Matrix* OutlierDiagnostics(FactorPredictContext& r) { return r.c->GenPredictionDiagnostics(); }
Matrix* OutlierCutoffs(FactorPredictContext& r) { return r.c->GenPredictionCutoffs(); }
// The predicted Y kept by the prediction when it is of the count in force.
Matrix* PredictedY(FactorPredictContext& r) {
  // The kept Y belongs to one target and one factor count. After either has changed the lookup
  // gives null, and the calibration computes Y afresh.
  Matrix* kept = r.prediction != nullptr ? r.prediction->PredictedY(r.y, r.c) : nullptr;
  return kept != nullptr ? kept : r.c->GenPredictedY();
}
Matrix* Fit(FactorPredictContext& r) { return r.c->GenPredictionTable(); }
Matrix* XResiduals(FactorPredictContext& r) { return r.c->GenTargetXResiduals(); }
Matrix* XReconstructed(FactorPredictContext& r) { return r.c->GenTargetXReconstructed(); }
// Works from the adjustment alone, because Table reads this row while the context still has no
// calibration.
Matrix* AdjustedX(FactorPredictContext& r) { return r.adjustment->GenAdjustedX(r.noAdjustedXSource); }
Matrix* OSCCorrectedX(FactorPredictContext& r) { return r.c->GenTargetXTable(); }
// The factor is filled in by Table for this row alone; for other rows it stays 0.
Matrix* ScoresContribution(FactorPredictContext& r) { return r.c->GenScoresContribution(r.factor, true); }
Matrix* ModelScoreStatistics(FactorPredictContext& r) { return r.c->GenScoreStatistics(); }

// The X residuals widened to all the model's columns (excluded columns 0).
Matrix* XResidualsFullWidth(FactorPredictContext& r) {
  // The residuals cover the included columns only. With 5 model columns and one excluded, the 4
  // columns here are spread over 5 and the excluded one is filled with 0.
  Held<Matrix> residuals(r.c->GenTargetXResiduals());
  if (!residuals) return nullptr;
  Held<DataBitmap> columns(r.model ? GenBitmapFromExclusionMark(r.model->GetXExclusionMark()) : nullptr);
  return GenFullWidthMatrix(columns.get(), residuals.get(), 0.0f);
}

}  // namespace factorpredresult

// Builds the error source names once, as class name plus method name. m_sources is indexed by
// position, so the order of the names must follow the Method enumerators passed to Source.
FactorRegressionPredict::FactorRegressionPredict(const FactorPredictKind& kind) : m_kind(kind) {
  static constexpr const char* kMethodNames[kMethodCount] = {
      "::InitializeUsingDW", "::InitPredComputationalClass", "::PredictUsingDW",    "::Predict",
      "::EZPredict",         "::GetResultMatrix",            "::GetResultMatrixDC",
  };
  for (int m = 0; m < kMethodCount; ++m) m_sources[m] = std::string(kind.className) + kMethodNames[m];
}

FactorRegressionPredict::~FactorRegressionPredict() { Forget(); }

// Returns the object to its unbound state. The destructor runs it, and both initialisation methods
// hand it to InitializeFrame next to Bind. Clearing the set and m_bPredicted together keeps result
// reads from reaching a deleted set.
void FactorRegressionPredict::Forget() {
  delete m_pCalSet;
  m_pCalSet = nullptr;
  m_bPredicted = false;
  m_adjustment.Reset();
  m_prediction.Reset();
}

ModelFBReg* FactorRegressionPredict::GetFBRegModel() const {
  ModelBase* model = GetModel();
  // The type is checked before the downcast, so null stands both for no model and for a model of
  // another type.
  if (model == nullptr || model->GetType() != TAGREF_TYPE_MODEL_FBREG) return nullptr;
  return static_cast<ModelFBReg*>(model);
}

// ---- Initialisation ---------------------------------------------------------------

bool FactorRegressionPredict::Bind(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                         SAFEARRAY** xRepeats, SAFEARRAY** yRepeats) {
  // The steps build on one another: InitUsingDW makes the model available, the kind check confirms
  // that it suits this class, the calibrations are rebuilt from it, and the adjustment and the
  // prediction data follow.
  const algkinds::AlgorithmKind& algorithm = algkinds::Of(m_kind.algorithm);
  if (!InitUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), algorithm.name, algorithm.modelType)) return false;
  ModelFBReg* model = GetFBRegModel();
  // The model type alone is not enough, since the kind tells apart models that share the
  // ModelFBReg type.
  if (model == nullptr || model->GetKind() != algorithm.kind) {
    err_Declare(Source(kInitializeUsingDW), ERR_SEV_ERROR, ALGERR_WRONG_MODEL_KIND, 1, ERR_PARAM_STRING, algorithm.name);
    return false;
  }
  // This object owns the set from here on, and Forget deletes it.
  m_pCalSet = InitPredComputationalClass();
  if (m_pCalSet == nullptr) {
    algerr::DeclareUnlessPending(Source(kInitializeUsingDW), ALGERR_STEP_FAILED, "InitPredComputationalClass");
    return false;
  }
  // The repeats are kept as given; the adjustment checks their values when
  // a prediction uses them.
  if (!m_adjustment.Set(Source(kInitializeUsingDW), type, windowSize, svdTolerance, repeats, xRepeats,
                        model->GetTotalXCount(), yRepeats, model->GetNumYs()))
    return false;
  // Bound last because it needs to know whether the adjustment just set is active; an active one
  // rules out the direct road.
  m_prediction.Bind(model, m_adjustment.Active());
  return true;
}

// Rebuilds one calibration per Y from the matrices stored in the model, without refitting. The
// caller owns the returned set; on failure the partly filled set is deleted, an error is declared
// and the result is null.
CALSET* FactorRegressionPredict::InitPredComputationalClass() {
  ModelFBReg* model = GetFBRegModel();
  if (model == nullptr) {
    err_Declare(Source(kInitPredComputationalClass), ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model");
    return nullptr;
  }
  const ULONG ys = model->GetNumYs();
  const auto scaling = static_cast<SCALING>(model->GetScalingChoice());
  const ULONG A = model->GetFactorCount();
  const ULONG osc = model->GetOSCCount();
  const bool validated = model->GetValidationChoice() != 0;
  const FactorModelSlots& slots = m_kind.slots;
  Held<Vector> yOffsets(VectorOfRecord(model->GetArray(ModelFBReg::kChildYOffset)));
  Held<Vector> yScales(VectorOfRecord(model->GetArray(ModelFBReg::kChildYFactor)));
  // The loop below reads entries 1 to ys of both vectors, so shorter ones are refused here.
  if (ys == 0 || !yOffsets || !yScales || yOffsets->Size() < ys || yScales->Size() < ys) {
    algerr::DeclareUnlessPending(Source(kInitPredComputationalClass), ALGERR_MISSING_OBJECT, "The model's Y scaling");
    return nullptr;
  }

  CALSET* set = NewCalibrationSet();
  if (set == nullptr) {
    err_Declare(Source(kInitPredComputationalClass), ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING,
                m_kind.newSetStep);
    return nullptr;
  }
  set->SetOSCOptions(static_cast<LONG>(osc), 0.0f);
  set->SetNumY(static_cast<LONG>(ys));
  // The set is created with NOVAL even for a validated model. The model's validation choice
  // decides just how the residual slot is read.
  set->SetOptions(scaling, static_cast<LONG>(A), NOVAL, 0, model->GetProbability());
  bool ok = set->CreateChildren();
  for (ULONG j = 1; ok && j <= ys; ++j) {
    Calibration* c = set->GetChild(j);
    // Calibrations are numbered from 1 and model components from 0, so calibration 1 takes
    // component 0.
    FBRegComponent* component = model->GetComponent(j - 1);
    if (c == nullptr || component == nullptr) {
      ok = false;
      break;
    }
    c->SetPredictionOptions(scaling, static_cast<LONG>(A), yOffsets->Get(j), yScales->Get(j), static_cast<LONG>(osc));
    // The stored count is capped at the factors the model has: a stored 7 with A = 5 becomes 5.
    ULONG best = component->GetBestFactorCount();
    if (A >= 1 && best > A) best = A;
    c->SetBestFactors(best);
    c->SetPredictionProbability(model->GetProbability());

    Held<Matrix> V(MatrixOfRecord(component->GetArray(slots.v)));
    Held<Matrix> S(MatrixOfRecord(component->GetArray(slots.s)));
    Held<Matrix> UY(MatrixOfRecord(component->GetArray(slots.uy)));
    Held<Matrix> slot5(MatrixOfRecord(component->GetArray(slots.residualSS)));
    Held<Matrix> rss(ResidualSSTable(slot5.get(), A, validated));
    Held<Vector> sec(A > 0 ? new (std::nothrow) Vector(A) : nullptr);
    // All checks precede the setters, so a calibration is not given part of a damaged component. V
    // needs at least A columns and S at least A by A; an error already pending is kept in
    // preference to the general one.
    if (!V || !S || !UY || !rss || !sec || V->GetCols() < A || S->GetCols() < A || S->GetRows() < A) {
      if (!algerr::ErrorPending())
        err_Declare(Source(kInitPredComputationalClass), ERR_SEV_ERROR, ALGERR_MODEL_FACTORS_DAMAGED, 1,
                    ERR_PARAM_UNSIGNED, j);
      ok = false;
      break;
    }
    // The error values are stored one by one in the component rather than as an array slot, so
    // they are gathered into a vector of length A.
    for (ULONG a = 1; a <= A; ++a) sec->Set(a, component->GetErrorValue(a));
    c->SetResidualSS(rss.get());
    c->SetSEC(sec.get());
    c->SetS(S.get());
    c->SetV(V.get());
    c->SetUY(UY.get());
    // Stored scores are optional: a component without them still predicts, whereas missing V, S or
    // UY ends the rebuild.
    if (component->GetArray(slots.scores) != nullptr) {
      Held<Matrix> scores(MatrixOfRecord(component->GetArray(slots.scores)));
      c->SetCalibrationScores(scores.get());
    }
  }
  // The general step error is declared only when nothing more specific is pending, so the
  // damaged-factors message with its Y number survives.
  if (!ok) {
    algerr::DeclareUnlessPending(Source(kInitPredComputationalClass), ALGERR_STEP_FAILED, m_kind.createChildrenStep);
    delete set;
    return nullptr;
  }
  return set;
}

// ---- Prediction -------------------------------------------------------------------

void FactorRegressionPredict::BeginPrediction() {
  // From here until PredictScaled has finished, DoGetResultMatrix passes no set. A prediction that
  // fails midway therefore cannot show tables mixed from old and new samples.
  m_bPredicted = false;
  m_adjustment.ForgetAdjustedX();
  m_prediction.ForgetPredictions();
}

// The general road: X is read from the subset, adjusted, scaled and then predicted by the step
// shared with the direct road.
bool FactorRegressionPredict::PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability,
                                             FactorReferenceSource& references) {
  if (!ComputationalClassExists(m_pCalSet, false)) return false;
  ModelFBReg* model = GetFBRegModel();
  if (model == nullptr) {
    err_Declare(Source(kPredictUsingDW), ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model");
    return false;
  }
  BeginPrediction();

  // Held by a variable that AdjustForRegression receives itself, so the adjustment can put another
  // matrix in its place.
  Held<Matrix> X(GenPdtXUnadjusted(subset, true));
  if (!X || !m_adjustment.AdjustForRegression(Source(kPredictUsingDW), *this, X)) return false;
  // Prepared after X because the source is told the number of samples; YBlockReference ignores
  // that number.
  if (!references.Prepare(subset, X->GetRows())) return false;

  // Scaling follows the adjustment, which works on unscaled values. The vectors were taken at
  // binding and are available even when the direct road is closed.
  if (!ApplyScalingVectors(X.get(), m_prediction.Offsets(), m_prediction.Divisors())) {
    algerr::DeclareUnlessPending(Source(kPredictUsingDW), ALGERR_STEP_FAILED, "ApplyScalingVectors");
    return false;
  }
  return PredictScaled(X.get(), model, probability, references);
}

// kNotTaken means that this road does not serve the input, and kFailed that something went wrong
// once X had been made.
CoBasePredict::DirectRoad FactorRegressionPredict::PredictDirect(const PredictionArrays& arrays, float probability,
                                                                 FactorReferenceSource& references) {
  ModelFBReg* model = GetFBRegModel();
  // Direct() becomes true at the end of Bind, after m_pCalSet has been made, and Forget clears
  // both, so the set can be used below. Refusals up to the next test leave the former prediction
  // untouched.
  if (model == nullptr || !m_prediction.Direct() || !references.TakesArrays(arrays)) return DirectRoad::kNotTaken;
  HostFloats x(arrays);
  if (x.Floats() == nullptr) return DirectRoad::kNotTaken;
  BeginPrediction();
  // The calibrations let the former prediction's X go, so that its working
  // matrix can take the new one.
  const ULONG ys = static_cast<ULONG>(m_pCalSet->GetNumY());
  for (ULONG j = 1; j <= ys; ++j)
    if (Calibration* c = m_pCalSet->GetChild(j)) c->ShareTarget(nullptr, nullptr, nullptr);
  Held<Matrix> X(m_prediction.FillScaledX(x.Floats(), static_cast<ULONG>(arrays.cols),
                                          static_cast<ULONG>(arrays.rows)));
  // A missing value or another width ends here, after the former prediction has already been
  // dropped. That does no harm to the general road, which starts its own prediction from the
  // beginning.
  if (!X) return DirectRoad::kNotTaken;
  if (!references.PrepareFromArrays(arrays, X->GetRows())) return DirectRoad::kFailed;
  return PredictScaled(X.get(), model, probability, references) ? DirectRoad::kDone : DirectRoad::kFailed;
}

// The last step of both roads, for an X that is already scaled. A false return at any Y leaves
// m_bPredicted false, even if earlier Ys were completed.
bool FactorRegressionPredict::PredictScaled(Matrix* X, ModelFBReg* model, float probability,
                                            FactorReferenceSource& references) {
  const ULONG ys = static_cast<ULONG>(m_pCalSet->GetNumY());
  for (ULONG j = 1; j <= ys; ++j) {
    Calibration* c = m_pCalSet->GetChild(j);
    VM_ASSERT(c != nullptr);
    if (c == nullptr) return false;
    Matrix* Xj = X;
    // With orthogonal signal correction each Y has its own corrected X, made from the common X
    // with that Y's weights and loadings. Without it all calibrations share the one matrix.
    if (m_pCalSet->UsesOSC()) {
      const FactorModelSlots& slots = m_kind.slots;
      FBRegComponent* component = model->GetComponent(j - 1);
      Held<Matrix> W(component ? MatrixOfRecord(component->GetArray(slots.oscWeights)) : nullptr);
      Held<Matrix> P(component ? MatrixOfRecord(component->GetArray(slots.oscLoadings)) : nullptr);
      if (!W || !P || !m_pCalSet->ApplyOSC(j, W.get(), P.get(), X) || m_pCalSet->GetCorrectedX(j) == nullptr) {
        if (!algerr::ErrorPending())
          err_Declare(Source(kPredictUsingDW), ERR_SEV_ERROR, ALGERR_MODEL_OSC_DAMAGED, 1, ERR_PARAM_UNSIGNED, j);
        return false;
      }
      // The corrected matrix is borrowed from the set, not owned here.
      Xj = m_pCalSet->GetCorrectedX(j);
    }
    // X is this prediction's own (made, scaled, then only read), so every
    // Y's calibration holds it as it is.
    c->ShareTarget(Xj, m_prediction.Offsets(), m_prediction.Divisors());
    // Must receive the same matrix that ShareTarget was given: PredictedY later compares the kept
    // pointer with the calibration's target and would otherwise discard the kept Y.
    if (!m_prediction.Project(j, c, Xj)) {
      algerr::DeclareUnlessPending(Source(kPredictUsingDW), ALGERR_STEP_FAILED, "FactorPrediction::Project");
      return false;
    }
    // 0 keeps (or brings back) the model's probability.
    c->SetPredictionProbability(probability != 0.0f ? probability : model->GetProbability());
    // Tests the value read back from the calibration, so the model's own probability is checked
    // too when the caller passes 0.
    if (!IsProbabilityOK(c->GetPredictionProbability(), true)) return false;

    // A null reference without a pending error means that this Y has none, and it is handed on as
    // null. The pending error is what tells a failure apart.
    Vector* ref = references.For(j);
    if (algerr::ErrorPending()) return false;
    if (!c->SetReferenceY(ref)) {
      err_DeclareCode(Source(kPredictUsingDW), ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    // The class lists (PLS-DA) take the probability in force and count the
    // samples of this prediction.
    m_pCalSet->SetPredictionClassThreshold(c->GetPredictionProbability());
  }
  m_pCalSet->SetPredictionSampleCount(static_cast<LONG>(X->GetRows()));
  // Set after all Ys are done, which is what opens the result tables to DoGetResultMatrix.
  m_bPredicted = true;
  return true;
}

// ---- Results ----------------------------------------------------------------------

bool FactorRegressionPredict::Table(LONG which, LONG y, LONG bestI, Held<Matrix>& table) {
  // Starts without a calibration, with Y 0 and factor 0; these are filled in once the arguments
  // have passed their checks.
  FactorPredictContext context{&m_adjustment, m_kind.noAdjustedXSource, GetModel(), nullptr, 0, &m_prediction, 0};
  // The adjusted X is not per Y: it ignores the index and BestI.
  if (which == m_kind.adjustedX) return ReadResultRow(m_kind.rows, which, context, table, m_kind.badValueSource) && table;
  if (bestI < 0) {
    DeclareText(Source(kGetResultMatrix), "Besti cannot be negative.");
    return false;
  }
  if (y <= 0) {
    DeclareText(Source(kGetResultMatrix), "ChildIdx cannot be <= 0.");
    return false;
  }
  const LONG ys = m_pCalSet->GetNumY();
  // Y indices run from 1 to ys: with 2 Ys, index 3 is refused with the range 1 to 2.
  if (y > ys) {
    err_Declare(Source(kGetResultMatrix), ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "YIdx1offset", ERR_PARAM_INT, 1,
                ERR_PARAM_INT, ys);
    return false;
  }
  // An unknown table is refused before BestI is applied, so a bad request does not change the
  // count in force.
  if (FindResultRow(m_kind.rows, which) == nullptr) {
    DeclareBadEnumValue(m_kind.badValueSource);
    return false;
  }
  const ULONG j = static_cast<ULONG>(y);
  context.y = j;
  context.c = m_pCalSet->GetChild(j);
  VM_ASSERT(context.c != nullptr);
  if (context.c == nullptr) return false;
  // Remembered before the read so that the contribution branch can put it back.
  const ULONG noted = m_pCalSet->GetBestI(j);
  if (which == m_kind.scoresContribution) {
    // The factor of the contribution: BestI, or the Y's count in force; the
    // count itself is left as it was.
    const LONG A = context.c->GetNumFactors();
    // With 3 factors in force, BestI 0 gives factor 3 and BestI 2 gives factor 2. Factor 0 is
    // refused, as is one above A when A is positive.
    context.factor = bestI > 0 ? static_cast<ULONG>(bestI) : noted;
    if (context.factor == 0 || (A > 0 && context.factor > static_cast<ULONG>(A))) {
      err_Declare(Source(kGetResultMatrix), ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestI", ERR_PARAM_INT, 1,
                  ERR_PARAM_INT, A);
      return false;
    }
    const bool read = ReadResultRow(m_kind.rows, which, context, table, m_kind.badValueSource);
    // The result is saved first so that the count is restored whether or not the read succeeded.
    m_pCalSet->SetBestI(j, noted);
    return read;
  }
  // Unlike the contribution above, a positive BestI stays in force: after a read with 2, a read
  // with 0 still uses 2 factors. A kept predicted Y made for another count no longer matches then.
  if (bestI > 0) m_pCalSet->SetBestI(j, static_cast<ULONG>(bestI));
  return ReadResultRow(m_kind.rows, which, context, table, m_kind.badValueSource);
}

// ---- COM method bodies ------------------------------------------------------------

HRESULT FactorRegressionPredict::DoInitialize(LONG node, VmADJUST type, LONG windowSize, float svdTolerance,
                                              LONG repeats, SAFEARRAY** xRepeats, SAFEARRAY** yRepeats) {
  return InitializeFrame(
      m_kind.edge, Source(kInitializeUsingDW),
      [&] { return Bind(node, type, windowSize, svdTolerance, repeats, xRepeats, yRepeats); }, [&] { Forget(); });
}

HRESULT FactorRegressionPredict::DoEZInitialize(LONG node) {
  // The same binding with no adjustment and no repeats.
  return InitializeFrame(
      m_kind.edge, Source(kInitializeUsingDW), [&] { return Bind(node, adjNONE, 0, 0.0f, 0, nullptr, nullptr); },
      [&] { Forget(); });
}

HRESULT FactorRegressionPredict::DoPredictDWWith(LONG subset, float probability, FactorReferenceSource& references) {
  // The caller chooses the reference source; DoPredictDW supplies a YBlockReference.
  return algerr::GuardedCall(m_kind.edge, Source(kPredictUsingDW), [&] {
    return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(subset), probability, references);
  });
}

HRESULT FactorRegressionPredict::PredictArraysAs(Method method, const PredictionArrays& arrays, float probability,
                                                 FactorReferenceSource& references) {
  // Offers both roads to the frame: the direct one over the caller's arrays and the one over a
  // warehouse subset. The method selects the error source name used by the frame, while errors
  // declared in PredictScaled carry the PredictUsingDW name on either road.
  return PredictArraysFrame(
      m_kind.edge, Source(method), m_pCalSet, arrays,
      [&](const PredictionArrays& given) { return PredictDirect(given, probability, references); },
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return PredictUsingDW(subset, probability, references); });
}

HRESULT FactorRegressionPredict::DoPredictWith(const PredictionArrays& arrays, float probability,
                                               FactorReferenceSource& references) {
  return PredictArraysAs(kPredict, arrays, probability, references);
}

HRESULT FactorRegressionPredict::DoPredictDW(LONG subset, float probability, SAFEARRAY** map) {
  // Lives on the stack for this one call, which is as long as its borrowed map pointer is needed.
  YBlockReference references(map);
  return DoPredictDWWith(subset, probability, references);
}

HRESULT FactorRegressionPredict::DoPredict(SAFEARRAY** X, LONG numXCols, LONG numXRows, float probability,
                                           SAFEARRAY** anchors, LONG numAnchorCols, LONG numYrefCols,
                                           SAFEARRAY** Yref, SAFEARRAY** map) {
  // The fields are filled by position: the reference array comes before its column count, the
  // reverse of this method's parameters.
  const PredictionArrays arrays{X, numXCols, numXRows, anchors, numAnchorCols, Yref, numYrefCols};
  YBlockReference references(map);
  return DoPredictWith(arrays, probability, references);
}

HRESULT FactorRegressionPredict::DoEZPredict(SAFEARRAY** X, LONG numXCols, LONG numXRows, float probability) {
  const PredictionArrays arrays{X, numXCols, numXRows};
  // With a null map no reference is looked for, so TakesArrays accepts and For answers null for
  // all Ys.
  YBlockReference references(nullptr);
  return PredictArraysAs(kEZPredict, arrays, probability, references);
}

HRESULT FactorRegressionPredict::DoGetResultMatrix(LONG which, LONG y, LONG bestI, LONG* cols, LONG* rows,
                                                   SAFEARRAY** result) {
  // Before a successful prediction the frame gets a null set instead of m_pCalSet, since Table
  // uses the set without testing it.
  return ResultFrame(m_kind.edge, Source(kGetResultMatrix), cols, rows, result, m_bPredicted ? m_pCalSet : nullptr,
                     [&](Held<Matrix>& table) { return Table(which, y, bestI, table); });
}
