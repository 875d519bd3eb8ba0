#pragma once

#include "ui/PlainTextEdit.h"

#include <QString>
#include <QStringView>

// The text edit of one inspector field. It holds a value's characters exactly as they came:
// CR LF, a lone CR, U+2029 and U+FDD0/U+FDD1 are shown as line breaks but remembered as what
// they were (see SQLEditorText), so only what the user changes changes. A line break the user
// types is a line feed; what is pasted or dropped is kept exactly, and a copy gives the exact
// text of the selection.
class FieldTextEdit final : public PlainTextEdit {
    Q_OBJECT
public:
    using PlainTextEdit::PlainTextEdit;

    // The whole text, every character as loaded, pasted or typed.
    QString exactText() const;
    // Replaces the whole text (no step to undo) and puts the caret at the start.
    void setExactText(QStringView text);
    // Adds text at the end, as the next piece of a value put in piece by piece.
    void appendExactText(QStringView text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
};
