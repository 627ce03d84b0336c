#!/usr/bin/python3
"""Reference of the host's CSV classification road (tests/host/HostCsvClassificationRoadTest.cpp).

The gasoline NIR spectra (../core/gasoline.csv, 60 samples x 401
wavelengths) in three octane classes: 1 below 86.55, 2 below 88.15, 3 the
rest. Samples whose number is not a multiple of 3 calibrate (40), the
others are the new samples (20). The recipe: SNV (each spectrum less its
mean, divided by its standard deviation with n - 1), then the
Savitzky-Golay first derivative over 9 points (quadratic, the end points
from the polynomial of the first or last 9 points: scipy's mode 'interp').
PLS-DA: one PLS1 model per class of the mean-centred transformed X against
the class's 0/1 column, 6 factors (scikit-learn's PLSRegression without
scaling), leave-one-out cross-validation. A class keeps the fewest factors
a <= a* (a* the least PRESS) with PRESS(a) / PRESS(a*) below the 0.75
quantile of F(d, d), d = min(samples, variables), less 1 when samples <=
variables (the centring). A new sample belongs to every class whose
prediction at the class's count is at least 0.5, listed by decreasing
prediction.

Written: the class of every sample, the chosen counts, each class's PRESS,
the predictions of the new samples for every class and count, their class
lists and the misclassification table of the first listed class against
the true class (columns the assigned class, K + 1 none; rows the true
class, K + 1 a class that is none of the model's).

    /usr/bin/python3 make_plsda_csv_reference.py [gasoline.csv] [output]

Needs numpy, scipy and scikit-learn (Debian's python3-sklearn).
"""
import os
import sys

import numpy as np
import scipy
import scipy.signal
import scipy.stats
import sklearn
from sklearn.cross_decomposition import PLSRegression

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "core", "gasoline.csv")
OUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "plsda_csv_reference.txt")
A = 6
WINDOW = 9
LIMITS = (86.55, 88.15)

table = np.loadtxt(DATA, delimiter=",", skiprows=1)
octane, spectra = table[:, 0], table[:, 1:]
classes = np.where(octane < LIMITS[0], 1, np.where(octane < LIMITS[1], 2, 3))
cal = np.array([i % 3 != 2 for i in range(len(octane))])
K = 3

# The road takes the numbers through a CSV file, the warehouse and an ASCII
# table written with "%e" (seven significant digits): each must come back
# as the float it was.
for v in spectra.ravel():
    f = np.float32(v)
    assert np.float32(float("%e" % f)) == f, v


def transform(X):
    X = X.astype(np.float32).astype(np.float64)
    snv = (X - X.mean(axis=1, keepdims=True)) / X.std(axis=1, ddof=1, keepdims=True)
    return scipy.signal.savgol_filter(snv, WINDOW, 2, deriv=1, delta=1.0, mode="interp", axis=1)


def pls_predict(X, y, Xnew, a):
    model = PLSRegression(n_components=a, scale=False)
    model.fit(X, y)
    return model.predict(Xnew).ravel()


Xc, Xn = transform(spectra[cal]), transform(spectra[~cal])
n, p = Xc.shape
d = min(n, p) - (1 if n <= p else 0)
F = scipy.stats.f.ppf(0.75, d, d)

best, press, pred = [], {}, {}
for k in range(1, K + 1):
    y = (classes[cal] == k).astype(np.float64)
    loo = np.zeros((n, A))
    for i in range(n):
        keep = np.arange(n) != i
        for a in range(1, A + 1):
            loo[i, a - 1] = pls_predict(Xc[keep], y[keep], Xc[i:i + 1], a)[0]
    press[k] = ((loo - y[:, None]) ** 2).sum(axis=0)
    star = int(np.argmin(press[k])) + 1
    ratios = press[k] / press[k][star - 1]
    chosen = next(a for a in range(1, star + 1) if ratios[a - 1] < F)
    # The server finds the quantile to about four digits: no ratio may lie
    # that close to it.
    assert all(abs(r - F) > 1e-3 * F for r in ratios), (k, ratios, F)
    best.append(chosen)
    for a in range(1, A + 1):
        pred[(k, a)] = pls_predict(Xc, y, Xn, a)

m = Xn.shape[0]
lists = []
for i in range(m):
    at_best = [(pred[(k, best[k - 1])][i], k) for k in range(1, K + 1)]
    # no two predictions of a sample so close that float rounding could
    # reorder them or move one across 0.5
    values = sorted(v for v, _ in at_best)
    assert all(b - a > 1e-4 for a, b in zip(values, values[1:])), at_best
    assert all(abs(v - 0.5) > 1e-4 for v, _ in at_best), at_best
    lists.append([k for v, k in sorted(at_best, key=lambda t: -t[0]) if v >= 0.5])
width = max(1, max(len(l) for l in lists))
mis = np.zeros((K + 1, K + 1))  # [true][assigned]
for i, truth in enumerate(classes[~cal]):
    assigned = lists[i][0] if lists[i] else K + 1
    mis[truth - 1, assigned - 1] += 1


def row(key, values):
    return key + " " + " ".join("%.9g" % v for v in values)


lines = [
    "# Made by make_plsda_csv_reference.py from gasoline.csv: octane classes below %g, below %g, the rest"
    % LIMITS,
    "# numpy %s, scipy %s, scikit-learn %s; SNV (n - 1), Savitzky-Golay first derivative over %d points, "
    "PLS-DA of the mean-centred X, %d factors, leave-one-out" % (np.__version__, scipy.__version__,
                                                             sklearn.__version__, WINDOW, A),
    "# dims calibration new variables classes factors",
    row("dims", [n, m, p, K, A]),
    row("window", [WINDOW]),
    row("class", classes),
    row("ftest", [d, F]),
    row("best", best),
]
for k in range(1, K + 1):
    lines.append(row("press %d" % k, press[k]))
for k in range(1, K + 1):
    for a in range(1, A + 1):
        lines.append(row("pred %d %d" % (k, a), pred[(k, a)]))
# The class lists column after column, as the server hands them out (0:
# no further class).
lines.append(row("lists", [lists[i][c] if c < len(lists[i]) else 0 for c in range(width) for i in range(m)]))
lines.append(row("listwidth", [width]))
# Column after column: column j the assigned class j, row i the true class i.
lines.append(row("mis", [mis[i, j] for j in range(K + 1) for i in range(K + 1)]))
with open(OUT, "w") as out:
    out.write("\n".join(lines) + "\n")
