// Transform: the preprocessing engine. A run, a prediction or the transform
// service hands it a recipe (method list and TransformOpts record), the
// recipe's helper items, the masks of excluded samples and variables and a
// copy of X; CheckAndRun checks the recipe against the data, applies the
// methods in list order and returns the included part of the result.
//
// Public use (kept stable; other code and tests are written against it):
//
//   Transform t;                                    // everything empty
//   t.Initialize(count, const LONG* codes, const TransformOpts* opts);
//   t.SetHelper(item, DataType* object);            // per present item; null clears
//       items 1, 2, 3 (thiMSCMask, thiDivideByMask, thiBLCMask): DataBitmap*
//       item 9 (thiAlignAnchors): Matrix* (one column per anchor, one row per
//           included sample); every other item: Vector*
//       items 6 and 11 share one slot, so do 7 and 13; 5 is kept unused
//   t.SetColumnMask(DataBitmap*);                   // set bit = excluded; null = all in
//   t.SetRowMask(DataBitmap*);                      // set bit = excluded; null = all in
//   t.SetXData(Matrix* x);                          // a private copy (null clears)
//   t.LendXData(Matrix* x);                         // or: x read, never written (see below)
//   Matrix* r = t.CheckAndRun(bool prediction);     // new, caller owns (AddRef/Release);
//                                                   // null with the reason on the error stack
//                                                   // (with nothing excluded, the working
//                                                   // copy itself, handed over)
//   t.HasMethod(code); t.GetAlignToAnchors(); t.GetAlignedAnchors();
//       (the refined align-to anchors, item 12, and the aligned sample
//       anchors of the last Align step; neither add-referenced)
//
// Row or column i (1-based) of X is bit (base - 1 + i) of its mask, with the
// bitmap's own base index; a position past the end of a row or column mask
// counts as included. In the helper masks a set bit means "takes part" and
// column c is likewise bit (base - 1 + c) (a mask made from the host's byte
// array has base 0: column c is its c-th byte). A helper item that a listed
// method reads must be present (else 20050) and cover every column of X
// (else 20760), in prediction too. A missing value (1e38) that would enter a
// fit or a filter of an included row is refused with 20707, one of the MSC
// ideal spectrum where it enters a fit with 20035.
//
// A lent X (LendXData) is only read: the first step that changes X writes
// its result into a block of the engine's own, which the steps that work in
// passes over whole columns (SNV, MSC, the Savitzky-Golay steps, multiply,
// normalise, subtract, divide by, the spectrum and masked baselines) fill
// in the same pass that reads the lent X, so that no separate working copy
// is made; Log10, the automatic baseline, Align and Whittaker copy it first.
// The caller keeps a lent X unchanged until the run has ended. X is released
// after every CheckAndRun: a second run needs a new SetXData. The masks,
// recipe and helpers stay. Every stored object is reference counted.
#pragma once

#include <utility>
#include <vector>

#include "core/DataBitmap.h"
#include "core/DataType.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "interfaces/TransformOpts.h"
#include "platwin/types.h"

class Transform {
 public:
  // Number of helper slots (items 0 to 12; 13 is stored in slot 7).
  static constexpr ULONG kHelperSlots = 13;
  // The division tolerance of the MSC step.
  static constexpr float kDivTolerance = 1.1920929e-07f;

  Transform();
  ~Transform();
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  // Recipe. A negative count, or codes missing for a positive count, is
  // refused (false, error declared); a null record counts as all zeros.
  bool Initialize(LONG count, const LONG* codes, const TransformOpts* opts);
  // Stores `object` in the item's slot (null clears it). An unknown item is
  // ignored (true); an object of the wrong kind for the item is refused.
  bool SetHelper(ULONG item, DataType* object);
  // A private copy of x (null clears X). False when the copy fails.
  bool SetXData(Matrix* x);
  // X to be read only (null clears X): never written, nor referenced (the
  // caller keeps it alive until the run has ended); the steps write into a
  // block of the engine's own (see above). Always true.
  bool LendXData(Matrix* x);
  void SetRowMask(DataBitmap* mask);
  void SetColumnMask(DataBitmap* mask);
  Matrix* CheckAndRun(bool prediction);

  bool HasMethod(LONG code) const;
  // The refined align-to anchors (item 12) and the aligned sample anchors of
  // the last Align step; neither is add-referenced.
  Vector* GetAlignToAnchors() const;
  Matrix* GetAlignedAnchors() const { return m_pAlignedAnchors; }

  // Read access for callers that keep or save the recipe.
  LONG GetMethodCount() const { return static_cast<LONG>(m_methods.size()); }
  const LONG* GetMethods() const { return m_methods.data(); }
  const TransformOpts& GetOptions() const { return m_opts; }
  DataType* GetHelper(ULONG item) const;
  // The working copy of X, or a lent X before the first step that changed
  // it (not add-referenced); null after a run.
  Matrix* GetX() const { return m_pX; }

  // ---- Checks (each declares its own error and returns false) ----
  // True when an included cell of X holds the missing value (error 20754).
  bool MissingValInIncludedXCell();
  bool AlgRunErrorCheck();
  bool CheckForMissingValuesInRowXblock();
  bool CheckOptionsForDivideByVarNo();
  bool CheckOptionsForDivideByVec();
  bool CheckOptionsForAlignXblock();
  bool CheckAnchors();
  bool CheckAlignToAnchors(Vector* anchors);
  // The helper items the listed methods read must be present and cover
  // every column of X; checked in prediction as well.
  bool CheckHelpersPresent();

  // A new matrix of the included columns of the included rows of X.
  Matrix* GenResult();

  // ---- The methods (one row per line of models/TransformMethods.def) ----
  // What the engine does for a method code: check the recipe against the
  // data (declares its error), see that the helper items the method reads
  // are present (declares 20050 or 20760 under `source`), and apply the step.
  struct MethodSteps {
    ULONG code;
    bool (Transform::*check)(LONG cols);
    bool (Transform::*needs)(const char* source) const;
    bool (Transform::*apply)();
  };
  // The row of a method code; null for codes outside the table, which the
  // checks and the run skip.
  static const MethodSteps* StepsOf(LONGLONG code);

  // The check column of the method table (cols: the column count of X).
  bool CheckNothing(LONG cols) { return true; }
  bool CheckDerivativeWindow(LONG cols);
  bool CheckSmoothWindow(LONG cols);
  // A Savitzky-Golay window `w` (named `what` in the message).
  bool CheckWindow(LONG w, const char* what, LONG cols);
  bool CheckMultiplyBy(LONG cols);
  bool CheckNormalizeTo(LONG cols);
  bool CheckSubtract(LONG cols);
  bool CheckMSC(LONG cols);
  bool CheckDivideBy(LONG cols);
  bool CheckBaseline(LONG cols);
  bool CheckUnsupported(LONG cols);
  bool CheckAlign(LONG cols);
  bool CheckWhittaker(LONG cols);
  // The needs column: the helper items a method reads with the current
  // options are present.
  bool NeedsNothing(const char* source) const { return true; }
  bool NeedsMultiplyBy(const char* source) const;
  bool NeedsMSC(const char* source) const;
  bool NeedsDivideBy(const char* source) const;
  bool NeedsBaseline(const char* source) const;
  bool NeedsAlign(const char* source) const;

  // ---- Steps (in place on X; false when the step fails) ----
  bool SavGolStep(LONG window, int derivative);
  bool Deriv1st() { return SavGolStep(m_opts.lDerivativeWindow, 1); }
  bool Deriv2nd() { return SavGolStep(m_opts.lDerivativeWindow, 2); }
  bool Smooth() { return SavGolStep(m_opts.lSmoothWindow, 0); }
  // The reserved method changes nothing.
  bool Skip() { return true; }
  bool Log10();
  bool MultiplyBy();
  bool NormVecLenTo();
  bool Subtract();
  bool MSC();
  bool DivideBy();
  bool BaselineCorrect();
  bool MaskBaseline(int order);
  bool AutoBaseline(int order);
  bool SNV();
  bool Align();
  bool RefineTargetAnchors();
  float RefineAnchor(ULONG row, float anchor, float fallback);
  bool Whittaker();

  // ---- Numerical helpers (static, usable on their own) ----
  static double GenFact(int a, int b);
  static double GramPoly(int i, int m, int k, int s);
  // Column-major n x n weights: W[(t + m) * n + (i + m)] is the weight of
  // data point i for evaluation point t (both in -m..m).
  static std::vector<double> SavGolWeights(int window, int derivative);
  // Convolves `row` (cols floats) into `out` with the weights of a window n.
  static void ConvolveRow(const std::vector<double>& weights, int window, const float* row, float* out, ULONG cols);
  // Runs (first, last; 1-based) of consecutive set entries, e.g. of the
  // included columns.
  static std::vector<std::pair<ULONG, ULONG>> RunsOfSetBits(const std::vector<bool>& bits);
  // Least-squares polynomial of degree k through (x[i], y[i]): the
  // pseudo-inverse of the Vandermonde matrix (SVD, singular values within
  // 1e-12 of the largest dropped) times y. Coefficients highest power first
  // (k + 1 of them); false when the fit fails.
  static bool PolyFit(const std::vector<double>& x, const std::vector<double>& y, int k, std::vector<double>& coef);
  // A new point count (rows) x (k + 1) (columns) matrix with x^k in the
  // first column and 1 in the last; null when it cannot be made.
  static Matrix* GenVandermonde(const std::vector<double>& x, int k);
  // The pseudo-inverse PolyFit multiplies y by: one column per point, one
  // row per coefficient (null when it cannot be made or k < 0).
  static Matrix* GenPolyFitInverse(const std::vector<double>& x, int k);
  static double Horner(const std::vector<double>& coef, double x);
  static double Horner(const double* coef, size_t count, double x);
  // Sub-variable refinement of a peak at idx (1-based) of profile[0..len-1].
  static float QuadraticPeak(const float* profile, ULONG length, ULONG idx);
  // Shift vector D (cols elements) from target anchors T and sample anchors S.
  static void ShiftFromAnchors(const float* target, const float* sample, ULONG anchors, ULONG cols, float* shift);
  static void InterpolateShift(const float* row, const float* shift, ULONG cols, float* out);
  // Asymmetric least squares baseline of y (n values) into z; false (with
  // a posted message) when n < 3 or the factorisation fails.
  static bool asysm(const double* y, ULONG n, double lambda, double p, double* z);

 private:
  bool ColIncluded(ULONG c) const;
  bool RowIncluded(ULONG r) const;
  static bool MaskBit(DataBitmap* mask, ULONG i);
  ULONG Cols() const;
  ULONG Rows() const;
  ULONG IncludedRowCount() const;
  ULONG IncludedColCount() const;
  // Entry r - 1 is 1 when row r is included (for passes over whole columns).
  std::vector<char> IncludedRowFlags() const;
  // Slot of an item, or kHelperSlots for an unknown one.
  static ULONG SlotOf(ULONG item);
  Vector* HelperVector(ULONG item) const;
  DataBitmap* HelperBitmap(ULONG item) const;
  Matrix* HelperMatrix(ULONG item) const;
  // Copies row r of X into buf / back.
  void GetRow(ULONG r, float* buf) const;
  void PutRow(ULONG r, const float* buf);
  // Writes value into column c unless c is excluded and holds the missing value.
  void WriteCell(float* rowBuf, ULONG c, float value) const;
  // Missing cells of included rows, over the selected columns (all when null).
  ULONG MissingInIncludedRows(const std::vector<bool>* columns) const;
  // The same as an error 20707 of `source`.
  bool CheckMissingInMaskedColumns(const std::vector<bool>& columns, const char* source) const;
  // No included row holds the missing value at variable `var` (1..cols),
  // else error `code` (count) of `source`.
  bool CheckMissingAtVariable(LONG var, ULONG code, const char* source) const;
  // Column c (1-based) of a helper mask as entry c - 1, for c = 1..cols.
  std::vector<bool> HelperMaskBits(ULONG item) const;
  std::vector<bool> IncludedColumns() const;
  // The item is present and covers every column (else 20050 or 20760).
  bool NeedHelper(ULONG item, const char* source) const;
  Matrix* RunChecked();
  // Makes X the engine's own block (a copy of a lent X) before a step writes
  // it in place; false (error 10151) when the copy cannot be made.
  bool OwnX();
  // The block a column step writes: X itself when it is the engine's own,
  // else a new block of X's shape, every cell of which the step writes
  // (null, error 10151, when it cannot be made). KeepWritten makes that
  // block X.
  Matrix* WriteTarget(const char* source);
  void KeepWritten(Matrix* target);
  // Releases X when it is the engine's own, forgets a lent one.
  void DropX();


  TransformOpts m_opts{};
  std::vector<LONG> m_methods;
  bool m_bPrediction = false;
  Matrix* m_pX = nullptr;
  // Whether m_pX is the engine's own block (false: lent, read only).
  bool m_bOwnX = false;
  DataBitmap* m_pRowMask = nullptr;
  DataBitmap* m_pColMask = nullptr;
  Matrix* m_pAlignedAnchors = nullptr;
  DataType* m_helpers[kHelperSlots] = {};
};
