// Trimming by the Unicode White_Space property, on UTF-8 bytes.
#pragma once

#include <string_view>

namespace ovrin::utf8 {

// The text without White_Space characters at either end; a view into the same bytes.
std::string_view trim_white_space(std::string_view text);

}  // namespace ovrin::utf8
