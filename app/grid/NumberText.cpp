/*
 * Implements the number tests in the C locale. readNumber copies ASCII text into a terminated
 * buffer for strtod_l with one C locale made on first use. isJsonNumber, isSqlNumber and
 * isDecimalLiteral walk the text with an index that small helpers advance. storesExactly compares
 * a literal with the shortest scientific form of its double through DecimalValue.
 * sqliteExactNumber hands the bytes to exact_literal.
 */
#include "grid/NumberText.h"

#include <ovrin/sqlite_decimal.h>

#include <QVarLengthArray>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

locale_t cLocale()
{
    // Made once, on the first call, by a static initialiser and never freed, so strtod_l ignores
    // whatever locale the process has set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Digits from i on; returns how many.
qsizetype digits(QStringView text, qsizetype& i)
{
    const qsizetype start = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i - start;
}

// Consumes an optional exponent. It is true when there is none, and false only when e/E has no
// digits after it, so "1e" and "1e+" fail.
bool exponentAt(QStringView text, qsizetype& i)
{
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        return digits(text, i) > 0;
    }
    return true;
}

char16_t unitAt(QStringView text, qsizetype i)
{
    return text[i].unicode();
}

// A byte is read unsigned, so one above 0x7F gives a unit above 0x7F and never compares as a
// digit, a sign or a point.
char16_t unitAt(QByteArrayView text, qsizetype i)
{
    return uchar(text[i]);
}

template <class View>
bool decimalLiteral(View text)
{
    qsizetype i = 0;
    const auto at = [&](char16_t c) { return i < text.size() && unitAt(text, i) == c; };
    const auto digitRun = [&] {
        const qsizetype from = i;
        while (i < text.size() && unitAt(text, i) >= u'0' && unitAt(text, i) <= u'9')
            ++i;
        return i > from;
    };
    // Each run must hold a digit: "-1.5e+3" passes, while "1.", ".5" and "+1" fail.
    if (at(u'-'))
        ++i;
    if (!digitRun())
        return false;
    if (at(u'.')) {
        ++i;
        if (!digitRun())
            return false;
    }
    if (at(u'e') || at(u'E')) {
        ++i;
        if (at(u'+') || at(u'-'))
            ++i;
        if (!digitRun())
            return false;
    }
    return i == text.size();
}

// A decimal number as its significant digits (no leading or trailing zeros), the power of
// ten of its first digit, and its sign; zero has no digits.
struct DecimalValue {
    bool negative = false;
    std::string digits;
    long long exponent = 0;

    bool operator==(const DecimalValue&) const = default;
};

// Reads an ASCII decimal literal: "-", digits, "." digits, e/E and a signed exponent.
std::optional<DecimalValue> decimalValue(std::string_view text)
{
    DecimalValue out;
    size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        out.negative = true;
        ++i;
    }
    std::string all;
    long long point = -1;
    // Dots are not stored, and a second dot only moves point. Both callers pass either a checked
    // literal or to_chars output.
    for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'); ++i) {
        if (text[i] == '.')
            point = static_cast<long long>(all.size());
        else
            all += text[i];
    }
    if (point < 0)
        point = static_cast<long long>(all.size());
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        // from_chars reads a '-' but not a '+', so the plus is skipped here.
        if (i < text.size() && text[i] == '+')
            ++i;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), exponent);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        i = text.size();
    }
    if (i != text.size())
        return std::nullopt;
    const size_t first = all.find_first_not_of('0');
    // A text of zero digits only, "-0.00" included, compares equal to DecimalValue{}.
    if (first == std::string::npos)
        return DecimalValue{};  // zero, whatever its sign
    const size_t last = all.find_last_not_of('0');
    out.digits = all.substr(first, last - first + 1);
    // Example "12.300e1": all is "12300", point 2, exponent 1; first 0 and last 2 give digits
    // "123" and exponent 2 - 0 - 1 + 1 = 2.
    out.exponent = point - static_cast<long long>(first) - 1 + exponent;
    return out;
}

}  // namespace

std::optional<double> readNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    // One byte per UTF-16 unit plus the terminator; text of up to 63 units stays on the stack.
    QVarLengthArray<char, 64> bytes(text.size() + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // strtod would skip leading white space; here it makes the text no number. Anything
        // outside ASCII cannot be part of one.
        if (c == 0 || c >= 0x80 || (i == 0 && (c == ' ' || (c >= '\t' && c <= '\r'))))
            return std::nullopt;
        bytes[i] = char(c);
    }
    bytes[text.size()] = '\0';
    char* end = nullptr;
    const double value = strtod_l(bytes.data(), &end, cLocale());
    // end must reach the terminator, so trailing text such as "1.5x" or a space after the number
    // makes it no number.
    if (end != bytes.data() + text.size())
        return std::nullopt;
    return value;
}

bool isJsonNumber(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && text[i] == u'-')
        ++i;
    // JSON allows one leading 0 only. For "01" the 0 is consumed, the 1 is left over and the final
    // size check fails.
    if (i < text.size() && text[i] == u'0') {
        ++i;
    } else if (i >= text.size() || !isDigit(text[i])) {
        return false;
    } else {
        digits(text, i);
    }
    if (i < text.size() && text[i] == u'.') {
        ++i;
        if (digits(text, i) == 0)
            return false;
    }
    return exponentAt(text, i) && i == text.size();
}

bool isSqlNumber(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Digits on both sides of the point count together, so "5." and ".5" pass but "." alone does
    // not.
    qsizetype mantissa = digits(text, i);
    if (i < text.size() && text[i] == u'.') {
        ++i;
        mantissa += digits(text, i);
    }
    return mantissa > 0 && exponentAt(text, i) && i == text.size();
}

bool isDecimalLiteral(QStringView text)
{
    return decimalLiteral(text);
}

bool isDecimalLiteral(QByteArrayView text)
{
    return decimalLiteral(text);
}

bool storesExactly(QStringView decimalLiteral)
{
    if (!isDecimalLiteral(decimalLiteral))
        return false;
    const std::string text = decimalLiteral.toLatin1().toStdString();
    // A plain integer that fits in int64 is exact. One that overflows makes from_chars report an
    // error and falls through to the double test.
    if (text.find_first_of(".eE") == std::string::npos) {
        int64_t integer = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
        if (error == std::errc() && end == text.data() + text.size())
            return true;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A literal beyond the range of a double, such as "1e400", fails here because from_chars
    // reports it out of range.
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    char shortest[64];
    // Scientific: the fixed form writes a large integer's exact binary value, not its shortest digits.
    const auto written = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    // Both sides are normalised: "1.50" and to_chars's "1.5e+00" each give digits "15" and
    // exponent 0, so they match. A literal with more digits than its double keeps gives different
    // digits.
    const std::optional<DecimalValue> typed = decimalValue(text);
    const std::optional<DecimalValue> held = decimalValue(std::string_view(shortest, written.ptr - shortest));
    return typed && held && *typed == *held;
}

std::optional<QByteArray> sqliteExactNumber(QByteArrayView number)
{
    const std::optional<std::string> exact = ovrin::sqlite_decimal::exact_literal(std::string_view(number.data(), size_t(number.size())));
    // Absent whenever exact_literal gives nothing; otherwise its text is returned as a QByteArray.
    if (!exact)
        return std::nullopt;
    return QByteArray::fromStdString(*exact);
}
