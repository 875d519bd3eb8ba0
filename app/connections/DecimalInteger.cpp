/*
 * Parses an optionally signed decimal integer: its shape is checked by hand, then std::from_chars
 * converts it and catches overflow.
 */
#include "connections/DecimalInteger.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    const bool plus = begin != end && *begin == '+';
    if (plus)
        ++begin;
    // One sign at most: "+-5" is no number.
    const char* digits = !plus && begin != end && *begin == '-' ? begin + 1 : begin;
    if (digits == end || !std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    qint64 value = 0;
    // from_chars takes a '-' but not a '+', so the plus was skipped earlier; "9223372036854775808"
    // fails here as out of range.
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}
