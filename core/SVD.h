// SVD: singular value decomposition X = U S V' of a data matrix (rows =
// samples, columns = variables), keeping the first f factors.
//
// After a successful Run:
//   U  f columns x rows of X      left singular vectors (one row per sample)
//   S  f x f                      singular values on the diagonal, descending
//   V  f columns x columns of X   right singular vectors (one row per variable)
// The decomposition is the Golub-Reinsch algorithm (Householder
// bidiagonalisation, then implicitly shifted QR sweeps), run in double
// precision; the results are stored as floats. The reflections are
// accumulated in blocks by matrix products and the rotations applied in
// batches, which changes the intermediate rounding only. An input with fewer rows
// than columns is decomposed through its transpose, transparently.
//
// RunLeading computes the kept factors only, by block subspace iteration
// (see there); it is much cheaper when few factors of a large matrix are
// kept, and RunCheapest picks whichever of the two suits the shape.
#pragma once

#include "core/Scaling.h"
#include "platwin/types.h"

class Matrix;

class SVD {
 public:
  SVD() = default;
  // Copies X (its transpose when X has fewer rows than columns); X is not
  // held. A factor count of 0, or one above min(rows, columns), keeps
  // min(rows, columns) factors: there are no more, and a decomposition
  // without factors would leave nothing for the queries below to read.
  SVD(Matrix* X, ULONG factors);
  // With share set, X is held (a new reference) instead of copied and must
  // not change until the decomposition has run: RunLeading reads it in
  // place (a wide X through its transpose), Run copies it first.
  SVD(Matrix* X, ULONG factors, bool share);
  ~SVD();
  SVD(const SVD&) = delete;
  SVD& operator=(const SVD&) = delete;

  // The decomposition. checkCondition: fail (error 20000) when the
  // condition number of the kept factors exceeds 1e12; the results then stay
  // computed. A constant matrix fails with 20901; overflow in the reduction
  // with 10178, a matrix holding a NaN or an infinity with 20000. A singular
  // value that does not converge within 100 QR sweeps is reported as a
  // warning (20000, severity 1) and the run goes on. The condition message
  // names the limit 1e12, not the actual condition number.
  bool Run(bool checkCondition);

  // The f kept factors only, with the same results and errors as Run (the
  // total variance is the sum of squares of X; a singular value or a sum of
  // squares beyond the float range fails with 10178). Restarted block Krylov
  // iteration in double: a block of f + 10 vectors (all of them when there
  // are fewer) from a fixed pseudo-random start, twelve products with X X' per
  // round (fewer when the basis would exceed the columns), and a
  // Rayleigh-Ritz step on the whole basis that restarts the next round from
  // its leading vectors. It stops when every kept factor's residual
  // |X v_i - s_i u_i| times max(s_i, 1e-5 s_1) is at most 1e-10 s_1^2: the
  // singular values and the scores s_i u_i then equal the full
  // decomposition's to about 1e-5 s_1 (vectors whose singular values lie
  // within that of each other span the same subspace), whatever the
  // spectrum. A run that has not converged after SetIterationLimit rounds
  // (10 unless changed) finishes with Run instead, so the result is never an
  // unconverged one. Each right vector's largest element is made positive.
  // When X is not wide in place and its working columns n are at most 4096
  // (and few enough for the block), the iteration runs instead on G = X'X,
  // formed once in double: the basis [v, G v, G^2 v, ...] and its
  // Rayleigh-Ritz step on G, the same test with |X' u_i - s_i v_i| =
  // |G v_i - s_i^2 v_i| / s_i for u_i = X v_i / s_i, and the left vectors by
  // one pass over X; when the last kept singular value is below 1e-4 of the
  // first, the left vectors would be inaccurate and the iteration runs on X.
  bool RunLeading(bool checkCondition);
  // Whether RunLeading may iterate on X'X (true unless changed); for tests
  // of the iteration on X itself.
  void SetGramRoad(bool allowed) { m_gram = allowed; }
  // RunLeading when the kept factors are few next to min(rows, columns)
  // (the iteration's block is at most a quarter of it), else Run.
  bool RunCheapest(bool checkCondition);
  void SetIterationLimit(int iterations) { m_iterationLimit = iterations; }
  // Rounds the last RunLeading took (0 before one; the limit when it
  // finished with Run).
  int GetIterations() const { return m_iterations; }

  // QR sweeps each singular value may take before it is reported as not
  // converged (100 unless changed); for tests of that report.
  void SetSweepLimit(int sweeps) { m_sweepLimit = sweeps; }

  // The object's own matrices (no new reference) and new copies of them.
  Matrix* GetU() const { return m_pU; }
  Matrix* GetV() const { return m_pV; }
  Matrix* GetS() const { return m_pS; }
  Matrix* GenU() const;
  Matrix* GenV() const;
  Matrix* GenS() const;

  // Sum of squared singular values; 1e38 when it is 1e38 or more.
  float GetTotalVar() const;
  // Best number of factors by MalTest over the squared singular values.
  ULONG GetBesti(SCALING scaling, double total, bool adjust) const;
  // In the next three, k of 0 or above f means f.
  // A new k x rows matrix of scores U(i, r) S(i, i).
  Matrix* GetBestiScores(ULONG k) const;
  // X becomes its residual after k factors: X - scores_k V_k'.
  bool GetBestiRes(Matrix* X, ULONG k) const;
  // A new matrix X V_k V_k' (projection of new samples on k factors).
  Matrix* GetBestiSRes(Matrix* X, ULONG k) const;
  Matrix* GetUY(Matrix* Y) const;  // new U' Y
  Matrix* Getyh(Matrix* Y) const;  // new Y V
  // A new pseudo-inverse V S+ U' (columns = rows of X, rows = columns of
  // X); runs the decomposition first when needed; null when that fails.
  Matrix* GetPInv(float tolerance);
  // S(1, 1) / S(f, f); 1e38 when S(f, f) is not above 1e-24.
  float GetConditionNumber() const;
  // The last index i with S(i, i) / S(1, 1) significantly above
  // max(tolerance, 1e-12); 0 before a successful run.
  ULONG GetRank(float tolerance) const;

  bool IsComputed() const { return m_computed != 0; }
  bool IsTransposed() const { return m_transposed != 0; }

 private:
  ULONG KeptFactors(ULONG k) const;
  // m_pU := a copy of X, transposed when X is wide.
  void TakeCopy(Matrix* X);
  bool CheckInput();
  bool CheckCondition(bool check) const;
  // Stores the factors (float) and marks the decomposition computed; left
  // and right are the working matrix's vectors (rows x f, columns x f).
  void Keep(Matrix* left, Matrix* right, Matrix* s, double total);

  ULONG m_factors = 0;
  ULONG m_k = 0;
  ULONG m_m = 0;
  ULONG m_n = 0;
  unsigned char m_transposed = 0;
  double m_totalVar = 0.0;
  unsigned char m_computed = 0;
  unsigned char m_shared = 0;  // m_pU is the caller's X, not yet copied
  Matrix* m_pU = nullptr;
  Matrix* m_pV = nullptr;
  Matrix* m_pS = nullptr;
  int m_sweepLimit = 100;
  int m_iterationLimit = 10;
  bool m_gram = true;
  int m_iterations = 0;
};
