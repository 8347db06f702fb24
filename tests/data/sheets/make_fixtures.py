#!/usr/bin/python3
"""Builds the source workbooks for the committed fixtures.

The fixtures themselves are written by LibreOffice (see make_fixtures.sh),
which recalculates every formula and stores the cached results the way a
spreadsheet program does. This script only lays out the cells.
"""
import datetime
import sys

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

out_dir = sys.argv[1]


def kinds(path, epoch1904=False):
    wb = openpyxl.Workbook()
    if epoch1904:
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "数据"
    ws.append(["模板名", "文本", "中文", "整数", "实数", "日期", "#生日", "日期时间", "布尔",
               "公式数", "公式文本", "公式布尔", "公式错误", "公式空文本", "空", "!注释", 12, 2.5])
    ws.append(["页面1", "abc", "中文字", 42, 3.25, datetime.date(2021, 3, 5), datetime.date(2021, 3, 5),
               datetime.datetime(2021, 3, 5, 23, 59, 59, 800000), True,
               "=D2*2", '=B2&"x"', "=D2>40", "=1/0", '=""', None, "hidden", "q", "r"])
    ws.append([3, "  spaced  ", "第二行", -7, 0.1, datetime.date(1999, 12, 31), datetime.date(2020, 12, 25),
               datetime.datetime(2000, 1, 1, 12, 0), False,
               "=D3/2", "=C3", "=D3>0", "=NA()", "", None, "x", 1, 2])
    ws.append(["!跳过", "never", "", 1, 1, None, None, None, None, None, None, None, None, None, None, None, None, None])
    ws.append(["页面1", "again", "重复", 1e20, 1.5e-7, None, None, None, None,
               None, None, None, None, None, None, None, None, None])
    ws.append([None, "orphan"])
    ws.append([3.0, "three"])
    for r in range(2, 8):
        ws.cell(row=r, column=6).number_format = "yyyy-mm-dd"
        ws.cell(row=r, column=7).number_format = "m月d日"
        ws.cell(row=r, column=8).number_format = "yyyy-mm-dd hh:mm:ss"
    second = wb.create_sheet("第二页")
    second.append(["Tpl", "#md"])
    second.append(["k", 59])
    second["B2"].number_format = "yyyy/m/d"
    second.append([True, "bool key"])
    wb.create_sheet("空表")
    wb.save(path)


kinds(out_dir + "/kinds-src.xlsx")
kinds(out_dir + "/date1904-src.xlsx", epoch1904=True)
