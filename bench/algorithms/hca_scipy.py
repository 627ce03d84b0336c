#!/usr/bin/python3
"""scipy timings of hierarchical clustering for HcaBench.cpp (bench_algorithms_hca).

scipy.cluster.hierarchy.linkage(X, method) on the observation matrix, so
that its Euclidean distances (pdist) are timed with the merges, as the
suite's HCA builds its distance table in the run. Only the linkage calls are
timed, the best of RUNS runs.

bench_algorithms_hca runs it as
    hca_scipy.py DATA ROWS COLS RUNS METHOD...
on one BLAS thread; DATA holds ROWS x COLS float32 values column by column.
Output lines:
    library scipy <version>, numpy <version>
    linkage METHOD MILLISECONDS LARGEST_HEIGHT
Run with /usr/bin/python3.
"""
import sys
import time


def main(args):
    import numpy as np
    import scipy
    from scipy.cluster.hierarchy import linkage

    path = args[0]
    rows, cols, runs = (int(v) for v in args[1:4])
    values = np.fromfile(path, dtype="<f4", count=rows * cols)
    if values.size != rows * cols:
        raise SystemExit("%s: expected %d values, read %d" % (path, rows * cols, values.size))
    # Row-major float64, the layout and type scipy computes in.
    X = np.ascontiguousarray(values.reshape(cols, rows).T, dtype=np.float64)
    print("library scipy %s, numpy %s" % (scipy.__version__, np.__version__), flush=True)
    for method in args[4:]:
        best, z = float("inf"), None
        for _ in range(max(1, runs)):
            start = time.perf_counter()
            z = linkage(X, method=method)
            best = min(best, time.perf_counter() - start)
        print("linkage %s %.3f %.9g" % (method, best * 1e3, z[:, 2].max()), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
