#!/usr/bin/env python3
"""Prints which directory of src/ includes which, and fails on a cycle between directories.

Usage: scripts/include-graph.py [SOURCE_DIR]

Each line is "DIR -> DIR, DIR, ..." (the directories whose headers DIR includes), in layer order:
a directory comes after everything it includes. The one cycle the console's design asks for
(tui shows the commands of app, app opens the console) is allowed; any other cycle is an error,
named with the files that close it, and the exit status is 1.
"""

import pathlib
import re
import sys

ALLOWED_CYCLES = [{"app", "tui"}]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.MULTILINE)


def graph(src):
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc") or path.parent == src:
            continue
        here = path.relative_to(src).parts[0]
        edges.setdefault(here, {})
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target != here and (src / target).is_dir():
                edges[here].setdefault(target, []).append(str(path.relative_to(src)))
    return edges


def strongly_connected(edges):
    """Tarjan's components, each a set of directories."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in edges.get(node, {}):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            part = set()
            while True:
                top = stack.pop()
                on_stack.discard(top)
                part.add(top)
                if top == node:
                    break
            parts.append(part)

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return parts  # in reverse topological order: a part comes after what it includes


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    edges = graph(root / "src")
    parts = strongly_connected(edges)
    failed = False
    for part in parts:
        names = " ".join(sorted(part))
        for node in sorted(part):
            targets = sorted(edges.get(node, {}))
            print(f"{node} -> {', '.join(targets) if targets else '(nothing of ours)'}")
        if len(part) > 1 and part not in ALLOWED_CYCLES:
            failed = True
            print(f"include-graph: cycle between {names}:", file=sys.stderr)
            for node in sorted(part):
                for target, files in sorted(edges[node].items()):
                    if target in part:
                        print(f"  {node} -> {target}: {', '.join(files)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
