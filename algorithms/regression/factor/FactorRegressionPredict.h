// FactorRegressionPredict: the predict body that the factor-regression
// predictors (PLS, PCR) share on the frame of CoBasePredict. A predictor of
// the family binds a ModelFBReg of its kind that lies in the warehouse,
// rebuilds one calibration per Y from the model's stored matrices (without
// calibration data), predicts new samples given as arrays or as a
// warehouse subset and hands out the prediction tables per Y; all of that
// is here, once:
//  - Bind: the model of a holder or record of the kind (error 20061 naming
//    the algorithm for a model of another kind), the calibration set
//    (InitPredComputationalClass) and the model-transfer adjustment;
//  - InitPredComputationalClass: a calibration set of the class, one
//    calibration per Y set up from the component's slots (V, S, UY, the
//    residual sums of squares, the calibration errors and scores);
//  - PredictUsingDW: the prediction X of a subset (adjusted when asked,
//    scaled with the model's X vectors, orthogonal-signal corrected per Y
//    when the model carries a correction) as every calibration's target,
//    with an optional reference Y per model Y;
//  - Predict and EZPredict: the caller's float array scaled straight into
//    the predictor's working matrix when the model needs no recipe and no
//    model transfer and the reference source reads the arrays themselves
//    (PredictDirect), else PredictUsingDW on a temporary dataset of the
//    arrays;
//  - every prediction's scores and predicted Y from one product over X
//    (FactorPrediction);
//  - the result tables, read from the class's result rows.
// A failed Initialize or EZInitialize leaves no predictor.
//
// A class of the family is a FactorRegressionPredictObject (below: a
// FactorRegressionPredictOf<CalSet> that implements the vtable and dual
// interfaces by forwarding to the Do* bodies) with a FactorPredictKind (its
// names, its line of the kinds table, slots, result rows and COM identity):
//
//   CCoPCRPredict::CCoPCRPredict() : FactorRegressionPredictObject(kKind) {}
#pragma once

#include <array>
#include <new>
#include <span>
#include <string>

#include "algorithms/framework/CoBasePredict.h"
#include "algorithms/framework/DualDispatch.h"
#include "algorithms/framework/PredictAdjustment.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/regression/factor/FactorModelSlots.h"
#include "algorithms/regression/factor/FactorPrediction.h"
#include "foundation/ComBoundary.h"
#include "interfaces/Calvex.h"
#include "models/AlgorithmKinds.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class CALSET;
class Calibration;
struct PredictionArrays;
class Vector;
class Matrix;
class ModelBase;
class ModelFBReg;

// What a prediction result row reads: the predictor's adjustment (and the
// source of its "no adjusted X" error), its model, and for a per-Y table
// the calibration of the Y and the factor of the scores contribution; the
// predictor's prediction arithmetic and the Y (1-based) of the table.
struct FactorPredictContext {
  const PredictAdjustment* adjustment;
  const char* noAdjustedXSource;
  ModelBase* model;
  Calibration* c;
  ULONG factor;
  const FactorPrediction* prediction;
  ULONG y;
};
using FactorPredictRow = ResultRow<FactorPredictContext>;

// The sources of the prediction tables of the family, for the class's
// result rows: {pcrpredPerYScores, "m x A", factorpredresult::Scores}.
namespace factorpredresult {
Matrix* ErrorAnalysis(FactorPredictContext& r);
Matrix* Scores(FactorPredictContext& r);
Matrix* OutlierDiagnostics(FactorPredictContext& r);
Matrix* OutlierCutoffs(FactorPredictContext& r);
Matrix* PredictedY(FactorPredictContext& r);
Matrix* Fit(FactorPredictContext& r);
Matrix* XResiduals(FactorPredictContext& r);
Matrix* XReconstructed(FactorPredictContext& r);
Matrix* AdjustedX(FactorPredictContext& r);  // not per Y
Matrix* OSCCorrectedX(FactorPredictContext& r);
Matrix* ScoresContribution(FactorPredictContext& r);  // of factor r.factor
Matrix* XResidualsFullWidth(FactorPredictContext& r);
Matrix* ModelScoreStatistics(FactorPredictContext& r);
}  // namespace factorpredresult

// What makes one predictor of the family besides its calibration set.
struct FactorPredictKind {
  // The COM identity of failures (the class and its vtable interface).
  const boundary::AutomationEdge& edge;
  // The class name of the error sources ("CCoPLSPredict" gives
  // "CCoPLSPredict::InitializeUsingDW", ...).
  const char* className;
  // The algorithm's line of the kinds table: its name (given to InitUsingDW
  // and named by error 20061) and the ModelFBReg kind it binds.
  algkinds::Kind algorithm;
  // The steps a failed set-up names: "new PLSCALSET ()" and
  // "PLSCALSET::CreateChildren".
  const char* newSetStep;
  const char* createChildrenStep;
  // The source of a bad selector value and of the adjusted X asked for
  // without an adjusted prediction.
  const char* badValueSource;
  const char* noAdjustedXSource;
  FactorModelSlots slots;
  // The result rows of GetResultMatrix; any other selector is a bad value.
  std::span<const FactorPredictRow> rows;
  // The selector of the adjusted X (not per Y: it ignores the Y index and
  // BestI) and of the scores contribution (BestI names its factor and
  // leaves the Y's factor count as it was).
  LONG adjustedX;
  LONG scoresContribution;
};

// Where the reference Y of a prediction comes from (a predictor's hook of
// PredictUsingDW): PLS and PCR read columns of the subset's Y block through
// a map; PLS-DA makes a 0/1 column per class of a reference class vector.
class FactorReferenceSource {
 public:
  virtual ~FactorReferenceSource() = default;
  // Called once per prediction with the subset and the count of its
  // samples, before X is scaled; false (reason declared) fails the
  // prediction.
  virtual bool Prepare(EXTERN_DATA_WAREHOUSE_ID subset, ULONG samples) = 0;
  // The reference of model Y j (null: none); the source keeps it alive
  // until the prediction ends.
  virtual Vector* For(ULONG j) = 0;
  // Whether PrepareFromArrays serves a prediction of these arrays (else it
  // goes through a temporary dataset and Prepare).
  virtual bool TakesArrays(const PredictionArrays&) const { return false; }
  // Prepare from the caller's arrays themselves, as Prepare would from
  // their temporary dataset; false (reason declared) fails the prediction.
  virtual bool PrepareFromArrays(const PredictionArrays&, ULONG) { return false; }
};

class FactorRegressionPredict : public CoBasePredict {
 public:
  // The methods that name themselves in error sources.
  enum Method : int {
    kInitializeUsingDW,
    kInitPredComputationalClass,
    kPredictUsingDW,
    kPredict,
    kEZPredict,
    kGetResultMatrix,
    kGetResultMatrixDC,
    kMethodCount,
  };

  explicit FactorRegressionPredict(const FactorPredictKind& kind);
  // Forgets the calibration set, the prediction and the adjustment.
  ~FactorRegressionPredict();
  FactorRegressionPredict(const FactorRegressionPredict&) = delete;
  FactorRegressionPredict& operator=(const FactorRegressionPredict&) = delete;

  const FactorPredictKind& Kind() const { return m_kind; }
  // The calibration set of the bound model (null before a successful
  // Initialize) and whether a prediction has set its targets.
  CALSET* GetCalibrationSet() const { return m_pCalSet; }
  bool HasPrediction() const { return m_bPredicted; }

  // ---- The bodies of the interfaces' methods ----------------------------------------------

  HRESULT DoInitialize(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                       SAFEARRAY** xRepeats, SAFEARRAY** yRepeats);
  HRESULT DoEZInitialize(LONG node);
  HRESULT DoPredictDW(LONG subset, float probability, SAFEARRAY** map);
  HRESULT DoPredict(SAFEARRAY** X, LONG numXCols, LONG numXRows, float probability, SAFEARRAY** anchors,
                    LONG numAnchorCols, LONG numYrefCols, SAFEARRAY** Yref, SAFEARRAY** map);
  HRESULT DoEZPredict(SAFEARRAY** X, LONG numXCols, LONG numXRows, float probability);
  HRESULT DoGetResultMatrix(LONG which, LONG y, LONG bestI, LONG* cols, LONG* rows, SAFEARRAY** result);
  // PredictDW and the array Predict with the class's own reference source.
  HRESULT DoPredictDWWith(LONG subset, float probability, FactorReferenceSource& references);
  HRESULT DoPredictWith(const PredictionArrays& arrays, float probability, FactorReferenceSource& references);
  // GetResultMatrixDC over the class's vtable interface `self` (whose
  // GetResultMatrix the frame calls).
  template <class Interface, class Which>
  HRESULT DoGetResultMatrixDC(Interface* self, Which which, LONG y, LONG bestI, LONG* cols, LONG* rows,
                              VARIANT* result) {
    return ResultMatrixDCFrame(m_kind.edge, Source(kGetResultMatrixDC), result, self, which, y, bestI, cols, rows);
  }

 protected:
  // A new, empty calibration set of the class (null: the heap is full).
  virtual CALSET* NewCalibrationSet() = 0;

 private:
  // Binds the model on `node` and rebuilds the predictor; the frame leaves
  // no predictor when it fails.
  bool Bind(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats, SAFEARRAY** xRepeats,
            SAFEARRAY** yRepeats);
  // A new calibration set from the attached model, or null.
  CALSET* InitPredComputationalClass();
  // Predicts the samples of a subset; every calibration's class-list limit
  // becomes the prediction probability in force and its sample count that
  // of the subset.
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, FactorReferenceSource& references);
  // The direct road of an array-based prediction: the caller's floats
  // scaled into the working matrix (FactorPrediction::FillScaledX) when the
  // model, the arrays and the reference source allow it.
  DirectRoad PredictDirect(const PredictionArrays& arrays, float probability, FactorReferenceSource& references);
  // Predict and EZPredict (`method` names the source): the direct road,
  // else the temporary dataset's.
  HRESULT PredictArraysAs(Method method, const PredictionArrays& arrays, float probability,
                          FactorReferenceSource& references);
  // A new prediction replaces the former one, also when it fails.
  void BeginPrediction();
  // The rest of every prediction from the scaled X: per Y the orthogonal
  // signal correction (when the model has one), the calibration's target,
  // scores and predicted Y, the probability and the reference.
  bool PredictScaled(Matrix* X, ModelFBReg* model, float probability, FactorReferenceSource& references);
  // The table of a selector into `table` (null: no table); false with the
  // reason declared.
  bool Table(LONG which, LONG y, LONG bestI, numerics::Held<Matrix>& table);
  void Forget();
  ModelFBReg* GetFBRegModel() const;
  const char* Source(Method method) const { return m_sources[method].c_str(); }

  const FactorPredictKind& m_kind;
  CALSET* m_pCalSet = nullptr;
  PredictAdjustment m_adjustment;
  FactorPrediction m_prediction;
  // Whether the last prediction set the targets of every calibration.
  bool m_bPredicted = false;
  std::array<std::string, kMethodCount> m_sources;
};

// A predictor of the family over its calibration set (PLSCALSET,
// PCRCALSET).
template <class CalSet>
class FactorRegressionPredictOf : public FactorRegressionPredict {
 public:
  explicit FactorRegressionPredictOf(const FactorPredictKind& kind) : FactorRegressionPredict(kind) {}

  CalSet* GetCalibrationSet() const { return static_cast<CalSet*>(FactorRegressionPredict::GetCalibrationSet()); }

 protected:
  CALSET* NewCalibrationSet() override { return new (std::nothrow) CalSet(); }
};

// The hand-dispatched members of a dual predictor interface of the family
// (Initialize, Predict and GetResultMatrixDC with the arguments of the
// vtable interface, dispatch identifiers 1, 2 and 3), for
// DualDispatch<Class, ...>::DualMembers.
template <class Class, class Which>
inline constexpr DualMember<Class> kFactorPredictDualMembers[] = {
    {1, "Initialize", "iiifiaa",
     [](Class& self, DualArgs& a) {
       return self.Initialize(a.Long(0), a.Enum<VmADJUST>(1), a.Long(2), a.Float(3), a.Long(4), a.Array(5),
                              a.Array(6));
     }},
    {2, "Predict", "aiifaiiaa",
     [](Class& self, DualArgs& a) {
       return self.Predict(a.Array(0), a.Long(1), a.Long(2), a.Float(3), a.Array(4), a.Long(5), a.Long(6), a.Array(7),
                           a.Array(8));
     }},
    {3, "GetResultMatrixDC", "iiiIIV",
     [](Class& self, DualArgs& a) {
       return self.GetResultMatrixDC(a.Enum<Which>(0), a.Long(1), a.Long(2), a.OutLong(3), a.OutLong(4),
                                     a.OutVariant(5));
     }},
};

// The COM side of a predictor of the family, written once: its vtable
// interface IU (IUPLSPredict, IUPCRPredict) and dual interface ID
// (IDPLSPredict, IDPCRPredict, reaching the same Initialize, Predict and
// GetResultMatrixDC through DualDispatch), whose methods forward to the
// body; `Result` is the class's result enumeration and `Derived` the
// predictor class itself. A predictor derives from the platform's object
// root, this template and its SupportErrorInfo, and gives its kind and
// interface map.
template <class Derived, class CalSet, class IU, class ID, class Result>
class FactorRegressionPredictObject : public FactorRegressionPredictOf<CalSet>,
                                      public DualDispatch<Derived, ID>,
                                      public IU {
 public:
  explicit FactorRegressionPredictObject(const FactorPredictKind& kind) : FactorRegressionPredictOf<CalSet>(kind) {}

  // ---- The vtable interface (Initialize, Predict and GetResultMatrixDC also
  // serve the dual one) ----
  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                       LONG NumRepeats, SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) override {
    return this->DoInitialize(dwhModel, eCTtype, WindowSize, SVDtolerance, NumRepeats, Xrepeats, Yrepeats);
  }
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** MapYrefToModel) override {
    return this->DoPredictDW(dwhSubset, PredProbability, MapYrefToModel);
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrix(Result eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                            LONG* NumRows, SAFEARRAY** ppsaResult) override {
    return this->DoGetResultMatrix(eWhich, YIdx1offset, BestI, NumCols, NumRows, ppsaResult);
  }
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability,
                                    SAFEARRAY** Anchors, LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref,
                                    SAFEARRAY** MapYrefToModel) override {
    return this->DoPredict(X, NumXCols, NumXRows, PredProbability, Anchors, NumAnchorCols, NumYrefCols, Yref,
                           MapYrefToModel);
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(Result eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                              LONG* NumRows, VARIANT* pvarResult) override {
    return this->DoGetResultMatrixDC(static_cast<IU*>(this), eWhich, YIdx1offset, BestI, NumCols, NumRows,
                                     pvarResult);
  }
  HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) override { return this->DoEZInitialize(dwhModel); }
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability) override {
    return this->DoEZPredict(X, NumXCols, NumXRows, PredProbability);
  }

  // ---- The dual interface's hand-dispatched members ----
  static std::span<const DualMember<Derived>> DualMembers() { return kFactorPredictDualMembers<Derived, Result>; }
};
