/*
 * Converts UTF-16 units to UTF-8 bytes and back. A surrogate without its pair is written as its
 * own three-byte form so it survives the round trip, and to_utf16 refuses any bytes from_utf16
 * could not have written.
 */
#include "utf8/utf16_units.h"

#include "utf8/code_points.h"

namespace ovrin::utf8 {
namespace {

bool high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string from_utf16(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        // Only a high unit followed by a low one joins. D83D then DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600; any other surrogate is written alone.
        if (high_surrogate(u) && i + 1 < units.size() && low_surrogate(units[i + 1])) {
            append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            append_code_point(out, u);
        }
    }
    return out;
}

std::optional<std::u16string> to_utf16(std::string_view bytes)
{
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[k])); };
    std::u16string out;
    out.reserve(bytes.size());
    // Whether the last unit written was a high surrogate alone: a low one alone after it would
    // read back as a pair.
    bool lone_high = false;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = sequence_length(bytes, i);
        char32_t c = 0;
        if (n == 1) {
            c = b(i);
        } else if (n == 2) {
            c = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
        } else if (n == 3 || (n == 0 && i + 3 <= bytes.size() && b(i) == 0xED && (b(i + 1) & 0xE0) == 0xA0 && (b(i + 2) & 0xC0) == 0x80)) {
            c = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        } else if (n == 4) {
            c = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
        } else {
            return std::nullopt;
        }
        i += n ? n : 3;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            lone_high = false;
            continue;
        }
        // A lone high unit followed by a lone low unit would have been joined by from_utf16, so
        // such bytes cannot come from it and are refused.
        if (low_surrogate(c) && lone_high)
            return std::nullopt;
        lone_high = high_surrogate(c);
        out += static_cast<char16_t>(c);
    }
    return out;
}

}  // namespace ovrin::utf8
