/*
 * Builds the wording of refusal messages. Values are shown as their kind plus a backticked form,
 * strings are quoted with control bytes escaped, and doubles use a shortest decimal form. The
 * templates for wrong types, values and lengths, unknown variants and fields share one pattern.
 * The number and string describers serve both the scanner's Number and the parsed Value tree, so
 * the same value is worded alike either way.
 */
#include "json/describe.h"

#include "utf8/code_points.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ovrin::json {

namespace {

// Example: ("integer ", "42") gives "integer `42`".
std::string quoted_number(std::string_view prefix, std::string_view digits)
{
    std::string out(prefix);
    out += '`';
    out += digits;
    out += '`';
    return out;
}

template <class Int>
std::string decimal(Int n)
{
    // 24 bytes hold the up to 20 digits and the sign of any 64-bit integer.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, r.ptr);
}

// Length of the UTF-8 sequence at s[i] when it is well formed enough to copy whole, else 1.
size_t sequence_length(std::string_view s, size_t i) { return std::max<size_t>(1, utf8::sequence_length(s, i)); }

}  // namespace

std::string describe_unsigned(uint64_t n) { return quoted_number("integer ", decimal(n)); }
std::string describe_signed(int64_t n) { return quoted_number("integer ", decimal(n)); }
// Uses the written text, so integers beyond 64 bits keep every digit.
std::string describe_integer(std::string_view written) { return quoted_number("integer ", written); }
std::string describe_float(double d) { return quoted_number("floating point ", shortest_double(d)); }
std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string describe_string(std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (size_t i = 0; i < s.size();) {
        const size_t n = sequence_length(s, i);
        const auto c = static_cast<unsigned char>(s[i]);
        if (n > 1) {
            // C1 controls (U+0080..U+009F) are escaped like the C0 ones.
            const bool c1 = c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
            if (c1) {
                const unsigned cp = static_cast<unsigned char>(s[i + 1]);
                out += "\\u{";
                out += hex[cp >> 4];
                out += hex[cp & 15];
                out += '}';
            } else {
                out.append(s.substr(i, n));
            }
            i += n;
            continue;
        }
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u{";
                // No leading zero for controls below 0x10.
                if (c >= 0x10)
                    out += hex[c >> 4];
                out += hex[c & 15];
                out += '}';
            } else if (c >= 0x80) {
                out += "\\x";  // a byte that is no UTF-8; only reachable through direct calls
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string describe(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::boolean: return describe_bool(v.get<bool>());
    case Value::value_t::number_unsigned: return describe_unsigned(v.get<uint64_t>());
    case Value::value_t::number_integer: {
        const auto n = v.get<int64_t>();
        // A non-negative integer stored signed is printed as unsigned, so both storage forms of
        // the same number describe alike.
        return n < 0 ? describe_signed(n) : describe_unsigned(static_cast<uint64_t>(n));
    }
    case Value::value_t::number_float: return describe_float(v.get<double>());
    case Value::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    // Null and any type not listed above are described as null.
    default: return "null";
    }
}

std::string shortest_double(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    // The sign comes from signbit, so -0.0 gives "-0.0".
    std::string out = std::signbit(d) ? "-" : "";
    if (d == 0)
        return out + "0.0";
    char buf[64];
    // Scientific format without a precision gives the shortest digits that round-trip. They are
    // split into a digit string and a power of ten, then laid out again below.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits += c;
    int exp10 = 0;
    const auto exp_text = sci.substr(e + 1);
    // A leading '+' in the exponent is skipped because from_chars does not accept it for integers.
    std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - (length - 1);  // value = digits * 10^k
    const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
    // Example: 1e15 gives digits "1" with k 15 and kk 16, printed as "1000000000000000.0", while
    // 1e16 has kk 17 and falls through to "1e16".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += decimal(kk - 1);
    }
    return out;
}

std::string invalid_type(std::string_view found, std::string_view expected)
{
    std::string out = "invalid type: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(std::string_view found, std::string_view expected)
{
    std::string out = "invalid value: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_length(size_t n, std::string_view expected)
{
    std::string out = "invalid length ";
    out += decimal(n);
    out += ", expected ";
    out += expected;
    return out;
}

// Zero names give "there are no variants", one gives "expected `a`", two give "`a` or `b`", and
// three or more give "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants)
{
    std::string out = "unknown variant `";
    out += found;
    out += "`, ";
    if (variants.empty())
        return out + "there are no variants";
    out += "expected ";
    if (variants.size() == 2)
        return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
    if (variants.size() > 2)
        out += "one of ";
    for (size_t i = 0; i < variants.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += '`';
        out += variants[i];
        out += '`';
    }
    return out;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// Example: ("a tuple", 1) gives "a tuple with 1 element".
std::string with_elements(std::string_view expecting, size_t n)
{
    std::string out(expecting);
    out += " with ";
    out += decimal(n);
    out += n == 1 ? " element" : " elements";
    return out;
}

}  // namespace ovrin::json
