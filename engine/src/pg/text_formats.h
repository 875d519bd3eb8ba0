// The text formats in which the engine reads and writes values. A value's text must read
// back as the same value whatever the database's or the role's defaults, the startup SQL or a
// SET in a query tab: dates in ISO form, whose time zone is a number rather than an
// abbreviation a server may read as another zone; intervals in the form their input reads
// with either sign; floats with every digit; bytea in hexadecimal. A session starts with
// them (set as the login ends); what names or copies a row (a table page, its count, a save)
// sets them again for its own transaction, so a later SET of the user's cannot make a key
// name another row. There it also sets what only the engine's own reading needs: NULL in an
// array's text read as NULL, not as the string "NULL"; XML read as content, which takes any
// value an xml column holds; money in the C locale's form, whose digits after the point every
// locale reads back (another locale's may show none). The text itself needs no setting: the
// session's client_encoding never changes (client_encoding.h).
//
// Left as the user's: TimeZone (a time with its zone as a number names the same instant in
// any zone); standard_conforming_strings and backslash_quote, which only change what a
// literal with a backslash or \' means, and the engine writes such text as E'…' with quotes
// doubled (sql/quote.cpp), which reads alike under either; search_path.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovrin::pg {

inline constexpr std::string_view session_text_formats =
    "SET DateStyle = 'ISO'; SET IntervalStyle = 'postgres'; SET extra_float_digits = 3; SET bytea_output = 'hex'";
// For the current transaction only; each is one statement of its own.
inline constexpr std::string_view local_text_formats =
    "SET LOCAL DateStyle = 'ISO'; SET LOCAL IntervalStyle = 'postgres'; SET LOCAL extra_float_digits = 3; "
    "SET LOCAL bytea_output = 'hex'; SET LOCAL array_nulls = on; "
    "SET LOCAL xmloption = content; SET LOCAL lc_monetary = 'C'; ";

// How many statements local_text_formats holds: one per "; ".
inline constexpr size_t count_statements(std::string_view script)
{
    size_t n = 0;
    for (size_t at = script.find("; "); at != std::string_view::npos; at = script.find("; ", at + 2))
        ++n;
    return n;
}
inline constexpr size_t local_text_format_statements = count_statements(local_text_formats);

}  // namespace ovrin::pg
