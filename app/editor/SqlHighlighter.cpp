#include "editor/SqlHighlighter.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Colours for a light and a dark background, close to the platform's semantic ones.
struct Palette {
    QColor secondary, red, teal, blue, purple;
};

Palette colours()
{
    const bool dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
    if (dark)
        return {QColor(0x98, 0x98, 0x9d), QColor(0xff, 0x45, 0x3a), QColor(0x40, 0xc8, 0xe0),
                QColor(0x0a, 0x84, 0xff), QColor(0xbf, 0x5a, 0xf2)};
    return {QColor(0x6e, 0x6e, 0x73), QColor(0xd7, 0x00, 0x15), QColor(0x00, 0x82, 0x99),
            QColor(0x00, 0x40, 0xdd), QColor(0x89, 0x44, 0xab)};
}

// Where an old position lies after replacing [from, from + removed) by `added` units.
qsizetype mapOld(qsizetype position, qsizetype from, qsizetype removed, qsizetype added)
{
    if (position < from)
        return position;
    if (position < from + removed)
        return from + added;
    return position + added - removed;
}

} // namespace

SqlHighlighter::SqlHighlighter(QTextDocument* document, std::function<double()> fontSize)
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr)), fontSize_(std::move(fontSize))
{
    // Connected before the base class hooks the document, so the spans are current when it
    // asks for the edited blocks.
    connect(document, &QTextDocument::contentsChange, this, &SqlHighlighter::onContentsChange);
    setParent(document);
    setDocument(document);
}

void SqlHighlighter::buildFormats()
{
    const double size = fontSize_ ? fontSize_() : 13.0;
    if (size == formatsSize_)
        return;
    formatsSize_ = size;
    const Palette p = colours();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size);
    base_ = QTextCharFormat();
    base_.setFont(font);
    base_.setForeground(QGuiApplication::palette().color(QPalette::Text));
    const auto coloured = [&](const QColor& colour) {
        QTextCharFormat f = base_;
        f.setForeground(colour);
        return f;
    };
    formats_[int(SqlColour::comment)] = coloured(p.secondary);
    formats_[int(SqlColour::string)] = coloured(p.red);
    formats_[int(SqlColour::identifier)] = coloured(p.teal);
    formats_[int(SqlColour::number)] = coloured(p.blue);
    formats_[int(SqlColour::keyword)] = coloured(p.purple);
    formats_[int(SqlColour::keyword)].setFontWeight(QFont::DemiBold);
}

QTextCharFormat SqlHighlighter::formatFor(SqlColour colour) const
{
    return formats_[int(colour)];
}

QTextCharFormat SqlHighlighter::baseFormat() const
{
    return base_;
}

void SqlHighlighter::recolourAll()
{
    formatsSize_ = -1;
    stale_ = true;
    rehighlight();
}

void SqlHighlighter::recompute()
{
    buildFormats();
    text_ = document()->toPlainText();
    spans_ = SqlColouring::spans(text_);
    stale_ = false;
}

bool SqlHighlighter::isFormatOnly(int from, int removed, int added) const
{
    if (stale_ || removed != added || document()->characterCount() - 1 != text_.size())
        return false;
    QTextCursor range(document());
    range.setPosition(from);
    range.setPosition(std::min(from + added, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    QString piece = range.selectedText();
    piece.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::Nbsp, QLatin1Char(' '));
    return QStringView(text_).mid(from, piece.size()) == piece;
}

void SqlHighlighter::onContentsChange(int from, int removed, int added)
{
    // Qt reports the formats it applies as content changes too; those leave the text alone.
    if (isFormatOnly(from, removed, added))
        return;
    const double sizeBefore = formatsSize_;
    const QList<SqlColourSpan> before = spans_;
    text_ = document()->toPlainText();
    buildFormats();
    spans_ = SqlColouring::spans(text_);
    if (stale_ || formatsSize_ != sizeBefore) {
        stale_ = false;
        dirtyEnd_ = text_.size() + 1;
        return;
    }

    // The spans that differ lie between an unchanged head and an unchanged (shifted) tail.
    const qsizetype oldCount = before.size(), newCount = spans_.size();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && before[head] == spans_[head] && before[head].end() <= from)
        ++head;
    qsizetype tail = 0;
    while (tail < oldCount - head && tail < newCount - head) {
        const SqlColourSpan& o = before[oldCount - 1 - tail];
        const SqlColourSpan& n = spans_[newCount - 1 - tail];
        if (o.start < from + removed || o.colour != n.colour || o.length != n.length
            || o.start + added - removed != n.start)
            break;
        ++tail;
    }
    qsizetype dirtyStart = from;
    qsizetype dirtyEnd = from + added;
    for (qsizetype i = head; i < newCount - tail; ++i) {
        dirtyStart = std::min(dirtyStart, spans_[i].start);
        dirtyEnd = std::max(dirtyEnd, spans_[i].end());
    }
    for (qsizetype i = head; i < oldCount - tail; ++i) {
        dirtyStart = std::min(dirtyStart, mapOld(before[i].start, from, removed, added));
        dirtyEnd = std::max(dirtyEnd, mapOld(before[i].end(), from, removed, added));
    }
    dirtyEnd_ = dirtyEnd;
    // Qt reformats from the edited block on; blocks before it whose colours changed (a string
    // whose closing quote was just typed away) are done here.
    const QTextBlock edited = document()->findBlock(from);
    for (QTextBlock b = document()->findBlock(int(dirtyStart)); b.isValid() && b != edited; b = b.next())
        rehighlightBlock(b);
}

void SqlHighlighter::highlightBlock(const QString& text)
{
    if (stale_)
        recompute();
    const qsizetype blockStart = currentBlock().position();
    const qsizetype blockEnd = blockStart + text.size();
    setFormat(0, int(text.size()), base_);
    auto it = std::lower_bound(spans_.cbegin(), spans_.cend(), blockStart,
                               [](const SqlColourSpan& s, qsizetype pos) { return s.end() <= pos; });
    for (; it != spans_.cend() && it->start < blockEnd; ++it) {
        const qsizetype start = std::max(it->start, blockStart);
        const qsizetype end = std::min(it->end(), blockEnd);
        if (end > start)
            setFormat(int(start - blockStart), int(end - start), formats_[int(it->colour)]);
    }
    // A changed state makes Qt go on to the next block: keep going through the dirty stretch.
    if (blockEnd + 1 < dirtyEnd_)
        setCurrentBlockState(currentBlockState() + 1);
}
