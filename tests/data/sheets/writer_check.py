#!/usr/bin/python3
"""Reads back what the workbook writers made, for their tests.

writer_check.py cells FILE   JSON per sheet: name, dimension, auto-filter,
                             hidden filter names, and every cell as openpyxl
                             reads it (value, type, number format, link
                             target and location); plus the zip's own check
writer_check.py csv FILE OUTDIR   the first sheet as CSV, converted by LibreOffice
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile


def cells(path):
    import openpyxl
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        names = z.namelist()
        zip64 = any(i.file_size > 0xFFFFFFFF for i in z.infolist())
        workbook = z.read("xl/workbook.xml").decode()
        raw = open(path, "rb").read()
        sheets_xml = [z.read(n).decode() for n in sorted(n for n in names if re.match(r"xl/worksheets/sheet\d+\.xml$", n))]
    wb = openpyxl.load_workbook(path)
    out = {"testzip": bad, "parts": sorted(names), "zip64_end": b"PK\x06\x06" in raw,
           "defined": re.findall(r'<definedName name="_xlnm._FilterDatabase" localSheetId="(\d+)" hidden="1">([^<]*)</definedName>', workbook),
           "sheets": []}
    for ws, xml in zip(wb.worksheets, sheets_xml):
        dim = re.search(r'<dimension ref="([^"]+)"', xml)
        cs = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                v = c.value
                if hasattr(v, "isoformat"):
                    v = v.isoformat()
                h = c.hyperlink
                cs[c.coordinate] = {"v": v, "t": c.data_type, "fmt": c.number_format,
                                    "link": h.target if h else None, "loc": h.location if h else None}
        out["sheets"].append({"name": ws.title, "dimension": dim.group(1) if dim else None,
                              "filter": ws.auto_filter.ref, "cells": cs})
    print(json.dumps(out, ensure_ascii=False))


def csv(path, outdir):
    profile = tempfile.mkdtemp()
    subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--calc",
                    "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", outdir, path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    base = os.path.splitext(os.path.basename(path))[0]
    sys.stdout.write(open(os.path.join(outdir, base + ".csv"), encoding="utf-8").read())


if __name__ == "__main__":
    if sys.argv[1] == "cells":
        cells(sys.argv[2])
    elif sys.argv[1] == "csv":
        csv(sys.argv[2], sys.argv[3])
