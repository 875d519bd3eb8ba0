// The word by which a statement is classified (its message, whether it set the count).
#pragma once

#include <string>
#include <string_view>

namespace ovrin::sqlite {

// The first run of ASCII letters after leading white space and -- or /* */ comments,
// in upper case; the empty text when there is none.
std::string leading_word(std::string_view statement);

}  // namespace ovrin::sqlite
