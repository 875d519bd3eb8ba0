#pragma once

#include <QPlainTextEdit>

// A plain-text edit that a paste or a drop with nothing in it leaves alone. Qt 6.4 reads the
// first format of what is pasted without looking whether there is one, so pasting from an
// emptied clipboard (cleared, or its owner gone) would end the program.
class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};
