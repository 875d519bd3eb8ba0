#pragma once

#include <QPlainTextEdit>

// A plain-text edit that a paste or a drop with nothing in it leaves alone. Qt 6.4 reads the
// first format of what is pasted without looking whether there is one, so pasting from an
// emptied clipboard (cleared, or its owner gone) would end the program.
class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

    // The text of what is pasted or dropped, every character kept; null when it holds none.
    // Another program's text comes as UTF-8 bytes, and QMimeData::text() decodes them with a
    // leading U+FEFF dropped as a byte-order mark.
    static QString pastedText(const QMimeData* source);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};
