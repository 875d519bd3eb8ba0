// A cell's bytes as text that is always valid UTF-8. A byte that is not part of a well-formed
// UTF-8 sequence is carried as the code point U+10FF00 plus the byte (U+10FF80–U+10FFFF, the
// last of the private use planes), which the front end shows as that byte's code. So that
// such a code point always means a byte, a text that already holds one carries its bytes the
// same way: the form reads back to exactly the bytes it came from.
//
// Every text the engine hands out is in this form (cells, names, messages), and the names and
// values a request hands back are read back from it into the bytes they stand for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin::utf8 {

inline constexpr char32_t first_byte_code = 0x10FF80;

// True when every byte is below 0x80; eight at a time.
inline bool ascii(const char* p, size_t n)
{
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        __builtin_memcpy(&w, p + i, 8);
        any |= w;
    }
    for (; i < n; ++i)
        any |= static_cast<unsigned char>(p[i]);
    return (any & 0x8080808080808080ull) == 0;
}
inline bool ascii(std::string_view s) { return ascii(s.data(), s.size()); }

// True when the bytes read as UTF-8 as they are: well formed and holding no byte code.
bool plain(std::string_view bytes);

// Appends the bytes to out in the form above.
void append_byte_coded(std::string& out, std::string_view bytes);
// Appends the sequence that starts at s[i] in the form above (one byte's code where no plain
// sequence starts there); gives how many bytes of s it took.
size_t append_coded_sequence(std::string& out, std::string_view s, size_t i);

// The bytes a text in the form above stands for: each byte code as its byte, the rest as it is.
std::string bytes_of(std::string_view coded);

}  // namespace ovrin::utf8
