// GenAdjustedX: the transfer function of a model-transfer adjustment. Given
// paired rows measured on the model's instrument (master rows M) and on the
// new one (slave rows R), it maps new X from the new instrument onto the
// model's: adjusted X = X F + 1 b' (F p x p, b of length p).
//
// Matrices are samples (rows) by variables (columns).
//   1 additive:       F = I, b = mean(M) - mean(R) (one pair: M - R);
//   2 multiplicative: F = diag(mean(M) / mean(R)) (one pair: M / R; a
//                     divisor within +-1e-24 gives 1), b = 0;
//   3 direct:         F = pinv(Rc) Mc, b = mean(M) - F' mean(R), the
//                     pseudo-inverse keeping min(n - 1, p) components (one
//                     pair: no centring, 1 component);
//   4 piecewise:      as direct, per variable j over the window of R
//                     columns j - h .. j + h (h = (w - 1) / 2, cut at the
//                     ends), F(lo..hi, j) = pinv(Z'Z) Z' Mc(:, j) with
//                     min(window columns, n - 1) components.
// With two pairs or more M and R are column-mean centred first (Mc, Rc).
#pragma once

#include "platwin/types.h"

class Matrix;

// Error source of GenAdjustedX's own refusals.
inline constexpr const char kGenAdjustedXSource[] = "GenAdjustedX";

// A new adjusted X (unheld, the caller takes it), or null with an error
// declared: a missing matrix (20050), a type outside 1..4 (20032
// "Adjustment type"), M and R of different shapes or X of another width
// (10181), a piecewise window that fails TOCbase::CheckWindow (20987), or a
// failed decomposition or product. M, R and X are left unchanged. `svdTolerance` is the relative
// tolerance of the pseudo-inverses (below 1e-12 counts as 1e-12).
Matrix* GenAdjustedX(LONG type, Matrix* M, Matrix* R, Matrix* X, ULONG windowSize, float svdTolerance);
