"""Template calls of each text as python3-mwparserfromhell reads them.

stdin: JSON array of texts. stdout: JSON array, per text a list of calls in
document order (outer before nested): {"name", "depth", "params": [[name, value]]},
where depth counts the calls and arguments around the call and a positional
parameter's name is its number.
"""
import json
import sys

import mwparserfromhell
from mwparserfromhell.nodes import Argument, Template


def walk(code, depth, out):
    for node in code.nodes:
        if isinstance(node, Template):
            params = [[str(p.name), str(p.value)] for p in node.params]
            out.append({"name": str(node.name), "depth": depth, "params": params})
            walk(node.name, depth + 1, out)
            for p in node.params:
                if p.showkey:
                    walk(p.name, depth + 1, out)
                walk(p.value, depth + 1, out)
        elif isinstance(node, Argument):
            walk(node.name, depth + 1, out)
            if node.default is not None:
                walk(node.default, depth + 1, out)
        else:
            for child in node.__children__():
                walk(child, depth, out)


def main():
    texts = json.load(sys.stdin)
    result = []
    for text in texts:
        calls = []
        walk(mwparserfromhell.parse(text, skip_style_tags=True), 0, calls)
        result.append(calls)
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
