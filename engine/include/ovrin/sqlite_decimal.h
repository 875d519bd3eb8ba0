// How SQLite 3.40 reads a decimal text as a double, and what to write in place of a text it
// reads wrong, for anything that hands SQLite a number as text: the engine's filters and the
// front end's SQL INSERT copies. Header only and free of dependencies, so both write by the
// same model of SQLite's reader.
//
// SQLite's reader (sqlite3AtoF) is not correctly rounded: it keeps at most 19 significant
// digits in a 64-bit integer and scales them by a power of ten in long double, so about one
// text in two hundred, most of them near 1e-300 and among subnormals, reads as a neighbouring
// double. The same reader turns a text into a number in a column of numeric affinity.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::sqlite_decimal {

// Digits, an optional point with digits (a digit on at least one side of it) and an optional
// exponent: a number's text without its sign.
inline bool is_unsigned_number(std::string_view text)
{
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == text.size();
}

// The double SQLite 3.40 reads from an unsigned decimal text (is_unsigned_number): at most 19
// significant digits in a 64-bit integer (any further digit dropped), scaled by a power of ten
// in long double, and by 1e308 apart past 1e307 or below 1e-307. None for another text.
inline std::optional<double> reading(std::string_view text)
{
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    const auto digit_at = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    int64_t s = 0;
    int shift = 0;  // the point moved by the digits kept or dropped
    int digits = 0;
    size_t i = 0;
    while (digit_at(i)) {
        s = s * 10 + (text[i++] - '0');
        ++digits;
        if (s >= (largest - 9) / 10) {
            while (digit_at(i)) {
                ++i;
                ++shift;
            }
        }
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (digit_at(i)) {
            if (s < (largest - 9) / 10) {
                s = s * 10 + (text[i] - '0');
                --shift;
                ++digits;
            }
            ++i;
        }
    }
    int exponent = 0;
    int exponent_sign = 1;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            exponent_sign = text[i++] == '-' ? -1 : 1;
        if (!digit_at(i))
            return std::nullopt;
        while (digit_at(i))
            exponent = exponent < 10000 ? exponent * 10 + (text[i++] - '0') : (++i, 10000);
    }
    if (i != text.size() || digits == 0)
        return std::nullopt;
    int e = exponent * exponent_sign + shift;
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
inline std::string decimal_text(double value, std::optional<int> significant)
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

// Whether SQLite reads the text as exactly that double, bit for bit.
inline bool reads_as(std::string_view text, double value)
{
    const std::optional<double> read = reading(text);
    return read && std::bit_cast<uint64_t>(*read) == std::bit_cast<uint64_t>(value);
}

// What to write in place of a number's text (an optional sign and is_unsigned_number) so that
// SQLite 3.40 reads the double the text stands for, the nearest one; none when SQLite reads the
// text itself right (an integer among them), when the text is beyond the doubles' range, or when
// it is no number. Such a text is written with 17 to 19 significant digits, or as the double 2^62
// or 2^124 times larger divided by 4611686018427387904 once or twice, each form checked against
// SQLite's reading first.
inline std::optional<std::string> exact_literal(std::string_view number)
{
    const bool negative = !number.empty() && number.front() == '-';
    const size_t sign_length = !number.empty() && (negative || number.front() == '+') ? 1 : 0;
    const std::string_view text = number.substr(sign_length);
    if (!is_unsigned_number(text))
        return std::nullopt;
    if (text.find_first_not_of("0123456789") == std::string_view::npos) {
        // SQLite keeps an integer that fits 64 bits; from_chars reads the "-" but no "+".
        const std::string_view whole = negative ? number : text;
        int64_t integer = 0;
        const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), integer);
        if (error == std::errc() && end == whole.data() + whole.size())
            return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || reads_as(text, value))
        return std::nullopt;
    const std::string sign = negative ? "-" : "";
    for (int significant : {17, 18, 19}) {
        const std::string candidate = decimal_text(value, significant);
        if (reads_as(candidate, value))
            return sign + candidate;
    }
    // Below about 1e-290 SQLite's reading takes a path of its own: a double 2^62 or 2^124 times
    // larger, which it reads right, divided by 2^62 exactly.
    std::string divisions;
    for (int times = 1; times <= 2; ++times) {
        divisions += " / 4611686018427387904";
        const double scaled = std::ldexp(value, 62 * times);
        for (std::optional<int> significant : {std::optional<int>(), std::optional<int>(17), std::optional<int>(18), std::optional<int>(19)}) {
            const std::string candidate = decimal_text(scaled, significant);
            if (reads_as(candidate, scaled))
                return sign + candidate + divisions;
        }
    }
    return sign + decimal_text(value, 17);
}

}  // namespace ovrin::sqlite_decimal
