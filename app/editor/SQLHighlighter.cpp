#include "editor/SQLHighlighter.h"

#include "editor/SQLEditorText.h"
#include "base/VisibleName.h"
#include "platform/StatusColors.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextDocument>

#include <algorithm>

namespace {

// Colours for a light and a dark background, close to the platform's semantic ones.
struct Palette {
    QColor secondary, red, teal, blue, purple;
};

Palette colours()
{
    // Lightness runs 0–255, so a Base colour in the lower half counts as a dark background.
    const bool dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
    if (dark)
        return {QColor(0x98, 0x98, 0x9d), QColor(0xff, 0x45, 0x3a), QColor(0x40, 0xc8, 0xe0),
                QColor(0x0a, 0x84, 0xff), QColor(0xbf, 0x5a, 0xf2)};
    return {QColor(0x6e, 0x6e, 0x73), QColor(0xd7, 0x00, 0x15), QColor(0x00, 0x82, 0x99),
            QColor(0x00, 0x40, 0xdd), QColor(0x89, 0x44, 0xab)};
}

using Mode = ovrin::sql_lexer::Mode;

// A block state: the lexer's mode in the low 4 bits, above it a comment's depth or the
// index of a dollar quote's delimiter. -1 (Qt's "no state") reads as between tokens.
constexpr int modeBits = 4;

}  // namespace

SQLHighlighter::SQLHighlighter(QTextDocument* document, std::function<double()> fontSize)
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr)), document_(document), fontSize_(std::move(fontSize))
{
    // Connected before the base class hooks the document, so the length limit is settled
    // when it asks for the edited blocks.
    connect(document, &QTextDocument::contentsChange, this, &SQLHighlighter::onContentsChange);
    setParent(document);
    // colourable() reads document_ and expectedLength_, so it must follow their initialisation; a
    // document already over the limit is never attached here.
    colouring_ = colourable();
    if (colouring_)
        setDocument(document);
}

void SQLHighlighter::buildFormats()
{
    const double size = fontSize_ ? fontSize_() : 13.0;
    // formatsSize_ starts at −1, which no real size equals, so the first pass builds the formats;
    // with no size function the size is 13.0.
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
    formats_[int(SQLColour::comment)] = coloured(p.secondary);
    formats_[int(SQLColour::string)] = coloured(p.red);
    formats_[int(SQLColour::identifier)] = coloured(p.teal);
    formats_[int(SQLColour::number)] = coloured(p.blue);
    formats_[int(SQLColour::keyword)] = coloured(p.purple);
    formats_[int(SQLColour::keyword)].setFontWeight(QFont::DemiBold);
    const QPalette palette = QGuiApplication::palette();
    directionMark_ = coloured(statusTextColor(StatusColor::warning, palette));
    QColor behind = statusMarkColor(StatusColor::warning, palette);
    // The tint behind a direction control is the warning mark colour at 30 % opacity.
    behind.setAlphaF(0.3f);
    directionMark_.setBackground(behind);
}

QList<SQLColourSpan> SQLHighlighter::spans() const
{
    if (!document_ || !colouring_)
        return {};
    // Lexes the whole exact text in one go, independent of any block states.
    return SQLColouring::spans(SQLEditorText::exactText(document_), dialect_);
}

QString SQLHighlighter::text() const
{
    return document_ ? SQLEditorText::exactText(document_) : QString();
}

void SQLHighlighter::setDialect(Dialect dialect)
{
    if (dialect == dialect_)
        return;
    dialect_ = dialect;
    rehighlight();
}

void SQLHighlighter::recolourAll()
{
    // Resetting to −1 forces the next pass to rebuild the formats even at an unchanged size,
    // picking up a new palette.
    formatsSize_ = -1;
    rehighlight();
}

void SQLHighlighter::expectLength(qsizetype length)
{
    expectedLength_ = length;
    // Zero counts just re-check the limit now, since no document edit may follow to trigger it.
    onContentsChange(0, 0, 0);
}

void SQLHighlighter::follow(QTextDocument* document)
{
    if (document_)
        disconnect(document_, &QTextDocument::contentsChange, this, &SQLHighlighter::onContentsChange);
    // Detaching first clears the old document's formats; setParent then makes the new document own
    // the highlighter.
    setDocument(nullptr);
    document_ = document;
    connect(document, &QTextDocument::contentsChange, this, &SQLHighlighter::onContentsChange);
    setParent(document);
    colouring_ = colourable();
    if (colouring_)
        setDocument(document);
}

bool SQLHighlighter::colourable() const
{
    // characterCount counts the closing block separator, hence −1: an empty document gives 0.
    // While a fill runs, the larger announced length decides.
    return document_ && std::max<qsizetype>(document_->characterCount() - 1, expectedLength_) < SQLColouring::limit;
}

void SQLHighlighter::onContentsChange(int, int, int)
{
    // Crossing the length limit either way changes every block; anything else only the
    // blocks Qt goes through from the edited one.
    const bool now = colourable();
    // No crossing: Qt recolours the edited blocks itself.
    if (now == colouring_)
        return;
    colouring_ = now;
    if (!colouring_) {
        // Letting go clears every block's colours.
        setDocument(nullptr);
        return;
    }
    setDocument(document_);
    rehighlight();
}

SQLColouring::LineState SQLHighlighter::stateOf(int blockState) const
{
    SQLColouring::LineState state;
    if (blockState <= 0)
        return state;
    // The low 4 bits hold the mode: a state of 0x25 gives mode 5 and rest 2.
    state.mode = Mode(blockState & ((1 << modeBits) - 1));
    const unsigned rest = unsigned(blockState) >> modeBits;
    if (state.mode == Mode::block_comment)
        state.depth = rest;
    else if (state.mode == Mode::dollar && rest < tags_.size())
        state.tag = tags_[rest];
    return state;
}

int SQLHighlighter::blockStateOf(const SQLColouring::LineState& state)
{
    unsigned rest = 0;
    if (state.mode == Mode::block_comment) {
        // Depth is capped at 2^27 − 1, so after the 4-bit shift the state stays positive and is
        // never read as Qt's −1.
        rest = std::min<unsigned>(state.depth, (1u << (31 - modeBits)) - 1);
    } else if (state.mode == Mode::dollar) {
        // tags_ only grows, so each delimiter keeps a stable index; equal end states then give
        // equal block states, and Qt can stop recolouring.
        auto it = std::find(tags_.begin(), tags_.end(), state.tag);
        if (it == tags_.end())
            it = tags_.insert(tags_.end(), state.tag);
        rest = unsigned(it - tags_.begin());
    }
    return int((rest << modeBits) | unsigned(state.mode));
}

void SQLHighlighter::highlightBlock(const QString& text)
{
    buildFormats();
    // The base format goes first, so text outside any span still gets the editor font.
    setFormat(0, int(text.size()), base_);
    if (!colouring_) {
        if (text.contains(QChar(SQLEditorText::directionStandIn)))
            markDirectionControls(text, SQLEditorText::exactText(currentBlock(), text));
        setCurrentBlockState(0);
        return;
    }
    SQLColouring::LineState state = stateOf(previousBlockState());
    const QString exact = SQLEditorText::exactText(currentBlock(), text);
    lineSpans_.clear();
    // A line held in pieces goes on past a soft break: the next piece starts after its character.
    if (const char16_t soft = SQLEditorText::softBreakAfter(currentBlock()))
        SQLColouring::appendSpans(exact + QChar(soft), dialect_, state, lineSpans_);
    else
        SQLColouring::appendSpans(exact, dialect_, state, lineSpans_);
    for (const SQLColourSpan& s : lineSpans_)
        setFormat(int(s.start), int(s.length), formats_[int(s.colour)]);
    markDirectionControls(text, exact);
    setCurrentBlockState(blockStateOf(state));
}

void SQLHighlighter::markDirectionControls(const QString& text, const QString& exact)
{
    const QChar standIn(SQLEditorText::directionStandIn);
    for (qsizetype i = text.indexOf(standIn); i >= 0 && i < exact.size(); i = text.indexOf(standIn, i + 1)) {
        if (isReorderingControl(exact[i].unicode()))
            setFormat(int(i), 1, directionMark_);
    }
}

#include "moc_SQLHighlighter.cpp"
