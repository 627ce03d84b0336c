#!/usr/bin/python3
"""Reference of the PCA outlier diagnostics as the host guide defines them
(tests/host/HostExplorationRoadTest.cpp).

The table: the first 15 gasoline NIR spectra of ../core/gasoline.csv at 8
wavelengths (every 50th: 900, 1000, ..., 1600 nm), mean-centred. With T
the scores and P the loadings of the first k principal components (numpy's
SVD of the centred X) and E = X - T P' the residuals:

  T2_i = t_i' S^-1 t_i, S the covariance of the k scores (divisor n - 1):
         the squared Mahalanobis distance of the sample's scores;
  Q_i  = sum_j E_ij^2, the residual sum of squares of the sample;
  T2 limit = k (n^2 - 1) / (n (n - k)) F_p(k, n - k);
  Q limit  = theta1 [z sqrt(2 theta2 h0^2) / theta1 + 1
                      + theta2 h0 (h0 - 1) / theta1^2]^(1 / h0)
             (Jackson and Mudholkar), theta_i = trace(C^i), C = E'E / (n - 1),
             h0 = 1 - 2 theta1 theta3 / (3 theta2^2), z the p quantile of
             the standard normal distribution;

at p = 0.95 and k = 1, 2, 3.

    /usr/bin/python3 make_pca_diagnostics_reference.py [gasoline.csv] [output]

Needs numpy and scipy.
"""
import os
import sys

import numpy as np
import scipy
import scipy.stats

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "core", "gasoline.csv")
OUTPUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "pca_diagnostics_reference.txt")
SAMPLES, STEP, VARIABLES, P = 15, 50, 8, 0.95

table = np.loadtxt(SOURCE, delimiter=",", skiprows=1)
X = table[:SAMPLES, 1:1 + STEP * VARIABLES:STEP].astype(np.float32).astype(np.float64)
n = X.shape[0]
Xc = X - X.mean(axis=0)
U, s, Vt = np.linalg.svd(Xc, full_matrices=False)
lines = [
    "# Made by make_pca_diagnostics_reference.py from gasoline.csv: samples 1-15, wavelengths 900 to 1600 nm by 100",
    "# numpy %s, scipy %s; mean-centred, p %.2f" % (np.__version__, scipy.__version__, P),
    "dims %d %d %d" % (SAMPLES, STEP, VARIABLES),
]
for k in (1, 2, 3):
    T = U[:, :k] * s[:k]
    E = Xc - T @ Vt[:k]
    S = np.cov(T, rowvar=False, ddof=1).reshape(k, k)
    t2 = np.einsum("ij,jk,ik->i", T, np.linalg.inv(S), T)
    q = (E ** 2).sum(axis=1)
    t2_limit = k * (n * n - 1) / (n * (n - k)) * scipy.stats.f.ppf(P, k, n - k)
    C = E.T @ E / (n - 1)
    theta = [np.trace(np.linalg.matrix_power(C, i)) for i in (1, 2, 3)]
    h0 = 1 - 2 * theta[0] * theta[2] / (3 * theta[1] ** 2)
    z = scipy.stats.norm.ppf(P)
    q_limit = theta[0] * (z * np.sqrt(2 * theta[1] * h0 ** 2) / theta[0] + 1
                          + theta[1] * h0 * (h0 - 1) / theta[0] ** 2) ** (1 / h0)
    lines.append("t2.%d %s" % (k, " ".join("%.9g" % v for v in t2)))
    lines.append("q.%d %s" % (k, " ".join("%.9g" % v for v in q)))
    lines.append("t2limit.%d %.9g" % (k, t2_limit))
    lines.append("qlimit.%d %.9g" % (k, q_limit))
with open(OUTPUT, "w") as out:
    out.write("\n".join(lines) + "\n")
