# Drives the running program through the accessibility bus: checks its windows by their
# titles, presses the sample-database button by its name and makes the later launches.
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from desktop import alive, click, find, frame, frames, key, press, pyatspi, screenshot, wait_for

ovrin, shots = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
work = os.environ["OVRIN_E2E_WORK"]
os.makedirs(shots, exist_ok=True)
SAMPLES = ("Eksempel: Bibliotek", "Sample: Library")

subprocess.run(["sqlite3", os.path.join(work, "some.db"), "CREATE TABLE t(x); INSERT INTO t VALUES (1);"], check=True)
log = open(os.path.join(work, "first.log"), "w")
first = subprocess.Popen([ovrin], cwd=work, stdout=log, stderr=subprocess.STDOUT)


def titled(name):
    # A database window's title is its connection's name, then what it is connected to.
    return lambda title: title == name or title.startswith(name + " — ")


def launch(*args):
    later = subprocess.run([ovrin, *args], cwd=work, timeout=60, capture_output=True, text=True)
    if later.returncode != 0:
        raise SystemExit("a later launch ended with %d: %s" % (later.returncode, later.stderr))


try:
    connections = wait_for("the connections window titled Ovrin", lambda: frame(first.pid, "Ovrin"))
    screenshot(shots, "connections-empty.png")

    # The window icon follows the first frame: the mark at the usual sizes.
    def icon_sizes():
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        ids = [line.split()[0] for line in tree.splitlines() if '"Ovrin": ("ovrin"' in line]
        shown = "".join(subprocess.run(["xprop", "-id", i, "_NET_WM_ICON"], capture_output=True, text=True).stdout
                        for i in ids)
        return {int(size) for size in re.findall(r"Icon \((\d+) x \1\)", shown)}
    wait_for("the connections window's icon", lambda: {16, 32, 48, 64, 128} <= icon_sizes(), 30)

    press(wait_for("the sample database button",
                   lambda: find(frame(first.pid, "Ovrin"), pyatspi.ROLE_PUSH_BUTTON, "Prøv eksempeldatabasen")))
    sample = wait_for("a window on the sample database",
                      lambda: frame(first.pid, lambda n: any(titled(s)(n) for s in SAMPLES)))
    print("sample window:", sample.name)

    # A second launch with a file (relative to its own folder) hands it over and ends with 0.
    launch("some.db")
    wait_for("a window on some.db in the first process", lambda: frame(first.pid, titled("some")))
    # A third launch without files only brings the connections window forward.
    launch()
    screenshot(shots, "connections-filled.png")

    # The paste sheet over the filled window, then cancelled.
    press(wait_for("the paste button",
                   lambda: find(frame(first.pid, "Ovrin"), pyatspi.ROLE_PUSH_BUTTON, "Indsæt forbindelses-URL…")))
    sheet = wait_for("the paste sheet", lambda: frame(first.pid, "Indsæt forbindelses-URL"))
    screenshot(shots, "paste-url-sheet.png")
    press(wait_for("the cancel button", lambda: find(sheet, pyatspi.ROLE_PUSH_BUTTON, "Annuller")))
    wait_for("the sheet to close", lambda: not frame(first.pid, "Indsæt forbindelses-URL"))

    names = sorted(f.name for f in frames(first.pid))
    print("windows of the first process:", names)
    if sum(map(titled("some"), names)) != 1 or names.count("Ovrin") != 1:
        raise SystemExit("expected one connections window and one window for some.db, got %s" % names)

    # Ctrl+Q ends the process, with every window.
    # A click in the window's empty list area gives it the keyboard (there is no window manager).
    x, y = connections.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
    click(None, at=(x + 600, y + 450))
    wait_for("the connections window to be active",
             lambda: frame(first.pid, "Ovrin").getState().contains(pyatspi.STATE_ACTIVE), 30)
    key("q", "Control")
    wait_for("the first process to end after Ctrl+Q", lambda: not alive(first.pid), 30)
    if first.wait() != 0:
        raise SystemExit("the first process ended with %d" % first.returncode)
    print("Ctrl+Q ended the first process")
    print("PASS")
except BaseException:
    if first.poll() is None:
        first.kill()
    log.flush()
    print("--- first process")
    print(open(os.path.join(work, "first.log")).read())
    raise
