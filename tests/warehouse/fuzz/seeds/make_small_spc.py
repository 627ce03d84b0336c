#!/usr/bin/env python3
"""Makes the small SPC seeds of warehouse_spc_fuzz (seeds/spc/).

The SPC target takes inputs of at most 8 KB; the fixtures of
tests/data/warehouse/spc that are longer (several subfiles, or one long
one) become files of the same layout with fewer subfiles or points, their
header counts, directory and log offset set to match, so that the fuzzer
starts from each layout whole rather than from a file cut at 8 KB. Only
"K" (new-format) headers are shrunk. Run from anywhere:

    python3 tests/warehouse/fuzz/seeds/make_small_spc.py
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[2] / "data" / "warehouse" / "spc"
TARGET = HERE / "spc"

HEADER = 512
SUBHEADER = 32
TXVALS, TXYXYS, TMULTI, TSPREC = 0x80, 0x40, 0x04, 0x01


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def put_u32(b, at, value):
    struct.pack_into("<I", b, at, value)


def log_block(data):
    """The log block of a file (from its offset to the end), or b""."""
    at = u32(data, 248)
    return data[at:] if 0 < at < len(data) else b""


def with_log(body, log):
    """The file `body` with `log` appended and its offset set (0 without)."""
    out = bytearray(body)
    put_u32(out, 248, len(out) if log else 0)
    return bytes(out + log)


def y_bytes(flags, exponent):
    return 2 if (flags & TSPREC) and exponent != 0x80 else 4


def shrink_multi(data, subfiles):
    """A multi-file of evenly spaced (or common-X) subfiles: the first ones."""
    flags, exponent, points = data[0], data[3], u32(data, 4)
    start = HEADER + (4 * points if flags & TXVALS else 0)
    each = SUBHEADER + points * y_bytes(flags, exponent)
    out = bytearray(data[:start + subfiles * each])
    put_u32(out, 24, subfiles)
    return with_log(out, log_block(data))


def shrink_points(data, points):
    """A single evenly spaced subfile: its first points."""
    flags, exponent = data[0], data[3]
    size = y_bytes(flags, exponent)
    out = bytearray(data[:HEADER + SUBHEADER])
    put_u32(out, 4, points)
    out += data[HEADER + SUBHEADER:HEADER + SUBHEADER + points * size]
    return with_log(out, log_block(data))


def shrink_xyxy(data, subfiles):
    """An XYXY multi-file (each subfile with its own X, a directory of
    12-byte entries at the offset in the point-count field): the first
    subfiles and a directory of them."""
    directory = u32(data, 4)
    out = bytearray(data[:HEADER])
    entries = []
    for k in range(subfiles):
        position, size, time = struct.unpack_from("<IIf", data, directory + 12 * k)
        entries.append(struct.pack("<IIf", len(out), size, time))
        out += data[position:position + size]
    put_u32(out, 4, len(out))
    put_u32(out, 24, subfiles)
    out += b"".join(entries)
    return bytes(out)


def main():
    TARGET.mkdir(exist_ok=True)
    made = {
        "m_evenz.spc": lambda d: shrink_multi(d, 3),
        "nir.spc": lambda d: shrink_multi(d, 2),
        "m_xyxy.spc": lambda d: shrink_xyxy(d, 4),
        "NDR0002.SPC": lambda d: shrink_points(d, 1000),
    }
    for name, shrink in made.items():
        data = (SOURCE / name).read_bytes()
        assert data[1] == 0x4B, name
        small = shrink(data)
        assert len(small) <= 8192, (name, len(small))
        (TARGET / ("small_" + name)).write_bytes(small)
        print(name, len(data), "->", len(small))


if __name__ == "__main__":
    main()
