#!/usr/bin/python3
"""scikit-learn timings of the KNN run for KNNBench.cpp (bench_algorithms_knn).

The same steps as the suite's KNN run without its class fit: the columns
autoscaled (means, deviations with divisor n - 1), every sample's K nearest
other samples by NearestNeighbors(algorithm="brute").kneighbors() with the
sample left out, the majority vote of the first k for every k = 1..K, and
the misses of each k. Only those steps are timed, the best of RUNS runs.

bench_algorithms_knn runs it as
    knn_sklearn.py DATA ROWS COLS MAXK RUNS
on one BLAS thread; DATA holds ROWS x COLS float32 values column by column,
then the ROWS class values.
Output lines:
    library scikit-learn <version>, numpy <version>
    knn MILLISECONDS BEST_K MISSES_AT_BEST_K
Run with /usr/bin/python3.
"""
import os
import sys

# Shared with the other reference scripts (bench/bench_reference.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_reference import best_of, load_table  # noqa: E402


def main(args):
    import numpy as np
    import sklearn
    from sklearn.neighbors import NearestNeighbors

    path = args[0]
    rows, cols, maxk, runs = (int(v) for v in args[1:5])
    X, y = load_table(path, rows, cols)
    classes = np.unique(y)
    print("library scikit-learn %s, numpy %s" % (sklearn.__version__, np.__version__), flush=True)

    def run():
        Xs = (X - X.mean(axis=0)) / X.std(axis=0, ddof=1)
        _, ind = NearestNeighbors(n_neighbors=maxk, algorithm="brute").fit(Xs).kneighbors()
        counts = (y[ind][:, :, None] == classes[None, None, :]).cumsum(axis=1)
        votes = classes[counts.argmax(axis=2)]
        return (votes != y[:, None]).sum(axis=0)

    best, misses = best_of(run, runs)
    k = int(np.argmin(misses)) + 1
    print("knn %.3f %d %d" % (best * 1e3, k, misses[k - 1]), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
