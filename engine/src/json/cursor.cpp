/*
 * Implements the strict JSON scanner: strings, literals and numbers are read at the cursor, and
 * the first refusal is kept with its byte offset for a later line/column message. Every reader
 * returns false right after fail_here or fail_next has stored message_ and fault_at_, and
 * refusal() formats them afterwards. The record readers track nesting with enter/leave on depth_.
 * skip_value walks any value with its own stack of open brackets instead of recursing. Numbers
 * stay exact 64-bit integers while they can; everything else becomes a double, with results beyond
 * the double range refused and those below it turned into a signed zero.
 */
#include "json/cursor.h"

#include "json/describe.h"
#include "json/string_run.h"
#include "json/writer.h"
#include "utf8/code_points.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ovrin::json {

namespace {

// Takes an int so that the -1 byte_at gives at the end is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr std::string_view control_in_string = "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

// Non-negative whole numbers print their value. Negative ones print their written text, which also
// covers those below -2^63. Everything else prints the shortest double form.
std::string describe(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::non_negative: return describe_unsigned(n.non_negative);
    case Number::Kind::negative: return describe_integer(n.text);
    case Number::Kind::floating: break;
    }
    return describe_float(n.floating);
}

bool Cursor::fail_here(std::string message)
{
    message_ = std::move(message);
    // Clamped so that refusal() always takes a substring that lies within the text.
    fault_at_ = std::min(pos_, text_.size());
    return false;
}

bool Cursor::fail_next(std::string message)
{
    message_ = std::move(message);
    // Counts the byte at pos_ as read, so the column lands just past the offending byte. At the
    // end of the text it stays at the end.
    fault_at_ = std::min(pos_ + 1, text_.size());
    return false;
}

std::string Cursor::refusal() const
{
    const std::string_view before = text_.substr(0, fault_at_);
    const size_t last_feed = before.rfind('\n');
    const size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    return message_ + " at line " + std::to_string(line) + " column " + std::to_string(fault_at_ - line_start);
}

bool Cursor::hex4(uint16_t& out)
{
    // With fewer than four bytes left, the position moves to the end, so the refusal reports the
    // end of the text.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail_here("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        // Four bytes remain, so byte_at stays inside the text. Each digit is below 16 and fills
        // the next four bits; for example "00e9" gives 0x00E9.
        const int v = utf8::hex_digit(byte_at(pos_++));
        if (v < 0)
            return fail_here("invalid escape");
        out = static_cast<uint16_t>(out << 4 | v);
    }
    return true;
}

// After the backslash. Without out the escape is only checked, as for a skipped value,
// where surrogates are not paired up.
bool Cursor::escape(std::string* out)
{
    if (pos_ >= text_.size())
        return fail_here("EOF while parsing a string");
    const int c = byte_at(pos_++);
    char plain;
    switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
        uint16_t first;
        if (!hex4(first))
            return false;
        // When only checking, the four hex digits are enough. Pairing is not verified, so a
        // skipped string accepts a lone surrogate that a read string refuses.
        if (!out)
            return true;
        // A unit in DC00–DFFF cannot start a pair.
        if (first >= 0xDC00 && first <= 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
        // Outside the surrogate ranges the unit is the code point itself, appended as one to three
        // UTF-8 bytes.
        if (first < 0xD800 || first > 0xDBFF) {
            utf8::append_code_point(*out, first);
            return true;
        }
        for (const char expected : {'\\', 'u'}) {
            if (pos_ >= text_.size())
                return fail_here("EOF while parsing a string");
            if (byte_at(pos_++) != expected)
                return fail_here("unexpected end of hex escape");
        }
        uint16_t second;
        if (!hex4(second))
            return false;
        if (second < 0xDC00 || second > 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
        utf8::append_code_point(*out, 0x10000 + ((static_cast<uint32_t>(first) - 0xD800) << 10 | (second - 0xDC00u)));
        return true;
    }
    default: return fail_here("invalid escape");
    }
    // Only the simple escapes reach here; a check-only call writes nothing.
    if (out)
        *out += plain;
    return true;
}

bool Cursor::read_string(std::string& out)
{
    // Starts on the opening quote. Each unescaped stretch is copied in one append, and escapes are
    // decoded between stretches, until the closing quote.
    out.clear();
    ++pos_;
    size_t start = pos_;
    // Escapes write only well-formed UTF-8: a string whose own bytes are all ASCII is too.
    unsigned char high = 0;
    bool escaped = false;
    for (;;) {
        pos_ += string_run(text_.data() + pos_, text_.data() + text_.size(), false, high);
        if (pos_ >= text_.size())
            return fail_here("EOF while parsing a string");
        // The byte that stops the run must be a quote or a backslash. Anything else is refused as
        // a control character.
        const char c = text_[pos_];
        // The run is copied before the stop byte is examined, so out holds everything up to that
        // quote or escape.
        out.append(text_.data() + start, pos_ - start);
        ++pos_;
        if (c == '"')
            break;
        if (c != '\\')
            return fail_here(std::string(control_in_string));
        if (!escape(&out))
            return false;
        // Copying restarts after the escape's bytes.
        start = pos_;
        escaped = true;
    }
    // Any escape makes the string non-ASCII as written, even one that decodes to an ASCII byte.
    last_ascii_ = high < 0x80 && !escaped;
    // Callers promise UTF-8; a text that breaks the promise must not pass on broken strings.
    if (high >= 0x80 && !is_valid_utf8(out))
        return fail_here("invalid unicode code point");
    return true;
}

bool Cursor::skip_string()
{
    // Same loop as read_string, but nothing is copied, escapes are only checked, and no UTF-8
    // check is made.
    ++pos_;
    unsigned char high = 0;
    for (;;) {
        pos_ += string_run(text_.data() + pos_, text_.data() + text_.size(), false, high);
        if (pos_ >= text_.size())
            return fail_here("EOF while parsing a string");
        const char c = text_[pos_++];
        if (c == '"')
            return true;
        if (c != '\\')
            return fail_here(std::string(control_in_string));
        if (!escape(nullptr))
            return false;
    }
}

bool Cursor::read_literal(std::string_view word)
{
    // The caller's switch has already matched the first byte, so only the rest of the word is
    // compared.
    ++pos_;
    for (const char expected : word.substr(1)) {
        if (pos_ >= text_.size())
            return fail_here("EOF while parsing a value");
        if (byte_at(pos_++) != static_cast<unsigned char>(expected))
            return fail_here("expected ident");
    }
    return true;
}

// After the "e": the sign and digits. An exponent beyond 32 bits is out of range when the
// number is not zero and the exponent positive; otherwise the number is zero.
bool Cursor::scan_exponent(bool nonzero, bool& overflow)
{
    ++pos_;
    bool positive = true;
    // The sign is optional, and only a '-' makes the exponent negative.
    if (byte_at(pos_) == '+' || byte_at(pos_) == '-')
        positive = byte_at(pos_++) == '+';
    if (pos_ >= text_.size())
        return fail_here("EOF while parsing a value");
    if (!is_digit(byte_at(pos_++)))
        return fail_here("invalid number");
    // exp is 64-bit, so the one digit that pushes it past the int32 limit cannot overflow it
    // before the check.
    int64_t exp = byte_at(pos_ - 1) - '0';
    overflow = false;
    while (is_digit(byte_at(pos_))) {
        exp = exp * 10 + (byte_at(pos_++) - '0');
        // Past the int32 limit, a positive exponent on a nonzero significand is refused. Any other
        // case skips the remaining digits and reports overflow, which the caller reads as zero.
        // Example: "1e-99999999999" becomes 0.0.
        if (exp > std::numeric_limits<int32_t>::max()) {
            if (nonzero && positive)
                return fail_here("number out of range");
            while (is_digit(byte_at(pos_)))
                ++pos_;
            overflow = true;
            return true;
        }
    }
    return true;
}

bool Cursor::read_number(Number& out)
{
    // The sign is consumed first. The integer part follows, kept in a 64-bit significand while it
    // fits, then the fraction and the exponent.
    const size_t start = pos_;
    const bool positive = byte_at(pos_) != '-';
    if (!positive)
        ++pos_;
    if (pos_ >= text_.size())
        return fail_here("EOF while parsing a value");
    const int first = byte_at(pos_++);
    uint64_t significand = 0;
    bool exact = true;       // a whole number that still fits 64 bits
    bool nonzero = false;    // some digit of the significand is not 0
    int64_t int_digits = 0;  // digits before the point, when it does not start with 0
    int64_t frac_zeros = 0;  // zeros right after the point before any other digit
    // A leading zero may not be followed by a digit. "01" is refused at the second digit.
    if (first == '0') {
        if (is_digit(byte_at(pos_)))
            return fail_next("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<uint64_t>(first - '0');
        nonzero = true;
        int_digits = 1;
        while (is_digit(byte_at(pos_))) {
            const auto d = static_cast<uint64_t>(byte_at(pos_++) - '0');
            // significand*10+d fits exactly when significand <= (max-d)/10. Example: significand
            // 1844674407370955161 fits with d=5 (giving the maximum) but not with d=6, since
            // (max-6)/10 is 1844674407370955160.
            if (exact && significand > (std::numeric_limits<uint64_t>::max() - d) / 10)
                exact = false;
            if (exact)
                significand = significand * 10 + d;
            // Integer digits are counted even after exactness is lost, because the range check
            // below needs the count.
            ++int_digits;
        }
    } else {
        return fail_here("invalid number");
    }
    bool plain = true;  // written without fraction and exponent
    if (byte_at(pos_) == '.') {
        ++pos_;
        plain = false;
        size_t digits = 0;
        // Fraction digits are not accumulated. They only mark the number nonzero and count leading
        // zeros; "0.000123" gives frac_zeros 3.
        while (is_digit(byte_at(pos_))) {
            if (byte_at(pos_) != '0')
                nonzero = true;
            else if (!nonzero)
                ++frac_zeros;
            ++pos_;
            ++digits;
        }
        // A point with no digit after it is refused, and reported as EOF when the text ends there.
        if (digits == 0)
            return fail_next(pos_ < text_.size() ? "invalid number" : "EOF while parsing a value");
    }
    // Evaluated when called, so it covers whatever has been read by then, exponent included.
    const auto written = [&] { return text_.substr(start, pos_ - start); };
    if (byte_at(pos_) == 'e' || byte_at(pos_) == 'E') {
        plain = false;
        bool overflow = false;
        if (!scan_exponent(nonzero, overflow))
            return false;
        // An exponent too large to hold, which scan_exponent did not refuse, leaves a zero with
        // the number's sign.
        if (overflow) {
            out = Number{.kind = Number::Kind::floating, .floating = positive ? 0.0 : -0.0, .text = written()};
            return true;
        }
    }
    // Only plain numbers that fit stay whole: "5" becomes non_negative 5 and "-5" becomes negative
    // -5.
    if (plain && exact) {
        if (positive) {
            out = Number{.kind = Number::Kind::non_negative, .non_negative = significand, .text = written()};
            return true;
        }
        if (significand == 0) {  // -0 is no negative number
            out = Number{.kind = Number::Kind::floating, .floating = -0.0, .text = written()};
            return true;
        }
        // Magnitudes up to 2^63 fit, since -2^63 is the smallest int64. 0 - significand wraps in
        // unsigned arithmetic, so 2^63 becomes INT64_MIN.
        if (significand <= uint64_t{1} << 63) {
            out = Number{.kind = Number::Kind::negative,
                         .negative = static_cast<int64_t>(0 - significand),
                         .negative_fits = true,
                         .text = written()};
            return true;
        }
    }
    double d = 0;
    // Everything else (fractions, exponents, whole numbers beyond 64 bits) is converted from the
    // whole written text, sign included.
    const auto r = std::from_chars(text_.data() + start, text_.data() + pos_, d);
    if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && std::isinf(d))) {
        // Either far above the largest double or far below the smallest: tell them apart by
        // the decimal magnitude. The exponent text is short here, its overflow was handled.
        int64_t exp = 0;
        const std::string_view text = written();
        const size_t e = text.find_first_of("eE");
        if (e != std::string_view::npos) {
            size_t i = e + 1;
            const bool neg = text[i] == '-';
            if (text[i] == '+' || text[i] == '-')
                ++i;
            std::from_chars(text.data() + i, text.data() + text.size(), exp);
            if (neg)
                exp = -exp;
        }
        // Estimates the decimal position of the leading digit: the integer digit count, or minus
        // the leading fraction zeros, plus the exponent. "1e400" gives 401 and is refused;
        // "0.001e-400" gives -402 and becomes zero.
        const int64_t magnitude = (int_digits > 0 ? int_digits : -frac_zeros) + exp;
        if (magnitude > 0)
            return fail_here("number out of range");
        // Underflow is not refused; it becomes a zero with the number's sign.
        d = positive ? 0.0 : -0.0;
    } else if (r.ec != std::errc()) {
        return fail_here("invalid number");
    }
    // A whole number below -2^63 is still a negative whole number; the double carries its value.
    const auto kind = plain && !positive ? Number::Kind::negative : Number::Kind::floating;
    out = Number{.kind = kind, .floating = d, .text = written()};
    return true;
}

// Same grammar as read_number, but no value is built and no range is checked, so a skipped
// "1e99999" is accepted.
bool Cursor::skip_number()
{
    if (byte_at(pos_) == '-')
        ++pos_;
    const int first = byte_at(pos_);
    // At the end first is -1 and the position does not move, so the "invalid number" below points
    // at the end.
    if (first >= 0)
        ++pos_;
    if (first == '0') {
        if (is_digit(byte_at(pos_)))
            return fail_next("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (is_digit(byte_at(pos_)))
            ++pos_;
    } else {
        return fail_here("invalid number");
    }
    if (byte_at(pos_) == '.') {
        ++pos_;
        if (!is_digit(byte_at(pos_)))
            return fail_next("invalid number");
        while (is_digit(byte_at(pos_)))
            ++pos_;
    }
    if (byte_at(pos_) == 'e' || byte_at(pos_) == 'E') {
        ++pos_;
        if (byte_at(pos_) == '+' || byte_at(pos_) == '-')
            ++pos_;
        // The exponent's first byte is taken before it is checked, so a refusal points just after
        // it.
        const int c = byte_at(pos_);
        if (c >= 0)
            ++pos_;
        if (!is_digit(c))
            return fail_here("invalid number");
        while (is_digit(byte_at(pos_)))
            ++pos_;
    }
    return true;
}

// Scalars are read in full so that the description can show their value. Brackets are not taken,
// so the caller's fail_here points at them.
bool Cursor::read_found(std::string& found)
{
    const int t = byte_at(pos_);
    switch (t) {
    case 'n':
        if (!read_literal("null"))
            return false;
        found = "null";
        return true;
    case 't':
    case 'f':
        if (!read_literal(t == 't' ? "true" : "false"))
            return false;
        found = describe_bool(t == 't');
        return true;
    case '"': {
        std::string s;
        if (!read_string(s))
            return false;
        found = describe_string(s);
        return true;
    }
    case '[': found = "sequence"; return true;
    case '{': found = "map"; return true;
    default:
        if (t == '-' || is_digit(t)) {
            Number n;
            if (!read_number(n))
                return false;
            found = describe(n);
            return true;
        }
        return fail_next("expected value");
    }
}

bool Cursor::colon()
{
    const int t = next_token();
    if (t == ':') {
        take();
        return true;
    }
    // next_token has already skipped white space; a missing colon points at the byte found there.
    return fail_next(t < 0 ? "EOF while parsing an object" : "expected `:`");
}

bool Cursor::element_refused(int t, bool after_comma)
{
    // Without a comma, the end of the text is an EOF inside the list and any other byte is a
    // missing separator. After a comma, next_element calls this only for "]" or the end.
    if (!after_comma)
        return fail_next(t < 0 ? "EOF while parsing a list" : "expected `,` or `]`");
    return fail_next(t == ']' ? "trailing comma" : "EOF while parsing a value");
}

bool Cursor::next_key(bool& first, bool& more)
{
    int t = next_token();
    if (t < 0)
        return fail_next("EOF while parsing an object");
    // On a true return with more set, the cursor sits on the key's opening quote. The first key
    // needs no comma; every later one must follow one.
    more = t != '}';
    if (!more)
        return true;
    // Example: "{,\"a\":1}" takes the first-key branch while t is still ',', and is refused with
    // "key must be a string".
    if (t == ',' && !first) {
        take();
        t = next_token();
    } else if (first) {
        first = false;
    } else {
        return fail_next("expected `,` or `}`");
    }
    if (t == '"')
        return true;
    if (t == '}')
        return fail_next("trailing comma");
    if (t < 0)
        return fail_next("EOF while parsing a value");
    return fail_next("key must be a string");
}

bool Cursor::finish()
{
    if (next_token() >= 0)
        return fail_next("trailing characters");
    return true;
}

bool Cursor::skip_value(bool count_depth)
{
    // Nesting is kept in this string rather than on the call stack, so deep input costs bytes, not
    // stack frames.
    std::string frames;  // the open brackets, innermost last
    const auto eof_inside = [&] {
        return fail_next(frames.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
    };
    const auto key = [&] {
        const int t = next_token();
        if (t == '"')
            return skip_string() && colon();
        return fail_next(t < 0 ? "EOF while parsing an object" : "key must be a string");
    };
    for (;;) {
        int t = next_token();
        bool opened = false;
        switch (t) {
        case -1: return fail_next("EOF while parsing a value");
        case 'n':
            if (!read_literal("null"))
                return false;
            break;
        case 't':
            if (!read_literal("true"))
                return false;
            break;
        case 'f':
            if (!read_literal("false"))
                return false;
            break;
        case '"':
            if (!skip_string())
                return false;
            break;
        case '[':
        case '{':
            // The limit counts the levels the record readers entered plus those opened here. With
            // depth_ 126 one more bracket is allowed; a second nested one is refused.
            if (count_depth && depth_ + frames.size() + 1 > max_depth)
                return fail_next("recursion limit exceeded");
            take();
            frames += static_cast<char>(t);
            opened = true;
            break;
        default:
            if (t != '-' && !is_digit(t))
                return fail_next("expected value");
            if (!skip_number())
                return false;
        }
        // A closing bracket right after an opening one completes an empty container. Otherwise an
        // object first reads its key and colon, then the loop reads the first value.
        if (opened) {
            t = next_token();
            if (t < 0)
                return eof_inside();
            if (t != (frames.back() == '[' ? ']' : '}')) {
                if (frames.back() == '{' && !key())
                    return false;
                continue;
            }
            take();
            frames.pop_back();
        }
        // A value is complete: close what it ends, or go on after a comma.
        for (;;) {
            if (frames.empty())
                return true;
            const bool list = frames.back() == '[';
            t = next_token();
            if (t < 0)
                return eof_inside();
            if (t == ',') {
                take();
                if (!list && !key())
                    return false;
                break;
            }
            if (t != (list ? ']' : '}'))
                return fail_next(list ? "expected `,` or `]`" : "expected `,` or `}`");
            take();
            frames.pop_back();
        }
    }
}

}  // namespace ovrin::json
