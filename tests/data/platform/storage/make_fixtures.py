#!/usr/bin/python3
"""Makes the compound-file fixtures of the structured-storage tests.

workbook.xls is written by xlwt (an independent BIFF/compound-file writer);
nested.cfb is written by libgsf (gsf_write_nested.c, compiled here against
libgsf-1-dev) with nested storages, an empty stream and streams on both
sides of the 4096-byte mini-stream cutoff. Every stream of each file is
then read back with olefile (an independent reader) and its path, byte length and SHA-256 are written to
<file>.streams.txt: one line per stream,
"<path with / between storages>\t<length>\t<sha256>".

Run with Debian's /usr/bin/python3 (packages python3-xlwt, python3-olefile,
libgsf-1-dev, pkg-config, gcc).
"""
import hashlib
import os
import shlex
import subprocess
import tempfile

import olefile
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
XLS = os.path.join(HERE, "workbook.xls")
NESTED = os.path.join(HERE, "nested.cfb")


def write_workbook():
    book = xlwt.Workbook()
    sheet = book.add_sheet("Spectra")
    # Enough cells that the workbook stream spans many sectors and more
    # than one FAT sector.
    for row in range(400):
        sheet.write(row, 0, "sample %d" % row)
        for col in range(1, 40):
            sheet.write(row, col, (row * 40 + col) * 0.125)
    book.add_sheet("Notes").write(0, 0, "second sheet")
    book.save(XLS)


def write_nested():
    source = os.path.join(HERE, "gsf_write_nested.c")
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "libgsf-1"], text=True)
    with tempfile.TemporaryDirectory() as work:
        program = os.path.join(work, "gsf_write_nested")
        subprocess.check_call(["gcc", source, "-o", program] + shlex.split(flags))
        subprocess.check_call([program, NESTED])


def list_streams(filename):
    lines = []
    with olefile.OleFileIO(filename) as ole:
        for entry in sorted(ole.listdir(streams=True, storages=False)):
            data = ole.openstream(entry).read()
            lines.append("%s\t%d\t%s" % ("/".join(entry), len(data), hashlib.sha256(data).hexdigest()))
    with open(os.path.splitext(filename)[0] + ".streams.txt", "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    write_workbook()
    write_nested()
    list_streams(XLS)
    list_streams(NESTED)
