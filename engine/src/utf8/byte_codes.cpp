#include "utf8/byte_codes.h"

#include "utf8/code_points.h"

namespace ovrin::utf8 {

namespace {

// Length of the well-formed sequence at s[i] that is no byte code, or 0.
size_t plain_sequence(std::string_view s, size_t i)
{
    const size_t n = sequence_length(s, i);
    // U+10FF80–U+10FFFF: F4 8F BE/BF xx
    if (n == 4 && static_cast<unsigned char>(s[i]) == 0xF4 && static_cast<unsigned char>(s[i + 1]) == 0x8F
        && static_cast<unsigned char>(s[i + 2]) >= 0xBE)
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
        append_code_point(out, first_byte_code - 0x80 + static_cast<unsigned char>(s[i++]));
    }
}

}  // namespace ovrin::utf8
