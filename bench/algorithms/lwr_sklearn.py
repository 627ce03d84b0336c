#!/usr/bin/python3
"""scikit-learn timings of locally weighted regression for FactorBench.cpp (bench_algorithms_pcr).

The first CAL samples of the table are the calibration, the remaining NEW
samples are predicted: NearestNeighbors(n_neighbors=N) (Euclidean, unscaled
X) finds each one's N nearest calibration samples, and one
PLSRegression(n_components=F, scale=False) fitted to them predicts it. Only
the neighbour search and the local models are timed, the best of RUNS runs.

bench_algorithms_pcr runs it as
    lwr_sklearn.py --child DATA ROWS COLS CAL FACTORS NEIGHBOURS RUNS
on one BLAS thread; DATA holds ROWS x COLS float32 values of X column by
column, then the ROWS values of y. Output lines:
    library <versions>
    lwr CAL COLS FACTORS NEIGHBOURS MILLISECONDS RMSEP
where RMSEP is the root mean squared prediction residual of y over the
predicted samples. Run with /usr/bin/python3.
"""
import os
import sys

# Shared with the other reference scripts (bench/bench_reference.py): the
# BLAS list, the best-of timer and the reader of the table written for us.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_reference import best_of, load_table  # noqa: E402


def main(args):
    import numpy as np
    import sklearn
    from sklearn.cross_decomposition import PLSRegression
    from sklearn.neighbors import NearestNeighbors

    path = args[0]
    rows, cols, cal, factors, neighbours, runs = (int(v) for v in args[1:7])
    X, y = load_table(path, rows, cols)
    Xc, yc, Xn, yn = X[:cal], y[:cal], X[cal:], y[cal:]
    print("library scikit-learn %s, numpy %s" % (sklearn.__version__, np.__version__), flush=True)

    def predict():
        _, index = NearestNeighbors(n_neighbors=neighbours).fit(Xc).kneighbors(Xn)
        out = np.empty(len(Xn))
        for i, near in enumerate(index):
            model = PLSRegression(n_components=factors, scale=False).fit(Xc[near], yc[near])
            out[i] = model.predict(Xn[i : i + 1]).ravel()[0]
        return out

    best, pred = best_of(predict, runs)
    rmsep = float(np.sqrt(np.mean((pred - yn) ** 2)))
    print("lwr %d %d %d %d %.3f %.9g" % (cal, cols, factors, neighbours, best * 1e3, rmsep), flush=True)


if __name__ == "__main__":
    if len(sys.argv) != 9 or sys.argv[1] != "--child":
        sys.exit(__doc__)
    main(sys.argv[2:])
