#!/usr/bin/python3
"""Data and peer runs for bench/sheets/run.sh.

peers.py make-xlsx OUT ROWS SHEETS     the benchmark workbook (python3-xlsxwriter)
peers.py openpyxl FILE                 read every value, read-only mode
peers.py xlrd FILE                     read every value of every sheet
peers.py xlsxwriter OUT ROWS           write the same data as bench_sheets write-xlsx
Each run prints "<seconds> <cells>" for the work itself (imports excluded).
"""
import datetime
import sys
import time


def make(out, rows, sheets):
    import xlsxwriter
    wb = xlsxwriter.Workbook(out)
    datefmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    per = rows // sheets
    for s in range(sheets):
        ws = wb.add_worksheet("Sheet%d" % (s + 1))
        ws.write_row(0, 0, ["标题", "文本", "整数", "实数", "日期", "布尔", "说明", "数量", "比率", "#生日"])
        for i in range(per):
            r = i + 1
            n = s * per + i
            ws.write_string(r, 0, "页面%d" % n)
            ws.write_string(r, 1, "文本内容 %d" % (n % 977))
            ws.write_number(r, 2, n)
            ws.write_number(r, 3, n * 0.25)
            ws.write_datetime(r, 4, datetime.date(2021, 1 + n % 12, 1 + n % 28), datefmt)
            ws.write_boolean(r, 5, n % 2 == 0)
            ws.write_string(r, 6, "some text %d" % n)
            ws.write_number(r, 7, n % 1000)
            ws.write_number(r, 8, (n % 100) / 7.0)
            ws.write_datetime(r, 9, datetime.date(2020, 1 + n % 12, 1 + n % 28), datefmt)
    wb.close()


def read_openpyxl(path):
    import openpyxl
    t = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    rows = []
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            rows.append(row)
    cells = sum(len(r) for r in rows)
    print("%.3f %d" % (time.perf_counter() - t, cells))


def read_xlrd(path):
    import xlrd
    t = time.perf_counter()
    wb = xlrd.open_workbook(path)
    rows = []
    for sh in wb.sheets():
        for i in range(sh.nrows):
            rows.append(sh.row_values(i))
    cells = sum(len(r) for r in rows)
    print("%.3f %d" % (time.perf_counter() - t, cells))


def write_xlsxwriter(out, rows):
    import xlsxwriter
    data = []
    for i in range(rows):
        data.append(["页面%d" % i, "文本内容 %d" % (i % 977), i, i * 0.25,
                     datetime.date(2021, 1 + i % 12, 1 + i % 28), i % 2 == 0, "some text %d" % i,
                     i % 1000, (i % 100) / 7.0, "plain %d" % i])
    t = time.perf_counter()
    wb = xlsxwriter.Workbook(out)
    ws = wb.add_worksheet("Sheet1")
    datefmt = wb.add_format({"num_format": "yyyy/m/d"})
    ws.write_row(0, 0, ["标题", "文本", "整数", "实数", "日期", "布尔", "说明", "数量", "比率", "链接"])
    for r, row in enumerate(data, 1):
        for c, v in enumerate(row):
            if isinstance(v, datetime.date):
                ws.write_datetime(r, c, v, datefmt)
            else:
                ws.write(r, c, v)
    ws.autofilter(0, 0, rows, 9)
    wb.close()
    print("%.3f %d" % (time.perf_counter() - t, rows * 10))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make-xlsx":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "openpyxl":
        read_openpyxl(sys.argv[2])
    elif cmd == "xlrd":
        read_xlrd(sys.argv[2])
    elif cmd == "xlsxwriter":
        write_xlsxwriter(sys.argv[2], int(sys.argv[3]))
