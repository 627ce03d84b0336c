// Column scaling of data matrices (columns = variables, rows = samples) and
// the helpers that turn model factors back into data: residuals,
// reconstructions, test scores, variance tables, class counts, the
// correlation matrix and a bootstrap rule for the number of factors.
#pragma once

#include "interfaces/Calvex.h"
#include "platwin/types.h"

class Matrix;
class Vector;

// Scaling choices: the type library's eScalingChoice (ScalingChoice,
// interfaces/Calvex.h: NOSCALE 0 to PARETO 5, MAX_SCALING the number of
// choices). Each choice gives one offset (subtracted) and one divisor per
// column:
//   NOSCALE     0            1
//   AUTOSCALE   mean         standard deviation
//   MCENTER     mean         1
//   RANGESCALE  minimum      maximum - minimum
//   VNORMALIZE  0            standard deviation
//   PARETO      mean         square root of the standard deviation
using SCALING = ScalingChoice;

// Scales X in place. When offsets and divisors are both valid and hold one
// element per column of X they are applied as given (a model's scaling
// reapplied to new data); otherwise both are recomputed for the choice.
// A constant column under a dividing choice declares 10176 and leaves X
// unchanged. With sumOfSquares, a successful call that scaled X stores the
// sum (in double) of the squares (in double) of its scaled elements, taken
// while the data pass through the cache anyway, and -1 when X was left as
// it was (NOSCALE with computed vectors). Under MCENTER each column is
// centred right after its mean is taken, while it is in the cache.
bool ScaleMatrixByColumns(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors,
                          double* sumOfSquares = nullptr);
bool ColScaleData(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors, double* sumOfSquares = nullptr);
// A scaled copy of X made in one pass that only reads X: a new matrix
// (reference count 0) holding the values ScaleMatrixByColumns would leave
// in a copy of X (a plain copy where that leaves X alone), with the same
// vectors and sum of squares; null when it fails (the errors of
// ScaleMatrixByColumns, or 10151 when the copy cannot be made). With
// mayShare, for a caller that only reads the result, X itself is given
// where nothing is scaled (NOSCALE with computed vectors).
Matrix* GenScaledByColumns(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors,
                           double* sumOfSquares = nullptr, bool mayShare = false);
// Per column: subtract the offset, divide by the divisor (tolerance 1e-23);
// sumOfSquares as for ScaleMatrixByColumns.
bool ApplyScalingVectors(Matrix* X, Vector* offsets, Vector* divisors, double* sumOfSquares = nullptr);
// Undoes ColScaleData with the same vectors; false, X unchanged, when a
// vector the choice uses does not hold one element per column.
bool ColUnscaleData(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors);
// Row scaling is not provided: both return false.
bool RowScaleData(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors);
bool RowUnscaleData(SCALING scaling, Matrix* X, Vector* offsets, Vector* divisors);

// True for the choices that subtract the column means (AUTOSCALE, MCENTER,
// PARETO).
bool IsCentringScaling(SCALING scaling);
// 1 when the choice centres the data and a <= b (callers pass rows,
// columns), else 0: the component that centring costs.
unsigned CompsReduce(SCALING scaling, ULONG a, ULONG b);

// out(c, r) = X(c, r) - sum_{f<=k} L(f, c) T(f, r); T scores (factors x
// samples), L loadings (factors x variables). A reconstruction of 1e38 or
// more gives a residual of 0.
bool GetResiduals(Matrix* out, Matrix* X, Matrix* T, Matrix* L, ULONG k);
// out(c, r) = sum_{f<=k} L(f, c) T(f, r).
bool GetXReconstructed(Matrix* out, Matrix* T, Matrix* L, ULONG k);
// out = X - E.
bool GetXReconstructed(Matrix* out, Matrix* E, Matrix* X);
// A new matrix X L over the first k loading columns (k 0: all of them).
Matrix* GetTestScores(Matrix* X, Matrix* L, ULONG k);
// Residual standard deviation of a model with k factors:
// sqrt((total - explained) / ((b - k) a)); 0 when the relative residual is
// within the float epsilon, 1e38 when no degrees of freedom are left
// (b <= k or a = 0).
float ComputeModelRSD(ULONG a, ULONG b, ULONG k, float total, float explained);
// M: variances in column 1; becomes (variance, percent, cumulative percent).
// A total of -1 means the sum of column 1.
bool CalcVarPerCum(Matrix* M, double total);
// A new 2-column matrix (class value, sample count), values ascending;
// values that are not numbers come last, counted as one class.
Matrix* GetQrlClassInfo(Vector* classes);
// A new correlation matrix of X's columns; null (10186) when every column is
// constant.
Matrix* GenCorrelationMatrix(Matrix* X);
// Number of significant factors by resampling rows; 0xFFFFFFFF on failure.
// Draws from the process's rand sequence (plat_rand); seed it for
// repeatable results.
ULONG OptimalFacBootstrap(Matrix* X, ULONG bootstraps);
