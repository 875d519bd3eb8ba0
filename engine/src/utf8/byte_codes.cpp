#include "utf8/byte_codes.h"

#include "utf8/code_points.h"

namespace ovrin::utf8 {

namespace {

// The UTF-8 form of a byte code: F4 8F BE or BF, then one more byte.
bool byte_code_at(std::string_view s, size_t i)
{
    return i + 3 < s.size() && static_cast<unsigned char>(s[i]) == 0xF4 && static_cast<unsigned char>(s[i + 1]) == 0x8F
        && (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE && (static_cast<unsigned char>(s[i + 3]) & 0xC0) == 0x80;
}

// Length of the well-formed sequence at s[i] that is no byte code, or 0.
size_t plain_sequence(std::string_view s, size_t i)
{
    const size_t n = sequence_length(s, i);
    return n == 4 && byte_code_at(s, i) ? 0 : n;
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

size_t append_coded_sequence(std::string& out, std::string_view s, size_t i)
{
    if (const size_t n = plain_sequence(s, i)) {
        out.append(s.data() + i, n);
        return n;
    }
    append_code_point(out, first_byte_code - 0x80 + static_cast<unsigned char>(s[i]));
    return 1;
}

void append_byte_coded(std::string& out, std::string_view s)
{
    out.reserve(out.size() + s.size());
    for (size_t i = 0; i < s.size();)
        i += append_coded_sequence(out, s, i);
}

std::string bytes_of(std::string_view coded)
{
    size_t i = coded.find('\xF4');
    if (i == std::string_view::npos)
        return std::string(coded);
    std::string out(coded.substr(0, i));
    out.reserve(coded.size());
    while (i < coded.size()) {
        if (byte_code_at(coded, i)) {
            // U+10FF80 + b: the third byte's low bit and the fourth's six bits.
            const auto third = static_cast<unsigned char>(coded[i + 2]);
            const auto fourth = static_cast<unsigned char>(coded[i + 3]);
            out += static_cast<char>(0x80 | ((third & 1) << 6) | (fourth & 0x3F));
            i += 4;
        } else {
            out += coded[i++];
        }
    }
    return out;
}

}  // namespace ovrin::utf8
