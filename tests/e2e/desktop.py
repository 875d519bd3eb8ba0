# Driving a running program from outside, as a person or a screen reader does: its
# windows and controls found on the accessibility bus by role and visible name, real key
# presses and clicks through the X server, and waits for conditions (never for time).
import os
import subprocess
import time

import pyatspi


class Timeout(Exception):
    pass


def wait_for(what, probe, seconds=60):
    deadline = time.time() + seconds
    while True:
        try:
            found = probe()
        except Exception:  # objects of a closing window go stale under the probe
            found = None
        if found:
            return found
        if time.time() > deadline:
            raise Timeout("timed out waiting for " + what)
        time.sleep(0.1)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


class FocusWatch:
    """What takes the keyboard focus, as a screen reader hears of it. A popup window is not
    among an application's children on the bus; it is reached from its focused control."""

    EVENT = "object:state-changed:focused"

    def __init__(self):
        self.focused = []
        pyatspi.Registry.registerEventListener(self._heard, self.EVENT)

    def _heard(self, event):
        if event.detail1:
            self.focused.append(event.source)

    def roots(self):
        """The top of each focused control's window, newest first."""
        from gi.repository import GLib
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        out = []
        for node in reversed(self.focused):
            try:
                while node.parent is not None and node.parent.getRole() != pyatspi.ROLE_APPLICATION:
                    node = node.parent
                out.append(node)
            except Exception:
                pass
        return out

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._heard, self.EVENT)


def frames(pid):
    app = application(pid)
    if app is None:
        return []
    out = []
    for i in range(app.childCount):
        f = app.getChildAtIndex(i)
        if f is not None:
            out.append(f)
    return out


def frame(pid, name):
    """A shown top-level window of the process whose title is `name` (or passes it, if callable)."""
    for f in frames(pid):
        try:
            if (name(f.name) if callable(name) else f.name == name) and showing(f):
                return f
        except Exception:
            pass
    return None


def walk(node, depth=0, only_showing=True):
    if node is None or depth > 60:
        return
    try:
        if only_showing and depth > 0 and not showing(node):
            return
        yield node
        for i in range(node.childCount):
            yield from walk(node.getChildAtIndex(i), depth + 1, only_showing)
    except Exception:
        return


def label(node):
    """What a person sees or hears for a control: its name, else its description (an icon button's tooltip)."""
    try:
        return node.name or node.description or ""
    except Exception:
        return ""


def find(root, role, name=None, only_showing=True):
    for node in walk(root, only_showing=only_showing):
        try:
            if node.getRole() != role:
                continue
            if name is None:
                return node
            text = label(node)
            if (name(text) if callable(name) else (node.name == name or node.description == name)):
                return node
        except Exception:
            pass
    return None


def find_all(root, role, only_showing=True):
    return [n for n in walk(root, only_showing=only_showing) if _role(n) == role]


def _role(node):
    try:
        return node.getRole()
    except Exception:
        return None


def dump(root, out, depth=0):
    """The tree as a screen reader meets it, for a failing step's log."""
    def rec(node, d):
        if node is None or d > 40 or (d > 0 and not showing(node)):
            return
        try:
            out.write("%s%s %r %r\n" % ("  " * d, node.getRoleName(), node.name, node.description))
            for i in range(node.childCount):
                rec(node.getChildAtIndex(i), d + 1)
        except Exception:
            pass
    rec(root, depth)


def press(node):
    node.queryAction().doAction(0)


def centre(node):
    c = node.queryComponent()
    x, y = c.getPosition(pyatspi.DESKTOP_COORDS)
    w, h = c.getSize()
    return x + w // 2, y + h // 2


def click(node, button=1, double=False, at=None):
    x, y = at if at else centre(node)
    pyatspi.Registry.generateMouseEvent(x, y, "b%d%s" % (button, "d" if double else "c"))


# X key codes of the server's default (US) map.
KEYS = {"Control": 37, "Shift": 50, "Alt": 64, "Return": 36, "Escape": 9, "Tab": 23, "BackSpace": 22,
        "Delete": 119, "Down": 116, "Up": 111, "Left": 113, "Right": 114, "Home": 110, "End": 115,
        "space": 65, "F2": 68, "Page_Down": 117, "Page_Up": 112}
LETTERS = {c: code for c, code in zip("qwertyuiop", range(24, 34))}
LETTERS.update({c: code for c, code in zip("asdfghjkl", range(38, 47))})
LETTERS.update({c: code for c, code in zip("zxcvbnm", range(52, 59))})
LETTERS.update({c: code for c, code in zip("1234567890", range(10, 20))})


def key(name, *modifiers):
    """One press of a key (by X key name or a lower-case letter/digit) with modifiers held."""
    code = KEYS.get(name) or LETTERS.get(name)
    for m in modifiers:
        pyatspi.Registry.generateKeyboardEvent(KEYS[m], None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESSRELEASE)
    for m in reversed(modifiers):
        pyatspi.Registry.generateKeyboardEvent(KEYS[m], None, pyatspi.KEY_RELEASE)


def type_text(text):
    """Real key presses for each character (the X server maps the ones not on its keyboard)."""
    for ch in text:
        if ch == "\n":
            key("Return")
        else:
            pyatspi.Registry.generateKeyboardEvent(0, ch, pyatspi.KEY_STRING)


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def screenshot(folder, name):
    # The picture is for a person to review; nothing is asserted on it, so a short settle is enough.
    time.sleep(0.5)
    path = os.path.join(folder, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    print("screenshot:", path, flush=True)
    return path


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return not stat.read().split(") ")[1].startswith("Z")
    except FileNotFoundError:
        return False
