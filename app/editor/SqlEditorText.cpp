#include "editor/SqlEditorText.h"

#include <algorithm>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// What a character the document cannot hold is shown as; 0 when it can hold it.
char16_t standInFor(char16_t c)
{
    switch (c) {
    case u'\r':
        return u'\u21B5';  // DOWNWARDS ARROW WITH CORNER LEFTWARDS (fonts have it)
    case u'\u2029':
        return u'\u00B6';  // PILCROW SIGN
    case u'\uFDD0':
    case u'\uFDD1':
        return u'\uFFFD';
    default:
        return 0;
    }
}

bool isStandInGlyph(char16_t c)
{
    return c == u'\u21B5' || c == u'\u00B6' || c == u'\uFFFD';
}

// The character a stand-in at `position` replaces, or 0 for a character typed as it is.
char16_t originalAt(const QTextDocument* document, int position)
{
    QTextCursor at(const_cast<QTextDocument*>(document));
    at.setPosition(position + 1);
    const QVariant original = at.charFormat().property(SqlEditorText::originalProperty);
    if (!original.isValid())
        return 0;
    const char16_t c = char16_t(original.toUInt());
    return standInFor(c) == document->characterAt(position).unicode() ? c : 0;
}

}  // namespace

QString SqlEditorText::exactText(const QTextDocument* document)
{
    QString text = document->toRawText();
    // Searched one character at a time: Qt's single-character search is vectorised, and this
    // runs at every keystroke over the whole script.
    char16_t* u = reinterpret_cast<char16_t*>(text.data());
    const QStringView view(text);
    for (qsizetype i = view.indexOf(u'\u2029'); i >= 0; i = view.indexOf(u'\u2029', i + 1))
        u[i] = u'\n';
    for (char16_t glyph : {u'\u21B5', u'\u00B6', u'\uFFFD'}) {
        for (qsizetype i = view.indexOf(glyph); i >= 0; i = view.indexOf(glyph, i + 1)) {
            if (const char16_t c = originalAt(document, int(i)))
                u[i] = c;
        }
    }
    return text;
}

QString SqlEditorText::exactText(const QTextBlock& block, const QString& shown)
{
    QString text = shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isStandInGlyph(text[i].unicode())) {
            if (const char16_t c = originalAt(block.document(), block.position() + int(i)))
                text[i] = QChar(c);
        }
    }
    return text;
}

void SqlEditorText::setText(QTextDocument* document, QStringView text)
{
    document->setPlainText(QString());
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    insert(cursor, text);
    cursor.endEditBlock();
    document->clearUndoRedoStacks();
}

bool SqlEditorText::needsStandIns(QStringView text)
{
    for (QChar c : text)
        if (standInFor(c.unicode()))
            return true;
    return false;
}

void SqlEditorText::insert(QTextCursor& cursor, QStringView text)
{
    // What is selected goes, also when nothing comes in its place.
    cursor.removeSelectedText();
    QTextCharFormat plain = cursor.charFormat();
    plain.clearProperty(originalProperty);
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t shown = standInFor(text[i].unicode());
        if (!shown)
            continue;
        if (i > from)
            cursor.insertText(text.sliced(from, i - from).toString(), plain);
        QTextCharFormat marked = plain;
        marked.setProperty(originalProperty, uint(text[i].unicode()));
        cursor.insertText(QString(QChar(shown)), marked);
        from = i + 1;
    }
    if (from < text.size())
        cursor.insertText(text.sliced(from).toString(), plain);
    // What is typed next is the user's own, not another stand-in.
    cursor.setCharFormat(plain);
}

namespace {

// What the document takes for a line break, a line feed aside.
bool breaksLine(char16_t c)
{
    return c == u'\r' || c == u'\u2029' || c == u'\uFDD0' || c == u'\uFDD1';
}

}  // namespace

void SqlEditorText::insertKeepingBreaks(QTextCursor& cursor, QStringView text)
{
    QTextCharFormat plain = cursor.charFormat();
    plain.clearProperty(originalProperty);
    plain.clearProperty(breakProperty);
    // One edit block: the document and its layout hear of the change once, not at every line.
    cursor.beginEditBlock();
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!breaksLine(text[i].unicode()))
            continue;
        const qsizetype length = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
        if (i > from)
            cursor.insertText(text.sliced(from, i - from).toString(), plain);
        QTextCharFormat marked = plain;
        marked.setProperty(breakProperty, text.sliced(i, length).toString());
        cursor.insertText(text.sliced(i, length).toString(), marked);
        i += length - 1;
        from = i + 1;
    }
    if (from < text.size())
        cursor.insertText(text.sliced(from).toString(), plain);
    cursor.endEditBlock();
    // What is typed next is the user's own.
    cursor.setCharFormat(plain);
}

void SqlEditorText::setTextKeepingBreaks(QTextDocument* document, QStringView text)
{
    document->setPlainText(QString());
    QTextCursor cursor(document);
    insertKeepingBreaks(cursor, text);
    document->clearUndoRedoStacks();
}

QString SqlEditorText::exactTextKeepingBreaks(const QTextDocument* document, int from, int to)
{
    const QString raw = document->toRawText();
    const QStringView view(raw);
    const qsizetype end = to < 0 || to > raw.size() ? raw.size() : to;
    qsizetype at = std::clamp<qsizetype>(from, 0, end);
    QString out;
    out.reserve(end - at);
    for (QTextBlock block = document->findBlock(int(at)); block.isValid(); block = block.next()) {
        // The block's break, or the end of the text for the last block.
        const qsizetype mark = block.position() + block.length() - 1;
        if (mark >= end)
            break;
        if (mark < at)
            continue;
        out.append(view.sliced(at, mark - at));
        // The format of a block's first position is that of the break before it.
        const QVariant original = block.next().charFormat().property(breakProperty);
        const QString read = original.toString();
        const bool known = read.size() == 1 ? breaksLine(read[0].unicode()) : read == QLatin1String("\r\n");
        out.append(known ? read : QStringLiteral("\n"));
        at = mark + 1;
    }
    out.append(view.sliced(at, end - at));
    return out;
}
