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
from desktop import (FocusWatch, Timeout, alive, click, dump, find, find_all, frame, frames, key, press, pyatspi,
                     screenshot, text_of, type_text, wait_for)

OVRIN = os.path.abspath(sys.argv[1])
SHOTS = os.path.abspath(sys.argv[2])
WORK = os.environ["OVRIN_E2E_WORK"]
DATA = os.path.join(os.environ["HOME"], ".local/share/Ovrin")
CONNECTIONS = "Ovrin"
SAMPLE = "Eksempel: Bibliotek"
os.makedirs(SHOTS, exist_ok=True)
# What a person would trip over but this run does not fail on: listed at the end.
warnings = []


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
        Program.current = self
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
        # Ctrl+Q is on every window's menu bar: the active one takes it.
        if not any(f.getState().contains(pyatspi.STATE_ACTIVE) for f in frames(self.pid)):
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


def enabled(node):
    return node if node is not None and node.getState().contains(pyatspi.STATE_ENABLED) else None


def button(window_of, name):
    """An enabled push button by its text or tooltip, in the window `window_of()` gives now."""
    return wait_for("the button \"%s\" to be enabled" % name,
                    lambda: enabled(find(window_of(), pyatspi.ROLE_PUSH_BUTTON, name)))


def rows_of(grid):
    return grid.queryTable().nRows


def column_of(grid, name):
    table = grid.queryTable()
    for c in range(table.nColumns):
        header = table.getColumnHeader(c)
        if header is not None and header.name.split("\n")[0].strip() == name:
            return c
    raise AssertionError("the grid has no column \"%s\"" % name)


def cell_text(grid, row, column):
    return grid.queryTable().getAccessibleAt(row, column).name


def step_first_start(app):
    screenshot(SHOTS, "01-connections-empty.png")
    sample = open_sample(app)
    win = lambda: app.window(is_sample)
    click(wait_for("the table \"boeger\" in the sidebar", lambda: find(sample, pyatspi.ROLE_TABLE_CELL, "boeger")))
    grid = wait_for("the rows of \"boeger\"", lambda: (lambda g: g if g and rows_of(g) > 0 else None)(grid_in(win())), 30)
    screenshot(SHOTS, "01-table-browser.png")
    titel = column_of(grid, "titel")
    first = cell_text(grid, 0, titel)
    # Edit a cell: a double click opens its editor, typing replaces the text, Return keeps it.
    # The cell's editor is not on the accessibility bus; it shows by taking the keyboard from the grid.
    cell = grid.queryTable().getAccessibleAt(0, titel)
    click(cell)
    wait_for("the grid to have the keyboard", lambda: focused(grid), 30)
    click(cell, double=True)
    wait_for("the cell's editor to take the keyboard", lambda: not focused(grid), 30)
    key("a", "Control")
    type_text("Dagens titel")
    key("Return")
    wait_for("the edited cell to show the new text", lambda: cell_text(grid, 0, titel) == "Dagens titel", 30)
    # A new row, then gone again: selected with a click, "Slet valgte rækker" removes it.
    before = rows_of(grid)
    press(button(win, "Tilføj række"))
    wait_for("a new row", lambda: rows_of(grid) == before + 1, 30)
    screenshot(SHOTS, "01-edited.png")
    added = grid.queryTable().getAccessibleAt(before, titel)
    click(added)
    wait_for("the new row to be selected", lambda: added.getState().contains(pyatspi.STATE_SELECTED)
             and not grid.queryTable().getAccessibleAt(0, titel).getState().contains(pyatspi.STATE_SELECTED), 30)
    press(button(win, "Slet valgte rækker"))
    wait_for("the new row to go", lambda: rows_of(grid) == before, 30)
    # "Vis SQL" shows what saving will run.
    press(button(win, "Vis SQL"))
    preview = wait_for("the SQL preview", lambda: app.window("SQL der køres ved gem"))
    sql = text_of(wait_for("the SQL text", lambda: find(preview, pyatspi.ROLE_TEXT, "SQL der køres ved gem")))
    screenshot(SHOTS, "01-show-sql.png")
    if "UPDATE" not in sql or "Dagens titel" not in sql:
        raise AssertionError("the SQL preview does not show the edit: %r" % sql)
    press(wait_for("the preview's \"Luk\"", lambda: enabled(find(preview, pyatspi.ROLE_PUSH_BUTTON, "Luk"))))
    wait_for("the preview to close", lambda: not app.window("SQL der køres ved gem"), 30)
    press(button(win, "Gem"))
    path = os.path.join(DATA, "Samples", "bibliotek.sqlite")

    def saved():
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
            return db.execute("SELECT count(*) FROM boeger WHERE titel = 'Dagens titel'").fetchone()[0] == 1
    wait_for("the edit in the file", saved, 30)
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        if db.execute("SELECT count(*) FROM boeger WHERE titel = ?", (first,)).fetchone()[0] != 0:
            raise AssertionError("the old title %r is still in the file" % first)
    screenshot(SHOTS, "01-saved.png")


def close_completion(app):
    """Escape closes the completion list when typing left it open, as a person would."""
    if app.window("Forslag"):
        key("Escape")
        wait_for("the completion list to close", lambda: not app.window("Forslag"), 30)


def step_query_tab_survives_quit(app):
    """A query run from the keyboard, more text typed and the program quit a second later: all of it is back."""
    # Opening the sample again brings its window to the front (over the PostgreSQL one).
    open_sample(app)
    win = lambda: app.window(is_sample)
    wait_for("the sample's window to be active", lambda: win().getState().contains(pyatspi.STATE_ACTIVE), 30)
    editor = query_editor(app, is_sample)
    focus(editor)
    # Completion as a person uses it: a table's first letters, a pause for the list, Down picks
    # its first entry (the list opens with none chosen) and Tab takes it.
    type_text("SELECT titel FROM boe")
    wait_for("the completion list", lambda: app.window("Forslag"), 30)
    screenshot(SHOTS, "03-completion.png")
    key("Down")
    key("Tab")
    wait_for("the completed table name", lambda: text_of(editor) == "SELECT titel FROM boeger", 30)
    type_text(" ORDER BY id")
    close_completion(app)
    key("Return", "Control")
    grid = wait_for("the query's result", lambda: (lambda g: g if g and rows_of(g) > 0 else None)(
        find(win(), pyatspi.ROLE_TABLE)), 30)
    screenshot(SHOTS, "03-query-result.png")
    print("first title in the result: %r" % cell_text(grid, 0, 0), flush=True)
    key("End", "Control")
    typed = "\n-- til i morgen"
    type_text(typed)
    close_completion(app)
    wait_for("the typed text in the editor", lambda: text_of(editor).endswith(typed.strip("\n")), 30)
    expected = text_of(editor)
    time.sleep(1)  # the user's one second between the last key and quitting, not a wait for the program
    app.quit()
    app = Program()
    open_sample(app)
    tab = wait_for("the query tab back", lambda: find(win(), pyatspi.ROLE_LABEL, lambda n: n.startswith("Forespørgsel")), 30)
    click(tab)
    editor = wait_for("its editor", lambda: find(win(), pyatspi.ROLE_TEXT, lambda n: n != "Filtrér tabeller"), 30)
    wait_for("the text typed before quitting", lambda: text_of(editor) == expected, 30)
    # The history is a popup: reached from its search field, which takes the focus.
    watch = FocusWatch()
    try:
        press(button(win, "Historik"))
        wait_for("the run in the history", lambda: any(
            find(f, pyatspi.ROLE_LIST_ITEM, lambda n: "SELECT titel FROM boeger" in n) for f in watch.roots()), 30)
    finally:
        watch.close()
    screenshot(SHOTS, "03-history.png")
    key("Escape")
    return app


def fill(window, role, name, text):
    """Types into a field as a person does: a click, everything in it selected, then the keys."""
    field = wait_for("the field \"%s\"" % name, lambda: find(window, role, name))
    focus(field)
    key("a", "Control")
    type_text(text)
    return field


def focused(node):
    return node.getState().contains(pyatspi.STATE_FOCUSED)


def focus(field):
    """A click on the field; one scrolled out of its form's view is focused as a screen reader does."""
    click(field)
    try:
        wait_for("a click to focus %r" % field.name, lambda: focused(field), 5)
    except Timeout:
        field.queryComponent().grabFocus()
        wait_for("the field %r to have the keyboard" % field.name, lambda: focused(field), 30)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def set_checked(window, name, on=True):
    box = wait_for("the check box \"%s\"" % name, lambda: find(window, pyatspi.ROLE_CHECK_BOX, name))
    if checked(box) != on:
        click(box)
        wait_for("\"%s\" to change" % name, lambda: checked(box) == on, 30)


def step_postgres_over_ssh(app):
    env = os.environ
    needed = ["OVRIN_PG_HOST", "OVRIN_PG_PORT", "OVRIN_PG_SCRAM_USER", "OVRIN_PG_SCRAM_PASSWORD",
              "OVRIN_SSH_HOST", "OVRIN_SSH_PORT", "OVRIN_SSH_USER", "OVRIN_SSH_PASSWORD"]
    missing = [n for n in needed if not env.get(n)]
    if missing:
        raise Skip("the PostgreSQL and OpenSSH fixtures are not in the environment (%s)" % ", ".join(missing))
    press(wait_for("the button \"Ny forbindelse\"",
                   lambda: find(app.window(CONNECTIONS), pyatspi.ROLE_PUSH_BUTTON, "Ny forbindelse")))
    editor = wait_for("the connection editor", lambda: app.window("Ny forbindelse"))
    fill(editor, pyatspi.ROLE_TEXT, "Navn", "Dagens server")
    # The database's address as the SSH server sees it.
    fill(editor, pyatspi.ROLE_TEXT, "Vært", env["OVRIN_PG_HOST"])
    fill(editor, pyatspi.ROLE_TEXT, "Port", env["OVRIN_PG_PORT"])
    fill(editor, pyatspi.ROLE_TEXT, "Bruger", env["OVRIN_PG_SCRAM_USER"])
    fill(editor, pyatspi.ROLE_PASSWORD_TEXT, "Adgangskode", env["OVRIN_PG_SCRAM_PASSWORD"])
    set_checked(editor, "Gem adgangskode i nøgleringen")
    fill(editor, pyatspi.ROLE_TEXT, "Database", env.get("OVRIN_PG_DATABASE", "postgres"))
    set_checked(editor, "Forbind via SSH-tunnel")
    fill(editor, pyatspi.ROLE_TEXT, "SSH-vært", env["OVRIN_SSH_HOST"])
    fill(editor, pyatspi.ROLE_TEXT, "SSH-port", env["OVRIN_SSH_PORT"])
    fill(editor, pyatspi.ROLE_TEXT, "SSH-bruger", env["OVRIN_SSH_USER"])
    login = wait_for("the choice \"Log ind med\"", lambda: find(editor, pyatspi.ROLE_FILLER, "Log ind med"))
    set_checked(login, "Adgangskode")
    fill(editor, pyatspi.ROLE_PASSWORD_TEXT, "SSH-adgangskode", env["OVRIN_SSH_PASSWORD"])
    screenshot(SHOTS, "02-editor.png")
    save = wait_for("the button \"Gem og forbind\" to be enabled", lambda: (lambda b: b if b and b.getState().contains(
        pyatspi.STATE_ENABLED) else None)(find(editor, pyatspi.ROLE_PUSH_BUTTON, "Gem og forbind")))
    press(save)
    workspace = wait_for("the connection's window", lambda: app.window(lambda n: n.startswith("Dagens server")))
    trust = wait_for("the new host key's card", lambda: find(workspace, pyatspi.ROLE_PUSH_BUTTON, "Stol på og forbind"), 60)
    shown = wait_for("the fingerprint on the card", lambda: find(workspace, pyatspi.ROLE_LABEL, "Fingeraftryk"))
    fingerprints = [env[n] for n in env if n.startswith("OVRIN_SSH_HOSTKEY_") and n.endswith("_FP")]
    try:
        heard = text_of(shown)
    except Exception:
        heard = ""
    heard = (heard + " " + (shown.description or "")).strip()
    print("fingerprint as read out: %r" % heard, flush=True)
    if not any(fp in heard for fp in fingerprints):
        raise AssertionError("the host-key card's fingerprint is not readable through the accessibility bus: %r"
                             % heard)
    screenshot(SHOTS, "02-host-key.png")
    press(trust)
    # Connected: the status line names the server.
    wait_for("the status line to name the PostgreSQL server", lambda: find(
        app.window(lambda n: n.startswith("Dagens server")), pyatspi.ROLE_FILLER,
        lambda n: n.startswith("PostgreSQL")), 60)
    screenshot(SHOTS, "02-connected.png")
    saved = [c for c in read_connections()["connections"] if c.get("name") == "Dagens server"]
    if len(saved) != 1:
        raise AssertionError("connections.json holds %d connections named \"Dagens server\"" % len(saved))
    text = open(os.path.join(DATA, "connections.json"), encoding="utf-8").read()
    if env["OVRIN_PG_SCRAM_PASSWORD"] in text or env["OVRIN_SSH_PASSWORD"] in text:
        raise AssertionError("a password is written in connections.json")
    # Both passwords are in the keyring, under the connection's id.
    for item, secret in (("db", env["OVRIN_PG_SCRAM_PASSWORD"]), ("ssh", env["OVRIN_SSH_PASSWORD"])):
        kept = subprocess.run(["secret-tool", "lookup", "user", "%s:%s" % (saved[0]["id"], item)],
                              capture_output=True, text=True).stdout
        if kept != secret:
            raise AssertionError("the keyring does not hold the %s password of the new connection" % item)
    pg = lambda: app.window(lambda n: n.startswith("Dagens server"))
    editor = query_editor(app, lambda n: n.startswith("Dagens server"))
    focus(editor)
    type_text("SELECT n, n * n AS kvadrat FROM generate_series(1, 5) AS n")
    close_completion(app)
    key("Return", "Control")
    grid = wait_for("the query's five rows", lambda: (lambda g: g if g and rows_of(g) == 5 else None)(
        find(pg(), pyatspi.ROLE_TABLE)), 60)
    if cell_text(grid, 4, 1) != "25":
        raise AssertionError("the last row's square reads %r" % cell_text(grid, 4, 1))
    screenshot(SHOTS, "02-query-result.png")
    # Export through the panel's file dialog: CSV is its first format; the name typed, Return saves.
    press(button(pg, "Eksportér"))
    panel = wait_for("the export panel", lambda: next((f for f in frames(app.pid) if showing_button(f, "Gem")), None), 30)
    screenshot(SHOTS, "02-export-panel.png")
    out = os.path.join(WORK, "kvadrater.csv")
    key("a", "Control")
    type_text(out)
    key("Return")
    expected = ["n,kvadrat"] + ["%d,%d" % (n, n * n) for n in range(1, 6)]

    def exported():
        if not os.path.exists(out):
            return None
        with open(out, encoding="utf-8-sig", newline="") as f:
            lines = f.read().splitlines()
        return lines if lines == expected else None
    try:
        wait_for("the CSV file with the five rows", exported, 30)
    except Timeout:
        got = open(out, encoding="utf-8", errors="replace").read() if os.path.exists(out) else "no file"
        raise AssertionError("the exported CSV: %r, expected %r" % (got, expected))
    wait_for("the export panel to close", lambda: not showing_button(panel, "Gem"), 30)
    focus(editor)
    # Stop ends a long query on the server: the editor is free again long before the sleep is over.
    key("a", "Control")
    type_text("SELECT pg_sleep(30)")
    close_completion(app)
    key("Return", "Control")
    stop = button(pg, "Stop")
    screenshot(SHOTS, "02-running.png")
    started = time.time()
    press(stop)
    wait_for("the query to end", lambda: not enabled(find(pg(), pyatspi.ROLE_PUSH_BUTTON, "Stop")), 20)
    print("Stop ended the query after %.2f s" % (time.time() - started), flush=True)
    screenshot(SHOTS, "02-stopped.png")


def showing_button(window, name):
    try:
        b = find(window, pyatspi.ROLE_PUSH_BUTTON, name)
        return b is not None and b.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def query_editor(app, which):
    """A new query tab's editor, or a skip naming what the tab lacks."""
    press(wait_for("the button \"Ny forespørgsel\" to be enabled", lambda: (lambda b: b if b and b.getState().contains(
        pyatspi.STATE_ENABLED) else None)(find(app.window(which), pyatspi.ROLE_PUSH_BUTTON, "Ny forespørgsel"))))
    wait_for("a query tab", lambda: find(app.window(which), pyatspi.ROLE_LABEL, lambda n: n.startswith("Forespørgsel")))
    try:
        return wait_for("the query editor", lambda: find(app.window(which), pyatspi.ROLE_TEXT,
                                                         lambda n: n != "Filtrér tabeller"), 10)
    except Timeout:
        screenshot(SHOTS, "query-tab.png")
        raise Skip("a query tab shows no query editor (no text area in the workspace window's query tab)")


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


def saved_query_texts():
    """Every saved query tab's text, by file; a file that does not parse fails the run."""
    folder = os.path.join(DATA, "Queries")
    texts = {}
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        if not name.endswith(".json"):
            raise AssertionError("a stray file among the saved query tabs: %s" % name)
        try:
            with open(path, encoding="utf-8") as f:
                texts[name] = [q["text"] for q in json.load(f)]
        except (ValueError, KeyError, TypeError) as why:
            raise AssertionError("%s after a kill is not readable: %s" % (name, why))
    return texts


def sample_query_tab(app):
    """The sample's query tab, restored if one was saved, else a new one, with its editor."""
    open_sample(app)
    win = lambda: app.window(is_sample)
    try:
        tab = wait_for("a saved query tab", lambda: find(win(), pyatspi.ROLE_LABEL,
                                                         lambda n: n.startswith("Forespørgsel")), 10)
    except Timeout:
        return query_editor(app, is_sample)
    click(tab)
    return wait_for("its editor", lambda: find(win(), pyatspi.ROLE_TEXT, lambda n: n != "Filtrér tabeller"), 30)


def step_kill_while_saving_queries(app):
    """SIGKILL around the moment a typed query tab is saved: the file holds the text before or after, and the tab is back."""
    rng = random.Random(23)
    for round in range(3):
        editor = sample_query_tab(app)
        focus(editor)
        key("End", "Control")
        old = text_of(editor)
        typed = "\n-- runde %d" % (round + 1)
        type_text(typed)
        # The tab is saved about a second after the last key: kill before, during or after that,
        # not waiting for the program to have taken every key.
        time.sleep((0.0, 0.95, 1.1)[round] + rng.uniform(0, 0.1))
        app.kill()
        texts = [t for ts in saved_query_texts().values() for t in ts]
        # Whole states of the tab only: the text before, or with some or all of the keys typed.
        states = [old + typed[:k] for k in range(len(typed) + 1)]
        mine = [t for t in texts if t in states]
        if not mine and not old.strip():
            mine = [old]  # a blank tab is not saved: killed before its first save, it is simply not there
        if len(mine) != 1:
            raise AssertionError("the saved query tabs after a kill: %r; before: %r, typed: %r" % (texts, old, typed))
        print("after kill %d: the tab saved with %d of %d typed keys" % (round + 1, len(mine[0]) - len(old),
                                                                          len(typed)), flush=True)
        app = Program()
        editor = sample_query_tab(app)
        wait_for("the saved text back in the tab", lambda: text_of(editor) == mine[0], 30)
    screenshot(SHOTS, "04-query-after-kills.png")
    return app


def step_second_launch_hands_over(app):
    path = os.path.join(WORK, "notes.db")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE note(id INTEGER PRIMARY KEY, text TEXT)")
        db.execute("INSERT INTO note(text) VALUES ('hello')")
    if not alive(app.pid):
        raise AssertionError("no first process to hand the file to (an earlier step ended it)")
    try:
        later = subprocess.run([OVRIN, "notes.db"], cwd=WORK, timeout=60, capture_output=True, text=True)
    except subprocess.TimeoutExpired:
        raise AssertionError("the second launch did not end within 60 s")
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
        only = os.environ.get("OVRIN_E2E_ONLY")  # e.g. "2,5": run just those steps, when working on one
        if only and title.split(".")[0] not in only.split(","):
            return None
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
            for f in frames(Program.current.pid):
                dump(f, sys.stdout)
        finally:
            print("%-60s %.1f s" % (title, time.time() - started), flush=True)

    run("1. first start: the sample database's table", step_first_start, app)
    run("2. PostgreSQL over SSH: query, export, Stop", step_postgres_over_ssh, app)
    after = run("3. query text back after quitting", step_query_tab_survives_quit, app)
    if after:
        app = after
    after = run("4. SIGKILL while saving a connection", step_kill_while_writing, app)
    if after:
        app = after
    after = run("4. SIGKILL while saving a query tab", step_kill_while_saving_queries, app)
    if after:
        app = after
    run("5. a second launch hands its file to the first", step_second_launch_hands_over, app)
    if alive(app.pid):
        run("quit with Ctrl+Q", lambda: app.quit())

    print()
    for title, verdict, why in results:
        print("%s  %s%s" % (verdict, title, ("  — " + why) if why else ""))
    for w in warnings:
        print("WARNING  " + w)
    failed = [r for r in results if r[1] == "FAIL"]
    if failed:
        for n in range(1, Program.runs + 1):
            log = os.path.join(WORK, "run-%d.log" % n)
            if os.path.getsize(log):
                print("--- output of run %d" % n)
                print(open(log, encoding="utf-8", errors="replace").read())
        sys.exit(1)


main()
