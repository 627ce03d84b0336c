// ResolutionPredictObject: the COM side of the curve-resolution predictors
// (CCoALSPredict, CCoSMCRPredict), written once over the predict body of
// CoBasePredict. Both have the same interfaces in shape: a vtable
// interface IU (Initialize, PredictDW, GetResultMatrix, Predict,
// GetResultMatrixDC, EZPredict) and a dual interface ID (Initialize,
// Predict, GetResultMatrixDC as dispatch members 1 to 3), a result
// selector with one index (the best solution) and one computational class
// `Pdt` owned by the object.
//
// The class `Derived` gives:
//   static constexpr ResolutionPredictKind kKind;   edge, names, model kind
//   Pdt* InitPredComputationalClass();              from the attached model
//   bool PredictX(Pdt&, Matrix* X);                 X through GenPdtXUnadjusted
//   bool Table(Pdt&, LONG which, LONG best, numerics::Held<Matrix>&);
// Every method is one frame of the body: Initialize InitializeFrame (a
// failed Initialize leaves no predictor and no model), PredictDW
// GuardedCall of PredictUsingDW, Predict and EZPredict PredictArraysFrame
// (the temporary dataset is removed after a failure as after a success),
// GetResultMatrix ResultFrame, GetResultMatrixDC ResultMatrixDCFrame with
// one index.
#pragma once

#include <span>

#include "algorithms/framework/CoBasePredict.h"
#include "algorithms/framework/DualDispatch.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ComBoundary.h"
#include "platwin/types.h"

// What distinguishes one resolution predictor from the other.
struct ResolutionPredictKind {
  boundary::AutomationEdge edge;
  const char* algorithm;        // InitUsingDW's name ("ALS", "SMCR")
  ULONG modelType;              // the model record type requested
  const char* initialize;       // the sources of the methods
  const char* predictDW;
  const char* predict;
  const char* ezPredict;
  const char* getResultMatrix;
  const char* getResultMatrixDC;
};

template <class Derived, class Pdt, class IU, class ID, class Result>
class ResolutionPredictObject : public CoBasePredict, public DualDispatch<Derived, ID>, public IU {
 public:
  // The one constructor body of both predictors: no computational class.
  ResolutionPredictObject() = default;
  ~ResolutionPredictObject() { Forget(); }
  ResolutionPredictObject(const ResolutionPredictObject&) = delete;
  ResolutionPredictObject& operator=(const ResolutionPredictObject&) = delete;

  // The computational class (null before a successful Initialize).
  Pdt* GetComputationalClass() const { return m_pPdt; }

  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel) override {
    return InitializeFrame(
        Kind().edge, Kind().initialize,
        [&] {
          if (!InitUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhModel), Kind().algorithm, Kind().modelType))
            return false;
          m_pPdt = Self().InitPredComputationalClass();
          return m_pPdt != nullptr;
        },
        [&] { Forget(); });
  }
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset) override {
    return algerr::GuardedCall(Kind().edge, Kind().predictDW,
                               [&] { return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset)); });
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrix(Result eWhich, LONG BestSolution, LONG* NumCols, LONG* NumRows,
                                            SAFEARRAY** ppsaResult) override {
    return ResultFrame(Kind().edge, Kind().getResultMatrix, NumCols, NumRows, ppsaResult, m_pPdt,
                       [&](numerics::Held<Matrix>& table) { return Self().Table(*m_pPdt, eWhich, BestSolution, table); });
  }
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Anchors,
                                    LONG NumAnchorCols) override {
    PredictionArrays arrays;
    arrays.x = X;
    arrays.cols = NumXCols;
    arrays.rows = NumXRows;
    arrays.anchors = Anchors;
    arrays.anchorCols = NumAnchorCols;
    return PredictArraysFrame(Kind().edge, Kind().predict, m_pPdt, arrays,
                              [&](EXTERN_DATA_WAREHOUSE_ID subset) { return PredictUsingDW(subset); });
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(Result eWhich, LONG BestSolution, LONG* NumCols, LONG* NumRows,
                                              VARIANT* pvarResult) override {
    return ResultMatrixDCFrame(Kind().edge, Kind().getResultMatrixDC, pvarResult, static_cast<IU*>(this), eWhich,
                               BestSolution, NumCols, NumRows);
  }
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows) override {
    PredictionArrays arrays;
    arrays.x = X;
    arrays.cols = NumXCols;
    arrays.rows = NumXRows;
    return PredictArraysFrame(Kind().edge, Kind().ezPredict, m_pPdt, arrays,
                              [&](EXTERN_DATA_WAREHOUSE_ID subset) { return PredictUsingDW(subset); });
  }

  // ---- The dual interface's hand-dispatched members ----
  static std::span<const DualMember<Derived>> DualMembers() { return kDual; }

 private:
  static const ResolutionPredictKind& Kind() { return Derived::kKind; }
  Derived& Self() { return static_cast<Derived&>(*this); }

  // The samples of a subset through the model's transforms, then the
  // class's prediction step.
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset) {
    if (!ComputationalClassExists(m_pPdt, false)) return false;
    numerics::Held<Matrix> X(GenPdtXUnadjusted(subset));
    return X && Self().PredictX(*m_pPdt, X.get());
  }
  void Forget() {
    delete m_pPdt;
    m_pPdt = nullptr;
  }

  static constexpr DualMember<Derived> kDual[] = {
      {1, "Initialize", "i", [](Derived& self, DualArgs& a) { return self.Initialize(a.Long(0)); }},
      {2, "Predict", "aiiai",
       [](Derived& self, DualArgs& a) {
         return self.Predict(a.Array(0), a.Long(1), a.Long(2), a.Array(3), a.Long(4));
       }},
      {3, "GetResultMatrixDC", "iiIIV",
       [](Derived& self, DualArgs& a) {
         return self.GetResultMatrixDC(a.Enum<Result>(0), a.Long(1), a.OutLong(2), a.OutLong(3), a.OutVariant(4));
       }},
  };

  Pdt* m_pPdt = nullptr;
};
