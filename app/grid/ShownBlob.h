#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <ovrin/engine.h>

#include <optional>

// How the grid's text shows a SQLite blob, and how that text is read back: "0x" and two
// upper-case hexadecimal digits per byte for the first 4,096 bytes, "…" after them when the
// blob is longer (the engine cuts it so; a page never holds more of it). A text may read
// exactly like such a blob: only its stored value tells them apart.
namespace ShownBlob {

// The bytes and the digits of a blob that a page shows: the engine's cut.
inline constexpr qsizetype shownBytes = OVRIN_BLOB_SHOWN_BYTES;
inline constexpr qsizetype shownDigits = 2 * shownBytes;

// The number of bytes shown as the messages write it ("4.096").
QString shownBytesText();

// The text of a blob from its hexadecimal digits (upper case), cut as a page shows it.
QByteArray textOf(QByteArrayView digits);
// The same text with every digit, nothing cut: the blob's value as the text formats write it.
QByteArray wholeText(QByteArrayView digits);
// Whether `shown` is what a page shows of the blob whose digits are given.
bool shows(QByteArrayView shown, QByteArrayView digits);
// Whether the text may show a blob: it starts "0x", as every blob's does. A text may read so
// too; only the stored value tells them apart.
inline bool mayShowBlob(QByteArrayView shown)
{
    return shown.startsWith("0x");
}
// Whether a blob of that many digits is cut on screen.
inline bool cutsDigits(qsizetype digits)
{
    return digits > shownDigits;
}

// The digits of a blob shown whole ("0x" and upper-case digit pairs, nothing cut); absent for
// any other text.
std::optional<QByteArrayView> wholeDigits(QByteArrayView shown);
// The digits of a blob typed as the grid shows one: "0x" and an even number of hexadecimal
// digits in either case, given upper-cased; absent for any other text.
std::optional<QByteArray> typedDigits(QStringView typed);
// Whether the text reads like a blob cut on screen: "0x", 8,192 upper-case digits and "…".
bool isCut(QByteArrayView shown);
bool isCut(QStringView shown);

}  // namespace ShownBlob
