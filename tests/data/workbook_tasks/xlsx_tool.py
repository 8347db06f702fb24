"""Workbooks for the workbook-task tests, made and read by openpyxl.

  xlsx_tool.py write LAYOUT.json OUT.xlsx
      LAYOUT: [{"name": sheet, "rows": [[cell, ...], ...]}, ...]; a cell is a
      JSON scalar, null (empty), or {"date": "YYYY-MM-DD"}.
  xlsx_tool.py read IN.xlsx
      prints {"sheets": [{"name", "rows": [[cell, ...]], "formats": [[fmt]]}]};
      dates as {"date": ...}.
  xlsx_tool.py set IN.xlsx SHEET CELL VALUE_JSON
"""
import datetime
import json
import sys

import openpyxl


def to_cell(v):
    if isinstance(v, dict) and "date" in v:
        return datetime.datetime.strptime(v["date"], "%Y-%m-%d")
    return v


def from_cell(v):
    if isinstance(v, (datetime.datetime, datetime.date)):
        return {"date": v.strftime("%Y-%m-%d")}
    return v


def write(layout_path, out):
    layout = json.load(open(layout_path, encoding="utf-8"))
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for sheet in layout:
        ws = wb.create_sheet(sheet["name"])
        for r, row in enumerate(sheet["rows"], start=1):
            for c, v in enumerate(row, start=1):
                if v is None:
                    continue
                cell = ws.cell(row=r, column=c, value=to_cell(v))
                if isinstance(v, dict) and "date" in v:
                    cell.number_format = "yyyy-mm-dd"
    wb.save(out)


def read(path):
    wb = openpyxl.load_workbook(path)
    out = []
    for ws in wb.worksheets:
        rows = []
        for row in ws.iter_rows():
            rows.append([from_cell(c.value) for c in row])
        out.append({"name": ws.title, "rows": rows})
    print(json.dumps({"sheets": out}, ensure_ascii=False))


def set_cell(path, sheet, cell, value):
    wb = openpyxl.load_workbook(path)
    wb[sheet][cell] = to_cell(json.loads(value))
    wb.save(path)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "write":
        write(sys.argv[2], sys.argv[3])
    elif cmd == "read":
        read(sys.argv[2])
    elif cmd == "set":
        set_cell(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
