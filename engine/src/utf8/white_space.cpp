/*
 * Trims White_Space characters from both ends of UTF-8 text by matching whole byte sequences,
 * without decoding code points.
 */
#include "utf8/white_space.h"

#include <array>

namespace ovrin::utf8 {
namespace {

// U+0009..U+000D and U+0020 are single bytes; these are the multi-byte members.
constexpr std::array<std::string_view, 18> multi_byte = {
    "\xC2\x85",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
};
constexpr std::string_view ideographic_space = "\xE3\x80\x80";

bool single_byte(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

size_t leading_length(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto c = static_cast<unsigned char>(text.front());
    // An ASCII byte cannot begin a multi-byte member, so only the single-byte set is checked for
    // it.
    if (c < 0x80)
        return single_byte(c) ? 1 : 0;
    if (text.starts_with(ideographic_space))
        return ideographic_space.size();
    for (std::string_view w : multi_byte)
        if (text.starts_with(w))
            return w.size();
    return 0;
}

size_t trailing_length(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto c = static_cast<unsigned char>(text.back());
    if (c < 0x80)
        return single_byte(c) ? 1 : 0;
    // In well-formed UTF-8 each member starts with a lead byte that never appears as a
    // continuation byte, so an ends_with match covers exactly the last character.
    if (text.ends_with(ideographic_space))
        return ideographic_space.size();
    for (std::string_view w : multi_byte)
        if (text.ends_with(w))
            return w.size();
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text)
{
    // Each pass removes one character until none matches, so a text made only of white space
    // becomes an empty view.
    while (size_t n = leading_length(text))
        text.remove_prefix(n);
    while (size_t n = trailing_length(text))
        text.remove_suffix(n);
    return text;
}

}  // namespace ovrin::utf8
