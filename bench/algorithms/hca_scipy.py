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
import os
import sys

# Shared with the other reference scripts (bench/bench_reference.py): the
# BLAS list, the best-of timer and the reader of the table written for us.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_reference import best_of, load_table  # noqa: E402


def main(args):
    import numpy as np
    import scipy
    from scipy.cluster.hierarchy import linkage

    path = args[0]
    rows, cols, runs = (int(v) for v in args[1:4])
    X, _ = load_table(path, rows, cols, 0)
    print("library scipy %s, numpy %s" % (scipy.__version__, np.__version__), flush=True)
    for method in args[4:]:
        best, z = best_of(lambda: linkage(X, method=method), runs)
        print("linkage %s %.3f %.9g" % (method, best * 1e3, z[:, 2].max()), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
