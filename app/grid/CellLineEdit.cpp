/*
 * A line edit for a cell value that may be too long to show whole. Past wholeChars it shows only a
 * window (the stretch) of the value and keeps the rest in head_ and tail_. place() picks that
 * window around the cursor and selection. Each editing path that could cross the window's edges
 * rebuilds the full value, edits it and places it again: copy, cut, paste, typing over a
 * selection, Home/End and delete. toStart_ and toEnd_ mark a selection that runs on past the
 * window into head_ or tail_. placing_ is raised during programmatic changes so the selection
 * signals do not clear those flags.
 */
#include "grid/CellLineEdit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>

#include <algorithm>

CellLineEdit::CellLineEdit(QWidget* parent) : LineEdit(parent)
{
    // textEdited fires only for the user's edits, not for setText, so place() never sets edited_.
    connect(this, &QLineEdit::textEdited, this, [this] {
        edited_ = true;
        emit valueEdited();
    });
    // A selection the user makes by hand lies inside the stretch.
    const auto ownSelection = [this] {
        // Changes made under placing_ keep the flags; any other cursor or selection change drops
        // them.
        if (!placing_)
            toStart_ = toEnd_ = false;
    };
    connect(this, &QLineEdit::selectionChanged, this, ownSelection);
    connect(this, &QLineEdit::cursorPositionChanged, this, ownSelection);
}

void CellLineEdit::setValue(const QString& value)
{
    // Shows the value's start with the cursor at 0, then selects all of it.
    edited_ = false;
    place(value, 0, 0);
    selectWhole();
}

QString CellLineEdit::value() const
{
    // Any text in head_ and tail_ is stitched back around the shown part to form the full value.
    return showsStretch() ? head_ + text() + tail_ : text();
}

qsizetype CellLineEdit::valueSize() const
{
    return head_.size() + text().size() + tail_.size();
}

bool CellLineEdit::valueDiffers(QStringView other) const
{
    const QString shown = text();
    // Comparing sizes first keeps the slices below inside `other`.
    if (head_.size() + shown.size() + tail_.size() != other.size())
        return true;
    return other.first(head_.size()) != head_ || other.sliced(head_.size(), shown.size()) != shown
        || other.last(tail_.size()) != tail_;
}

CellLineEdit::Range CellLineEdit::selectedRange() const
{
    const qsizetype start = head_.size();
    if (!hasSelectedText()) {
        const qsizetype at = start + cursorPosition();
        return {at, at};
    }
    // A flagged side widens the selection to 0 or valueSize; without a selection, the result is
    // the cursor's position in the full value.
    return {toStart_ ? 0 : start + selectionStart(), toEnd_ ? valueSize() : start + selectionEnd()};
}

void CellLineEdit::place(const QString& value, qsizetype cursor, qsizetype anchor)
{
    QScopedValueRollback<bool> placing(placing_, true);
    toStart_ = toEnd_ = false;
    // A value of at most wholeChars is shown whole, with no head or tail.
    if (value.size() <= wholeChars) {
        head_.clear();
        tail_.clear();
        setText(value);
    } else {
        const qsizetype low = std::min(cursor, anchor);
        const qsizetype high = std::max(cursor, anchor);
        // The window is at least stretchChars long, and a selection always fits with stretchChars
        // to spare. Example: if stretchChars were 1000 and the cursor and anchor both sat at 3000
        // of a 5000-character value, size is 1000, from is 2500 and to is 3500, and the cursor
        // lands at 500 of the shown text.
        const qsizetype size = std::max(stretchChars, high - low + stretchChars);
        // The window is centred on the selection's midpoint and clamped to stay inside the value.
        qsizetype from = std::clamp<qsizetype>((low + high) / 2 - size / 2, 0, std::max<qsizetype>(0, value.size() - size));
        qsizetype to = std::min(value.size(), from + size);
        // Never between the two halves of a surrogate pair.
        if (from > 0 && value[from].isLowSurrogate())
            --from;
        if (to < value.size() && value[to].isLowSurrogate())
            ++to;
        head_ = value.first(from);
        tail_ = value.sliced(to);
        setText(value.sliced(from, to - from));
        // Full-value positions become positions in the shown text.
        cursor -= from;
        anchor -= from;
    }
    // setSelection(anchor, length) leaves the cursor at anchor+length, which is the cursor, so the
    // selection's direction is kept; a negative length selects backwards.
    if (cursor == anchor)
        setCursorPosition(int(cursor));
    else
        setSelection(int(anchor), int(cursor - anchor));
}

void CellLineEdit::replaceSelection(const QString& replacement)
{
    // The range is taken in full-value positions before anything is placed, so a selection
    // reaching into head_ or tail_ is replaced whole.
    const Range range = selectedRange();
    QString changed = value();
    changed.replace(range.from, range.to - range.from, replacement);
    const qsizetype cursor = range.from + replacement.size();
    place(changed, cursor, cursor);
    // Set by hand, since place() uses setText, which emits no textEdited.
    edited_ = true;
    emit valueEdited();
}

void CellLineEdit::centreStretch()
{
    if (!showsStretch())
        return;
    // The window is re-placed only when the cursor is within a tenth of the stretch of a shown
    // edge with hidden text beyond it.
    const qsizetype margin = stretchChars / 10;
    const qsizetype at = cursorPosition();
    if ((at > margin || head_.isEmpty()) && (text().size() - at > margin || tail_.isEmpty()))
        return;
    const qsizetype start = head_.size();
    const qsizetype cursor = start + at;
    qsizetype anchor = cursor;
    // The anchor is whichever selection end the cursor is not at.
    if (hasSelectedText())
        anchor = start + (at == selectionStart() ? selectionEnd() : selectionStart());
    place(value(), cursor, anchor);
}

void CellLineEdit::moveToEnd(bool end, bool select)
{
    if (!select) {
        const qsizetype target = end ? valueSize() : 0;
        // Plain Home or End puts the cursor at the value's true end, and place() shows the window
        // around it.
        place(value(), target, target);
        return;
    }
    // From the anchor to the end of the value: the stretch shows the side by the anchor, and
    // the selection reaches on past its edge.
    const qsizetype start = head_.size();
    qsizetype anchor = start + cursorPosition();
    if (hasSelectedText())
        anchor = start + (cursorPosition() == selectionStart() ? selectionEnd() : selectionStart());
    // Placing around the anchor keeps it in view; the selection then runs to the window's edge,
    // and the flags carry it on into the hidden part.
    place(value(), anchor, anchor);
    QScopedValueRollback<bool> placing(placing_, true);
    const int at = cursorPosition();
    setSelection(at, (end ? int(text().size()) : 0) - at);
    // A flag is set only when there is hidden text on that side.
    toEnd_ = end && !tail_.isEmpty();
    toStart_ = !end && !head_.isEmpty();
}

void CellLineEdit::selectWhole()
{
    QScopedValueRollback<bool> placing(placing_, true);
    if (!showsStretch()) {
        selectAll();
        return;
    }
    // The cursor at the stretch's start: the field shows where the value begins, or the
    // stretch's own beginning.
    setSelection(int(text().size()), -int(text().size()));
    toStart_ = !head_.isEmpty();
    toEnd_ = !tail_.isEmpty();
}

void CellLineEdit::copySelection()
{
    // A selection inside the window uses QLineEdit's own copy; one reaching past it is copied from
    // the full value.
    if (!reachesPast()) {
        copy();
        return;
    }
    const Range range = selectedRange();
    // An empty range leaves the clipboard as it was.
    if (range.to > range.from)
        QGuiApplication::clipboard()->setText(value().sliced(range.from, range.to - range.from));
}

void CellLineEdit::cutSelection()
{
    if (!reachesPast()) {
        cut();
        return;
    }
    copySelection();
    // In a read-only field, cut acts as copy.
    if (!isReadOnly())
        replaceSelection(QString());
}

void CellLineEdit::pasteText()
{
    if (isReadOnly())
        return;
    const QString clip = QGuiApplication::clipboard()->text();
    // A paste that leaves the line edit short is the line edit's own (its undo included).
    if (!reachesPast() && !showsStretch() && text().size() - selectedText().size() + clip.size() <= wholeChars) {
        paste();
        return;
    }
    // An empty clip with no selection changes nothing and emits no valueEdited.
    if (!clip.isEmpty() || hasSelectedText())
        replaceSelection(clip);
}

void CellLineEdit::deleteForward()
{
    if (isReadOnly())
        return;
    if (reachesPast()) {
        replaceSelection(QString());
        return;
    }
    // Re-centring first means that a cursor at the shown end with text in tail_ still deletes the
    // next character.
    centreStretch();
    del();
}

void CellLineEdit::keyPressEvent(QKeyEvent* event)
{
    // Accepting the event keeps it from reaching LineEdit.
    const auto handled = [event](auto&& action) {
        action();
        event->accept();
    };
    // Select-all and the clipboard shortcuts always use the value-aware versions, even when no
    // stretch is shown.
    if (event == QKeySequence::SelectAll)
        return handled([this] { selectWhole(); });
    if (event == QKeySequence::Copy)
        return handled([this] { copySelection(); });
    if (event == QKeySequence::Cut)
        return handled([this] { cutSelection(); });
    if (event == QKeySequence::Paste)
        return handled([this] { pasteText(); });
    if (showsStretch()) {
        for (const bool end : {false, true}) {
            const bool move = end ? event == QKeySequence::MoveToEndOfLine || event == QKeySequence::MoveToEndOfBlock
                    || event == QKeySequence::MoveToEndOfDocument
                                  : event == QKeySequence::MoveToStartOfLine || event == QKeySequence::MoveToStartOfBlock
                    || event == QKeySequence::MoveToStartOfDocument;
            const bool select = end ? event == QKeySequence::SelectEndOfLine || event == QKeySequence::SelectEndOfBlock
                    || event == QKeySequence::SelectEndOfDocument
                                    : event == QKeySequence::SelectStartOfLine || event == QKeySequence::SelectStartOfBlock
                    || event == QKeySequence::SelectStartOfDocument;
            if (move || select)
                return handled([this, end, select] { moveToEnd(end, select); });
        }
        // Selecting to the value's end and cutting removes tail_ as well and puts it on the
        // clipboard.
        if (event == QKeySequence::DeleteEndOfLine && !isReadOnly())
            return handled([this] {
                moveToEnd(true, true);
                cutSelection();
            });
        if (event == QKeySequence::DeleteCompleteLine && !isReadOnly())
            return handled([this] {
                selectWhole();
                cutSelection();
            });
    }
    if (reachesPast() && !isReadOnly()) {
        // What would replace the selection inside the stretch replaces all of it.
        if (event->key() == Qt::Key_Backspace || event == QKeySequence::Delete || event == QKeySequence::DeleteStartOfWord
            || event == QKeySequence::DeleteEndOfWord)
            return handled([this] { replaceSelection(QString()); });
        const QString typed = event->text();
        // With Control or Meta held, the key is a shortcut, not text.
        if (!typed.isEmpty() && typed.front().isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
            return handled([this, typed] { replaceSelection(typed); });
    }
    // Re-centring first means arrow keys and typing at a shown edge reach the real neighbouring
    // characters.
    centreStretch();
    LineEdit::keyPressEvent(event);
}

void CellLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Only a committed string replaces a selection that reaches past the window; preedit-only
    // events go to the base class.
    if (reachesPast() && !isReadOnly() && !event->commitString().isEmpty()) {
        replaceSelection(event->commitString());
        event->accept();
        return;
    }
    LineEdit::inputMethodEvent(event);
}

void CellLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The line edit's own menu would copy, cut and paste inside the stretch only.
    auto* menu = new QMenu(this);
    // popup() does not block, so the menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool writable = !isReadOnly();
    const bool selected = hasSelectedText();
    const auto add = [menu](const QString& title, bool enabled, auto command) {
        QAction* action = menu->addAction(title);
        action->setEnabled(enabled);
        // The menu is the connection's context, so the connection ends with the menu.
        connect(action, &QAction::triggered, menu, command);
    };
    add(tr("Fortryd"), writable && isUndoAvailable(), [this] { undo(); });
    add(tr("Annuller fortryd"), writable && isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add(tr("Klip"), writable && selected, [this] { cutSelection(); });
    add(tr("Kopiér"), selected, [this] { copySelection(); });
    // Whether Paste is enabled is judged from the clipboard at the moment the menu opens.
    add(tr("Sæt ind"), writable && !QGuiApplication::clipboard()->text().isEmpty(), [this] { pasteText(); });
    add(tr("Slet"), writable && selected, [this] { deleteForward(); });
    menu->addSeparator();
    // Select all is disabled only for an empty value.
    add(tr("Markér alt"), !valueIsEmpty(), [this] { selectWhole(); });
    menu->popup(event->globalPos());
}

#include "moc_CellLineEdit.cpp"
