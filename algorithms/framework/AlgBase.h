// AlgBase: the common base of the computational classes of the algorithm
// suite (Calibration, CALSET and the classes built on them), and the free
// numeric operations they share.
//
// AlgBase holds the factor matrices every factor model has (loadings, scores,
// projected scores, each with a transpose built on first use), the run's
// engine StateAuthority (owned) and the missing-value marker 1e38, and checks
// the input data of a run. The checks declare their error (severity 2) and
// return false; the numeric operations return null when a matrix cannot be
// made or a division is refused and declare nothing beyond what the core
// declares.
//
// Conventions: matrices are column-major, addressed (column, row), 1-based,
// columns = variables (or factors), rows = samples. Every Matrix* or Vector*
// returned by a Gen*/Get* operation documented as "new" is a fresh object
// (reference count 0) that the caller takes over; the Set* operations take
// their own reference and release the previous one. Sums of squares and
// products accumulate in double.
#pragma once

#include <functional>

#include "core/Scaling.h"
#include "platwin/types.h"

class DataBitmap;
class Matrix;
class StateAuthority;
class Vector;

// ValidationChoice (NOVAL, CROSS, STEP, CLASSVAR) and ScalingChoice come with
// core/Scaling.h (interfaces/Calvex.h).

// Zero threshold of norms and sums of squares, and the division tolerance.
inline constexpr float kAlgZeroTolerance = 1e-24f;
inline constexpr float kAlgDivisionTolerance = 1.1920929e-07f;

class AlgBase {
 public:
  AlgBase();
  // Releases the six matrices and deletes the engine authority.
  virtual ~AlgBase();
  AlgBase(const AlgBase&) = delete;
  AlgBase& operator=(const AlgBase&) = delete;

  // ---- Input checks (true: acceptable; false: error declared) ----------
  // A missing value is the marker 1e38 (within 1e-24); an element that is
  // not a number counts as missing too.
  // 20020 null, 20023 missing values, 20021 / 20022 (parameter 2) fewer than
  // 2 rows / columns, 20031 all elements equal.
  bool CheckXData(Matrix* X);
  // 20011 null or without columns, 20010 missing values.
  bool CheckYData(Matrix* Y);
  // Leave-out (class) vector of a validation: 20003 null, 20004 (count)
  // missing entries, 20005 all entries equal.
  bool IsValidationOK(Vector* leaveOut);
  // NOSCALE and MCENTER always pass; otherwise any constant column gives
  // 10176 (rows, number of constant columns).
  bool CheckXColumnInvariance(SCALING scaling, Matrix* X);
  // Class vector: 20050 null, 20075 empty, 20035 missing values, 20428 a
  // class value of 0.
  bool CVarIsOK(Vector* classes);

  // ---- Factor matrices ---------------------------------------------------
  // Projected scores := X W (double sums); false when the product fails.
  bool ProjectX(Matrix* X, Matrix* W);
  // Scores := A B (a new matrix); nothing stored when the product fails.
  bool SetScoresFromProduct(Matrix* A, Matrix* B);
  void SetLoadings(Matrix* P);
  void SetScores(Matrix* T);
  void SetProjectedScores(Matrix* T);
  // The stored matrices (no new reference; may be null).
  Matrix* GetLoadings() const { return m_pLoadings; }
  Matrix* GetScoresRef() const { return m_pScores; }
  Matrix* GetProjectedScores() const { return m_pProjScores; }

  // New: X rebuilt from the first k factors (samples rows, variables
  // columns) from the scores (projected scores when `projected`) and the
  // loadings. Null when a matrix is missing or k exceeds the factors held.
  Matrix* GenXReconstructed(ULONG k, bool projected);
  // New: X minus that reconstruction.
  Matrix* GenXResiduals(Matrix* X, ULONG k, bool projected);
  // New: the first k columns of the scores (or projected scores); a plain
  // copy when k equals their column count.
  Matrix* GetScores(ULONG k, bool projected);
  // Sum over columns j of scale(j)^2 times the residual sum of squares of
  // column j of X against the k-factor reconstruction (stored scores);
  // 1e308 on failure.
  double GetUnscaledResidualSS(ULONG k, Matrix* X, Vector* scale);

  // ---- Engine authority (owned) -----------------------------------------
  // Takes ownership; deletes the previous one.
  void SetStateAuthority(StateAuthority* authority);
  StateAuthority* GetStateAuthority() const { return m_pEngineAuthority; }
  float GetMissingValue() const { return m_fMissing; }

 private:
  // The cached transposes, built on first use; null on failure.
  Matrix* LoadingsT();
  Matrix* ScoresT();
  Matrix* ProjScoresT();

  Matrix* m_pLoadings = nullptr;
  Matrix* m_pLoadingsT = nullptr;
  Matrix* m_pScores = nullptr;
  Matrix* m_pScoresT = nullptr;
  Matrix* m_pProjScores = nullptr;
  Matrix* m_pProjScoresT = nullptr;
  float m_fMissing = 1e38f;
  StateAuthority* m_pEngineAuthority = nullptr;
};

// ---- Free operations -------------------------------------------------------

// Passes of a validation: CROSS and STEP ceil(samples / leaveOut) (0 when
// leaveOut is 0), CLASSVAR the number of distinct classes, else 0.
ULONG GetNumValidationPasses(ULONG method, ULONG samples, ULONG leaveOut, Vector* classes);

// Hotelling T2 limit FTabl(k, n-k, p) (n^2-1) k / ((n-k) n), single
// precision; 0 when n <= k (or the F quantile is unavailable).
float ComputeT2Cutoff(float p, ULONG n, ULONG k);

// Jackson-Mudholkar Q limit from theta1..theta3 (rows 1..3 of `column` of
// the thetas matrix) and the normal quantile of p. 0 for every degenerate
// case (theta1 or theta2 0 or not a number, h0 0, no quantile, a
// non-positive base, a result that is not finite).
float ComputeQCutoff(Matrix* thetas, float p, ULONG column);
// The same from a 3-element vector (theta1, theta2, theta3).
float ComputeQCutoff(Vector* thetas, float p);

// New 3-vector (trace C, trace C^2, trace C^3) with C = E'E / (n-1) (E E'
// when E has fewer rows than columns); null when n - 1 is below the
// division tolerance or a product fails.
Vector* GenQCutoffThetas(Matrix* E);

// False when the smallest element is within +-1e-24 of 0; otherwise whether
// largest / smallest < 1e24. False for a null or empty vector.
bool IsConditionOK(Vector* v);

// New matrix of X's shape: (n - 1) sum over f <= k of X(j, i) P(f, j)
// T(f, i) / eig(f) (P: loadings, factors columns by variables rows; T:
// scores, factors columns by samples rows). Null when an eigenvalue is
// within 1e-24 of 0 or the shapes do not agree.
Matrix* GenScoresContribution(Matrix* X, Matrix* loadings, Matrix* scores, Vector* eigenvalues, ULONG k, ULONG n);

// New matrix with one column per bit of `columns` and M's rows, all `fill`
// except the columns whose bit is clear (included variables), which take M's
// columns in order. Without a bitmap, a copy of M.
Matrix* GenFullWidthMatrix(DataBitmap* columns, Matrix* M, float fill);

// New matrix R with R(row i, column j) = sum over t < k of A(t+1, i) B(t+1, j)
// (A's columns give R's rows, B's columns R's columns; A and B have at least
// k rows), summed in double; a sum of 1e38 or more is replaced by the value
// written before it (0 at the start).
Matrix* GenFactorProduct(ULONG k, Matrix* A, Matrix* B);
// New X - GenFactorProduct(k, scoresT, loadingsT).
Matrix* GenXResiduals(Matrix* X, ULONG k, Matrix* scoresT, Matrix* loadingsT);

// The visible elements of X (not null) that are the missing-value marker
// (within the checks' tolerance) or not a number.
ULONG CountMissing(const Matrix* X, float marker = 1e38f);

// Where the missing values of a block that a check refused lie, so that a
// host can find them: one more record after the refusal (`source`), 20100
// (count, sample, variable) for a table, 20101 (count, sample) for a
// vector. The first one is the first in sample order: the lowest row, and
// in it the lowest column. `columnNumber` turns a 1-based column of X into
// the variable's number in the host's data (empty: the same number). No
// record when the block holds none.
void DeclareWhereMissing(const char* source, const Matrix* X, float marker,
                         const std::function<ULONG(ULONG)>& columnNumber = {});
void DeclareWhereMissing(const char* source, const Vector* v, float marker);

// New 2-row matrix: column means (row 1) and standard deviations (row 2).
Matrix* GenColumnMeanStdDev(Matrix* X);

// New copy of X with column j multiplied by v(j).
Matrix* ScaleColumns(Matrix* X, Vector* v);
