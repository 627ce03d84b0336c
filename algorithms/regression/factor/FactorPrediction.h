// FactorPrediction: the arithmetic of a factor-regression prediction (PLS,
// PCR), kept by the predictor between its predictions.
//
// What depends only on the bound model is taken from it once, when the
// predictor binds it: the included columns, the X offsets and divisors, and
// per Y the model's vectors as the lanes of one product (the factors' V
// columns and the regression vector of the count in force). A prediction
// then takes
//  - its scaled X straight from the caller's float block when the model
//    needs nothing else (no recipe, no model transfer, no missing value):
//    the included columns copied, shifted and divided in one pass into a
//    working matrix that is reused while nobody else holds it (FillScaledX);
//  - per Y, the projected scores X V and the predicted Y X b from one pass
//    over X (Project), each summed in double in ascending order of the
//    variables, so both equal to the last bit what Matrix::Mul (the scores)
//    and Calibration::GenPredictedY (Y) give for the same X.
// The predicted Y of the factor count in force is kept per Y for the
// result table (PredictedY); another count is computed by the calibration.
#pragma once

#include <vector>

#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "platwin/types.h"

class CALSET;
class Calibration;
class ModelFBReg;

class FactorPrediction {
 public:
  FactorPrediction() = default;
  FactorPrediction(const FactorPrediction&) = delete;
  FactorPrediction& operator=(const FactorPrediction&) = delete;

  // Takes what a prediction reads from `model` (its X offsets and divisors,
  // its column selection) and whether the direct road serves it: no recipe,
  // no model transfer (`adjusts`), a column selection of the model's width,
  // offsets and divisors of the included count and no divisor that the
  // scaling refuses. Never fails: whatever is missing leaves the general
  // road, which says why.
  void Bind(ModelFBReg* model, bool adjusts);
  // Forgets the model and every prediction (the working matrix too).
  void Reset();

  // The model's X offsets and divisors (null when the model has none).
  Vector* Offsets() const { return m_offsets.get(); }
  Vector* Divisors() const { return m_divisors.get(); }
  // Whether the direct road can serve the bound model.
  bool Direct() const { return m_direct; }

  // The scaled prediction X of `rows` samples of `cols` variables, from a
  // caller's float block (column after column): a matrix of the included
  // columns with every value shifted and divided as ApplyScalingVectors
  // does. The working matrix of the former prediction is reused when only
  // this object holds it and the shape is the same (the caller lets the
  // calibrations' targets go first). Null when the direct road does not
  // serve (another width than the model's, a missing value among the
  // included columns: the general road then says why) or the heap is full.
  Matrix* FillScaledX(const float* x, ULONG cols, ULONG rows);

  // Forgets the predicted Ys kept (a prediction begins).
  void ForgetPredictions();
  // The scores of X (the calibration's target, scaled) on the factors of
  // Y j's calibration as its projected scores, and the predicted Y of the
  // count in force kept; false when a product fails (shapes, the heap, a
  // score beyond the float range).
  bool Project(ULONG j, Calibration* c, Matrix* X);
  // A new 1 x rows matrix of Y j's predicted Y when the one kept belongs to
  // the calibration's target and count in force; null otherwise.
  Matrix* PredictedY(ULONG j, Calibration* c) const;

 private:
  // The lanes of Y j: the factors' columns of V, then b of count k (when
  // the calibration gives one), m rows each, in double.
  struct Lanes {
    const Matrix* v = nullptr;
    ULONG k = 0;
    ULONG factors = 0;
    bool withY = false;
    std::vector<double> w;     // m x lanes, column after column
    std::vector<double> rows;  // the same, variable after variable (few samples)
  };
  // The predicted Y kept for Y j.
  struct Kept {
    const Matrix* target = nullptr;
    ULONG k = 0;
    std::vector<float> y;
  };
  bool LanesFor(ULONG j, Calibration* c, Lanes*& lanes);

  numerics::Held<Vector> m_offsets;
  numerics::Held<Vector> m_divisors;
  bool m_direct = false;
  ULONG m_totalX = 0;
  std::vector<ULONG> m_included;  // 0-based columns of the caller's X
  numerics::Held<Matrix> m_work;
  std::vector<Lanes> m_lanes;
  std::vector<Kept> m_kept;
  std::vector<double> m_products;  // samples x lanes
};
