/*
 * Decides whether an Edit menu command applies to the focused widget, and carries it out. canRun
 * and run test the focus widget in the same order: line edit (including the one inside an editable
 * combo box or spin box), plain text edit, rich text edit, data grid, then connection list, and
 * the first match decides. run checks canRun first, so a command that does not apply does nothing.
 * Find applies anywhere inside a query tab, which is found by walking up the parents, and the grid
 * and the connection list each offer only a few commands.
 */
#include "shell/EditCommands.h"

#include "editor/QueryEditorView.h"
#include "grid/CellLineEdit.h"
#include "grid/DataGridView.h"
#include "grid/GridActions.h"
#include "shell/ConnectionList.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

using Command = EditCommands::Command;

// A spin box or an editable combo box edits through its own line edit.
QLineEdit* lineEditOf(QWidget* focus)
{
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return line;
    // A combo box that cannot be edited has no text to edit, so it gives null.
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        return combo->isEditable() ? combo->lineEdit() : nullptr;
    // Only a direct child line edit counts.
    if (qobject_cast<QAbstractSpinBox*>(focus))
        return focus->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    return nullptr;
}

bool clipboardHasText()
{
    // False when the clipboard holds no data at all, or none as text.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

QueryEditorView* queryTabOf(QWidget* focus)
{
    // Walks from the focus widget up through its parents, so focus in any child of a query tab
    // finds that tab.
    for (QWidget* w = focus; w; w = w->parentWidget())
        if (auto* view = qobject_cast<QueryEditorView*>(w))
            return view;
    return nullptr;
}

bool canRunOnLine(Command command, const QLineEdit* line)
{
    const bool writable = !line->isReadOnly();
    // Password and other echo modes that are not Normal never hand out their text, so cut and copy
    // are off for them.
    const bool shown = line->echoMode() == QLineEdit::Normal;
    switch (command) {
    case Command::undo:
        return writable && line->isUndoAvailable();
    case Command::redo:
        return writable && line->isRedoAvailable();
    case Command::cut:
        return writable && shown && line->hasSelectedText();
    case Command::copy:
        return shown && line->hasSelectedText();
    case Command::paste:
        return writable && clipboardHasText();
    case Command::remove:
        // Needs a selection or a character after the caret; at the end of the text with nothing
        // selected, delete is off.
        return writable && (line->hasSelectedText() || line->cursorPosition() < line->text().size());
    case Command::selectAll:
        // Allowed in read-only fields too, as long as they hold some text.
        return !line->text().isEmpty();
    case Command::find:
        // Find is decided before this, by the query tab.
        return false;
    }
    return false;
}

void runOnLine(Command command, QLineEdit* line)
{
    // The grid's cell editor holds a long value a stretch at a time: its own commands reach
    // past the stretch.
    if (auto* cell = qobject_cast<CellLineEdit*>(line)) {
        switch (command) {
        case Command::cut: cell->cutSelection(); return;
        case Command::copy: cell->copySelection(); return;
        case Command::paste: cell->pasteText(); return;
        case Command::remove: cell->deleteForward(); return;
        case Command::selectAll: cell->selectWhole(); return;
        // Undo and redo fall through to the plain line edit below.
        default: break;
        }
    }
    switch (command) {
    case Command::undo: line->undo(); break;
    case Command::redo: line->redo(); break;
    case Command::cut: line->cut(); break;
    case Command::copy: line->copy(); break;
    case Command::paste: line->paste(); break;
    case Command::remove: line->del(); break;
    case Command::selectAll: line->selectAll(); break;
    case Command::find: break;
    }
}

// QPlainTextEdit and QTextEdit share these operations without a common base.
template <typename Edit>
bool canRunOnText(Command command, const Edit* edit)
{
    const bool writable = !edit->isReadOnly();
    const QTextCursor cursor = edit->textCursor();
    switch (command) {
    case Command::undo:
        // Undo and redo availability comes from the document, not the widget.
        return writable && edit->document()->isUndoAvailable();
    case Command::redo:
        return writable && edit->document()->isRedoAvailable();
    case Command::cut:
        return writable && cursor.hasSelection();
    case Command::copy:
        return cursor.hasSelection();
    case Command::paste:
        // canPaste asks the widget whether the clipboard holds something it can accept.
        return writable && edit->canPaste();
    case Command::remove:
        return writable && (cursor.hasSelection() || !cursor.atEnd());
    case Command::selectAll:
        return !edit->document()->isEmpty();
    case Command::find:
        return false;
    }
    return false;
}

template <typename Edit>
void runOnText(Command command, Edit* edit)
{
    switch (command) {
    case Command::undo: edit->undo(); break;
    case Command::redo: edit->redo(); break;
    case Command::cut: edit->cut(); break;
    case Command::copy: edit->copy(); break;
    case Command::paste: edit->paste(); break;
    case Command::remove: {
        // What the Delete key does: the selection, else the character after the caret.
        QTextCursor cursor = edit->textCursor();
        cursor.deleteChar();
        // Set back on the widget so its caret and selection follow the deletion.
        edit->setTextCursor(cursor);
        break;
    }
    case Command::selectAll: edit->selectAll(); break;
    case Command::find: break;
    }
}

}  // namespace

bool EditCommands::canRun(Command command, QWidget* focus)
{
    // With no focus widget, no command applies.
    if (!focus)
        return false;
    if (command == Command::find)
        return queryTabOf(focus) != nullptr;
    if (QLineEdit* line = lineEditOf(focus))
        return canRunOnLine(command, line);
    if (auto* text = qobject_cast<QPlainTextEdit*>(focus))
        return canRunOnText(command, text);
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return canRunOnText(command, text);
    // A grid only copies, deletes and selects all; select all needs a model with at least one row.
    if (auto* grid = qobject_cast<DataGridView*>(focus)) {
        switch (command) {
        case Command::copy: return grid->actions().canCopy();
        case Command::remove: return grid->actions().canDelete();
        case Command::selectAll: return grid->model() && grid->model()->rowCount() > 0;
        default: return false;
        }
    }
    // The connection list only deletes, and only with a connection selected.
    if (auto* list = qobject_cast<ConnectionList*>(focus))
        return command == Command::remove && list->selection().has_value();
    return false;
}

void EditCommands::run(Command command, QWidget* focus)
{
    // Checked first, so each branch below can assume its command applies.
    if (!canRun(command, focus))
        return;
    if (command == Command::find) {
        // canRun has already found a query tab, so this walk finds it again.
        queryTabOf(focus)->showFind();
        return;
    }
    if (QLineEdit* line = lineEditOf(focus)) {
        runOnLine(command, line);
        return;
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
        runOnText(command, text);
        return;
    }
    if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        runOnText(command, text);
        return;
    }
    if (auto* grid = qobject_cast<DataGridView*>(focus)) {
        if (command == Command::copy)
            grid->actions().copySelection();
        else if (command == Command::remove)
            grid->actions().deleteSelection();
        else if (command == Command::selectAll)
            grid->selectAll();
        return;
    }
    if (auto* list = qobject_cast<ConnectionList*>(focus))
        list->deleteSelection();
}
