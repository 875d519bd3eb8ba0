#!/usr/bin/env python3
"""Checks the engine's units and, when the app is built, the front end's layers against the
build's own description of them (the project's layers check, registered in CMakeLists.txt).

Usage: layers_check.py --engine <units file written by engine/CMakeLists.txt> <engine source folder>
                       [--app <targets file written by app/CMakeLists.txt> <app source folder>]

Fails (exit 1, each fault on its own line) when, in the front end,
- an include names a path with `..` in it (a header or source of app/, or a test's),
- a header or source includes a folder above its own (app/CMakeLists.txt: ovrin_layers); a
  quoted include is resolved as the compiler does, against the including file's own folder
  first, then against app/,
- a model target links or reaches QtGui/QtWidgets, or a model source includes a Qt GUI
  header or a widget unit,
- a target links a library of a higher layer, or a model target links a widget target,
- the include graph has a cycle between units (a .h/.cpp pair) or between folders,
- a test of models (kind model_test) links anything but model targets, the engine, QtCore,
  QtTest, QtConcurrent and the test framework, or includes a widget unit or a Qt GUI header,
- another test includes no widget unit and no Qt GUI header (through its own files and the
  tests' helpers): it tests models only and must be built as a test of models;
and in the engine, when
- an include names a path with `..` in it,
- a unit links a unit declared after it (engine/CMakeLists.txt declares them lowest first),
- a file of engine/src/ or of a unit's tests (engine/tests/<unit>/) includes a header of a
  unit that its unit does not build on (links, directly or through another),
- a file of engine/src/ includes a header of a folder of its own unit declared after its own
  folder (a unit's folders are lowest first too, as engine/CMakeLists.txt lists them),
- a unit has engine/src/ itself or another unit's view on its include path,
- the include graph has a cycle between folders.
"""
import argparse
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


def resolve(name, including_dir, app):
    """The file a quoted include names, as the compiler finds it: beside the including file
    first, then through the layers' include views (app/); None when it is no file of app/."""
    for base in (including_dir, app):
        path = os.path.realpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    return None


def climbs(name):
    return ".." in re.split(r"[/\\]", name)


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


def cycle_faults(units, between_units=True):
    """Include cycles between units ('folder/name' to the units it includes; unless
    between_units is false), then between their folders."""
    faults = []
    if between_units:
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
    return faults


def check_app(targets_path, app):
    """The front end's faults, and what holds when there are none."""
    targets = read_targets(targets_path)
    app = os.path.realpath(app)
    meta = targets.pop("@layers")
    layers = meta["order"]
    rank = {name: i for i, name in enumerate(layers)}
    gui_dirs = [d for d in meta.get("gui_include_dirs", []) if os.path.basename(d.rstrip("/")) in GUI_MODULES]
    faults = []
    tests = {name: targets.pop(name) for name in list(targets)
             if targets[name].get("kind", [""])[0] in ("test", "model_test")}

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
                if climbs(name):
                    faults.append(f"{where}: the include \"{name}\" climbs with \"..\"; name another "
                                  f"folder's header as \"folder/Name.h\"")
                    continue
                if kind == "<":
                    if is_model(unit) and gui_header(name, gui_dirs):
                        faults.append(f"{where}: the model {unit} includes the GUI header <{name}>")
                    continue
                resolved = resolve(name, d, app)
                target = unit_of(resolved, app) if resolved else None
                if not target or target == unit:
                    continue
                target_folder = target.split("/")[0]
                if target_folder not in rank:
                    faults.append(f"{where}: \"{name}\" is app/{target_folder}/, in no layer")
                    continue
                units[unit].add(target)
                if rank[target_folder] < rank[folder]:
                    faults.append(f"{where}: {folder}/ includes \"{name}\" of {target_folder}/, a layer above "
                                  f"it (layers top to bottom: {' > '.join(layers)})")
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

    # The tests' own files: no include climbs out of app/tests/ with "..".
    tests_dir = os.path.join(app, "tests")
    for f in sorted(os.listdir(tests_dir)):
        if f.endswith((".h", ".cpp")):
            with open(os.path.join(tests_dir, f), encoding="utf-8") as src:
                text = src.read()
            for m in INCLUDE.finditer(text):
                if climbs(m.group(2)):
                    faults.append(f"app/tests/{f}:{text.count(chr(10), 0, m.start()) + 1}: the include "
                                  f"\"{m.group(2)}\" climbs with \"..\"")

    # A test of models links model targets only and reaches no widget, so every model is
    # tested without one; a test that reaches no widget is a test of models.
    allowed = re.compile(r"^(ovrin_\w+_model|ovrin_engine|app_test_model_main|Qt6?::(Core|Test|Concurrent)|"
                         r"GTest::\w+)$")
    for name, t in sorted(tests.items()):
        model_test = t["kind"] == ["model_test"]
        if model_test:
            for lib in t.get("link_libraries", []):
                lib = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", lib)
                if not allowed.match(lib):
                    faults.append(f"{name} tests models but links {lib}; a test of models links model targets "
                                  f"only (app/CMakeLists.txt: ovrin_model_tests)")
        widgets = []
        seen = set()
        todo = [os.path.realpath(src) for src in t.get("sources", []) if src.endswith((".cpp", ".h"))]
        while todo:
            path = todo.pop()
            if path in seen or not os.path.isfile(path):
                continue
            seen.add(path)
            with open(path, encoding="utf-8") as src:
                text = src.read()
            for m in INCLUDE.finditer(text):
                kind, inc = m.groups()
                where = f"{os.path.relpath(path, os.path.dirname(app))}:{text.count(chr(10), 0, m.start()) + 1}"
                if kind == "<":
                    if gui_header(inc, gui_dirs):
                        widgets.append(f"{where}: {name} tests models but includes the GUI header <{inc}>")
                    continue
                found = resolve(inc, os.path.dirname(path), app) or resolve(inc, tests_dir, app)
                if not found:
                    continue
                unit = unit_of(found, app)
                if unit in target_of and not is_model(unit):
                    widgets.append(f"{where}: {name} tests models but includes the widget unit \"{inc}\"")
                elif unit and unit.startswith("tests/"):
                    todo.append(found)
        if model_test:
            faults.extend(widgets)
        elif not widgets:
            faults.append(f"{name} includes no widget unit and no GUI header, so it tests models only: name it in "
                          f"ovrin_model_tests (app/CMakeLists.txt), which links it without the widgets")

    faults.extend(cycle_faults(units))
    return faults, f"layers hold: {' > '.join(layers)}; {len(target_of)} units, no cycle"


def check_engine(units_path, engine):
    """The engine's faults, and what holds when there are none. Its units are the libraries
    engine/CMakeLists.txt declares, each made of one or more folders of engine/src/."""
    targets = read_targets(units_path)
    engine = os.path.realpath(engine)
    src = os.path.join(engine, "src")
    meta = targets.pop("@units")
    order = meta["order"]
    view_root = os.path.normpath(meta["view_root"][0])
    rank = {name: i for i, name in enumerate(order)}
    lowest_first = ", ".join(order)
    faults = []

    unit_of_folder = {}
    folder_rank = {}  # a folder's place in its unit, lowest first
    for unit in order:
        for i, folder in enumerate(targets[f"ovrin_{unit}"].get("dirs", [])):
            if folder in unit_of_folder:
                faults.append(f"engine/src/{folder}/ is in the units {unit_of_folder[folder]} and {unit}")
            unit_of_folder.setdefault(folder, unit)
            folder_rank.setdefault(folder, i)

    def folders_of(unit):
        return ", ".join(targets[f"ovrin_{unit}"].get("dirs", []))

    # What each unit builds on: the units it links, declared before it, and theirs.
    builds_on = {}
    for unit in order:
        lower = set()
        for lib in targets[f"ovrin_{unit}"].get("link_libraries", []):
            lib = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", lib)
            m = re.match(r"^ovrin_(\w+)$", lib)
            if not m or m.group(1) not in rank:
                continue
            if rank[m.group(1)] >= rank[unit]:
                faults.append(f"ovrin_{unit} links {lib}, which is not declared before it "
                              f"(engine/CMakeLists.txt, units lowest first: {lowest_first})")
            else:
                lower.add(m.group(1))
                lower |= builds_on[m.group(1)]
        builds_on[unit] = lower

    # A unit sees the other units' headers through their views only.
    for unit in order:
        for d in targets[f"ovrin_{unit}"].get("include_directories", []):
            d = os.path.normpath(d)
            real = os.path.realpath(d)
            if os.path.dirname(d) == view_root:
                seen = os.path.basename(d)
                if seen != unit and seen not in builds_on[unit]:
                    faults.append(f"ovrin_{unit} has the view of {seen}, a unit it does not build on, on its "
                                  f"include path")
            elif real == src or real.startswith(src + os.sep):
                faults.append(f"ovrin_{unit} has {d} on its include path; a unit sees the others' headers "
                              f"through their views only")

    # Includes, file by file: the unit's sources, then its tests.
    files = []
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in unit_of_folder:
            faults.append(f"engine/src/{folder}/: in no unit (engine/CMakeLists.txt)")
            continue
        for f in sorted(os.listdir(os.path.join(src, folder))):
            files.append((os.path.join(src, folder, f), unit_of_folder[folder], (src,)))
    tests_dir = os.path.join(engine, "tests")
    support = os.path.join(os.path.dirname(engine), "tests", "support")
    for root, _, names in sorted(os.walk(tests_dir)):
        top = os.path.relpath(root, tests_dir).split(os.sep)[0]
        for f in sorted(names):
            files.append((os.path.join(root, f), top if top in rank else None, (tests_dir, support, src)))
    pairs = collections.defaultdict(set)
    for path, unit, bases in files:
        if not path.endswith((".h", ".cpp", ".c")):
            continue
        rel = os.path.relpath(path, engine)
        own = None
        if path.startswith(src + os.sep):
            own = os.path.splitext(os.path.relpath(path, src))[0]
            pairs.setdefault(own, set())
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            kind, name = m.groups()
            where = f"engine/{rel}:{text.count(chr(10), 0, m.start()) + 1}"
            if climbs(name):
                faults.append(f"{where}: the include \"{name}\" climbs with \"..\"; name another folder's "
                              f"header as \"folder/name.h\"")
                continue
            if kind == "<" or unit is None:
                continue
            found = None
            for base in (os.path.dirname(path),) + bases:
                candidate = os.path.realpath(os.path.join(base, name))
                if os.path.isfile(candidate):
                    found = candidate
                    break
            if not found or not found.startswith(src + os.sep):
                continue
            target = os.path.splitext(os.path.relpath(found, src))[0]
            folder = target.split("/")[0]
            target_unit = unit_of_folder.get(folder)
            if target_unit is None:
                continue
            if own and target != own:
                pairs[own].add(target)
            if target_unit != unit and target_unit not in builds_on[unit]:
                faults.append(f"{where}: \"{name}\" is of {folder}/, in the unit {target_unit}, which the unit "
                              f"{unit} does not build on (engine/CMakeLists.txt, units lowest first: "
                              f"{lowest_first})")
            elif own and target_unit == unit and folder_rank[folder] > folder_rank[own.split("/")[0]]:
                faults.append(f"{where}: \"{name}\" is of {folder}/, which comes after {own.split('/')[0]}/ in the "
                              f"unit {unit} (engine/CMakeLists.txt, its folders lowest first: {folders_of(unit)})")

    # A folder's files may use each other; folders may not.
    faults.extend(cycle_faults(pairs, between_units=False))
    units_and_folders = ", ".join(f"{unit} ({folders_of(unit)})" if len(targets[f"ovrin_{unit}"].get("dirs", [])) > 1
                                  else unit for unit in order)
    return faults, (f"engine units hold, lowest first: {units_and_folders}; {len(pairs)} file pairs, no cycle "
                    f"between folders")


def main():
    parser = argparse.ArgumentParser(description="Checks the engine's units and the front end's layers.")
    parser.add_argument("--engine", nargs=2, required=True, metavar=("UNITS_FILE", "ENGINE_FOLDER"))
    parser.add_argument("--app", nargs=2, metavar=("TARGETS_FILE", "APP_FOLDER"))
    args = parser.parse_args()
    faults, held = check_engine(*args.engine)
    held = [held]
    if args.app:
        app_faults, app_held = check_app(*args.app)
        faults += app_faults
        held.append(app_held)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering fault(s)")
        return 1
    for line in held:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
