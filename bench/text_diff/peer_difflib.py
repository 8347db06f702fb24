"""The same work with Python's difflib: line opcodes, then a character
diff of each pair of replaced lines. Prints "ms <best of 3>"."""
import difflib
import sys
import time


def diff(a, b):
    changed = 0
    lines = difflib.SequenceMatcher(None, a, b, autojunk=False)
    for tag, i1, i2, j1, j2 in lines.get_opcodes():
        if tag != "replace":
            continue
        for left, right in zip(a[i1:i2], b[j1:j2]):
            difflib.SequenceMatcher(None, left, right, autojunk=False).get_opcodes()
            changed += 1
    return changed


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        a = f.read().splitlines()
    with open(sys.argv[2], encoding="utf-8") as f:
        b = f.read().splitlines()
    best = None
    for _ in range(3):
        t0 = time.process_time()
        changed = diff(a, b)
        took = (time.process_time() - t0) * 1000
        best = took if best is None else min(best, took)
    print("changed %d" % changed)
    print("ms %.2f" % best)


main()
