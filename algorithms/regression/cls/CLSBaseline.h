// CLSBaseline: what the CLS calibration (CLS) and the CLS prediction
// (CLSPdtSet) compute alike: the baseline rows appended to the pure-component
// profiles K-hat, the pseudo-inverse, the amounts and X residuals of a
// baseline, the per-sample residual variance and amount error, and the
// normal quantile of the bounds.
//
// Shapes are written rows x columns: n samples, p variables, m components,
// b baseline rows. Matrices are the core's (column, row) 1-based Matrix;
// every Matrix* returned is new (reference count 0) or null on failure.
#pragma once

#include <vector>

#include "platwin/types.h"

class Matrix;

namespace clsbase {

// The five baselines 0..4 ("None", "Constant", "Linear", "Quadratic",
// "Cubic"); baseline b appends b rows to K-hat.
inline constexpr ULONG kBaselines = 5;

// The relative tolerance of every pseudo-inverse (1 / 1e12 in single
// precision).
float PInvTolerance();

// K-hat (m x p) with the b rows of baseline b appended ((m + b) x p): all
// ones; the ramp r_k = (k - 1) s - 1 with s = 2 / (p - 1) in single
// precision (-1 to +1); r squared element by element; r squared twice
// (its fourth power). Row q (q = 2..b) is the ramp squared q - 2 times.
Matrix* GenBaselineKhat(Matrix* K, ULONG b);

// The pseudo-inverse of M by SVD::GetPInv with PInvTolerance().
Matrix* GenPInv(Matrix* M);

// The amounts and residuals of X (n x p) against Kb ((m + b) x p): P =
// pinv(Kb), A = X P (n x (m + b)), E = X - A Kb (n x p), each residual
// summed in double from X, A and Kb; *residualSS (when given) the sum of
// the squared residuals. Any output may be null when not wanted (without E
// no n x p matrix is made); false when a step fails (nothing written).
bool FitBaseline(Matrix* X, Matrix* Kb, Matrix** amounts, Matrix** residuals, double* residualSS = nullptr);

// Per sample (row) of E: the sum of its squares, in double.
std::vector<double> RowSumsOfSquares(Matrix* E);

// The residual variance of each sample: its sum of squares divided by
// p - m when p > m (the plain sum otherwise).
std::vector<double> SampleVariances(Matrix* E, ULONG m);

// The amount error of component j (1-based) of each sample: sqrt(G_jj v_i)
// with G = inverse of K K' (K the m x p K-hat) and v the sample variances
// of E; 0 where the product is negative. False when the inverse fails.
bool AmountErrors(Matrix* K, Matrix* E, ULONG j, std::vector<double>& errors);

// The upper quantile z of the standard normal distribution for the tail q
// (0 < q < 0.5) by the rational approximation 26.2.23 of Abramowitz and
// Stegun (absolute error below 4.5e-4).
double NormalUpperQuantile(double q);

// The n x 4 outlier diagnostics table: the distances d, sqrt of the sample
// variances v, the F ratios numerator_i / denominator and their
// probabilities 1 - FProb(F, 1, df); with a denominator within 1e-24 of 0
// the F and probability columns stay 0.
Matrix* GenDiagnosticsTable(const std::vector<double>& d, const std::vector<double>& v,
                            const std::vector<double>& numerators, double denominator, unsigned df);

// A new n x 1 matrix of the values, or null.
Matrix* ColumnOf(const std::vector<double>& values);

}  // namespace clsbase
