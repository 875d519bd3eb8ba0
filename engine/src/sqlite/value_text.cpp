#include "sqlite/value_text.h"

#include <ovrin/engine.h>

#include <charconv>
#include <cmath>

namespace ovrin::sqlite {

namespace {

// "1.5e-07" -> "1.5e-7", "1e+16" -> "1e16".
std::string plain_exponent(std::string_view s)
{
    const size_t e = s.find('e');
    if (e == std::string_view::npos)
        return std::string(s);
    std::string out(s.substr(0, e + 1));
    size_t i = e + 1;
    if (s[i] == '-')
        out += s[i++];
    else if (s[i] == '+')
        ++i;
    while (i + 1 < s.size() && s[i] == '0')
        ++i;
    out.append(s.substr(i));
    return out;
}

}  // namespace

std::string real_text(double v)
{
    char buf[400];  // the longest fixed form of a double is about 330 characters
    const double magnitude = std::fabs(v);
    if (std::isfinite(v) && magnitude < 1e16 && v == std::trunc(v)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
        return std::string(buf, r.ptr);
    }
    if (v != 0 && (magnitude >= 1e16 || magnitude < 1e-5)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        return plain_exponent(std::string_view(buf, r.ptr - buf));
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

void append_blob_text(std::string& out, std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr size_t most = OVRIN_BLOB_SHOWN_BYTES;
    const size_t shown = bytes.size() < most ? bytes.size() : most;
    out.reserve(out.size() + 2 + 2 * shown + 3);
    out += "0x";
    for (size_t i = 0; i < shown; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    if (bytes.size() > most)
        out += "\xE2\x80\xA6";
}

}  // namespace ovrin::sqlite
