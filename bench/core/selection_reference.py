#!/usr/bin/python3
"""numpy timings of Kennard-Stone and Duplex selection for SelectionBench.cpp.

The rules as a numpy user writes them: the full table of Euclidean distances
from the Gram matrix (X @ X.T, BLAS, float64), then the picks with one
vectorised update of every sample's distance to its nearest pick per step.
Each size is timed as the best of three runs.

bench_core_selection runs it as
    selection_reference.py --child RULE ROWS COLS N1 N2 [...]
on one BLAS thread after its own measurements and prints the ratios; each
output line reads "RULE ROWS COLS N1 N2 MILLISECONDS". Run by hand without
arguments it times the default sizes with the BLAS threads it is given.
Run with /usr/bin/python3 (numpy installed).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "numerics"))
from numpy_reference import best_of  # noqa: E402


def distances(X):
    sq = np.einsum("ij,ij->i", X, X)
    d2 = sq[:, None] + sq[None, :] - 2.0 * (X @ X.T)
    np.maximum(d2, 0.0, out=d2)
    return np.sqrt(d2, out=d2)


def farthest_untaken(nearest, taken):
    return int(np.argmax(np.where(taken, -1.0, nearest)))


def kennard_stone(X, n):
    D = distances(X)
    first = int(np.argmax(D.max(axis=0)))
    taken = np.zeros(len(X), bool)
    taken[first] = True
    nearest = D[first].copy()
    picks = [first]
    while len(picks) < n:
        nxt = farthest_untaken(nearest, taken)
        picks.append(nxt)
        taken[nxt] = True
        np.minimum(nearest, D[nxt], out=nearest)
    return picks


def duplex(X, n_cal, n_val):
    D = distances(X)
    taken = np.zeros(len(X), bool)

    def pair():
        masked = np.where(taken[:, None] | taken[None, :], -1.0, D)
        i, j = np.unravel_index(int(np.argmax(masked)), D.shape)
        taken[i] = taken[j] = True
        return [int(max(i, j)), int(min(i, j))]

    cal, val = pair(), pair()
    near_cal, near_val = D[cal].min(axis=0), D[val].min(axis=0)
    while len(cal) + len(val) < n_cal + n_val:
        if len(cal) < n_cal:
            r = farthest_untaken(near_cal, taken)
            taken[r] = True
            cal.append(r)
            np.minimum(near_cal, D[r], out=near_cal)
        if len(val) < n_val:
            r = farthest_untaken(near_val, taken)
            taken[r] = True
            val.append(r)
            np.minimum(near_val, D[r], out=near_val)
    return cal, val


def measure(cases):
    rng = np.random.default_rng(5)
    print("numpy %s" % np.__version__, flush=True)
    for rule, rows, cols, n1, n2 in cases:
        X = rng.uniform(-1.0, 1.0, (rows, cols)).astype(np.float32).astype(np.float64)
        if rule == "KS":
            t = best_of(lambda: kennard_stone(X, n1), 3)
        else:
            t = best_of(lambda: duplex(X, n1, n2), 3)
        print("%s %d %d %d %d %.3f" % (rule, rows, cols, n1, n2, t * 1e3), flush=True)


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--child":
        values = args[1:]
        measure([(values[i], int(values[i + 1]), int(values[i + 2]), int(values[i + 3]), int(values[i + 4]))
                 for i in range(0, len(values) - 4, 5)])
    else:
        measure([("KS", 2000, 100, 100, 0), ("Duplex", 2000, 100, 100, 50)])
