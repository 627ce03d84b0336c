#!/usr/bin/python3
"""scikit-learn timings of a factor regression for FactorBench.cpp.

METHOD pls: PLSRegression(n_components=A, scale=False) (X and y mean-centred,
NIPALS); METHOD pcr: make_pipeline(PCA(A), LinearRegression()) (X centred by
PCA, default solver; y centred by the intercept). The estimator is fitted to
the whole table, and cross_val_predict of the same estimator runs over
contiguous segments of L samples (sample i, counted from 0, is held out in
segment i // L, so n mod L trailing samples form a last, shorter segment),
passed as a PredefinedSplit. Only the calls themselves are timed, each the
best of the runs asked for: the interpreter's start, the imports and the
reading of the data (converted beforehand to a row-major float64 array, the
type and layout the estimator works in, so no conversion is timed) are not.

METHOD plsda: y holds classes 1, 2, 3; the estimator is PLSRegression as for
pls, fitted (and cross-validated) once per class on its 0/1 column, all
classes within one timed call; the residuals are pooled over the classes.

bench_algorithms_pls and bench_algorithms_pcr run it as
    factor_sklearn.py --child METHOD DATA ROWS COLS FACTORS LEAVEOUT FIT_RUNS CV_RUNS
on one BLAS thread; DATA holds ROWS x COLS float32 values of X column by
column, then the ROWS values of y. Output lines:
    library <versions and BLAS>
    fit ROWS COLS FACTORS LEAVEOUT MILLISECONDS RMSEC
    cv ROWS COLS FACTORS LEAVEOUT MILLISECONDS RMSECV
where RMSEC and RMSECV are the root mean squared fitted and cross-validated
residuals of y with all factors (a check that every library computed the same
thing). Run with /usr/bin/python3 (numpy and scikit-learn installed).
"""
import os
import sys

# Shared with the other reference scripts (bench/bench_reference.py): the
# BLAS list, the best-of timer and the reader of the table written for us.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_reference import best_of, blas_libraries, load_table  # noqa: E402


def estimator(method, factors):
    if method in ("pls", "plsda"):
        from sklearn.cross_decomposition import PLSRegression

        return PLSRegression(n_components=factors, scale=False)
    from sklearn.decomposition import PCA
    from sklearn.linear_model import LinearRegression
    from sklearn.pipeline import make_pipeline

    return make_pipeline(PCA(factors), LinearRegression())


def main(args):
    import numpy as np
    import sklearn
    from sklearn.model_selection import PredefinedSplit, cross_val_predict

    method, path = args[0], args[1]
    rows, cols, factors, leave_out, fit_runs, cv_runs = (int(v) for v in args[2:8])
    X, y = load_table(path, rows, cols)
    # The response columns: y itself, or (PLS-DA) one 0/1 column per class.
    columns = [y] if method != "plsda" else [(y == k).astype(np.float64) for k in (1.0, 2.0, 3.0)]
    target = np.column_stack(columns)
    # Any fitting touches the BLAS once, so the library list is complete.
    print("library scikit-learn %s, numpy %s over %s" % (sklearn.__version__, np.__version__, blas_libraries()),
          flush=True)

    def fit():
        return [estimator(method, factors).fit(X, c) for c in columns]

    seconds, models = best_of(fit, fit_runs)
    fitted = np.column_stack([m.predict(X).ravel() for m in models])
    rmsec = float(np.sqrt(np.mean((fitted - target) ** 2)))
    print("fit %d %d %d %d %.3f %.9g" % (rows, cols, factors, leave_out, seconds * 1e3, rmsec), flush=True)

    if cv_runs > 0:
        folds = PredefinedSplit(np.arange(rows) // leave_out)

        def validate():
            return [np.ravel(cross_val_predict(estimator(method, factors), X, c, cv=folds)) for c in columns]

        seconds, predicted = best_of(validate, cv_runs)
        rmsecv = float(np.sqrt(np.mean((np.column_stack(predicted) - target) ** 2)))
        print("cv %d %d %d %d %.3f %.9g" % (rows, cols, factors, leave_out, seconds * 1e3, rmsecv), flush=True)


if __name__ == "__main__":
    if len(sys.argv) != 10 or sys.argv[1] != "--child" or sys.argv[2] not in ("pls", "pcr", "plsda"):
        sys.exit(__doc__)
    main(sys.argv[2:])
