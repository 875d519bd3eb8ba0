#include "utf8/cut_text.h"

namespace ovrin::utf8 {

size_t cut_point(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return text.size();
    // Back over the continuation bytes of the character the cut would split (at most three).
    size_t n = max;
    while (n > 0 && max - n < 3 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80 ? max : n;
}

std::string cut_mark(uint64_t whole_bytes) { return "… [cut: " + std::to_string(whole_bytes) + " bytes in all]"; }

std::string cut_text(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return std::string(text);
    return std::string(text.substr(0, cut_point(text, max))) + cut_mark(text.size());
}

}  // namespace ovrin::utf8
