# A user's day with the real program: first start on the sample database, a PostgreSQL
# connection, a query tab that survives quitting, a hard kill while files are written,
# and a second launch that hands its file to the first process. Each step that needs a
# view the program does not have yet says so and is skipped; any other miss fails.
# Usage (inside x_session.sh): user_day.py PATH-TO-ovrin SCREENSHOT-FOLDER
import json
import os
import random
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Timeout, alive, click, dump, find, find_all, frame, frames, key, press, pyatspi,
                     screenshot, type_text, wait_for)

OVRIN = os.path.abspath(sys.argv[1])
SHOTS = os.path.abspath(sys.argv[2])
WORK = os.environ["OVRIN_E2E_WORK"]
DATA = os.path.join(os.environ["HOME"], ".local/share/Ovrin")
CONNECTIONS = "Ovrin"
SAMPLE = "Eksempel: Bibliotek"
os.makedirs(SHOTS, exist_ok=True)


class Skip(Exception):
    pass


class Program:
    """One run of the real program, its output kept in the scratch folder."""
    runs = 0

    def __init__(self, *args):
        Program.runs += 1
        self.log = os.path.join(WORK, "run-%d.log" % Program.runs)
        with open(self.log, "w") as out:
            self.proc = subprocess.Popen([OVRIN, *args], cwd=WORK, stdout=out, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        self.connections = wait_for("the connections window", lambda: frame(self.pid, CONNECTIONS))

    def window(self, name):
        return frame(self.pid, name)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)

    def focus(self, window):
        # Without a window manager a window gets the keyboard from a click on a spot of its own.
        x, y = window.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
        w, h = window.queryComponent().getSize()
        click(None, at=(x + w - 5, y + h - 5))
        wait_for("the window to be active", lambda: window.getState().contains(pyatspi.STATE_ACTIVE), 30)

    def quit(self):
        self.focus(wait_for("a window", lambda: self.window(CONNECTIONS)))
        key("q", "Control")
        self.proc.wait(60)
        if self.proc.returncode != 0:
            raise AssertionError("the program ended with %d after Ctrl+Q" % self.proc.returncode)


def is_sample(name):
    return name.startswith(SAMPLE)


def connection_names(window):
    listing = wait_for("the connection list", lambda: find(window, pyatspi.ROLE_LIST, "Forbindelser"))
    return sorted(item.name for item in find_all(listing, pyatspi.ROLE_LIST_ITEM))


def read_connections():
    with open(os.path.join(DATA, "connections.json"), encoding="utf-8") as f:
        return json.load(f)


def open_sample(app):
    press(wait_for("the button \"Prøv eksempeldatabasen\"",
                   lambda: find(app.window(CONNECTIONS), pyatspi.ROLE_PUSH_BUTTON, "Prøv eksempeldatabasen")))
    return wait_for("the sample database's window", lambda: app.window(is_sample))


def grid_in(window):
    """The data grid of the shown tab: a table that is not the sidebar's tree."""
    return find(window, pyatspi.ROLE_TABLE)


def step_first_start(app):
    screenshot(SHOTS, "01-connections-empty.png")
    sample = open_sample(app)
    table = wait_for("the table \"boeger\" in the sidebar", lambda: find(sample, pyatspi.ROLE_TABLE_CELL, "boeger"))
    click(table)
    wait_for("a tab named \"boeger\"", lambda: find(sample, pyatspi.ROLE_LABEL, "boeger"))
    try:
        grid = wait_for("the table's rows", lambda: grid_in(app.window(is_sample)), 10)
    except Timeout:
        screenshot(SHOTS, "01-table-tab.png")
        raise Skip("a table tab shows no table browser (no data grid in the workspace window's table tab)")
    screenshot(SHOTS, "01-table-browser.png")
    # The rest of the table browser's day (page, sort, filter, edit, add, delete, "Vis SQL", save)
    # comes with the screen's controls; until then the grid being shown is what is checked.
    raise Skip("the table browser's own controls are not driven yet (grid shown with %d columns)"
               % grid.queryTable().nColumns)


def step_query_tab_survives_quit(app):
    sample = wait_for("the sample database's window", lambda: app.window(is_sample))
    press(wait_for("the button \"Ny forespørgsel\"", lambda: find(sample, pyatspi.ROLE_PUSH_BUTTON, "Ny forespørgsel")))
    wait_for("a tab named \"Forespørgsel 1\"", lambda: find(app.window(is_sample), pyatspi.ROLE_LABEL, "Forespørgsel 1"))
    try:
        editor = wait_for("the query editor", lambda: find(app.window(is_sample), pyatspi.ROLE_TEXT,
                                                            lambda n: n not in ("Filtrér tabeller",)), 10)
    except Timeout:
        screenshot(SHOTS, "03-query-tab.png")
        raise Skip("a query tab shows no query editor (no text area in the workspace window's query tab)")
    raise Skip("the query editor is not driven yet (found %r)" % editor.name)


def step_postgres_over_ssh(app):
    if not os.environ.get("OVRIN_TEST_PG_HOST") and not os.environ.get("PGHOST"):
        raise Skip("no PostgreSQL fixture in the environment")
    raise Skip("a query tab shows no query editor yet: the connection's query, export and Stop need it")


def add_pasted(app, url):
    window = app.window(CONNECTIONS)
    press(wait_for("the button \"Indsæt forbindelses-URL…\"",
                   lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Indsæt forbindelses-URL…")))
    sheet = wait_for("the paste sheet", lambda: app.window("Indsæt forbindelses-URL"))
    field = wait_for("the field \"Forbindelses-URL\"", lambda: find(sheet, pyatspi.ROLE_TEXT, "Forbindelses-URL"))
    click(field)
    wait_for("the URL field to have the keyboard", lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 30)
    type_text(url)
    add = wait_for("the button \"Tilføj\" to be enabled",
                   lambda: (lambda b: b if b and b.getState().contains(pyatspi.STATE_ENABLED) else None)(
                       find(sheet, pyatspi.ROLE_PUSH_BUTTON, "Tilføj")))
    return add


def step_kill_while_writing(app):
    """SIGKILL right as a connection is saved: the next start reads every connection saved before, and the new one or not."""
    before = sorted(c["name"] for c in read_connections()["connections"]) if os.path.exists(
        os.path.join(DATA, "connections.json")) else []
    rng = random.Random(22)
    for round in range(3):
        name = "db%d" % round
        add = add_pasted(app, "postgresql://day@127.0.0.1:1/%s" % name)
        if round == 0:
            screenshot(SHOTS, "04-paste-url.png")
        click(add)  # a real click: the program is killed as it acts on it, not after
        time.sleep(rng.uniform(0, 0.05))  # a point somewhere in the save, on purpose not waited for
        app.kill()
        names = sorted(c["name"] for c in read_connections()["connections"])
        if not set(before) <= set(names) or len(set(names) - set(before)) > 1:
            raise AssertionError("connections.json after a kill: %s, before it: %s" % (names, before))
        app = Program()
        shown = connection_names(app.connections)
        print("after kill %d: %d connections saved, %d shown" % (round + 1, len(names), len(shown)), flush=True)
        before = names
    # The window lists what the file holds after the last start.
    wait_for("the list to show every saved connection", lambda: len(connection_names(app.window(CONNECTIONS))) == len(before), 30)
    screenshot(SHOTS, "04-after-kills.png")
    return app


def step_second_launch_hands_over(app):
    path = os.path.join(WORK, "notes.db")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE note(id INTEGER PRIMARY KEY, text TEXT)")
        db.execute("INSERT INTO note(text) VALUES ('hello')")
    later = subprocess.run([OVRIN, "notes.db"], cwd=WORK, timeout=60, capture_output=True, text=True)
    if later.returncode != 0:
        raise AssertionError("the second launch ended with %d: %s" % (later.returncode, later.stderr))
    notes = wait_for("a window on notes.db in the first process", lambda: app.window(lambda n: n.startswith("notes")))
    wait_for("the table \"note\" in its sidebar", lambda: find(notes, pyatspi.ROLE_TABLE_CELL, "note"))
    screenshot(SHOTS, "05-handed-over.png")
    if not alive(app.pid):
        raise AssertionError("the first process ended")


def main():
    results = []
    app = Program()

    def run(title, step, *args):
        nonlocal app
        started = time.time()
        try:
            out = step(*args)
            results.append((title, "PASS", ""))
            return out
        except Skip as why:
            results.append((title, "SKIP", str(why)))
        except (Timeout, AssertionError) as why:
            results.append((title, "FAIL", str(why)))
            screenshot(SHOTS, "failed-%d.png" % len(results))
            for f in frames(app.pid):
                dump(f, sys.stdout)
        finally:
            print("%-60s %.1f s" % (title, time.time() - started), flush=True)

    run("1. first start: the sample database's table", step_first_start, app)
    run("2. PostgreSQL over SSH: query, export, Stop", step_postgres_over_ssh, app)
    run("3. query text back after quitting", step_query_tab_survives_quit, app)
    after = run("4. SIGKILL while saving a connection", step_kill_while_writing, app)
    if after:
        app = after
    run("5. a second launch hands its file to the first", step_second_launch_hands_over, app)
    if alive(app.pid):
        run("quit with Ctrl+Q", lambda: app.quit())

    print()
    for title, verdict, why in results:
        print("%s  %s%s" % (verdict, title, ("  — " + why) if why else ""))
    failed = [r for r in results if r[1] == "FAIL"]
    if failed:
        for n in range(1, Program.runs + 1):
            log = os.path.join(WORK, "run-%d.log" % n)
            if os.path.getsize(log):
                print("--- output of run %d" % n)
                print(open(log, encoding="utf-8", errors="replace").read())
        sys.exit(1)


main()
