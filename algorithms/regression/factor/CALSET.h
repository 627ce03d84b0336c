// CALSET: the data of one multi-response calibration run (X, every Y column,
// options, scaling vectors, optional orthogonal signal correction per Y) and
// its one Calibration per Y column.
//
// The set checks its options (CanRun), scales X into a block of its own
// (the X it is given is only read) and Y in place and makes the children
// (PrepareRun; the children come from the derived class through
// CreateChildren), runs the orthogonal signal correction per Y when asked,
// and hands out per-Y results. PLSCALSET and PCRCALSET derive from it.
//
// Per-Y indices are 1-based; 0 or an index above the Y count gives null.
// Matrices and vectors given to setters are held by reference; getters give
// the held object without a new reference unless they are called Gen*.
#pragma once

#include <algorithm>
#include <new>

#include "algorithms/framework/AlgBase.h"
#include "core/Buffer.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "platwin/types.h"

class Calibration;
class ValidationWork;

class CALSET : public AlgBase {
 public:
  CALSET();
  // Destroys the children (DestroyChildren), empties the per-Y buffers and
  // releases the members.
  ~CALSET() override;
  CALSET(const CALSET&) = delete;
  CALSET& operator=(const CALSET&) = delete;

  // Slot 0: makes one child per Y (once; nothing when they exist). The
  // derived class fills m_children (base index 1) with new objects.
  virtual bool CreateChildren() = 0;
  // Whether the calibrations only read the set's X (none writes into it):
  // then, where nothing is scaled, PrepareRun keeps the X it was given
  // instead of a copy. False unless the derived class knows better.
  virtual bool ReadsXOnly() const { return false; }

  // ---- Set-up ----
  void SetOptions(SCALING scaling, LONG factors, ULONG validationMethod, LONG leaveOut, float probability);
  void SetX(Matrix* X);
  // Also sets the Y count and the Y minimum and maximum vectors; null clears
  // them.
  void SetY(Matrix* Y);
  void SetClassVector(Matrix* classes);
  // Offsets and scales of a restored set (PrepareRun then applies them).
  void SetXScaling(Vector* offset, Vector* scale);
  void SetYScaling(Vector* offsets, Vector* scales);
  void SetOSCOptions(LONG components, float tolerance);
  void SetNumY(LONG count) { m_lNumY = count; }
  void SetPredictionClassThreshold(float p) { m_fPredClassThreshold = p; }
  void SetPredictionSampleCount(LONG n) { m_lPredSamples = n; }
  // Rows and columns of X; 0 and 0 without X.
  void GetDimensions(ULONG& rows, ULONG& cols) const;

  // ---- Checks ----
  // Source "CALSET::CanRun": X and Y data, 20013 factors out of range,
  // column invariance of X and Y, the OSC minimum shape (20021 with 5,
  // 20022 with 4), 20032 for a validation method outside 0..3, then
  // IsValidationOK.
  bool CanRun();
  // 20009 (column, Y count) for the first constant Y column; NOSCALE passes.
  bool CheckYColumnInvariance();
  // CROSS / STEP: 20014 unless 1 <= L <= rows / 2; 20017 (d) for too many
  // factors. CLASSVAR: the class vector's checks, 20019 (d).
  bool IsValidationOK();
  // (rows - 1) columns under AUTOSCALE, else the sum of squares of M (1e308
  // when it cannot be formed).
  double ComputeTotalSS(Matrix* M) const;

  // ---- Run ----
  // Scales X and Y (computing the vectors unless both of a pair are set):
  // the set's X becomes a new scaled copy of the X it was given, made in
  // one pass (GenScaledByColumns; where nothing is scaled and ReadsXOnly
  // holds, that X itself), and Y is scaled in place; then makes the
  // children and, with OSC components, corrects X per Y.
  bool PrepareRun();
  // Applies the stored correction (weights W, loadings P) of Y j to X (null:
  // the set's X) and keeps W, P, the scores and the corrected X for Y j.
  bool ApplyOSC(ULONG j, Matrix* W, Matrix* P, Matrix* X = nullptr);

  // ---- Per-Y results ----
  Matrix* GetOSCWeights(ULONG j) const { return PerY(m_oscWeights, j); }
  Matrix* GetOSCLoadings(ULONG j) const { return PerY(m_oscLoadings, j); }
  Matrix* GetOSCScores(ULONG j) const { return PerY(m_oscScores, j); }
  Matrix* GetCorrectedX(ULONG j) const { return PerY(m_correctedX, j); }
  // The X that the calibration of Y j uses: corrected X[j] with OSC, else X.
  Matrix* GetXForY(ULONG j) const;
  // New copies in data units, for a validation: X of Y j (GetXForY)
  // unscaled with the X offset and scale, and Y unscaled with the Y offsets
  // and scales. The set's own matrices are never unscaled in place.
  Matrix* GenUnscaledX(ULONG j) const;
  Matrix* GenUnscaledY() const;
  // The child of Y j (null when out of range or not made).
  Calibration* GetChild(ULONG j) const;
  // Child j gets column j of the scaled Y, its X (corrected X[j] with OSC,
  // else the scaled X), the X scaling and the calibration options.
  bool InitChild(ULONG j);
  // Best factors of child j (0 without it); SetBestI caps k at the child's
  // factor count when that is positive.
  ULONG GetBestI(ULONG j) const;
  void SetBestI(ULONG j, ULONG k);
  // Entry j of `best` (one per Y, whole numbers) becomes child j's best
  // factor count, capped as SetBestI caps it. An entry below 1 (or not a
  // number) is refused with error 20025 naming `source`, and then no count
  // changes; so does a vector of another size than the Ys (error 20024).
  bool SetBestIForAllY(const Vector& best, const char* source);
  // New vector: the best number of factors of each child.
  Vector* GenBestIForAllY() const;

  // ---- Members ----
  Matrix* GetX() const { return m_pX; }
  Matrix* GetY() const { return m_pY; }
  Matrix* GetClassVector() const { return m_pClasses; }
  Vector* GetYMax() const { return m_pYMax; }
  Vector* GetYMin() const { return m_pYMin; }
  LONG GetNumY() const { return m_lNumY; }
  SCALING GetScaling() const { return m_eScaling; }
  ULONG GetValidationMethod() const { return m_ulValidation; }
  LONG GetLeaveOut() const { return m_lLeaveOut; }
  LONG GetNumFactors() const { return m_lFactors; }
  float GetProbability() const { return m_fProbability; }
  float GetPredictionClassThreshold() const { return m_fPredClassThreshold; }
  LONG GetPredictionSampleCount() const { return m_lPredSamples; }
  Vector* GetXOffset() const { return m_pXOffset; }
  Vector* GetXScale() const { return m_pXScale; }
  Vector* GetYOffsets() const { return m_pYOffsets; }
  Vector* GetYScales() const { return m_pYScales; }
  LONG GetNumOSCComponents() const { return m_lOSCComponents; }
  float GetOSCTolerance() const { return m_fOSCTolerance; }
  bool UsesOSC() const { return m_lOSCComponents > 0; }

 protected:
  // Deletes every child and empties the children buffer (safe to repeat).
  void DestroyChildren();
  // Whether the children buffer holds a child for every Y.
  bool HasChildren() const;
  // CreateChildren of a set of Child calibrations: one new Child per Y,
  // once (nothing when the children exist).
  template <class Child>
  bool MakeChildren();
  // The cross-validation of every response by Val (PLSVal, PCRVal) on an
  // unscaled copy of Y and on unscaled copies of the X sets, or on the
  // set's X itself when onSetX (the set's own matrices stay scaled); then
  // every child takes its validated tables and statistics (TakeValidation).
  template <class Val>
  bool ValidatePerY(bool onSetX);
  // Hands child j the tables of response j of `work`, computes its
  // validation statistics against column j of the unscaled Y and chooses
  // its factors by the F test.
  bool TakeValidation(const ValidationWork& work, Matrix* unscaledY);
  // The end of a run: the engine authority (when attached) must reach the
  // finished state 4.
  bool ReachFinished();
  static Matrix* PerY(const PointerBuffer<Matrix*>& buffer, ULONG j);
  void SetPerY(PointerBuffer<Matrix*>& buffer, ULONG j, Matrix* M);
  static void ReleaseAll(PointerBuffer<Matrix*>& buffer);
  // The Y minimum and maximum vectors of m_pY.
  void ComputeYRange();

  PointerBuffer<Matrix*> m_oscWeights{0, 1, 1};
  PointerBuffer<Matrix*> m_oscLoadings{0, 1, 1};
  PointerBuffer<Matrix*> m_oscScores{0, 1, 1};
  Vector* m_pYMax = nullptr;
  Vector* m_pYMin = nullptr;
  Matrix* m_pX = nullptr;
  // Sum of squares of the set's X as PrepareRun scaled it, taken in the
  // scaling pass (-1: not known; SetX and every PrepareRun reset it).
  double m_dScaledXSS = -1.0;
  Matrix* m_pY = nullptr;
  Matrix* m_pClasses = nullptr;
  LONG m_lNumY = 0;
  SCALING m_eScaling = NOSCALE;
  ULONG m_ulValidation = NOVAL;
  LONG m_lLeaveOut = 0;
  LONG m_lFactors = 0;
  float m_fProbability = 0.0f;
  float m_fPredClassThreshold = 0.0f;
  LONG m_lPredSamples = 0;
  Vector* m_pXOffset = nullptr;
  Vector* m_pXScale = nullptr;
  Vector* m_pYOffsets = nullptr;
  Vector* m_pYScales = nullptr;
  LONG m_lOSCComponents = 0;
  float m_fOSCTolerance = 0.0f;
  PointerBuffer<Matrix*> m_correctedX{0, 1, 1};
  // One child per Y, base index 1; made by CreateChildren.
  PointerBuffer<Calibration*> m_children{0, 1, 1};
};

template <class Child>
bool CALSET::MakeChildren() {
  if (m_children.Size() > 0) return true;
  if (m_lNumY <= 0) return false;
  for (ULONG j = 1; j <= static_cast<ULONG>(m_lNumY); ++j) {
    Child* child = new (std::nothrow) Child();
    if (child == nullptr) return false;
    m_children[j] = child;
  }
  return true;
}

template <class Val>
bool CALSET::ValidatePerY(bool onSetX) {
  const ULONG numY = static_cast<ULONG>(m_lNumY);
  numerics::Held<Matrix> Y(GenUnscaledY());
  if (!Y) return false;
  Val val(numY, UsesOSC());
  val.SetUnscaledY(Y.get());
  if (onSetX) {
    if (!val.SetXSet(1, m_pX)) return false;
  } else {
    for (ULONG j = 1; j <= (UsesOSC() ? numY : 1); ++j) {
      numerics::Held<Matrix> X(GenUnscaledX(j));
      if (!X || !val.SetXSet(j, X.get())) return false;
    }
  }
  val.SetValidationOptions(m_eScaling, m_lFactors, m_ulValidation, static_cast<ULONG>(std::max<LONG>(m_lLeaveOut, 0)));
  if (!val.RunPass(m_pClasses ? m_pClasses->GetCol(1) : nullptr)) return false;
  return TakeValidation(val.GetWork(), Y.get());
}
