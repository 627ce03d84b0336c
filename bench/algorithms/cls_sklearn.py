#!/usr/bin/python3
"""scikit-learn timings of a classical least squares calibration for
bench_algorithms_cls (CLSBench.cpp).

The pure-component profiles K (m x p) are LinearRegression(fit_intercept=
False) of X on the known amounts Y, the amounts of the samples
LinearRegression(fit_intercept=False) of X' on K' (the two least-squares
problems of a CLS fit without baseline). The cross-validation repeats both
over interleaved segments (sample i, counted from 0, is held out in segment
i mod S), fitting K on the other samples and estimating the amounts of the
held-out ones. Only the calls are timed, each the best of the runs asked
for; the data are converted beforehand to row-major float64 arrays.

    cls_sklearn.py --child DATA ROWS COLS COMPONENTS SEGMENTS FIT_RUNS CV_RUNS

on one BLAS thread; DATA holds ROWS x COLS float32 values of X column by
column, then ROWS x COMPONENTS of Y column by column. Output lines:
    library <versions and BLAS>
    fit ROWS COLS COMPONENTS SEGMENTS MILLISECONDS RMSE
    cv ROWS COLS COMPONENTS SEGMENTS MILLISECONDS RMSE
with the root mean squared difference of the estimated amounts from Y (a
check that both sides computed the same thing).
"""
import os
import sys

# Shared with the other reference scripts (bench/bench_reference.py): the
# BLAS list, the best-of timer and the reader of the table written for us.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_reference import best_of, blas_libraries, load_table  # noqa: E402


def main(argv):
    if len(argv) != 9 or argv[1] != "--child":
        raise SystemExit(__doc__)
    path = argv[2]
    rows, cols, m, segments, fit_runs, cv_runs = (int(a) for a in argv[3:9])
    import numpy as np
    import sklearn
    from sklearn.linear_model import LinearRegression

    X, Y = load_table(path, rows, cols, m)

    def fit(Xt, Yt, Xs):
        K = LinearRegression(fit_intercept=False).fit(Yt, Xt).coef_.T
        return LinearRegression(fit_intercept=False).fit(K.T, Xs.T).coef_

    seconds, amounts = best_of(lambda: fit(X, Y, X), fit_runs)
    print("library scikit-learn %s, numpy %s; %s" % (sklearn.__version__, np.__version__, blas_libraries()))
    print("fit %d %d %d %d %.3f %.9g" % (rows, cols, m, segments, seconds * 1e3,
                                         np.sqrt(((amounts - Y) ** 2).mean())))
    if cv_runs > 0:
        fold = np.arange(rows) % segments

        def cross():
            out = np.zeros_like(Y)
            for s in range(segments):
                test = fold == s
                out[test] = fit(X[~test], Y[~test], X[test])
            return out

        seconds, predicted = best_of(cross, cv_runs)
        print("cv %d %d %d %d %.3f %.9g" % (rows, cols, m, segments, seconds * 1e3,
                                            np.sqrt(((predicted - Y) ** 2).mean())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
