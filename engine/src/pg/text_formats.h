// The text formats in which the engine reads and writes values. A value's text must read
// back as the same value whatever the database's or the role's defaults, the startup SQL or a
// SET in a query tab: dates in ISO form, whose time zone is a number rather than an
// abbreviation a server may read as another zone; intervals in the form their input reads
// with either sign; floats with every digit; bytea in hexadecimal. A session starts with
// them (set as the login ends); what names or copies a row (a table page, a save) sets them
// again for its own transaction, so a later SET of the user's cannot make a key name another
// row.
#pragma once

#include <string_view>

namespace ovrin::pg {

inline constexpr std::string_view session_text_formats =
    "SET DateStyle = 'ISO'; SET IntervalStyle = 'postgres'; SET extra_float_digits = 3; SET bytea_output = 'hex'";
// For the current transaction only; each is one statement of its own.
inline constexpr std::string_view local_text_formats =
    "SET LOCAL DateStyle = 'ISO'; SET LOCAL IntervalStyle = 'postgres'; SET LOCAL extra_float_digits = 3; "
    "SET LOCAL bytea_output = 'hex'; ";
inline constexpr size_t local_text_format_statements = 4;

}  // namespace ovrin::pg
