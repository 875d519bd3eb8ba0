/*
 * Builds and recognises the grid's text for a blob. textOf and wholeText put "0x" before the
 * digits; textOf also cuts them at shownDigits and adds the ellipsis. shows, wholeDigits and isCut
 * test a text against those shapes, and typedDigits normalises typed text to upper-case digits.
 */
#include "grid/ShownBlob.h"

#include <QLocale>

#include <algorithm>

namespace ShownBlob {

namespace {

constexpr QByteArrayView ellipsis = "\xE2\x80\xA6";

bool isUpperHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

}  // namespace

QString shownBytesText()
{
    // Danish digit grouping, whatever the desktop's locale: the messages are Danish.
    return QLocale(QLocale::Danish, QLocale::Denmark).toString(qlonglong(shownBytes));
}

QByteArray textOf(QByteArrayView digits)
{
    // A blob one byte longer than shownBytes keeps shownDigits digits and gains the ellipsis. One
    // of exactly shownBytes bytes is shown whole.
    QByteArray out = wholeText(digits.first(std::min(digits.size(), shownDigits)));
    if (cutsDigits(digits.size()))
        out += ellipsis;
    return out;
}

QByteArray wholeText(QByteArrayView digits)
{
    QByteArray out;
    // Room for the ellipsis is reserved as well, so the append in textOf needs no new allocation.
    out.reserve(2 + digits.size() + ellipsis.size());
    return out.append("0x").append(digits);
}

bool shows(QByteArrayView shown, QByteArrayView digits)
{
    const qsizetype kept = std::min(digits.size(), shownDigits);
    const bool cut = cutsDigits(digits.size());
    // The exact length is checked first, so a longer text with the same prefix never matches.
    return shown.size() == 2 + kept + (cut ? ellipsis.size() : 0) && shown.startsWith("0x")
        && shown.sliced(2, kept) == digits.first(kept) && (!cut || shown.endsWith(ellipsis));
}

std::optional<QByteArrayView> wholeDigits(QByteArrayView shown)
{
    // An odd length would leave half a byte. "0x" alone passes with empty digits, meaning an empty
    // blob.
    if (shown.size() < 2 || !shown.startsWith("0x") || shown.size() % 2 != 0)
        return std::nullopt;
    const QByteArrayView digits = shown.sliced(2);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return isUpperHexDigit(char16_t(c)); }))
        return std::nullopt;
    return digits;
}

std::optional<QByteArray> typedDigits(QStringView typed)
{
    if (!typed.startsWith(u"0x") || typed.size() % 2 != 0)
        return std::nullopt;
    QByteArray digits;
    digits.reserve(typed.size() - 2);
    for (qsizetype i = 2; i < typed.size(); ++i) {
        const char16_t c = typed[i].unicode();
        if (c >= u'0' && c <= u'9')
            digits.append(char(c));
        else if ((c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))
            digits.append(char(c & ~0x20));
        else
            return std::nullopt;
    }
    return digits;
}

bool isCut(QByteArrayView shown)
{
    // Only the first shownDigits digits are checked. A text of that length whose tail is not the
    // ellipsis, or whose digits are lower case, is not cut.
    return shown.size() == 2 + shownDigits + ellipsis.size() && shown.startsWith("0x") && shown.endsWith(ellipsis)
        && std::all_of(shown.begin() + 2, shown.begin() + 2 + shownDigits, [](char c) { return isUpperHexDigit(char16_t(c)); });
}

bool isCut(QStringView shown)
{
    // This form counts the ellipsis as one QChar, hence + 1 in place of ellipsis.size().
    return shown.size() == 2 + shownDigits + 1 && shown.startsWith(u"0x") && shown.back() == QChar(0x2026)
        && std::all_of(shown.begin() + 2, shown.begin() + 2 + shownDigits, [](QChar c) { return isUpperHexDigit(c.unicode()); });
}

}  // namespace ShownBlob
