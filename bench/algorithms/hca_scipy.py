#!/usr/bin/python3
"""scipy timings of hierarchical clustering for HcaBench.cpp (bench_algorithms_hca).

scipy.cluster.hierarchy.linkage(X, method) on the observation matrix, so
that its Euclidean distances (pdist) are timed with the merges, as the
suite's HCA builds its distance table in the run. Only the linkage calls are
timed: the best and the median of RUNS runs.

bench_algorithms_hca runs it as
    hca_scipy.py DATA ROWS COLS RUNS METHOD...
on one BLAS thread; DATA holds ROWS x COLS float32 values column by column.
Output lines:
    library scipy <version>, numpy <version>
    linkage METHOD BEST_MILLISECONDS LARGEST_HEIGHT MEDIAN_MILLISECONDS
Run with /usr/bin/python3.
"""
import os
import statistics
import sys
import time

# Shared with the other reference scripts (bench/bench_reference.py): the
# reader of the table written for us.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_reference import load_table  # noqa: E402


def main(args):
    import numpy as np
    import scipy
    from scipy.cluster.hierarchy import linkage

    path = args[0]
    rows, cols, runs = (int(v) for v in args[1:4])
    X, _ = load_table(path, rows, cols, 0)
    print("library scipy %s, numpy %s" % (scipy.__version__, np.__version__), flush=True)
    for method in args[4:]:
        times = []
        for _ in range(max(1, runs)):
            start = time.perf_counter()
            z = linkage(X, method=method)
            times.append(time.perf_counter() - start)
        print("linkage %s %.3f %.9g %.3f" % (method, min(times) * 1e3, z[:, 2].max(),
                                             statistics.median(times) * 1e3), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
