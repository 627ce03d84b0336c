#!/usr/bin/python3
"""numpy timings of the steps of a SIMCA run for SIMCABench.cpp.

The same steps as the run and its class lists: the whole X autoscaled and
its first 3 principal directions (the global PCA, numpy SVD), each class
autoscaled by its own vectors and decomposed (numpy SVD, MAXF factors kept),
its total variance, then the residuals of every sample against every class
at K factors, the distances, the class cut-offs (scipy's F quantile at 0.95)
and the fitting classes, nearest first. Only the computation is timed, the
best of RUNS runs; the interpreter's start, the imports and the reading of
the data are not.

bench_algorithms_simca runs it as
    simca_numpy.py DATA ROWS COLS CLASSES MAXF K RUNS
on one BLAS thread; DATA holds X (ROWS x COLS float32, column by column)
and then the class of each row (ROWS float32). Output lines:
    library <versions>
    fit MILLISECONDS <samples whose nearest fitting class is 1, 2, ..., none>
"""
import sys
import time

import numpy as np
import scipy
from scipy import stats


def autoscale(X):
    mean = X.mean(axis=0)
    sd = X.std(axis=0, ddof=1)
    return (X - mean) / sd, mean, sd


def simca(X, c, classes, maxf, k, p=0.95):
    Xg, _, _ = autoscale(X)
    np.linalg.svd(Xg, full_matrices=False)
    models = []
    for q in range(1, classes + 1):
        Xc = X[c == q]
        Xs, mean, sd = autoscale(Xc)
        _, s, Vt = np.linalg.svd(Xs, full_matrices=False)
        total = (Xs ** 2).sum()
        V = Vt[:k].T
        E = Xs - Xs @ V @ V.T
        s0 = np.sqrt((E ** 2).sum() / ((X.shape[1] - k) * len(Xc)))
        cut = s0 * np.sqrt(stats.f.ppf(p, 1, len(Xc) - k))
        models.append((mean, sd, V, cut, total, s[:maxf]))
    D = np.empty((X.shape[0], classes))
    for q, (mean, sd, V, _, _, _) in enumerate(models):
        Xs = (X - mean) / sd
        E = Xs - Xs @ V @ V.T
        D[:, q] = np.sqrt((E ** 2).sum(axis=1) / (X.shape[1] - k))
    cuts = np.array([m[3] for m in models])
    fits = D - cuts <= 1.1920929e-6
    W = np.where(fits, D, np.inf)
    order = np.argsort(W, axis=1, kind="stable")
    first = np.where(fits.any(axis=1), order[:, 0] + 1, 0)
    return first


def main():
    path, rows, cols, classes, maxf, k, runs = sys.argv[1], *map(int, sys.argv[2:8])
    data = np.fromfile(path, dtype="<f4", count=rows * cols + rows)
    X = np.ascontiguousarray(data[: rows * cols].reshape(cols, rows).T).astype(np.float64)
    c = data[rows * cols:].astype(np.float64)
    print("library numpy %s, scipy %s" % (np.__version__, scipy.__version__))
    best, first = float("inf"), None
    for _ in range(max(1, runs)):
        start = time.perf_counter()
        first = simca(X, c, classes, maxf, k)
        best = min(best, time.perf_counter() - start)
    counts = [int((first == q).sum()) for q in list(range(1, classes + 1)) + [0]]
    print("fit %.3f %s" % (best * 1000.0, " ".join(str(v) for v in counts)))


if __name__ == "__main__":
    main()
