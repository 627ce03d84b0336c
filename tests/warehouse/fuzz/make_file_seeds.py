#!/usr/bin/env python3
"""Small seeds of the warehouse file fuzz target: one model per file of the
older binary model format, for every handled model kind and every version
on either side of a version gate (the same models as the real fixture files
tests/data/warehouse/models/legacy_*.mod, which hold all versions of a kind
in one file of 17-31 KB; one model of 1-2 KB reaches the same parse steps
at a fraction of the cost per input).

Writes seeds/file/model_<kind>_<version>.mod beside this script, with the
model writer of tests/warehouse/models/fixtures/make_legacy_models.py. The
native model seeds beside them (native_model_<kind>_<version>.qrl2, one
model of every kind: the newest version up to 4.02 whose native file fits
4 KB) are these models saved by the warehouse: the fuzz target writes them
with --write-seeds.

Run: python3 make_file_seeds.py   (numpy only)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "models", "fixtures")))

import make_legacy_models as legacy  # noqa: E402

OUT = os.path.join(HERE, "seeds", "file")
VERSIONS = [202, 205, 206, 250, 251, 269, 270, 271, 300, 301, 303, 304, 310, 311, 312, 320, 399, 400, 401, 402, 500]


def main():
    os.makedirs(OUT, exist_ok=True)
    seed = 5000
    for kind in sorted(legacy.KIND_NAMES):
        for v in VERSIONS:
            args = {"ys": 1} if kind == 6 and v == 320 else {}
            data, _ = legacy.assemble([legacy.make_model(kind, v, 0, seed, **args)])
            seed += 1
            name = "model_%s_%d.mod" % (legacy.KIND_NAMES[kind].lower().replace("-", ""), v)
            with open(os.path.join(OUT, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
