#!/usr/bin/python3
"""Reference of a PLS predictor's outlier diagnostics (tests/host/HostPredictionDiagnosticsTest.cpp).

The gasoline NIR spectra (../core/gasoline.csv: octane and 401
wavelengths, 60 samples). Samples 1 to 40 calibrate, 41 to 60 are new.
PLS1 of octane on the mean-centred spectra, 3 factors, by NIPALS: the
weights w_a (orthonormal) of the deflated X, W = [w_1 .. w_k]. Each
diagnostic as the host guide (section 10) states it:

- the scores of a sample x are t = (x - mean) W, the calibration's scores
  T = Xc W (the centred calibration X times the weights);
- 1: the squared Mahalanobis distance of t from the rows of T (their mean,
  their covariance with divisor m - 1);
- 2: the F ratio e * m / E, where e is the sum of squares of the sample's
  X residual x - mean - t W' and E the model's X residual sum of squares
  at k: without validation the calibration's, the sum over the m
  calibration samples of their own residuals; with leave-one-out
  validation the cross-validated one, the sum over the m samples of each
  sample's residual by the model made without it (its mean and weights);
- 3: the F(1, m - 1 - k) distribution function at the ratio (1: the
  centring, m not above the variables);
- 4: the leverage t (T'T)^-1 t'.

Written: per model ("noval", "loo") the four columns over the new samples.

    /usr/bin/python3 make_prediction_diagnostics_reference.py [gasoline.csv] [output]

Needs numpy and scipy.
"""
import os
import sys

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "core", "gasoline.csv")
OUTPUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "prediction_diagnostics_reference.txt")
CAL, K = 40, 3


def weights(X, y, k):
    """NIPALS PLS1 weights of the centred X and y: one orthonormal column per factor."""
    X, y = X.copy(), y.copy()
    W = []
    for _ in range(k):
        w = X.T @ y
        w /= np.linalg.norm(w)
        t = X @ w
        p = X.T @ t / (t @ t)
        X -= np.outer(t, p)
        y = y - t * (y @ t) / (t @ t)
        W.append(w)
    return np.array(W).T


def residual_ss(Xc, W):
    R = Xc - Xc @ W @ W.T
    return (R ** 2).sum(axis=1)


def main():
    data = np.loadtxt(SOURCE, delimiter=",", skiprows=1)
    y, X = data[:, 0], data[:, 1:]
    Xcal, ycal, Xnew = X[:CAL], y[:CAL], X[CAL:]
    mean = Xcal.mean(axis=0)
    Xc = Xcal - mean
    W = weights(Xc, ycal - ycal.mean(), K)
    T = Xc @ W
    t = (Xnew - mean) @ W
    e = residual_ss(Xnew - mean, W)
    d = t - T.mean(axis=0)
    mahal = np.einsum("ij,jk,ik->i", d, np.linalg.inv(np.cov(T, rowvar=False)), d)
    lev = np.einsum("ij,jk,ik->i", t, np.linalg.inv(T.T @ T), t)
    m = CAL
    E = {"noval": residual_ss(Xc, W).sum()}
    loo = 0.0
    for i in range(m):
        keep = np.arange(m) != i
        mi = Xcal[keep].mean(axis=0)
        Wi = weights(Xcal[keep] - mi, ycal[keep] - ycal[keep].mean(), K)
        loo += residual_ss((Xcal[i] - mi)[None, :], Wi)[0]
    E["loo"] = loo
    with open(OUTPUT, "w") as out:
        out.write("# written by make_prediction_diagnostics_reference.py (numpy %s, scipy)\n" % np.__version__)
        for name in ("noval", "loo"):
            F = e * m / E[name]
            P = stats.f.cdf(F, 1, m - 1 - K)
            for key, values in (("mahal", mahal), ("F", F), ("P", P), ("leverage", lev)):
                out.write("%s_%s %s\n" % (name, key, " ".join("%.9g" % v for v in values)))


if __name__ == "__main__":
    main()
