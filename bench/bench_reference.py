"""What the benchmarks' Python reference scripts share: the BLAS libraries
the process loaded, the best-of timer and the reading of a table of float32
values written by a benchmark program.

A script imports it by path (from bench/algorithms, bench/io, ...):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from bench_reference import best_of, blas_libraries, load_table
"""
import os
import time


def blas_libraries():
    names = set()
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                base = os.path.basename(line.split()[-1])
                if base.startswith("lib") and ("blas" in base or "lapack" in base or "mkl" in base):
                    names.add(base)
    except OSError:
        pass
    return ", ".join(sorted(names)) or "unknown"


def best_of(fn, runs):
    """The shortest time in seconds of max(1, runs) calls of fn, and the last call's result."""
    best, result = float("inf"), None
    for _ in range(max(1, runs)):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def load_table(path, rows, cols, responses=None):
    """X (rows x cols) from PATH's float32 values column by column, as a
    row-major float64 array (the layout and type the libraries compute in),
    then what follows it: responses=None the ROWS values of y (a float64
    vector), responses=M an M-column float64 table written column by column,
    responses=0 nothing (None)."""
    import numpy as np

    extra = rows if responses is None else rows * responses
    values = np.fromfile(path, dtype="<f4", count=rows * cols + extra)
    if values.size != rows * cols + extra:
        raise SystemExit("%s: expected %d values, read %d" % (path, rows * cols + extra, values.size))
    X = np.ascontiguousarray(values[: rows * cols].reshape(cols, rows).T, dtype=np.float64)
    rest = values[rows * cols :]
    if responses is None:
        return X, rest.astype(np.float64)
    if responses == 0:
        return X, None
    return X, np.ascontiguousarray(rest.reshape(responses, rows).T, dtype=np.float64)
