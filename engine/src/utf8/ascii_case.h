// ASCII case on UTF-8 bytes: SQL words and names compare this way, other bytes as they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovrin::utf8 {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

}  // namespace ovrin::utf8
