// Code points and UTF-8 bytes, one way for every reader and writer of text in the engine.
#pragma once

#include <ovrin/utf16_units.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ovrin::utf8 {

// The length of the well-formed UTF-8 sequence that starts at s[i] (no surrogate, no overlong
// form, nothing past U+10FFFF), or 0 when none does.
size_t sequence_length(std::string_view s, size_t i);
// Appends a code point up to U+10FFFF as UTF-8 (shared with the front end).
using utf16_units::append_code_point;
// The value of a hexadecimal digit (an escape's), or -1.
int hex_digit(int c);

}  // namespace ovrin::utf8
