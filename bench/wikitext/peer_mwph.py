"""The peer: python3-mwparserfromhell lists every template call at every depth
with its parameters (names and values trimmed) over the same corpus.
Prints "mb_per_s <x>", "peak_mb <y>" and the counts."""
import resource
import sys
import time

import mwparserfromhell


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    pages = [p.decode("utf-8", "replace") for p in data.split(b"\0") if p]
    calls = params = 0
    start = time.process_time()  # processor time, as for ours
    for page in pages:
        listed = []
        for t in mwparserfromhell.parse(page, skip_style_tags=True).filter_templates(recursive=True):
            listed.append((str(t.name), [(str(p.name).strip(), str(p.value).strip()) for p in t.params]))
        calls += len(listed)
        params += sum(len(ps) for _, ps in listed)
    seconds = time.process_time() - start
    print("calls %d params %d" % (calls, params))
    print("mb_per_s %.3f" % (len(data) / 1048576.0 / seconds))
    print("peak_mb %.1f" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))


if __name__ == "__main__":
    main(sys.argv[1])
