// Text kept as UTF-16 code units (a SQLite database in UTF-16) as bytes, and back, without
// losing a unit. UTF-16 text may hold a surrogate without its pair, which is no character:
// SQLite's own reading joins it with the unit after it or writes it so that its writing back
// makes it U+FFFD, so two texts read alike and a key names the other row. Here such a unit is
// written as the three bytes UTF-8 would give its code point: bytes that are not UTF-8, which
// a cell shows as their codes and which read back to the same unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::utf8 {

std::string from_utf16(std::u16string_view units);
// The units `bytes` stand for, read as from_utf16 writes them; none for bytes it does not
// write (bytes that are not UTF-8, or a pair written as two surrogates each alone).
std::optional<std::u16string> to_utf16(std::string_view bytes);

}  // namespace ovrin::utf8
