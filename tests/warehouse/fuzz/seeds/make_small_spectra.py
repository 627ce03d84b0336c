#!/usr/bin/env python3
"""Makes the small instrument spectrum seeds of warehouse_spectra_fuzz
(seeds/spectra/).

The real OPUS, Indico, PE spectrum and NSAS files and the largest generated
GWav file are tens of KB to 2 MB; the target takes inputs of at most 4 KB.
Each becomes a file of the same layout (header, directory, blocks, records)
with only the first points of each data block and its point count lowered
to match, so that the fuzzer starts from every layout of the real files at
a size where an input costs the ten readers little. Run from anywhere:

    python3 tests/warehouse/fuzz/seeds/make_small_spectra.py
"""
import pathlib
import re
import struct

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parents[2] / "data" / "warehouse"
TARGET = HERE / "spectra"

POINTS = 16        # points kept of a spectrum
MAX_BYTES = 4096   # the target's longest input


def u32(b: bytes, at: int) -> int:
    return struct.unpack_from("<I", b, at)[0]


def opus(b: bytes) -> bytes:
    """Header, directory of the same entries, every block in its order: the
    parameter blocks of the status (1) and origin (10) classes whole, the
    other parameter blocks as an empty list ("END"), the data blocks cut to
    POINTS words and every NPT parameter lowered to match."""
    directory, entries = u32(b, 12), u32(b, 20)
    items = [struct.unpack_from("<3I", b, directory + 12 * e) for e in range(entries)]
    header = bytearray(b[:24])
    struct.pack_into("<I", header, 16, entries)  # the directory's room
    out = bytearray(header)
    out += bytes(12 * entries)
    table = []
    for kind, words, offset in items:
        block_class = (kind >> 4) & 0x3F
        if offset == directory:  # the directory itself
            table.append((kind, 3 * entries, directory))
            continue
        body = b[offset:offset + 4 * words]
        if words > 128 or block_class == 0:  # data
            body = body[:4 * POINTS]
        elif block_class not in (1, 10):
            body = b"END\x00\x00\x00\x00\x00"
        else:
            body = bytearray(body)
            at = 0
            while at + 8 <= len(body) and body[at:at + 3] != b"END":
                kind_of_value = struct.unpack_from("<H", body, at + 4)[0]
                size = 4 * struct.unpack_from("<H", body, at + 6)[0]
                if body[at:at + 3] == b"NPT" and kind_of_value == 0:
                    struct.pack_into("<I", body, at + 8, min(u32(body, at + 8), POINTS))
                at += 8 + size
            body = bytes(body)
        table.append((kind, len(body) // 4, len(out)))
        out += body
    for e, entry in enumerate(table):
        struct.pack_into("<3I", out, directory + 12 * e, *entry)
    return bytes(out)


def indico(b: bytes) -> bytes:
    """The 484-byte header with POINTS points, and their values."""
    header = bytearray(b[:484])
    if header[:3] != b"as6":
        return bytes(header) + b[484:484 + 4 * POINTS]
    width = 8 if header[199] == 2 else 4
    struct.pack_into("<H", header, 204, POINTS)
    return bytes(header) + b[484:484 + width * POINTS]


def pe(b: bytes) -> bytes:
    """The PEPE blocks in their order and nesting, the data block holding
    POINTS values and the point count lowered to match."""
    def blocks(at: int, end: int) -> bytes:
        out = bytearray()
        while at + 6 <= end:
            tag, size = struct.unpack_from("<Hi", b, at)
            contents = at + 6
            if tag == 120:  # a container: its blocks follow
                inner = blocks(contents, min(end, contents + size))
                out += struct.pack("<Hi", tag, len(inner)) + inner
                at = contents + size
                continue
            body = bytearray(b[contents:contents + size])
            if tag == 0x8B75:  # points
                struct.pack_into("<I", body, 2, POINTS)
            elif tag == 0x8B7C:  # data: 2 bytes, a 32-bit byte count, values
                count = u32(body, 2)
                struct.pack_into("<I", body, 2, (count & ~0xFFFF) | 8 * POINTS)
                body = body[:6 + 8 * POINTS]
            out += struct.pack("<Hi", tag, len(body)) + body
            at = contents + size
        return bytes(out)
    return b[:44] + blocks(44, len(b))


def nsas(b: bytes) -> bytes:
    """The first three 128-byte sample records, each with POINTS points,
    padded to 128 bytes (but the last)."""
    records = []
    at = 0
    for _ in range(3):
        header = bytearray(b[at:at + 128])
        points = struct.unpack_from("<H", header, 14)[0]
        struct.pack_into("<H", header, 14, POINTS)
        values = b[at + 128:at + 128 + 4 * POINTS]
        records.append(bytes(header) + values + bytes(-len(values) % 128))
        at += 128 + (4 * points + 127) // 128 * 128
    whole = b"".join(records)
    return whole[:len(whole) - (-4 * POINTS % 128)]


def gwav(b: bytes) -> bytes:
    """The header lines, the last x lowered to the POINTS-th point, and the
    first POINTS values."""
    lines = b.split(b"\r\n")
    first = step = None
    out = []
    data = None
    for i, line in enumerate(lines):
        if line.startswith(b"802 "):
            first = float(line[4:])
        elif line.startswith(b"806 "):
            step = float(line[4:])
        if line == b"data below":
            data = i + 1
            break
    for line in lines[:data]:
        if line.startswith(b"804 ") and first is not None and step is not None:
            line = b"804 " + f"{first + step * (POINTS - 1):.1f}".encode()
        out.append(line)
    out += lines[data:data + POINTS]
    return b"\r\n".join(out) + b"\r\n"


CUTS = [
    ("opus/BF_lo_01_soil_cal.1", opus),
    ("opus/MMP_2107_Test1.001", opus),
    ("opus/issue81_A1.1.0", opus),
    ("opus/issue82_Opus_test.0", opus),
    ("instruments/v6sample00000.asd", indico),
    ("instruments/v7sample00003.asd", indico),
    ("instruments/v8sample00001.asd", indico),
    ("instruments/specio_spectra.sp", pe),
    ("instruments/single_PE_spectrum.sp", pe),
    ("instruments/xsComp.da", nsas),
    ("spectra/gw_ws1a.asc", gwav),
]


def main() -> None:
    TARGET.mkdir(exist_ok=True)
    for name, cut in CUTS:
        path = DATA / name
        small = cut(path.read_bytes())
        if len(small) > MAX_BYTES:
            raise SystemExit(f"{name}: {len(small)} bytes, more than {MAX_BYTES}")
        (TARGET / ("small_" + path.name)).write_bytes(small)
        print(f"{name}: {path.stat().st_size} -> {len(small)} bytes")


if __name__ == "__main__":
    main()
