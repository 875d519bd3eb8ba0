// A text cut short where it is too long to keep: its beginning, ending at a whole character,
// and a mark that says it was cut and how long the whole was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin::utf8 {

// How many bytes of text to keep when at most max may be kept: all of it when it fits, else
// at most max, without splitting a character.
size_t cut_point(std::string_view text, size_t max);
// What follows the kept beginning of a text of whole_bytes bytes that was cut.
std::string cut_mark(uint64_t whole_bytes);
// The text as it is when it holds at most max bytes; else its beginning and the mark.
std::string cut_text(std::string_view text, size_t max);

}  // namespace ovrin::utf8
