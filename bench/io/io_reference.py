#!/usr/bin/python3
# References for bench_io, run by it on the files it wrote: numpy.fromfile of
# the raw store bytes, pandas read_csv (then to_numpy) of the ASCII and CSV
# tables, and numpy/scipy SNV, MSC, Savitzky-Golay smoothing, first and
# second derivative, normalisation to unit length, division by each sample's
# 1-norm and maximum, and baseline corrections (subtracting a spectrum; a
# straight line fitted through masked variables) on the same table as the
# engine's steps. Only the library calls
# are timed (best of a few runs, not the interpreter's start or imports).
# Prints "<case> <milliseconds>" lines.
#
# usage: io_reference.py <folder> <samples> <variables> <text samples> <text variables> <window>
import os
import sys

import numpy as np
import pandas as pd
from scipy.signal import savgol_filter


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_reference import best_of  # noqa: E402


def best(fn, runs):
    return best_of(fn, runs)[0] * 1000.0


def main():
    folder = sys.argv[1]
    samples, variables = int(sys.argv[2]), int(sys.argv[3])
    text_samples, text_variables = int(sys.argv[4]), int(sys.argv[5])
    window = int(sys.argv[6])
    raw = folder + "/store.f32"
    print("fromfile %.3f" % best(lambda: np.fromfile(raw, dtype=np.float32), 5))

    def ascii_table():
        x = pd.read_csv(folder + "/table.txt", sep=" ", header=None).to_numpy()
        assert x.shape == (text_samples, text_variables), x.shape

    def csv_table():
        x = pd.read_csv(folder + "/table.csv", index_col=0).to_numpy()
        assert x.shape == (text_samples, text_variables), x.shape

    print("read_csv_ascii %.3f" % best(ascii_table, 3))
    print("read_csv_csv %.3f" % best(csv_table, 3))

    # The store is variable by variable (each variable's samples contiguous);
    # the references get the samples x variables table in the row-major
    # layout numpy computes fastest in for per-sample steps.
    x = np.ascontiguousarray(np.fromfile(raw, dtype=np.float32).reshape(variables, samples).T)
    ideal = np.fromfile(folder + "/ideal.f32", dtype=np.float32)

    def snv():
        m = x.mean(axis=1, keepdims=True)
        s = x.std(axis=1, ddof=1, keepdims=True)
        return (x - m) / s

    def msc():
        xm = ideal - ideal.mean()
        ym = x.mean(axis=1)
        b = ((x - ym[:, None]) @ xm) / (xm @ xm)
        a = ym - b * ideal.mean()
        return (x - a[:, None]) / b[:, None]

    print("snv %.3f" % best(snv, 3))
    print("msc %.3f" % best(msc, 3))
    print("smooth %.3f" % best(lambda: savgol_filter(x, window, 2, deriv=0, axis=1), 3))
    print("deriv1 %.3f" % best(lambda: savgol_filter(x, window, 2, deriv=1, axis=1), 3))
    print("deriv2 %.3f" % best(lambda: savgol_filter(x, window, 2, deriv=2, axis=1), 3))
    print("normalize %.3f" % best(lambda: x / np.linalg.norm(x, axis=1, keepdims=True), 3))
    print("divide_1norm %.3f" % best(lambda: x / np.abs(x).sum(axis=1, keepdims=True), 3))
    print("divide_max %.3f" % best(lambda: x / x.max(axis=1, keepdims=True), 3))
    print("baseline_subtract %.3f" % best(lambda: x - ideal, 3))

    # The baseline mask: the first and the last 100 variables take part.
    columns = np.arange(1, variables + 1, dtype=np.float64)
    mask = np.zeros(variables, dtype=bool)
    mask[:100] = True
    mask[-100:] = True

    def baseline_linear():
        slope, intercept = np.polyfit(columns[mask], x[:, mask].T, 1)
        return x - (slope[:, None] * columns[None, :] + intercept[:, None])

    print("baseline_linear %.3f" % best(baseline_linear, 3))
    print("library numpy %s, scipy %s, pandas %s" % (np.__version__, __import__("scipy").__version__, pd.__version__))


if __name__ == "__main__":
    main()
