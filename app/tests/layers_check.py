#!/usr/bin/env python3
"""Checks the front end's layers against the build's own description of them.

Usage: layers_check.py <targets file written by app/CMakeLists.txt> <app source folder>

Fails (exit 1, each fault on its own line) when
- a header or source includes a folder above its own (app/CMakeLists.txt: ovrin_layers),
- a model target links or reaches QtGui/QtWidgets, or a model source includes a Qt GUI
  header or a widget unit,
- a target links a library of a higher layer, or a model target links a widget target,
- the include graph has a cycle between units (a .h/.cpp pair) or between folders.
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
GUI_MODULES = ("QtGui", "QtWidgets", "QtSvg", "QtSvgWidgets", "QtOpenGL", "QtOpenGLWidgets", "QtPrintSupport")
GUI_DEFINITIONS = ("QT_GUI_LIB", "QT_WIDGETS_LIB", "QT_SVG_LIB", "QT_SVGWIDGETS_LIB")


def read_targets(path):
    """Lines of `name<TAB>key<TAB>a;b;c` as {name: {key: [a, b, c]}}."""
    targets = collections.defaultdict(dict)
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, key, value = line.split("\t", 2)
            targets[name][key] = [v for v in value.split(";") if v]
    return targets


def unit_of(path, app):
    """'folder/Name' for a file in a folder of app/, else None."""
    rel = os.path.relpath(path, app)
    parts = rel.split(os.sep)
    if len(parts) != 2:
        return None
    return parts[0] + "/" + os.path.splitext(parts[1])[0]


def gui_header(name, gui_dirs):
    if name.split("/")[0] in GUI_MODULES:
        return True
    if "/" in name:
        return False
    return any(os.path.exists(os.path.join(d, name)) for d in gui_dirs)


def find_cycles(graph):
    """The strongly connected parts of more than one node (or a node on itself), each as one
    cycle through its nodes (Tarjan, then a shortest way back)."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        work = [(v, iter(sorted(graph.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                part = set()
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    part.add(w)
                    if w == node:
                        break
                if len(part) > 1 or node in graph.get(node, ()):
                    parts.append(part)

    for v in sorted(graph):
        if v not in index:
            visit(v)
    cycles = []
    for part in parts:
        start = min(part)
        # Shortest way from start back to start inside the part.
        previous = {start: None}
        queue = collections.deque([start])
        end = None
        while queue and end is None:
            v = queue.popleft()
            for w in sorted(graph.get(v, ())):
                if w not in part:
                    continue
                if w == start:
                    end = v
                    break
                if w not in previous:
                    previous[w] = v
                    queue.append(w)
        path = [start]
        v = end
        while v is not None and v != start:
            path.append(v)
            v = previous[v]
        path = [start] + list(reversed(path[1:])) + [start]
        cycles.append((sorted(part), path))
    return cycles


def main():
    targets = read_targets(sys.argv[1])
    app = os.path.realpath(sys.argv[2])
    meta = targets.pop("@layers")
    layers = meta["order"]
    rank = {name: i for i, name in enumerate(layers)}
    gui_dirs = [d for d in meta.get("gui_include_dirs", []) if os.path.basename(d.rstrip("/")) in GUI_MODULES]
    faults = []

    # Which target builds each unit, and whether it is a model.
    target_of = {}
    for name, t in targets.items():
        for src in t.get("sources", []):
            unit = unit_of(os.path.realpath(src), app)
            if unit:
                target_of[unit] = name

    def is_model(unit):
        return targets.get(target_of.get(unit, ""), {}).get("kind") == ["model"]

    # Includes, file by file.
    units = collections.defaultdict(set)
    for folder in layers:
        d = os.path.join(app, folder)
        if not os.path.isdir(d):
            continue
        for f in sorted(os.listdir(d)):
            if not f.endswith((".h", ".cpp")):
                continue
            unit = folder + "/" + os.path.splitext(f)[0]
            if unit not in target_of:
                faults.append(f"app/{folder}/{f}: built by no layer target")
            with open(os.path.join(d, f), encoding="utf-8") as src:
                text = src.read()
            for line_no, (kind, name) in ((text.count("\n", 0, m.start()) + 1, m.groups())
                                          for m in INCLUDE.finditer(text)):
                where = f"app/{folder}/{f}:{line_no}"
                if kind == "<":
                    if is_model(unit) and gui_header(name, gui_dirs):
                        faults.append(f"{where}: the model {unit} includes the GUI header <{name}>")
                    continue
                parts = name.split("/")
                if len(parts) != 2 or parts[0] not in rank:
                    continue
                target = parts[0] + "/" + os.path.splitext(parts[1])[0]
                if target == unit:
                    continue
                units[unit].add(target)
                if rank[parts[0]] < rank[folder]:
                    faults.append(f"{where}: {folder}/ includes \"{name}\" of {parts[0]}/, a layer above it "
                                  f"(layers top to bottom: {' > '.join(layers)})")
                elif is_model(unit) and target in target_of and not is_model(target):
                    faults.append(f"{where}: the model {unit} includes the widget unit \"{name}\"")

    # What the targets link and reach.
    for name, t in sorted(targets.items()):
        folder = t["folder"][0]
        model = t["kind"] == ["model"]
        for lib in t.get("link_libraries", []):
            lib = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", lib)
            m = re.match(r"^ovrin_(\w+?)_(model|widgets)$", lib)
            if m and m.group(1) in rank:
                if rank[m.group(1)] <= rank[folder] and lib != f"ovrin_{folder}_model":
                    faults.append(f"{name} links {lib}, not of a layer below {folder}/")
                if model and m.group(2) == "widgets":
                    faults.append(f"{name} links the widget target {lib}")
            if model and re.match(r"^Qt6?::(Gui|Widgets|Svg|SvgWidgets|OpenGL|OpenGLWidgets|PrintSupport)$", lib):
                faults.append(f"the model target {name} links {lib}")
        if model:
            for definition in t.get("compile_definitions", []):
                if definition in GUI_DEFINITIONS:
                    faults.append(f"the model target {name} reaches {definition} through what it links")
            for d in t.get("include_directories", []):
                if os.path.basename(d.rstrip("/")) in GUI_MODULES:
                    faults.append(f"the model target {name} has {d} on its include path")

    # Cycles between units, then between folders.
    for part, path in find_cycles(units):
        faults.append(f"include cycle between units: {' -> '.join(path)} (all of: {', '.join(part)})")
    folders = collections.defaultdict(set)
    for unit, outs in units.items():
        for target in outs:
            a, b = unit.split("/")[0], target.split("/")[0]
            if a != b:
                folders[a].add(b)
    for part, path in find_cycles(folders):
        faults.append(f"include cycle between folders: {' -> '.join(path)}")

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering fault(s)")
        return 1
    print(f"layers hold: {' > '.join(layers)}; {len(target_of)} units, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
