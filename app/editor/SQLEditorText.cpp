#include "editor/SQLEditorText.h"

#include "base/VisibleName.h"

#include <algorithm>
#include <vector>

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
        // An embedding, override or isolate would reorder the characters around it, so the
        // text would read otherwise than what runs.
        return isReorderingControl(c) ? SQLEditorText::directionStandIn : 0;
    }
}

bool isStandInGlyph(char16_t c)
{
    return c == u'\u21B5' || c == u'\u00B6' || c == u'\uFFFD' || c == SQLEditorText::directionStandIn;
}

// Whether a character reads as itself when drawn alone at the end of a block.
bool standsAlone(char16_t c)
{
    if (QChar::isSurrogate(c) || standInFor(c) || isStandInGlyph(c) || c == u'\u2028')
        return false;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Control:
        return false;
    default:
        return true;
    }
}

// Whether `c`, with `column` characters and `standIns` stand-ins before it in its block, is
// held as a soft break.
bool softBreakAt(char16_t c, qsizetype column, qsizetype standIns)
{
    // Never between the halves of a pair: a line of nothing else stays whole.
    if (QChar::isSurrogate(c))
        return false;
    if (column >= 2 * SQLEditorText::longestLine || standIns >= 2 * SQLEditorText::mostStandIns)
        return true;
    const bool full = column >= SQLEditorText::longestLine || standIns >= SQLEditorText::mostStandIns;
    if ((full || column >= SQLEditorText::longestLine - SQLEditorText::softBreakWindow) && c == u' ')
        return true;
    return full && standsAlone(c);
}

// Whether any soft break was ever made in the document: most never have one.
bool holdsSoftBreaks(const QTextDocument* document)
{
    const QList<QTextFormat> formats = document->allFormats();
    return std::any_of(formats.cbegin(), formats.cend(),
                       [](const QTextFormat& f) { return f.hasProperty(SQLEditorText::softBreakProperty); });
}

// Puts back the characters that stand-ins in `text` replace; `text` holds the document's
// characters from `offset` on, the first of them in `first` when that is known. A character is
// a stand-in when its format names an original whose stand-in it is. The formats are read
// fragment by fragment, once per block that holds a stand-in glyph: a cursor per glyph would
// cost a layout lookup each, and a CR LF script has one on every line.
void restoreStandIns(const QTextDocument* document, QString& text, qsizetype offset, QTextBlock first = {})
{
    const QStringView view(text);
    std::vector<qsizetype> at;
    for (char16_t glyph : {u'\u21B5', u'\u00B6', u'\uFFFD', SQLEditorText::directionStandIn}) {
        // Qt's single-character search is vectorised.
        const size_t before = at.size();
        for (qsizetype i = view.indexOf(glyph); i >= 0; i = view.indexOf(glyph, i + 1))
            at.push_back(i + offset);
        std::inplace_merge(at.begin(), at.begin() + qsizetype(before), at.end());
    }
    if (at.empty())
        return;
    char16_t* u = reinterpret_cast<char16_t*>(text.data());
    // The original each character format names (0: none), by the format's index.
    std::vector<int> originals;
    const auto originalOf = [&](const QTextFragment& fragment) -> char16_t {
        const int index = fragment.charFormatIndex();
        if (index < 0)
            return 0;
        if (size_t(index) >= originals.size())
            originals.resize(size_t(index) + 1, -1);
        if (originals[size_t(index)] < 0) {
            const QVariant original = fragment.charFormat().property(SQLEditorText::originalProperty);
            originals[size_t(index)] = original.isValid() ? int(char16_t(original.toUInt())) : 0;
        }
        return char16_t(originals[size_t(index)]);
    };
    size_t k = 0;
    while (k < at.size()) {
        const QTextBlock block = first.isValid() && first.contains(int(at[k])) ? first : document->findBlock(int(at[k]));
        if (!block.isValid())
            break;
        const qsizetype blockEnd = block.position() + block.length();
        for (QTextBlock::iterator it = block.begin(); !it.atEnd() && k < at.size(); ++it) {
            const QTextFragment fragment = it.fragment();
            const qsizetype start = fragment.position();
            const qsizetype end = start + fragment.length();
            if (at[k] >= end)
                continue;
            const char16_t original = at[k] >= start ? originalOf(fragment) : 0;
            for (; k < at.size() && at[k] < end; ++k) {
                char16_t& c = u[at[k] - offset];
                if (original && at[k] >= start && standInFor(original) == c)
                    c = original;
            }
        }
        // A glyph past the block's fragments (none should be) is left as it is.
        while (k < at.size() && at[k] < blockEnd)
            ++k;
    }
}

}  // namespace

QString SQLEditorText::exactText(const QTextDocument* document)
{
    QString text = document->toRawText();
    char16_t* u = reinterpret_cast<char16_t*>(text.data());
    const QStringView view(text);
    for (qsizetype i = view.indexOf(u'\u2029'); i >= 0; i = view.indexOf(u'\u2029', i + 1))
        u[i] = u'\n';
    if (holdsSoftBreaks(document)) {
        for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
            if (const char16_t c = softBreakAfter(block))
                u[block.position() + block.length() - 1] = c;
        }
    }
    restoreStandIns(document, text, 0);
    return text;
}

QString SQLEditorText::exactText(const QTextDocument* document, int from, int to)
{
    const int length = document->characterCount() - 1;
    to = std::clamp(to, 0, length);
    from = std::clamp(from, 0, to);
    QString text;
    text.reserve(to - from);
    for (QTextBlock block = document->findBlock(from); block.isValid(); block = block.next()) {
        const int start = block.position();
        if (start >= to)
            break;
        const QString shown = block.text();
        const int end = start + int(shown.size());  // where the block's break is
        const int a = std::max(from, start), b = std::min(to, end);
        if (b > a)
            text.append(QStringView(shown).sliced(a - start, b - a));
        if (end >= from && end < to) {
            const char16_t soft = softBreakAfter(block);
            text.append(QChar(soft ? soft : u'\n'));
        }
    }
    restoreStandIns(document, text, from);
    return text;
}

QString SQLEditorText::exactText(const QTextBlock& block, const QString& shown)
{
    QString text = shown;
    restoreStandIns(block.document(), text, block.position(), block);
    return text;
}

void SQLEditorText::setText(QTextDocument* document, QStringView text)
{
    document->setPlainText(QString());
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    insert(cursor, text);
    cursor.endEditBlock();
    document->clearUndoRedoStacks();
}

bool SQLEditorText::needsStandIns(QStringView text)
{
    qsizetype column = 0;
    for (QChar c : text) {
        if (c == u'\n')
            column = 0;
        else if (standInFor(c.unicode()) || ++column >= longestLine - softBreakWindow)
            return true;
    }
    return false;
}

bool SQLEditorText::heldAsStandIn(char16_t c)
{
    return standInFor(c) != 0;
}

char16_t SQLEditorText::softBreakAfter(const QTextBlock& block)
{
    // A block's character format is that of the break before it.
    const QTextBlock next = block.next();
    if (!next.isValid())
        return 0;
    const QVariant c = next.charFormat().property(softBreakProperty);
    return c.isValid() ? char16_t(c.toUInt()) : 0;
}

char16_t SQLEditorText::shownAs(char16_t c)
{
    const char16_t standIn = standInFor(c);
    return standIn ? standIn : c;
}

namespace {

// A soft break for `c` in place of what the cursor selects; `marked` is the format of the
// text around it.
void insertSoftBreak(QTextCursor& cursor, QTextCharFormat marked, char16_t c)
{
    marked.clearProperty(SQLEditorText::originalProperty);
    marked.setProperty(SQLEditorText::softBreakProperty, uint(c));
    cursor.insertText(QString(QChar::ParagraphSeparator), marked);
}

}  // namespace

void SQLEditorText::insert(QTextCursor& cursor, QStringView text)
{
    // What is selected goes, also when nothing comes in its place.
    cursor.removeSelectedText();
    QTextCharFormat plain = cursor.charFormat();
    plain.clearProperty(originalProperty);
    plain.clearProperty(softBreakProperty);
    qsizetype column = cursor.positionInBlock(), standIns = 0;
    qsizetype from = 0;
    const auto insertUpTo = [&](qsizetype to) {
        if (to > from)
            cursor.insertText(text.sliced(from, to - from).toString(), plain);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n') {
            column = standIns = 0;
            continue;
        }
        // A break that would end the line, or the text, would stand for its last character alone.
        const bool lineGoesOn = i + 1 < text.size() && text[i + 1] != u'\n';
        if (lineGoesOn && softBreakAt(c, column, standIns)) {
            insertUpTo(i);
            insertSoftBreak(cursor, plain, c);
            column = standIns = 0;
            from = i + 1;
            continue;
        }
        ++column;
        const char16_t shown = standInFor(c);
        if (!shown)
            continue;
        ++standIns;
        insertUpTo(i);
        QTextCharFormat marked = plain;
        marked.setProperty(originalProperty, uint(c));
        cursor.insertText(QString(QChar(shown)), marked);
        from = i + 1;
    }
    insertUpTo(text.size());
    // What is typed next is the user's own, not another stand-in.
    cursor.setCharFormat(plain);
}

void SQLEditorText::shortenLine(const QTextBlock& block)
{
    if (!block.isValid() || block.length() - 1 <= 2 * longestLine)
        return;
    const int start = block.position();
    const QString exact = exactText(block, block.text());
    QTextCursor cursor(block);
    qsizetype column = 0, standIns = 0;
    // Each break takes one character's place, so the positions after it stay.
    for (qsizetype i = 0; i < exact.size(); ++i) {
        const char16_t c = exact[i].unicode();
        if (!softBreakAt(c, column, standIns)) {
            ++column;
            standIns += standInFor(c) ? 1 : 0;
            continue;
        }
        cursor.setPosition(start + int(i));
        cursor.setPosition(start + int(i) + 1, QTextCursor::KeepAnchor);
        insertSoftBreak(cursor, cursor.charFormat(), c);
        column = standIns = 0;
    }
}

namespace {

// What the document takes for a line break, a line feed aside.
bool breaksLine(char16_t c)
{
    return c == u'\r' || c == u'\u2029' || c == u'\uFDD0' || c == u'\uFDD1';
}

}  // namespace

void SQLEditorText::insertKeepingBreaks(QTextCursor& cursor, QStringView text)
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

void SQLEditorText::setTextKeepingBreaks(QTextDocument* document, QStringView text)
{
    document->setPlainText(QString());
    QTextCursor cursor(document);
    insertKeepingBreaks(cursor, text);
    document->clearUndoRedoStacks();
}

QString SQLEditorText::exactTextKeepingBreaks(const QTextDocument* document, int from, int to)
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
