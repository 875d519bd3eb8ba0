#include "json/writer.h"

#include "utf8/byte_codes.h"
#include "utf8/code_points.h"

#include <charconv>
#include <cmath>

namespace ovrin::json {

bool is_valid_utf8(std::string_view s)
{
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
        const size_t n = utf8::sequence_length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void append_string(std::string& out, std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // A run that needs no escape goes in whole.
        size_t run = i;
        while (run < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            i += utf8::append_coded_sequence(out, s, i);
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

std::string format_double(double d)
{
    if (!std::isfinite(d))
        return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string out(buf, r.ptr);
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
