#!/usr/bin/python3
"""scikit-learn side of bench_algorithms_road (RoadBench.cpp).

    road_sklearn.py DATA ROWS COLS FACTORS RUNS SINGLES CVRUNS SEGMENT [PCADATA]

DATA holds ROWS x COLS float32 values of X column by column, then the ROWS
values of y. PLSRegression(n_components=FACTORS, scale=False) is fitted to
the table, predicts all its samples in one call, and predicts the first
SINGLES samples one row at a time (model.predict(X[i:i+1])), as a host that
predicts sample by sample does; with CVRUNS above 0, cross_val_predict of
the same estimator over contiguous segments of SEGMENT samples (sample i,
counted from 0, held out in segment i // SEGMENT), the best of CVRUNS. Each figure is the best of RUNS; only the
library calls are timed (X is made a row-major float64 array beforehand,
the layout and type the estimator computes in). With PCADATA (ROWS x COLS
float32 values of a second X, column by column), PCA(n_components=FACTORS,
svd_solver="randomized", random_state=0).fit on that float32 table (made a
row-major float32 array beforehand), the best of RUNS, and its FACTORS
explained variances times (ROWS - 1), the sums of squares of the scores
that our extraction reports as its eigenvalues. Output lines:
    library <versions and BLAS>
    fit MILLISECONDS RMSEC
    predict MILLISECONDS RMSE
    single SINGLES MILLISECONDS
    cv MILLISECONDS RMSECV
    pca MILLISECONDS <FACTORS explained variances times (ROWS - 1)>
Run on one BLAS thread (the caller sets OPENBLAS_NUM_THREADS=1).
"""
import os
import sys

# Shared with the other reference scripts (bench/bench_reference.py): the
# BLAS list, the best-of timer and the reader of the table written for us.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_reference import best_of, blas_libraries, load_table  # noqa: E402


def main(args):
    if len(args) not in (8, 9):
        sys.exit(__doc__)
    import numpy as np
    import sklearn
    from sklearn.cross_decomposition import PLSRegression

    path = args[0]
    rows, cols, factors, runs, singles, cv_runs, segment = (int(v) for v in args[1:8])
    X, y = load_table(path, rows, cols)

    seconds, model = best_of(lambda: PLSRegression(n_components=factors, scale=False).fit(X, y), runs)
    print("library scikit-learn %s, numpy %s over %s" % (sklearn.__version__, np.__version__, blas_libraries()))
    rmsec = float(np.sqrt(np.mean((model.predict(X).ravel() - y) ** 2)))
    print("fit %.3f %.9g" % (seconds * 1e3, rmsec), flush=True)

    seconds, predicted = best_of(lambda: model.predict(X), runs)
    rmse = float(np.sqrt(np.mean((np.ravel(predicted) - y) ** 2)))
    print("predict %.3f %.9g" % (seconds * 1e3, rmse), flush=True)

    def one_by_one():
        return [model.predict(X[i : i + 1]) for i in range(singles)]

    seconds, _ = best_of(one_by_one, runs)
    print("single %d %.3f" % (singles, seconds * 1e3), flush=True)

    if cv_runs > 0:
        from sklearn.model_selection import PredefinedSplit, cross_val_predict

        folds = PredefinedSplit(np.arange(rows) // segment)
        estimator = PLSRegression(n_components=factors, scale=False)
        seconds, predicted = best_of(lambda: cross_val_predict(estimator, X, y, cv=folds), cv_runs)
        rmsecv = float(np.sqrt(np.mean((np.ravel(predicted) - y) ** 2)))
        print("cv %.3f %.9g" % (seconds * 1e3, rmsecv), flush=True)

    if len(args) == 9:
        from sklearn.decomposition import PCA

        # float64 -> float32 gives back the written values exactly.
        Z = np.ascontiguousarray(load_table(args[8], rows, cols, responses=0)[0], dtype=np.float32)
        seconds, pca = best_of(
            lambda: PCA(n_components=factors, svd_solver="randomized", random_state=0).fit(Z), runs)
        variances = pca.explained_variance_ * (rows - 1)
        print("pca %.3f %s" % (seconds * 1e3, " ".join("%.9g" % v for v in variances)), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
