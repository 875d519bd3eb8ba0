#include "utf8/byte_codes.h"

namespace ovrin::utf8 {

namespace {

// Length of the well-formed sequence at s[i] that is no byte code, or 0.
size_t plain_sequence(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c == 0xE0) {
        n = 3;
        lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        n = 3;
    } else if (c == 0xED) {  // no surrogates
        n = 3;
        hi = 0x9F;
    } else if (c == 0xF0) {
        n = 4;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        n = 4;
    } else if (c == 0xF4) {
        n = 4;
        hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    // U+10FF80–U+10FFFF: F4 8F BE/BF xx
    if (c == 0xF4 && b(i + 1) == 0x8F && b(i + 2) >= 0xBE)
        return 0;
    return n;
}

}  // namespace

bool plain(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII go eight bytes at a time.
        if (i + 8 <= s.size() && ascii(s.data() + i, 8)) {
            i += 8;
            continue;
        }
        const size_t n = plain_sequence(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void append_byte_coded(std::string& out, std::string_view s)
{
    out.reserve(out.size() + s.size());
    for (size_t i = 0; i < s.size();) {
        if (const size_t n = plain_sequence(s, i)) {
            out.append(s.data() + i, n);
            i += n;
            continue;
        }
        const char32_t code = first_byte_code - 0x80 + static_cast<unsigned char>(s[i++]);
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace ovrin::utf8
