#pragma once

#include <QString>
#include <QStringView>

class QTextBlock;
class QTextCursor;
class QTextDocument;

// The SQL editor's exact text. A QTextDocument turns CR, CR LF, U+2029 and U+FDD0/U+FDD1
// into line breaks and toPlainText() turns U+00A0 into a space and U+2028 into a line feed;
// the editor must run, save and record the text as it was typed or pasted. So those four
// characters are held as visible stand-ins that remember the character they replace (a
// format property), and the exact text is read from the raw text with only the line breaks
// the user made as line feeds. The direction controls that reorder text (U+202A–U+202E,
// U+2066–U+2069) have a stand-in too, so a script reads in the order it runs. Every stand-in
// is one UTF-16 unit, as is what it stands for, so positions in the document and in the
// exact text are the same.
//
// A line longer than `longestLine` is held as several blocks: Qt lays a block out whole, and
// its line breaking goes over the rest of a long word at every wrapped line, so one long line
// holds the window for seconds (a pasted literal of a million characters for most of a
// minute). One of its characters about every `longestLine` is held as a block break that
// remembers it (a soft break): a space where there is one, else any character that stands
// alone. The view draws that character at the end of its block.
//
// A field that shows a value's line breaks as breaks (the row inspector) keeps them the same
// way without stand-ins: CR LF, a lone CR, U+2029 and U+FDD0/U+FDD1 each become one of the
// document's own breaks, whose format remembers what it was read from. Positions then differ
// from the exact text's at each CR LF.
class SQLEditorText {
public:
    // The document's text with every character kept.
    static QString exactText(const QTextDocument* document);
    // The same for the positions from … to − 1 only (what an edit there changed).
    static QString exactText(const QTextDocument* document, int from, int to);
    // One block's text with its stand-ins read back (no line break).
    static QString exactText(const QTextBlock& block, const QString& shown);
    // Inserts `text` at the cursor, turning the characters the document cannot hold into stand-ins.
    static void insert(QTextCursor& cursor, QStringView text);
    // Makes `text` the document's whole text, stand-ins included; it is no step to undo.
    static void setText(QTextDocument* document, QStringView text);
    // Whether `text` holds a character that needs a stand-in, or a line long enough to be
    // held in pieces.
    static bool needsStandIns(QStringView text);
    // Whether the document holds `c` as a stand-in.
    static bool heldAsStandIn(char16_t c);
    // The character format property that marks a stand-in (its value: the character).
    static constexpr int originalProperty = 0x100000 + 0x5e1;  // QTextFormat::UserProperty + n
    // What a direction control is shown as: ⇄ (the editor marks it besides).
    static constexpr char16_t directionStandIn = u'\u21C4';

    // Lines are held in blocks of at most this many characters; a space in the last
    // `softBreakWindow` of them ends a block early. A block ends as well once it holds
    // `mostStandIns` stand-ins: Qt's layout of a line slows with the square of its format changes.
    static constexpr qsizetype longestLine = 10000;
    static constexpr qsizetype softBreakWindow = 1000;
    static constexpr qsizetype mostStandIns = 500;
    // The character the break after `block` stands for: 0 when the block ends a line (or the text).
    static char16_t softBreakAfter(const QTextBlock& block);
    // What a character is drawn as: its stand-in, or itself.
    static char16_t shownAs(char16_t c);
    // Holds the block in pieces when edits made it more than twice the longest line (typing,
    // or deleting what soft breaks stood for); no change to the exact text.
    static void shortenLine(const QTextBlock& block);
    // The format property that marks a soft break (its value: the character).
    static constexpr int softBreakProperty = 0x100000 + 0x5e3;

    // Inserts `text` at the cursor with every line break a break of the document's own.
    static void insertKeepingBreaks(QTextCursor& cursor, QStringView text);
    // Makes `text` the document's whole text that way; it is no step to undo.
    static void setTextKeepingBreaks(QTextDocument* document, QStringView text);
    // The exact text of a document filled that way, from position `from` up to `to` (−1: the
    // end). A break typed by the user is a line feed.
    static QString exactTextKeepingBreaks(const QTextDocument* document, int from = 0, int to = -1);
    // The format property that marks a break read from anything but a line feed (its value:
    // the characters it was read from).
    static constexpr int breakProperty = 0x100000 + 0x5e2;
};
