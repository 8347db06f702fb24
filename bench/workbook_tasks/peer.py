"""The same work as bench_workbook_tasks, done the plain way with openpyxl
(and mwparserfromhell for the analysis), for comparison."""
import re
import sys
import time

import openpyxl


def text_form(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "True" if v else "False"
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    return str(v)


def name_fix(name):
    name = re.sub(r"<!--.*?-->", "", name.strip())
    if name:
        name = name[0].upper() + name[1:]
    return name.replace("_", " ")


def template_plan(path):
    t0 = time.time()
    wb = openpyxl.load_workbook(path, read_only=True)
    pages = {}
    for ws in wb.worksheets:
        if "sheet" in ws.title.lower():
            continue
        rows = ws.iter_rows(values_only=True)
        header = next(rows)
        tname = name_fix(text_form(header[0]))
        for row in rows:
            key = row[0]
            if key is None or text_form(key).startswith("!"):
                continue
            title = text_form(key)
            call = "{{" + tname + "\n"
            for h, v in zip(header[1:], row[1:]):
                if h is None or text_form(h).startswith("!"):
                    continue
                v = "" if v is None else v
                if isinstance(v, str):
                    v = v.replace("\r\n", "\n")
                call += "|" + text_form(h).lstrip("#") + "=" + text_form(v) + "\n"
            call = (call + "}}").replace("\r", "\n")
            pages.setdefault(title, {}).setdefault(tname, []).append(call)
    chars = 0
    for title, tpls in pages.items():
        chars += len("\n".join(c for calls in tpls.values() for c in calls))
    print("seconds %.3f" % (time.time() - t0))
    print("pages %d chars %d" % (len(pages), chars))


def redirect(n, out):
    listing = []
    contents = {}
    for i in range(n):
        target = ("Article %d" % i) if i % 4 == 3 else ("Redirect %d" % (i + 1))
        if i % 1000 == 1:
            target = "Redirect %d" % (i - 1)
        listing.append({"fromid": i + 1, "ns": 0, "title": target})
        contents[str(i + 1)] = {"pageid": i + 1, "title": "Redirect %d" % i, "content": "#重定向 [[%s]]" % target}
    t0 = time.time()
    by_title = {c["title"]: int(k) for k, c in contents.items()}
    targets = {}
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("页面内容")
    ws.append(["页面名", "目标页", "命名空间", "多重重定向", "多重重定向推荐修改", "页面内容"])
    data = {r["fromid"]: r for r in listing}
    for r in listing:
        pid = r["fromid"]
        c = contents[str(pid)]
        targets.setdefault(r["title"], []).append(c["title"])
        multiple = r["title"] in by_title
        rec = ""
        if multiple:
            seen = set()
            cur = by_title[r["title"]]
            while True:
                if cur in seen:
                    cur = None
                    break
                seen.add(cur)
                nxt = data[cur]["title"]
                if nxt not in by_title:
                    break
                cur = by_title[nxt]
            rec = contents[str(cur)]["content"] if cur is not None else ""
        ws.append([c["title"], r["title"], r["ns"], "是" if multiple else "否", rec, c["content"]])
    ws2 = wb.create_sheet("页面对应关系")
    ws2.append(["重定向目标页", "多重重定向", "重定向页面列表"])
    for t, titles in targets.items():
        ws2.append([t, None, str(titles)])
    wb.save(out)
    print("seconds %.3f" % (time.time() - t0))
    print("rows %d saved 1" % n)


def analysis(n, out):
    import mwparserfromhell
    sources = []
    for i in range(n):
        text = ("'''Page %d''' intro text.\n{{Infobox item\n|name=Item %d\n|price=%d\n|date=2021-03-05\n"
                "|note=some [[link]] and {{Icon|x}}\n}}\n") % (i, i, i % 997)
        for k in range(3):
            text += "{{Navbox row|%d|label=L%d|value=%d}}\n" % (k, k, i * k)
        text += "== Section ==\nMore text <!-- {{Hidden}} --> here.\n"
        sources.append({"title": "Page %d" % i, "rawtext": text})
    t0 = time.time()
    headers = {}
    calls = {}
    for s in sources:
        for t in mwparserfromhell.parse(s["rawtext"]).filter_templates(recursive=False):
            name = name_fix(str(t.name))
            h = headers.setdefault(name, [])
            data = {}
            for p in t.params:
                pn = str(p.name).strip()
                if pn not in h:
                    h.append(pn)
                data[pn] = str(p.value).strip()
            calls.setdefault(name, []).append({"page_title": s["title"], "template_data": data})
    wb = openpyxl.Workbook(write_only=True)
    for name, h in headers.items():
        ws = wb.create_sheet(name[:31])
        ws.append([name, "__index__"] + h)
        count = {}
        for c in calls.get(name, []):
            count[c["page_title"]] = count.get(c["page_title"], 0) + 1
            ws.append([c["page_title"], count[c["page_title"]]] + [c["template_data"].get(x, "") for x in h])
    wb.save(out)
    print("seconds %.3f" % (time.time() - t0))
    print("pages %d saved 1" % n)


def make_book(path, rows, cols):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("数据")
    ws.append(["infobox_item"] + ["参数%d" % c for c in range(1, cols)])
    for r in range(rows):
        line = ["页面%d" % (r // 2)]
        for c in range(1, cols):
            line.append(r * c if c % 3 == 0 else ("值%d-%d" % (r, c) if c % 3 == 1 else (r + c) / 8))
        ws.append(line)
    wb.save(path)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "template_plan":
        template_plan(sys.argv[2])
    elif mode == "redirect":
        redirect(int(sys.argv[2]), sys.argv[3])
    elif mode == "analysis":
        analysis(int(sys.argv[2]), sys.argv[3])
    elif mode == "make_book":
        make_book(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
