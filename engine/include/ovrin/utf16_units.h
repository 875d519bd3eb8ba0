// Text kept as UTF-16 code units (a SQLite database in UTF-16) as bytes, and back, without
// losing a unit, for the engine's reading and binding of such text and the front end's
// statements that name it. UTF-16 text may hold a surrogate without its pair, which is no
// character: SQLite's own reading joins it with the unit after it, or writes it back as
// U+FFFD, so that two texts read alike and a key names the other row. Here such a unit is
// written as the three bytes UTF-8 would give its code point: bytes that are not UTF-8, which
// a cell shows as their codes and which read back to the same unit.
// Header only and free of dependencies, like sql_quote.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::utf16_units {

inline bool high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends a code point up to U+10FFFF as UTF-8; a surrogate as its own three bytes.
inline void append_code_point(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline std::string from_utf16(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (high_surrogate(u) && i + 1 < units.size() && low_surrogate(units[i + 1])) {
            append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            append_code_point(out, u);
        }
    }
    return out;
}

// The units `bytes` stand for, read as from_utf16 writes them: UTF-8, where a surrogate's own
// three bytes stand for it alone; none for other bytes, or for a pair written as two
// surrogates each alone (which would read back as the pair).
inline std::optional<std::u16string> to_utf16(std::string_view bytes)
{
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[k])); };
    const auto continues = [&](size_t k, char32_t lo = 0x80, char32_t hi = 0xBF) {
        return k < bytes.size() && b(k) >= lo && b(k) <= hi;
    };
    std::u16string out;
    out.reserve(bytes.size());
    // Whether the last unit written was a high surrogate alone.
    bool lone_high = false;
    for (size_t i = 0; i < bytes.size();) {
        const char32_t lead = b(i);
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
            i += 1;
        } else if (lead >= 0xC2 && lead <= 0xDF && continues(i + 1)) {
            c = ((lead & 0x1F) << 6) | (b(i + 1) & 0x3F);
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continues(i + 1, lead == 0xE0 ? 0xA0 : 0x80) && continues(i + 2)) {
            c = ((lead & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && continues(i + 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF)
                   && continues(i + 2) && continues(i + 3)) {
            c = ((lead & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
            i += 4;
        } else {
            return std::nullopt;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            lone_high = false;
            continue;
        }
        if (low_surrogate(c) && lone_high)
            return std::nullopt;
        lone_high = high_surrogate(c);
        out += static_cast<char16_t>(c);
    }
    return out;
}

// The units as a file in UTF-16 keeps them: two bytes each, in its byte order.
inline std::string stored_bytes(std::u16string_view units, bool big_endian)
{
    std::string out;
    out.reserve(2 * units.size());
    for (const char16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    }
    return out;
}

}  // namespace ovrin::utf16_units
