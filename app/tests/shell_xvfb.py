# Drives the running program through the accessibility bus: checks its windows by their
# titles, presses the sample-database button by its name and makes the later launches.
import os
import subprocess
import sys
import time

import pyatspi

ovrin, first_pid, work, shots = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
SAMPLES = ("Eksempel: Bibliotek", "Sample: Library")


def wait_for(what, find, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == first_pid:
                return app
        except Exception:
            pass
    return None


def frames():
    app = application()
    if app is None:
        return []
    return [app.getChildAtIndex(i) for i in range(app.childCount) if app.getChildAtIndex(i) is not None]


def title(f):
    # A connected workspace window adds its database and version after " — ".
    return f.name.split(" — ")[0]


def frame(name):
    return next((f for f in frames() if title(f) == name), None)


def find(node, role, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.getRole() == role and node.name == name and node.getState().contains(pyatspi.STATE_SHOWING):
            return node
        for i in range(node.childCount):
            hit = find(node.getChildAtIndex(i), role, name, depth + 1)
            if hit:
                return hit
    except Exception:
        return None
    return None


def screenshot(name):
    time.sleep(1.0)  # let the last paint reach the screen; nothing is asserted on it
    subprocess.run(["import", "-window", "root", os.path.join(shots, name)], check=True)
    print("screenshot:", os.path.join(shots, name))


def launch(*args):
    later = subprocess.run([ovrin, *args], cwd=work, timeout=60, capture_output=True, text=True)
    if later.returncode != 0:
        raise SystemExit("a later launch ended with %d: %s" % (later.returncode, later.stderr))


connections = wait_for("the connections window titled Ovrin", lambda: frame("Ovrin"))
screenshot("connections-empty.png")

button = wait_for("the sample database button",
                  lambda: find(frame("Ovrin"), pyatspi.ROLE_PUSH_BUTTON, "Prøv eksempeldatabasen"))
button.queryAction().doAction(0)
sample = wait_for("a window on the sample database", lambda: next((f for f in frames() if title(f) in SAMPLES), None))
print("sample window:", sample.name)

# A second launch with a file (relative to its own folder) hands it over and ends with 0.
launch("some.db")
wait_for("a window on some.db in the first process", lambda: frame("some"))
# A third launch without files only brings the connections window forward.
launch()
screenshot("connections-filled.png")

# The paste sheet over the filled window, then cancelled.
wait_for("the paste button", lambda: find(frame("Ovrin"), pyatspi.ROLE_PUSH_BUTTON, "Indsæt forbindelses-URL…")).queryAction().doAction(0)
sheet = wait_for("the paste sheet", lambda: next((f for f in frames() if f.name == "Indsæt forbindelses-URL"), None))
screenshot("paste-url-sheet.png")
wait_for("the cancel button", lambda: find(sheet, pyatspi.ROLE_PUSH_BUTTON, "Annuller")).queryAction().doAction(0)
wait_for("the sheet to close", lambda: not any(f.name == "Indsæt forbindelses-URL" and f.getState().contains(pyatspi.STATE_SHOWING) for f in frames()))

names = sorted(title(f) for f in frames())
print("windows of the first process:", names)
if names.count("some") != 1 or names.count("Ovrin") != 1:
    raise SystemExit("expected one connections window and one window for some.db, got %s" % names)

# Ctrl+Q ends the process, with every window.
# A click in the window's empty list area gives it the keyboard (there is no window manager).
x, y = connections.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
pyatspi.Registry.generateMouseEvent(x + 600, y + 450, "b1c")
wait_for("the connections window to be active",
         lambda: frame("Ovrin").getState().contains(pyatspi.STATE_ACTIVE), 30)
pyatspi.Registry.generateKeyboardEvent(37, None, pyatspi.KEY_PRESS)  # Control_L
pyatspi.Registry.generateKeyboardEvent(24, None, pyatspi.KEY_PRESSRELEASE)  # q
pyatspi.Registry.generateKeyboardEvent(37, None, pyatspi.KEY_RELEASE)


def gone():
    try:
        os.kill(first_pid, 0)
    except ProcessLookupError:
        return True
    # A finished child that the shell has not reaped yet.
    with open("/proc/%d/stat" % first_pid) as stat:
        return stat.read().split(") ")[1].startswith("Z")


wait_for("the first process to end after Ctrl+Q", gone, 30)
print("Ctrl+Q ended the first process")
