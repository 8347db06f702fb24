"""The same regular-expression replacement with Python's re on the same page.
Prints "replaced <n>" and "ms <per page, best of 5>"."""
import re
import sys
import time


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        page = f.read()
    pattern = re.compile(r"(\d{4})年(\d{1,2})月")
    rounds = 200
    best = None
    for _ in range(5):
        t0 = time.process_time()
        for _ in range(rounds):
            out, n = pattern.subn(r"\1-\2", page)
        took = (time.process_time() - t0) * 1000 / rounds
        best = took if best is None else min(best, took)
    print("replaced %d" % n)
    print("ms %.4f" % best)


main()
