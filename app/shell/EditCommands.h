#pragma once

class QWidget;

// What the Edit menu's commands do to the widget that has the keyboard focus: text fields and
// the SQL editor edit their text, the data grid copies, deletes and selects its rows, the
// connections list asks to delete its selected connection, and "Søg…" opens the find bar of
// the query tab the focus is in. A command the focused widget cannot take now is disabled,
// so its key reaches the widget's own handling.
class EditCommands {
public:
    enum class Command { undo,
                         redo,
                         cut,
                         copy,
                         paste,
                         remove,
                         selectAll,
                         find };

    static bool canRun(Command command, QWidget* focus);
    static void run(Command command, QWidget* focus);
};
