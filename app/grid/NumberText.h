#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

// Number tests on cell texts, always in the C locale whatever the user's locale: a Danish
// desktop must not read "1,5" as a number nor "1.5" as text.

// The value of a text that the C library's strtod reads whole: not empty, no leading white
// space, an optional sign, decimal digits with fraction and exponent or a 0x hexadecimal
// number, or nan/inf/infinity; nothing may follow.
std::optional<double> readNumber(QStringView text);

// The text is a number by JSON's grammar (so it can be written into JSON as it stands).
bool isJsonNumber(QStringView text);

// The text is a decimal numeric literal both SQLite and PostgreSQL read, with an optional
// sign: digits, an optional fraction and an optional exponent.
bool isSqlNumber(QStringView text);

// The text is a number as SQLite writes one and as a change batch's {"number"} takes it: an
// optional "-", digits, optionally "." and digits, optionally an exponent. Narrower than
// isSqlNumber: no "+", no ".5" nor "5.".
bool isDecimalLiteral(QStringView text);
bool isDecimalLiteral(QByteArrayView text);

// A decimal literal (isDecimalLiteral) that SQLite stores as a number without losing what it
// says: an integer within 64 bits, or a value whose nearest double reads back as the same
// decimal number (0.1 and 1.50 do; 9223372036854775808 and a twentieth significant digit do
// not).
bool storesExactly(QStringView decimalLiteral);

// What to write in place of a number's text (isSqlNumber) so that SQLite 3.40 reads back the
// double the text stands for, the nearest one; none when SQLite reads the text itself right
// (an integer among them) or it is no number: ovrin/sqlite_decimal.h, which the engine's filters
// write by too.
std::optional<QByteArray> sqliteExactNumber(QByteArrayView number);
