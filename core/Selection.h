// Sample and variable selection: free functions that pick representative
// rows (calibration and validation samples) or informative columns
// (variables) of a data matrix, and the cross-correlation of two matrices
// under column shifts used by profile alignment.
//
// Matrices are column = variable, row = sample (Matrix.h). Results are new
// vectors (count 0, the caller takes them) of 1-based indices stored as
// floats, except SelectDuplex (a two-column matrix) and
// MatrixCrossCorrelation (coefficients). Distances are Euclidean with the
// core's rounding: float differences, squares summed in double, the root
// stored as a float (Vector::Distance).
//
// A count larger than the rows (columns, for variable selection) is reduced
// to that number, except in SelectRandom and SelectDuplex, where asking for
// more samples than there are rows is refused (error 20000). A count of 0
// gives an empty vector. A null or empty matrix is refused with error 20000.
// Errors are declared with severity 2 and the function returns null.
#pragma once

#include "platwin/types.h"

class Matrix;
class Vector;

// Pearson coefficients of A and B (same shape) with B's columns shifted by
// s = -maxShift, -maxShift + step, ... up to maxShift; element maxShift + s
// + 1 holds the coefficient of shift s (the others stay 0). Columns that the
// shift leaves empty count as B's grand mean. A zero sum of squares gives 0.
// Mismatched shapes, or step 0 with maxShift above 0, declare 20000 (source
// "AlgAlign::VmCorr").
Vector* MatrixCrossCorrelation(Matrix* A, Matrix* B, ULONG maxShift, ULONG step);

// Up to `count` columns, each the best by the Fisher weight (useVariance 0)
// or the variance weight of the classes, after deflating X against the
// columns already chosen. X is changed: callers hand it a copy. Stops early
// (dropping the last pick) once the deflated data are exhausted.
Vector* SelectFeatureWeight(Matrix* X, Vector* classes, ULONG count, ULONG useVariance);

// The column with the largest Fisher (or variance) weight of the classes, 0
// with error 20025 when there are fewer than 2 classes or a class of fewer
// than 2 samples. Exposed for the tests.
ULONG FisherWeightMaxIdx(Matrix* X, Vector* classes);
ULONG VarianceWeightMaxIdx(Matrix* X, Vector* classes);

// Kennard-Stone: n = 1 the row nearest the column means; otherwise the
// lower-numbered row of the most distant pair, then repeatedly the row
// farthest from its nearest pick.
Vector* SelectKS(Matrix* X, ULONG n);

// Leverage with deflation on the mean-centred data. Once the data are
// exhausted (n above their rank) the remaining picks are the unpicked rows
// of largest (zero) leverage, first in row order; no row is picked twice.
Vector* SelectLEV(Matrix* X, ULONG n);

// One sample per occupied block of a grid laid over the leading principal
// component scores, sweeping the blocks in order until n are picked.
Vector* SelectPCA_hyperblock(Matrix* X, ULONG n);

// The block sweep of SelectPCA_hyperblock over given scores T (factors as
// columns, samples as rows): b = the smallest count with b^k >= n blocks
// per factor; a factor without range puts every sample in its first block.
Vector* SelectHyperblockFromScores(Matrix* T, ULONG n);

// Variables ranked by their differences over close and far sample pairs of
// the range-scaled data; the n of lowest score.
Vector* SelectSlatz(Matrix* X, float closeLimit, float farLimit, ULONG n);

// The n columns of largest standard deviation, largest first.
Vector* SelectStdDevRank(Matrix* X, ULONG n);

// n distinct random rows (the generator is seeded from the clock).
Vector* SelectRandom(Matrix* X, ULONG n);

// Duplex: a two-column matrix, column 1 the nCal calibration rows, column 2
// the nVal validation rows, in the order chosen; the shorter column is
// padded with 0.
Matrix* SelectDuplex(Matrix* X, ULONG nCal, ULONG nVal);
