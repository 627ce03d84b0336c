#!/usr/bin/python3
"""Checks a compound file written by the platform layer with olefile, an
independent reader. Arguments: the file, then one "path:seed:length" per
stream that must be there (storages separated by "/"); byte i of a stream
is (i * 31 + seed) & 0xFF. The file must hold exactly these streams.

Exit status: 0 when everything matches, 1 on a mismatch, 77 when olefile
is not installed (the calling test then skips).
"""
import sys

try:
    import olefile
except ImportError:
    sys.exit(77)


def main():
    path, specs = sys.argv[1], sys.argv[2:]
    expected = {}
    for spec in specs:
        name, seed, length = spec.rsplit(":", 2)
        expected[name] = (int(seed), int(length))
    if not olefile.isOleFile(path):
        print("not a compound file")
        return 1
    with olefile.OleFileIO(path) as ole:
        found = {"/".join(p) for p in ole.listdir(streams=True, storages=False)}
        if found != set(expected):
            print("streams differ: found %s, expected %s" % (sorted(found), sorted(expected)))
            return 1
        for name, (seed, length) in expected.items():
            data = ole.openstream(name.split("/")).read()
            want = bytes((i * 31 + seed) & 0xFF for i in range(length))
            if data != want:
                print("%s: %d bytes differ from the expected %d" % (name, len(data), length))
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
