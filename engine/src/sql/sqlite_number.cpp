#include "sql/sqlite_number.h"

#include <ovrin/sqlite_decimal.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace ovrin::sql {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parts of a number's text, white space and sign taken off.
struct NumberText {
    bool negative = false;
    std::string_view integer_digits;
    std::string_view fraction_digits;
    bool point = false;
    std::string_view exponent;  // after e or E, with its sign
    std::string_view unsigned_text;
};

std::string_view trim_space(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<NumberText> number_text(std::string_view text)
{
    text = trim_space(text);
    NumberText out;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        out.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    out.unsigned_text = text;
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        return text.substr(from, i - from);
    };
    out.integer_digits = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        out.point = true;
        out.fraction_digits = digits();
    }
    if (out.integer_digits.empty() && out.fraction_digits.empty())
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const size_t from = ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits().empty())
            return std::nullopt;
        out.exponent = text.substr(from, i - from);
    }
    if (i != text.size())
        return std::nullopt;
    return out;
}

// Whether a number too large or too small for a double is too large: its first significant
// digit stands at 10^0 or above. Only called for a value that has one.
bool overflows(const NumberText& number)
{
    long long power = 0;
    const size_t first = number.integer_digits.find_first_not_of('0');
    if (first != std::string_view::npos)
        power = static_cast<long long>(number.integer_digits.size() - first) - 1;
    else
        power = -1 - static_cast<long long>(number.fraction_digits.find_first_not_of('0'));
    std::string_view exponent = number.exponent;
    const bool down = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
        exponent.remove_prefix(1);
    // An exponent past a million decides alone.
    long long magnitude = 0;
    for (char c : exponent)
        magnitude = std::min(magnitude * 10 + (c - '0'), 1'000'000LL);
    return power + (down ? -magnitude : magnitude) >= 0;
}

}  // namespace

std::optional<BoundValue> sqlite_number(std::string_view text)
{
    // Most keys are short whole numbers: up to 18 digits fit 64 bits whatever they are.
    if (!text.empty() && text.size() <= 18 && is_digit(text.front())) {
        int64_t integer = 0;
        size_t i = 0;
        for (; i < text.size() && is_digit(text[i]); ++i)
            integer = integer * 10 + (text[i] - '0');
        if (i == text.size())
            return BoundValue::of_integer(integer);
    }
    const std::optional<NumberText> number = number_text(text);
    if (!number)
        return std::nullopt;
    const std::string_view digits = number->unsigned_text;
    if (!number->point && number->exponent.empty()) {
        // from_chars takes no "+"; "-" and the digits are one piece of the text.
        const std::string_view whole = number->negative ? std::string_view(digits.data() - 1, digits.size() + 1) : digits;
        int64_t integer = 0;
        const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), integer);
        if (error == std::errc() && end == whole.data() + whole.size())
            return BoundValue::of_integer(integer);
    }
    double real = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), real);
    if (error == std::errc::result_out_of_range)
        real = overflows(*number) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return BoundValue::of_real(number->negative ? -real : real);
}

std::optional<std::string> sqlite_exact_literal(std::string_view text)
{
    return sqlite_decimal::exact_literal(trim_space(text));
}

}  // namespace ovrin::sql
