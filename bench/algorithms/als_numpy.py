#!/usr/bin/python3
"""The reference of bench_algorithms_als: the same alternating least squares
in numpy, float32, on one BLAS thread (the program sets the thread
variables before it starts this script).

Usage: als_numpy.py <floats file> <rows> <cols> <sources> <iterations> <runs>
       <pure sample indices, 1-based...>

The file holds X column after column (float32). From the rows of X at the
pure samples, each run does `iterations` times: C = X pinv(S'), negatives of
C to 0, each row of C to a unit sum of absolute values (closure of amounts),
S' = pinv(C) X, negatives of S' to 0, then the fit sqrt(mean((X - C S')^2)).
Prints "library numpy <version>" and "solve <rows> <cols> <ms> <fit>" with
the best time of the runs in milliseconds.
"""
import sys
import time

import numpy as np


def main():
    path, rows, cols, k, iterations, runs = sys.argv[1], *map(int, sys.argv[2:7])
    pure = [int(v) - 1 for v in sys.argv[7:7 + k]]
    X = np.fromfile(path, dtype=np.float32, count=rows * cols).reshape((cols, rows)).T.copy()
    print("library numpy %s" % np.__version__)
    best, fit = None, 0.0
    for _ in range(runs):
        start = time.perf_counter()
        ST = X[pure, :].copy()
        for _ in range(iterations):
            C = X @ np.linalg.pinv(ST, rcond=1e-12)
            np.maximum(C, 0.0, out=C)
            s = np.abs(C).sum(axis=1, keepdims=True)
            s[np.abs(s) <= 1e-24] = 1e-24
            C /= s
            ST = np.linalg.pinv(C, rcond=1e-12) @ X
            np.maximum(ST, 0.0, out=ST)
            E = X - C @ ST
            fit = float(np.sqrt(np.mean(E * E)))
        elapsed = (time.perf_counter() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
    print("solve %d %d %.3f %.9g" % (rows, cols, best, fit))


if __name__ == "__main__":
    main()
