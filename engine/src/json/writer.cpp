/*
 * Turns a JSON value into compact text. write starts the recursion in write_value. Integers go
 * through to_chars, doubles through format_double, and every string value and object key through
 * append_string. append_string builds its output in a 256-byte stack buffer. On little-endian
 * machines it copies input eight plain bytes at a time, and it hands each byte at or above 0x80
 * that needs handling to utf8::append_coded_sequence. is_valid_utf8 is separate: it checks an
 * input text before anything reads it, skipping ASCII eight bytes at a time.
 */
#include "json/writer.h"

#include "json/string_run.h"

#include "utf8/byte_codes.h"
#include "utf8/code_points.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace ovrin::json {

bool is_valid_utf8(std::string_view s)
{
    // Walks s once: runs of eight ASCII bytes are skipped whole, a lone byte below 0x80 is skipped
    // singly, and any other byte must start a sequence that utf8::sequence_length accepts; an
    // empty s is valid.
    for (size_t i = 0; i < s.size();) {
        // ASCII, eight bytes at a time: most of what crosses the engine.
        if (i + 8 <= s.size() && utf8::ascii(s.data() + i, 8)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        // Zero means the bytes at i start no valid sequence, and that fails the whole text.
        const size_t n = utf8::sequence_length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void append_string(std::string& out, std::string_view s)
{
    using namespace string_run_detail;
    static constexpr char hex[] = "0123456789abcdef";
    // Written on the stack and appended in pieces: eight bytes at a time while none needs an
    // escape (the bytes before the first that does are kept, the word stored whole), then the
    // byte that does.
    constexpr size_t staged_bytes = 256;
    // A step writes a word, or up to seven plain bytes and an escape of up to six.
    constexpr size_t most_per_step = 16;
    char staged[staged_bytes];
    size_t n = 0;
    // A lower bound: the input and its two quotes, since escapes only make the text longer.
    out.reserve(out.size() + s.size() + 2);
    staged[n++] = '"';
    const char* const data = s.data();
    const size_t size = s.size();
    for (size_t i = 0; i < size;) {
        // Flushing above 240 leaves room for the largest step, the eight-byte store or seven plain
        // bytes plus a six-byte escape, so a step begun at n = 240 still ends within 256.
        if (n > staged_bytes - most_per_step) {
            out.append(staged, n);
            n = 0;
        }
        // The index of the first stopping byte comes from counting trailing zero bits, which
        // matches memory order only on little-endian machines; elsewhere every byte goes through
        // the loop below. The whole word is stored and n keeps only its plain prefix: if byte 3
        // stops, ctz / 8 is 3, three bytes are kept, and byte 3 is handled next.
        if (size - i >= 8 && std::endian::native == std::endian::little) {
            const uint64_t w = word_at(data + i);
            __builtin_memcpy(staged + n, &w, 8);
            const uint64_t found = stop_bits(w, true);
            const size_t plain = found ? static_cast<size_t>(__builtin_ctzll(found)) / 8 : 8;
            n += plain;
            i += plain;
            if (plain == 8)
                continue;
        }
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (!stops(c, true)) {
            staged[n++] = static_cast<char>(c);
            ++i;
            continue;
        }
        // The staged text goes out first so that what append_coded_sequence appends to out lands
        // after it; its return value is how many input bytes it consumed.
        if (c >= 0x80) {
            out.append(staged, n);
            n = 0;
            i += utf8::append_coded_sequence(out, s, i);
            continue;
        }
        staged[n++] = '\\';
        switch (c) {
        case '"': staged[n++] = '"'; break;
        case '\\': staged[n++] = '\\'; break;
        case '\b': staged[n++] = 'b'; break;
        case '\f': staged[n++] = 'f'; break;
        case '\n': staged[n++] = 'n'; break;
        case '\r': staged[n++] = 'r'; break;
        case '\t': staged[n++] = 't'; break;
        default:
            staged[n++] = 'u';
            staged[n++] = '0';
            staged[n++] = '0';
            staged[n++] = hex[c >> 4];
            staged[n++] = hex[c & 15];
        }
        ++i;
    }
    staged[n++] = '"';
    out.append(staged, n);
}

std::string format_double(double d)
{
    // JSON has no NaN or infinity, so both are written as null.
    if (!std::isfinite(d))
        return "null";
    char buf[64];
    // to_chars with no format argument writes the shortest text that reads back as d, well within
    // 64 bytes.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string out(buf, r.ptr);
    // An integral value such as 5 comes out as "5" and gets ".0"; 1e300 comes out with an exponent
    // and is left as it is.
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

namespace {

void write_value(std::string& out, const Value& v)
{
    switch (v.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_unsigned: {
        // 24 bytes hold the longest 64-bit number: 20 digits unsigned, or 19 digits and a minus
        // sign.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Value::value_t::number_integer: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Value::value_t::number_float: out += format_double(v.get<double>()); break;
    case Value::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::array: {
        out += '[';
        bool first = true;
        // Arrays and objects recurse, one stack frame per level of nesting.
        for (const auto& e : v) {
            if (!first)
                out += ',';
            first = false;
            write_value(out, e);
        }
        out += ']';
        break;
    }
    case Value::value_t::object: {
        // nlohmann's default object is a std::map: iteration is in byte order of the keys.
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v.items()) {
            if (!first)
                out += ',';
            first = false;
            append_string(out, k);
            out += ':';
            write_value(out, e);
        }
        out += '}';
        break;
    }
    // Any other kind of value, such as a binary one, is written as null.
    default: out += "null"; break;
    }
}

}  // namespace

std::string write(const Value& v)
{
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace ovrin::json
