#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// UTF-8 bytes from the engine as text, losing nothing that is valid: each maximal invalid or
// cut-off sequence becomes one U+FFFD (the Unicode recommendation, so a cell cut in the
// middle of a character shows one replacement mark), and a leading U+FEFF is kept as a
// character rather than dropped as a byte-order mark.
QString utf8Text(QByteArrayView bytes);

// A cell of the engine's carries each of its bytes that are not UTF-8 (a SQL_ASCII database's,
// a SQLite TEXT's) as a byte code, the code point U+10FF00 plus the byte (U+10FF80–U+10FFFF);
// no other character of a cell lies in that range: a text that really holds one carries its
// four bytes as codes. Names and messages from the engine come the same way, and the engine
// reads the names and values it is handed back into the bytes they stand for.
bool holdsByteCodes(QByteArrayView cellBytes);
// The byte a code point stands for when it is a byte code, or -1.
int codedByte(char32_t c);
// How a byte code is shown: "<0xE9>".
QString byteCodeText(unsigned char byte);
// A text the user typed as the engine must be handed it: each character U+10FF80–U+10FFFF as
// the codes of its UTF-8 bytes, which the engine reads back into that character; the rest as
// it is.
QString byteCodedText(const QString& typed);
// A name from the engine as a text that names it outside the engine (in SQL a user runs or an
// export writes): each byte code as the byte it stands for. Absent when those bytes are not
// UTF-8, which no such text can hold.
std::optional<QString> writtenName(const QString& name);
// A name or text from the engine as a text that reads as it is shown (a copied name, an
// export's column heading, a function's definition in a query tab): each byte that is not UTF-8
// as its code ("t<0xE6>"), every character as itself.
QString readableText(const QString& coded);
// Whether the bytes a cell stands for are all UTF-8: its codes are those of characters
// U+10FF80–U+10FFFF it really holds, not of bytes that are not UTF-8.
bool codesOnlyOfCharacters(QByteArrayView cellBytes);
// A cell's text as utf8Text reads it, each byte code shown as "<0xE9>".
QString cellText(QByteArrayView cellBytes);
// A byte code's length in a cell's bytes, and the byte the one at cellBytes[i] stands for, or
// -1 when none starts there.
inline constexpr qsizetype byteCodeLength = 4;
int codedByteAt(QByteArrayView cellBytes, qsizetype i);
// The bytes a cell stands for: each byte code as its byte, the rest as it is.
QByteArray storedBytes(QByteArrayView cellBytes);
// Those bytes as utf8Text reads them: a byte that is not UTF-8 is U+FFFD, never its code, as
// the text exports write it.
QString storedText(QByteArrayView cellBytes);
// Stored bytes as text, each byte that is not part of valid UTF-8 shown as its code, as a
// cell of the same bytes shows them.
QString textWithByteCodes(QByteArrayView stored);
