#!/usr/bin/env python3
"""Makes the small JCAMP-DX seeds of warehouse_jcamp_fuzz (seeds/jcamp/).

Each fixture of tests/data/warehouse/jcamp becomes a file of the same
headers, blocks and data forms with only the first lines of each data
table, its point count lowered to match: the fuzzer then starts from every
layout of the real files at a size where an input costs the reader, the
writer and the second reader little. Run from anywhere:

    python3 tests/warehouse/fuzz/seeds/make_small_jcamp.py
"""
import pathlib
import re

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[2] / "data" / "warehouse" / "jcamp"
TARGET = HERE / "jcamp"

EQUIDISTANT_POINTS = 24  # the point count of an (X++(Y..Y)) table
TABLE_LINES = 3          # lines kept of an (X++(Y..Y)) table
LIST_PAIRS = 8           # pairs kept of an (XY..XY) table
TABLE_LABELS = (b"XYDATA", b"XYPOINTS", b"PEAKTABLE", b"DATATABLE")


def label(line: bytes) -> bytes:
    """A line's label without blanks, dashes, slashes and underscores, in
    capitals ("## NPOINTS =" gives NPOINTS); b"" when it has none."""
    if not line.startswith(b"##") or b"=" not in line:
        return b""
    return re.sub(rb"[\s\-/_]", b"", line[2:line.index(b"=")]).upper()


def shrink(text: bytes) -> bytes:
    lines = text.splitlines(keepends=True)
    out = []
    points_at = None  # index in `out` of the block's point count
    i = 0
    while i < len(lines):
        line = lines[i]
        name = label(line)
        if name == b"NPOINTS":
            points_at = len(out)
        out.append(line)
        i += 1
        if name not in TABLE_LABELS:
            continue
        equidistant = b"++" in line
        body = []
        while i < len(lines) and not lines[i].startswith(b"##"):
            body.append(lines[i])
            i += 1
        if equidistant:
            kept = body[:TABLE_LINES]
            count = EQUIDISTANT_POINTS
        else:
            kept, count = [], 0
            for data in body:
                if count >= LIST_PAIRS:
                    break
                kept.append(data)
                numbers = re.findall(rb"[-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?|\?", data.split(b"$$")[0])
                count += len(numbers) // 2
        out.extend(kept)
        if points_at is not None:
            old = out[points_at]
            value = re.search(rb"=\s*(\d+)", old)
            if value is not None:
                count = min(count, int(value.group(1)))
                ending = old[len(old.rstrip(b"\r\n")):]
                out[points_at] = b"##NPOINTS=" + str(count).encode() + ending
            points_at = None
    return b"".join(out)


def main() -> None:
    TARGET.mkdir(exist_ok=True)
    for path in sorted(SOURCE.iterdir()):
        if not path.is_file() or path.suffix.lower() not in (".dx", ".jdx", ".jcm"):
            continue
        small = shrink(path.read_bytes())
        (TARGET / ("small_" + path.name)).write_bytes(small)
        print(f"{path.name}: {path.stat().st_size} -> {len(small)} bytes")


if __name__ == "__main__":
    main()
