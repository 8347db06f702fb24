#!/usr/bin/python3
"""Workbooks and helpers that the sheet tests make at test time.

gen.py crafted OUT      hand-written .xlsx parts: inline strings, t="d", cells
                        without r, _xHHHH_ escapes, phonetic runs, absolute
                        relationship targets, date1904="1", repeated cells
gen.py layout OUT       an openpyxl workbook in the "!"/"#" header layout
gen.py xlsxwriter OUT   the same layout written by python3-xlsxwriter
gen.py zip OUT NAME=TEXT ...   a zip holding the given parts
gen.py bomb OUT         a sheet part that inflates far beyond the reader's bound
gen.py dump FILE        JSON of every cell as openpyxl reads it
"""
import json
import sys
import zipfile

CT = """<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
</Types>"""
ROOT_RELS = """<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/xl/workbook.xml"/>
</Relationships>"""
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'


def workbook_parts(sheets, date1904="1", sst=None, styles=None):
    parts = {"[Content_Types].xml": CT, "_rels/.rels": ROOT_RELS}
    rels = ['<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">']
    entries = []
    for i, (name, xml) in enumerate(sheets, 1):
        # absolute target for the first sheet, relative for the others
        target = "/xl/worksheets/sheet%d.xml" % i if i == 1 else "worksheets/sheet%d.xml" % i
        rels.append('<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="%s"/>' % (i, target))
        entries.append('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (name, i, i))
        parts["xl/worksheets/sheet%d.xml" % i] = '<?xml version="1.0" encoding="UTF-8"?>\n<worksheet %s><sheetData>%s</sheetData></worksheet>' % (NS, xml)
    if sst is not None:
        rels.append('<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>')
        parts["xl/sharedStrings.xml"] = '<?xml version="1.0" encoding="UTF-8"?>\n<sst %s>%s</sst>' % (NS, sst)
    if styles is not None:
        rels.append('<Relationship Id="rIdT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>')
        parts["xl/styles.xml"] = '<?xml version="1.0" encoding="UTF-8"?>\n<styleSheet %s>%s</styleSheet>' % (NS, styles)
    rels.append("</Relationships>")
    parts["xl/_rels/workbook.xml.rels"] = "\n".join(rels)
    pr = '<workbookPr date1904="%s"/>' % date1904 if date1904 is not None else ""
    parts["xl/workbook.xml"] = '<?xml version="1.0" encoding="UTF-8"?>\n<workbook %s>%s<sheets>%s</sheets></workbook>' % (NS, pr, "".join(entries))
    return parts


def write_zip(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)


def crafted(out):
    sst = ('<si><t>header_x0041_</t></si>'
           '<si><r><t>富</t></r><r><t>文本</t></r><rPh sb="0" eb="1"><t>ふ</t></rPh></si>'
           '<si><t>#日</t></si>')
    # cellXfs: 0 general, 1 built-in 14 (date), 2 custom 164 "0.00" (number),
    # 3 custom 165 with quoted letters (number), 4 built-in 22 redefined as "0" (number), 5 [h]:mm (date)
    styles = ('<numFmts count="4"><numFmt numFmtId="164" formatCode="0.00"/>'
              '<numFmt numFmtId="165" formatCode="&quot;day&quot;0;[Red]\\d0"/>'
              '<numFmt numFmtId="22" formatCode="0"/><numFmt numFmtId="166" formatCode="[h]:mm"/></numFmts>'
              '<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>'
              '<cellXfs count="6"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/>'
              '<xf numFmtId="165"/><xf numFmtId="22"/><xf numFmtId="166"/></cellXfs>')
    rows = (
        '<row r="1"><c r="A1" t="inlineStr"><is><t>名_x000D_称</t></is></c><c t="s"><v>0</v></c><c t="s"><v>2</v></c>'
        '<c t="inlineStr"><is><t>n</t></is></c><c t="inlineStr"><is><t>d</t></is></c><c t="inlineStr"><is><t>e</t></is></c></row>'
        '<row><c t="s"><v>1</v></c><c t="str"><v>公式_x005F_x0041_</v></c><c s="1"><v>0</v></c>'
        '<c s="2"><v>2.50</v></c><c t="d"><v>2021-03-05T12:00:00</v></c><c t="e"><v>#REF!</v></c></row>'
        '<row r="4"><c r="A4" t="b"><v>1</v></c><c r="B4" s="3"><v>5</v></c><c r="C4" s="4"><v>44260</v></c>'
        '<c r="D4" s="5"><v>1.5</v></c><c r="F4"/></row>'
        # out-of-order row and a repeated cell: the later B3 wins
        '<row r="3"><c r="A3" t="inlineStr"><is><t>k3</t></is></c><c r="B3"><v>1</v></c><c r="B3"><v>2</v></c></row>'
    )
    write_zip(out, workbook_parts([("手工", rows), ("Two", '<row r="1"><c r="A1"><v>7</v></c></row>')],
                                  date1904="1", sst=sst, styles=styles))


def layout_rows():
    return [
        ["Infobox", "name", "!note", "#birthday", "date", 12, "flag", ""],
        ["Page A", "Alice", "ignored", "DATE:2021-03-05", "DATE:2021-03-05", "x", True, "no header"],
        ["!Commented", "skip", "", "", "", "", False, ""],
        ["Page A", "Alice 2", "", "", "", 1.5, False, ""],
        [3.0, "three", "", "SERIAL:59", "SERIAL:59", 2, True, ""],
        ["3", "text three", "", "", "", "", "", ""],
    ]


def layout(out):
    import datetime
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Layout"
    for r, row in enumerate(layout_rows(), 1):
        for c, v in enumerate(row, 1):
            cell = ws.cell(row=r, column=c)
            if isinstance(v, str) and v.startswith("DATE:"):
                cell.value = datetime.datetime.strptime(v[5:], "%Y-%m-%d")
                cell.number_format = "yyyy-mm-dd"
            elif isinstance(v, str) and v.startswith("SERIAL:"):
                cell.value = int(v[7:])
                cell.number_format = "yyyy-mm-dd"
            elif v != "":
                cell.value = v
    wb.save(out)


def layout_xlsxwriter(out):
    import datetime
    import xlsxwriter
    wb = xlsxwriter.Workbook(out)
    ws = wb.add_worksheet("Layout")
    datefmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    for r, row in enumerate(layout_rows()):
        for c, v in enumerate(row):
            if isinstance(v, str) and v.startswith("DATE:"):
                ws.write_datetime(r, c, datetime.datetime.strptime(v[5:], "%Y-%m-%d"), datefmt)
            elif isinstance(v, str) and v.startswith("SERIAL:"):
                ws.write_number(r, c, int(v[7:]), datefmt)
            elif isinstance(v, bool):
                ws.write_boolean(r, c, v)
            elif v != "":
                ws.write(r, c, v)
    wb.close()


def bomb(out):
    # 1.1 GiB of blanks inside sheetData, streamed so that making it is quick.
    parts = workbook_parts([("bomb", "")], date1904=None)
    del parts["xl/worksheets/sheet1.xml"]
    write_zip(out, parts)
    chunk = b" " * (1 << 20)
    with zipfile.ZipFile(out, "a", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(('<?xml version="1.0"?><worksheet %s><sheetData>' % NS).encode())
            for _ in range(1100):
                f.write(chunk)
            f.write(b"</sheetData></worksheet>")


def hyperlinks(path):
    """The hyperlink refs of the first sheet, straight from its XML (fast)."""
    import re
    with zipfile.ZipFile(path) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    print(json.dumps(re.findall(r'<hyperlink ref="([A-Z]+[0-9]+)"', xml)))


def dump(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    out = []
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                v = c.value
                if hasattr(v, "isoformat"):
                    v = v.isoformat()
                cells[c.coordinate] = {"v": v, "t": c.data_type, "fmt": c.number_format,
                                       "link": c.hyperlink.target if c.hyperlink else None}
        out.append({"name": ws.title, "cells": cells, "filter": ws.auto_filter.ref,
                    "links": sum(1 for c in cells.values() if c["link"])})
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    cmd, out = sys.argv[1], sys.argv[2]
    if cmd == "crafted":
        crafted(out)
    elif cmd == "layout":
        layout(out)
    elif cmd == "xlsxwriter":
        layout_xlsxwriter(out)
    elif cmd == "bomb":
        bomb(out)
    elif cmd == "zip":
        write_zip(out, dict(arg.split("=", 1) for arg in sys.argv[3:]))
    elif cmd == "hyperlinks":
        hyperlinks(out)
    elif cmd == "dump":
        dump(out)
