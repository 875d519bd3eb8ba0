#pragma once

#include <QByteArrayView>
#include <QString>

// UTF-8 bytes from the engine as text, losing nothing that is valid: each maximal invalid or
// cut-off sequence becomes one U+FFFD (the Unicode recommendation, so a cell cut in the
// middle of a character shows one replacement mark), and a leading U+FEFF is kept as a
// character rather than dropped as a byte-order mark.
QString utf8Text(QByteArrayView bytes);

// A cell of the engine's carries each of its bytes that are not UTF-8 (a SQL_ASCII database's,
// a SQLite TEXT's) as a byte code, the code point U+10FF00 plus the byte (U+10FF80–U+10FFFF);
// no other character of a cell lies in that range.
bool holdsByteCodes(QByteArrayView cellBytes);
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
