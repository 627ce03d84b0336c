#!/usr/bin/python3
"""numpy timings of the matrix product and the SVD on the sizes that
NumericsBench.cpp measures, for the ratios recorded in README.md.

Mul: X @ W with X rows x cols and W cols x cols (float32, BLAS sgemm).
SVD: numpy.linalg.svd(X, full_matrices=False) (LAPACK gesdd), in float32 and
float64. Each size is timed as the best of three runs (one run for the
largest SVD). The script runs itself once with all BLAS threads and once
with a single thread (the core never starts threads of its own).

bench_numerics runs it as `numpy_reference.py --child [ROWSxCOLS ...]` on one
thread after its own measurements (only the sizes it measured) and prints
the ratios.

Run with /usr/bin/python3 (numpy installed).
"""
import os
import subprocess
import sys
import time

SIZES = [(2000, 500), (10000, 2000)]
THREAD_VARS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


def best_of(fn, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def blas_libraries():
    """File names of the BLAS and LAPACK libraries loaded into this process
    (the speed of numpy depends on them far more than on numpy itself)."""
    names = set()
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split()[-1]
                base = os.path.basename(path)
                if "blas" in base or "lapack" in base or "mkl" in base:
                    names.add(base)
    except OSError:
        pass
    return ", ".join(sorted(names)) or "unknown"


def measure(sizes):
    import numpy as np

    rng = np.random.default_rng(3)
    label = os.environ.get("OPENBLAS_NUM_THREADS", "all")
    print("threads=%-4s numpy %s over %s" % (label, np.__version__, blas_libraries()), flush=True)
    for rows, cols in sizes:
        x = rng.uniform(-1.0, 1.0, (rows, cols)).astype(np.float32)
        w = rng.uniform(-1.0, 1.0, (cols, cols)).astype(np.float32)
        t = best_of(lambda: x @ w, 3)
        print("threads=%-4s Mul %6d x %-5d float32   %10.1f ms" % (label, rows, cols, t * 1e3), flush=True)
        runs = 1 if rows * cols > 5e6 else 3
        for dtype in (np.float32, np.float64):
            xd = x.astype(dtype)
            t = best_of(lambda: np.linalg.svd(xd, full_matrices=False), runs)
            print("threads=%-4s SVD %6d x %-5d %-9s %10.1f ms" % (label, rows, cols, np.dtype(dtype).name, t * 1e3),
                  flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        chosen = [tuple(int(v) for v in arg.split("x")) for arg in sys.argv[2:]]
        measure(chosen or SIZES)
    else:
        import numpy

        print("numpy %s, %d processors" % (numpy.__version__, os.cpu_count()), flush=True)
        for threads in (None, "1"):
            env = dict(os.environ)
            for var in THREAD_VARS:
                env.pop(var, None)
                if threads:
                    env[var] = threads
            subprocess.run([sys.executable, __file__, "--child"], env=env, check=True)
