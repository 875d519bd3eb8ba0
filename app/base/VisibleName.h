#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

// Texts from outside as the user is shown them. A bidirectional control character
// (embeddings, overrides, isolates and the direction marks) becomes a visible code such as
// "<U+202E>", so a text reads in the order it is stored and cannot pass itself off as
// another ("evil.exe" never reads "exe.live"). So does a control character (ESC, BEL, NUL…;
// not the tab) and a character that draws as nothing where it stands (U+200B, U+2060,
// U+00AD, U+FEFF, U+034F, a variation selector that selects nothing…), so "pro<U+200B>d"
// does not read as "prod". A joiner stays where it joins (inside a word of a script that
// joins or forms conjuncts, between the pictographs of an emoji sequence), and so do a
// selector that changes an emoji's or a Mongolian letter's form and the tags that make a
// black flag the flag of England, Scotland or Wales. A byte code of the engine's (a name's byte
// that is not UTF-8, base/Utf8Text.h) shows as a cell shows it, "<0xE9>". For display only:
// what is sent, copied or saved stays as it is.

// How many characters of a name a row, title, tab, picker or tooltip shows at most: more
// than the widest window has room for, and few enough to be laid out at once (a name of
// megabytes, or of thousands of marks on one letter, would hold the window for seconds).
inline constexpr qsizetype shownNameLength = 1000;

// A name (of a table, column, schema, connection, host or file), or any text shown on one
// line: its line breaks become codes too ("<U+000A>"), so it reads whole on one line. A name
// longer than `length` characters is cut after the last whole character (a letter with its
// marks, an emoji sequence) that fits, and "…" follows.
QString visibleName(const QString& name, qsizetype length = shownNameLength);

// A message of a server, the engine or the system, shown over several lines: its line feeds
// (and CR LF pairs) stay line breaks; any other break becomes a code, as do the characters
// a name shows as codes.
QString visibleMessage(const QString& message);

// A value in a grid cell: a NUL as "␀" and each embedding, override or isolate control as
// its code, so the value cannot reorder what is drawn beside it. The marks U+200E and U+200F
// that right-to-left text uses stay as they are.
QString visibleValue(const QString& value);

// A shown text built piece by piece, which knows the original character behind each of its
// own, so that a selection of what is shown copies what is stored.
class ShownText {
public:
    // The piece of the original that starts at `at` (pieces are appended in order), shown
    // as visibleName or visibleMessage shows it.
    void appendName(QStringView piece, qsizetype at);
    void appendMessage(QStringView piece, qsizetype at);
    // `marker` shown as it is in place of the `length` characters of the original from `at`,
    // which are left out; a span that takes part of the marker takes all of them.
    void appendHidden(QStringView marker, qsizetype at, qsizetype length);

    const QString& text() const { return text_; }
    // The span [first, end) of the original behind the shown characters [from, to); a span
    // that takes part of a code takes the whole character it stands for.
    std::pair<qsizetype, qsizetype> originalSpan(qsizetype from, qsizetype to) const;

private:
    QString text_;
    // For each character of text_, the index of the original character it shows.
    QList<qsizetype> origins_;
    qsizetype end_ = 0;
};

// "<U+000A>": four hexadecimal digits at least, upper case. The one visible form of a character
// that would otherwise act or show as nothing.
QString characterCode(char32_t c);
// The character at `i`: a surrogate pair as one, a lone half as itself.
char32_t codePointAt(QStringView text, qsizetype i);

// Embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069).
bool isReorderingControl(char16_t c);
// Those and the direction marks U+200E, U+200F and U+061C.
bool isDirectionControl(char16_t c);
bool isLineBreak(char16_t c);
