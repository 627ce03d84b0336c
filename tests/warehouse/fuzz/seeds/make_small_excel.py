#!/usr/bin/python3
"""Makes the small workbook seeds of warehouse_excel_fuzz (seeds/excel/).

The fixture workbooks of tests/data/warehouse/excel run to 170 KB; an input
of that size costs every reader, both saves and both reloads a lot, and
libFuzzer would take the longest seed as its input limit. From each fixture
this makes a workbook of the same sheets with only their first rows and
columns: an xlsx keeps its parts but the themes, document properties and
other parts the reader never opens, its sheets cut and its shared strings
cut to those the kept cells use; an xls is written again by xlwt (BIFF8,
the kept cells with their kinds: numbers, texts, truth values, dates, and a
formula). Older plain record streams (BIFF2, BIFF3, BIFF4), which no
fixture has, are written record by record. Needs python3-xlrd,
python3-xlwt. Run from anywhere:

    /usr/bin/python3 tests/warehouse/fuzz/seeds/make_small_excel.py
"""
import io
import pathlib
import re
import struct
import zipfile

import xlrd
import xlwt

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[2] / "data" / "warehouse" / "excel"
TARGET = HERE / "excel"

ROWS = 6     # rows kept of each sheet
COLUMNS = 6  # columns kept of each row
SHEETS = 2   # sheets kept of an xls
# Parts of an xlsx that the reader opens (the others are left out).
XLSX_PARTS = re.compile(r"^(\[Content_Types\]\.xml|_rels/\.rels|xl/workbook\.xml|xl/_rels/workbook\.xml\.rels|"
                        r"xl/sharedStrings\.xml|xl/worksheets/sheet\d+\.xml)$")


def cut_sheet(xml: str, kept: set) -> str:
    """The sheet with its first ROWS rows and their first COLUMNS cells; the
    shared-string indices of the cells kept go into `kept`."""
    rows = re.findall(r"<row\b.*?(?:</row>|/>)", xml, flags=re.S)
    out = []
    for row in rows[:ROWS]:
        if row.endswith("/>") and "</row>" not in row:
            out.append(row)
            continue
        head = row[:row.index(">") + 1]
        cells = re.findall(r"<c\b[^>]*?/>|<c\b.*?</c>", row[len(head):], flags=re.S)[:COLUMNS]
        for c in cells:
            if re.search(r'\bt="s"', c.split(">")[0]):
                m = re.search(r"<v>(\d+)</v>", c)
                if m:
                    kept.add(int(m.group(1)))
        out.append(head + "".join(cells) + "</row>")
    xml = re.sub(r"<sheetData\b.*?(</sheetData>|<sheetData/>)", "<sheetData>" + "".join(out) + "</sheetData>",
                 xml, count=1, flags=re.S)
    xml = re.sub(r"<dimension [^>]*/>", "", xml)
    return re.sub(r"<(mergeCells|conditionalFormatting|dataValidations|hyperlinks)\b.*?</\1>", "", xml, flags=re.S)


def small_xlsx(path: pathlib.Path) -> bytes:
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n).decode("utf-8") for n in z.namelist() if XLSX_PARTS.match(n)}
    kept: set = set()
    for name in sorted(parts):
        if name.startswith("xl/worksheets/"):
            parts[name] = cut_sheet(parts[name], kept)
    if "xl/sharedStrings.xml" in parts:
        xml = parts["xl/sharedStrings.xml"]
        items = re.findall(r"<si>.*?</si>|<si/>", xml, flags=re.S)
        order = sorted(i for i in kept if i < len(items))
        renumber = {old: new for new, old in enumerate(order)}
        head = xml[:xml.index("<sst")]
        parts["xl/sharedStrings.xml"] = (head + '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
                                         f' count="{len(order)}" uniqueCount="{len(order)}">' +
                                         "".join(items[i] for i in order) + "</sst>")
        for name in parts:
            if name.startswith("xl/worksheets/"):
                parts[name] = re.sub(r'(<c\b[^>]*\bt="s"[^>]*>\s*<v>)(\d+)(</v>)',
                                     lambda m: m.group(1) + str(renumber.get(int(m.group(2)), 0)) + m.group(3),
                                     parts[name])
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ["[Content_Types].xml"] + sorted(n for n in parts if n != "[Content_Types].xml"):
            if name in parts:
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, parts[name])
    return out.getvalue()


def small_xls(path: pathlib.Path) -> bytes:
    book = xlrd.open_workbook(str(path))
    out = xlwt.Workbook()
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    for index in range(min(SHEETS, book.nsheets)):
        sheet = book.sheet_by_index(index)
        ws = out.add_sheet(sheet.name)
        for r in range(min(ROWS, sheet.nrows)):
            for c in range(min(COLUMNS, sheet.ncols)):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_TEXT):
                    ws.write(r, c, cell.value)
                elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                    ws.write(r, c, bool(cell.value))
                elif cell.ctype == xlrd.XL_CELL_DATE:
                    ws.write(r, c, cell.value, date)
        # A formula (a FORMULA record with its result).
        ws.write(min(ROWS, sheet.nrows), 1, xlwt.Formula("B2*2"))
    data = io.BytesIO()
    out.save(data)
    return data.getvalue()


def record(kind: int, body: bytes) -> bytes:
    return struct.pack("<HH", kind, len(body)) + body


def plain_stream(version: int) -> bytes:
    """A one-sheet record stream of BIFF2, 3 or 4: variable names in row 0,
    sample names in column 0, numbers of each record kind of the version."""
    names = ["", "alpha", "*class", "$y"]
    samples = ["s1", "s2", "s3"]
    out = []
    if version == 2:
        out.append(record(0x0009, struct.pack("<HH", 0x0002, 0x0010)))
        out.append(record(0x0000, struct.pack("<HHHH", 0, 4, 0, 4)))

        def label(r, c, text):
            return record(0x0004, struct.pack("<HH3sB", r, c, b"\0\0\0", len(text)) + text.encode("latin-1"))

        def number(r, c, v):
            if float(v).is_integer() and 0 <= v < 65536:
                return record(0x0002, struct.pack("<HH3sH", r, c, b"\0\0\0", int(v)))
            return record(0x0003, struct.pack("<HH3sd", r, c, b"\0\0\0", v))
    else:
        kind = 0x0209 if version == 3 else 0x0409
        out.append(record(kind, struct.pack("<HHH", 0x0000, 0x0010, 0)))
        out.append(record(0x0200, struct.pack("<HHHHH", 0, 4, 0, 4, 0)))

        def label(r, c, text):
            return record(0x0204, struct.pack("<HHHH", r, c, 0, len(text)) + text.encode("latin-1"))

        def number(r, c, v):
            if float(v).is_integer():
                return record(0x027E, struct.pack("<HHHI", r, c, 0, (int(v) << 2) | 2))
            return record(0x0203, struct.pack("<HHHd", r, c, 0, v))
    for c, name in enumerate(names):
        if name:
            out.append(label(0, c, name))
    values = [[1.5, 2.0, 3.25], [4.0, 0.5, 6.0], [7.75, 8.0, 9.0]]
    for r, name in enumerate(samples, start=1):
        out.append(label(r, 0, name))
        for c, v in enumerate(values[r - 1], start=1):
            out.append(number(r, c, v))
    if version == 2:
        out.append(record(0x0005, struct.pack("<HH3sBB", 3, 3, b"\0\0\0", 1, 0)))  # a truth value over a number
        out.append(record(0x0006, struct.pack("<HH3sdBB", 3, 2, b"\0\0\0", 2.5, 0, 0)))
    else:
        out.append(record(0x0205, struct.pack("<HHHBB", 3, 3, 0, 1, 0)))
        formula = 0x0206 if version == 3 else 0x0406
        out.append(record(formula, struct.pack("<HHHdHH", 3, 2, 0, 2.5, 0, 0)))
        # A formula with a text result, in the STRING record that follows.
        out.append(record(formula, struct.pack("<HHH8sHH", 2, 2, 0, b"\0\0\0\0\0\0\xff\xff", 0, 0)))
        out.append(record(0x0207, struct.pack("<H", 4) + b"text"))
    out.append(record(0x000A, b""))
    return b"".join(out)


def main() -> None:
    TARGET.mkdir(exist_ok=True)
    for old in TARGET.iterdir():
        old.unlink()
    for path in sorted(SOURCE.iterdir()):
        if path.name == "freexl-crash.xls":
            continue  # kept whole among the fixtures
        if path.suffix == ".xlsx":
            (TARGET / ("small_" + path.name)).write_bytes(small_xlsx(path))
        elif path.suffix == ".xls":
            (TARGET / ("small_" + path.name)).write_bytes(small_xls(path))
    for version in (2, 3, 4):
        (TARGET / f"plain_biff{version}.xls").write_bytes(plain_stream(version))


if __name__ == "__main__":
    main()
