/*
 * Keeps pastes and drops of mime data with no formats away from QPlainTextEdit. Text is read as
 * UTF-8 from the plain-text formats first, and QMimeData::text() is used only when neither is
 * present.
 */
#include "ui/PlainTextEdit.h"

#include "base/Utf8Text.h"

#include <QMimeData>

namespace {

bool holdsSomething(const QMimeData* source)
{
    return source && !source->formats().isEmpty();
}

}  // namespace

QString PlainTextEdit::pastedText(const QMimeData* source)
{
    if (!holdsSomething(source))
        return {};
    for (const QString& format : {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}) {
        if (source->hasFormat(format)) {
            const QString text = utf8Text(source->data(format));
            // A format that is present never yields null, so insertFromMimeData skips only a
            // source with no plain text at all.
            return text.isNull() ? QStringLiteral("") : text;
        }
    }
    return source->hasText() ? source->text() : QString();
}

bool PlainTextEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return holdsSomething(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void PlainTextEdit::insertFromMimeData(const QMimeData* source)
{
    const QString text = pastedText(source);
    if (text.isNull())
        return;
    insertPlainText(text);
    ensureCursorVisible();
}

#include "moc_PlainTextEdit.cpp"
