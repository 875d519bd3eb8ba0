#include "grid/NumberText.h"

#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace {

locale_t cLocale()
{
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
    if (first == std::string::npos)
        return DecimalValue{};  // zero, whatever its sign
    const size_t last = all.find_last_not_of('0');
    out.digits = all.substr(first, last - first + 1);
    out.exponent = point - static_cast<long long>(first) - 1 + exponent;
    return out;
}

// How SQLite 3.40 reads an unsigned decimal literal (its sqlite3AtoF), which is not always the
// nearest double: at most 19 significant digits in a 64-bit integer (any further digit dropped),
// scaled by a power of ten in long double, and by 1e308 apart past 1e307 or below 1e-307.
std::optional<double> sqliteReading(std::string_view text)
{
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    const auto digitAt = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    int64_t s = 0;
    int shift = 0;  // the point moved by the digits kept or dropped
    int digits = 0;
    size_t i = 0;
    while (digitAt(i)) {
        s = s * 10 + (text[i++] - '0');
        ++digits;
        if (s >= (largest - 9) / 10) {
            while (digitAt(i)) {
                ++i;
                ++shift;
            }
        }
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (digitAt(i)) {
            if (s < (largest - 9) / 10) {
                s = s * 10 + (text[i] - '0');
                --shift;
                ++digits;
            }
            ++i;
        }
    }
    int exponent = 0;
    int exponentSign = 1;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            exponentSign = text[i++] == '-' ? -1 : 1;
        if (!digitAt(i))
            return std::nullopt;
        while (digitAt(i))
            exponent = exponent < 10000 ? exponent * 10 + (text[i++] - '0') : (++i, 10000);
    }
    if (i != text.size() || digits == 0)
        return std::nullopt;
    int e = exponent * exponentSign + shift;
    const bool down = e < 0;
    e = std::abs(e);
    if (s == 0)
        return 0.0;
    while (e > 0) {
        if (!down) {
            if (s >= largest / 10)
                break;
            s *= 10;
        } else {
            if (s % 10 != 0)
                break;
            s /= 10;
        }
        --e;
    }
    if (e == 0)
        return double(s);
    // Ten to the power, by squaring.
    const auto power = [](int exponent) {
        long double x = 10.0;
        long double r = 1.0;
        while (true) {
            if (exponent & 1)
                r *= x;
            exponent >>= 1;
            if (exponent == 0)
                return r;
            x *= x;
        }
    };
    double result = 0;
    if (e > 307) {
        if (e >= 342)
            return down ? 0.0 : std::numeric_limits<double>::infinity();
        const long double scale = power(e - 308);
        result = down ? s / scale : s * scale;
        return down ? result / 1.0e+308 : result * 1.0e+308;
    }
    const long double scale = power(e);
    result = down ? s / scale : s * scale;
    return result;
}

// A positive double's decimal text with `significant` digits (the shortest that reads back when
// none), laid out as SQLite's numbers are: fixed from 1e-5 to below 1e16, else an exponent.
std::string decimalText(double value, std::optional<int> significant)
{
    char buffer[64];
    const std::to_chars_result written = significant
        ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, *significant - 1)
        : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, written.ptr - buffer);
    const size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e))
        if (c != '.')
            digits += c;
    digits.erase(std::max<size_t>(digits.find_last_not_of('0') + 1, 1));
    int power = 0;
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(), power);
    std::string out;
    if (power < -5 || power >= 16) {
        out = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : std::string()) + "e" + std::to_string(power);
    } else if (power < 0) {
        out = "0." + std::string(size_t(-power - 1), '0') + digits;
    } else {
        digits.resize(std::max(digits.size(), size_t(power) + 1), '0');
        out = digits.substr(0, size_t(power) + 1);
        out += "." + (digits.size() > size_t(power) + 1 ? digits.substr(size_t(power) + 1) : std::string("0"));
    }
    return out;
}

bool sameDouble(std::optional<double> a, double b)
{
    return a && std::bit_cast<uint64_t>(*a) == std::bit_cast<uint64_t>(b);
}

}  // namespace

std::optional<double> readNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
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
    if (end != bytes.data() + text.size())
        return std::nullopt;
    return value;
}

bool isJsonNumber(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && text[i] == u'-')
        ++i;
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
    if (text.find_first_of(".eE") == std::string::npos) {
        int64_t integer = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
        if (error == std::errc() && end == text.data() + text.size())
            return true;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    char shortest[64];
    // Scientific: the fixed form writes a large integer's exact binary value, not its shortest digits.
    const auto written = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    const std::optional<DecimalValue> typed = decimalValue(text);
    const std::optional<DecimalValue> held = decimalValue(std::string_view(shortest, written.ptr - shortest));
    return typed && held && *typed == *held;
}

std::optional<QByteArray> sqliteExactNumber(QByteArrayView number)
{
    const bool negative = number.startsWith('-');
    const qsizetype signLength = negative || number.startsWith('+') ? 1 : 0;
    const std::string_view text(number.data() + signLength, size_t(number.size() - signLength));
    // Decimal digits, a point and an exponent; from_chars would take "inf" and "nan" too.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return std::nullopt;
    if (text.find_first_not_of("0123456789") == std::string_view::npos) {
        int64_t integer = 0;
        const auto [end, error] = std::from_chars(number.data() + (negative ? 0 : signLength), text.data() + text.size(), integer);
        if (error == std::errc() && end == text.data() + text.size())
            return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || sameDouble(sqliteReading(text), value))
        return std::nullopt;
    const std::string sign = negative ? "-" : "";
    for (int significant : {17, 18, 19}) {
        const std::string candidate = decimalText(value, significant);
        if (sameDouble(sqliteReading(candidate), value))
            return QByteArray::fromStdString(sign + candidate);
    }
    // Below about 1e-290 SQLite's reading takes a path of its own: a double 2^62 or 2^124 times
    // larger, which it reads right, divided by 2^62 exactly.
    std::string divisions;
    for (int times = 1; times <= 2; ++times) {
        divisions += " / 4611686018427387904";
        const double scaled = std::ldexp(value, 62 * times);
        for (std::optional<int> significant : {std::optional<int>(), std::optional<int>(17), std::optional<int>(18), std::optional<int>(19)}) {
            const std::string candidate = decimalText(scaled, significant);
            if (sameDouble(sqliteReading(candidate), scaled))
                return QByteArray::fromStdString(sign + candidate + divisions);
        }
    }
    return QByteArray::fromStdString(sign + decimalText(value, 17));
}
