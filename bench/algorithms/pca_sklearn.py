#!/usr/bin/python3
"""scikit-learn timings of a PCA for PCABench.cpp.

PCA(n_components=FACTORS) with the randomized and the full solver on the
same float32 table (X centred by PCA itself). Only the fit is timed, the
best of RUNS runs; the interpreter's start, the imports and the reading of
the data are not.

bench_algorithms_pca runs it as
    pca_sklearn.py DATA ROWS COLS FACTORS RUNS
on one BLAS thread; DATA holds ROWS x COLS float32 values of X column by
column. Output lines:
    library <versions>
    <solver> MILLISECONDS <FACTORS explained variances times (ROWS - 1)>
(the sums of squares of the scores, which the extraction reports as its
eigenvalues). Run with /usr/bin/python3 (numpy and scikit-learn installed).
"""
import sys
import time

import numpy as np
import sklearn
from sklearn.decomposition import PCA


def main():
    path, rows, cols, factors, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    X = np.ascontiguousarray(np.fromfile(path, dtype="<f4", count=rows * cols).reshape(cols, rows).T)
    print("library numpy %s, scikit-learn %s" % (np.__version__, sklearn.__version__))
    for solver in ("randomized", "full"):
        best, model = float("inf"), None
        for _ in range(max(1, runs)):
            start = time.perf_counter()
            model = PCA(n_components=factors, svd_solver=solver, random_state=0).fit(X)
            best = min(best, time.perf_counter() - start)
        variances = model.explained_variance_ * (rows - 1)
        print("%s %.3f %s" % (solver, best * 1000.0, " ".join("%.9g" % v for v in variances)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
