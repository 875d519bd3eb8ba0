#pragma once

#include "ui/LineEdit.h"

#include <QString>

// The grid's in-place editor: it edits a cell's whole value, however long. A line edit lays
// out all of its text at every key and every paint, which for a line of megabytes takes
// seconds; so a value longer than `wholeChars` is held here and only a stretch of it around
// the cursor is in the line edit. What lies before and after the stretch stays as it was;
// Home, End and the arrows at the stretch's edge move the stretch along.
//
// A selection that reaches past the stretch (Ctrl+A, Shift+Home, Shift+End, and the whole
// value, selected when the editor opens) stands for all it reaches: typing, pasting, cutting
// or deleting replaces all of it, copying copies all of it. Undo reaches back to the last
// move of the stretch.
class CellLineEdit : public LineEdit {
    Q_OBJECT
public:
    // Values of up to this many UTF-16 units are in the line edit whole.
    static constexpr qsizetype wholeChars = 100'000;
    // The stretch of a longer value that is in the line edit.
    static constexpr qsizetype stretchChars = 20'000;

    explicit CellLineEdit(QWidget* parent = nullptr);

    // Shows a value, selected whole. Not an edit.
    void setValue(const QString& value);
    QString value() const;
    // The user has changed the text since setValue (perhaps back to what it was).
    bool edited() const { return edited_; }
    // Whether the value differs from `other`, compared without building it.
    bool valueDiffers(QStringView other) const;
    bool valueIsEmpty() const { return head_.isEmpty() && tail_.isEmpty() && text().isEmpty(); }
    // Only a stretch of the value is in the line edit.
    bool showsStretch() const { return !head_.isEmpty() || !tail_.isEmpty(); }

    // The editing commands, over the selection as far as it reaches.
    void selectWhole();
    void copySelection();
    void cutSelection();
    void pasteText();
    // The selection, or the character after the cursor.
    void deleteForward();

signals:
    // The user changed the value.
    void valueEdited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Range {
        qsizetype from;
        qsizetype to;
    };
    qsizetype valueSize() const;
    // The selection in the whole value; the cursor as an empty range without one.
    Range selectedRange() const;
    // Puts a value in, the stretch around the cursor and the anchor (positions in the value).
    void place(const QString& value, qsizetype cursor, qsizetype anchor);
    void replaceSelection(const QString& text);
    // Moves the stretch when the cursor comes near an edge that more text lies beyond.
    void centreStretch();
    // Home, End and their Shift forms, over the whole value.
    void moveToEnd(bool end, bool select);
    bool reachesPast() const { return toStart_ || toEnd_; }

    QString head_;
    QString tail_;
    // The selection goes on past the stretch's start, its end.
    bool toStart_ = false;
    bool toEnd_ = false;
    bool edited_ = false;
    // Changes of the text and the selection made here, not by the user.
    bool placing_ = false;
};
