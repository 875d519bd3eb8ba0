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
// The engine's own statements mean what they say whatever the user's search_path puts before
// pg_catalog: their transaction puts pg_catalog first and the temporary schema (where only
// tables and types are looked for, before pg_catalog unless it is named) right after it, then
// the user's path, so a free filter finds the user's own functions and a trigger runs as it
// would anywhere. Where an operator's operands are of no pair of built-in types (a varchar, a
// domain, an enum) one of the user's can still be an exact match that wins; the catalog's
// statements name theirs (catalog_queries.cpp), a save's key compares text beside it
// (change_target.h). A save sets all of them again before each of its statements: a trigger
// of the one before may have changed them.
//
// Left as the user's: TimeZone (a time with its zone as a number names the same instant in
// any zone); standard_conforming_strings and backslash_quote, which only change what a
// literal with a backslash or \' means, and the engine writes such text as E'…' with quotes
// doubled (sql/quote.cpp), which reads alike under either.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::pg {

inline constexpr std::string_view session_text_formats =
    "SET DateStyle = 'ISO'; SET IntervalStyle = 'postgres'; SET extra_float_digits = 3; SET bytea_output = 'hex'";
// The formats for the current transaction only, as one statement's select list.
inline constexpr std::string_view local_text_formats =
    "pg_catalog.set_config('DateStyle', 'ISO', true), pg_catalog.set_config('IntervalStyle', 'postgres', true), "
    "pg_catalog.set_config('extra_float_digits', '3', true), pg_catalog.set_config('bytea_output', 'hex', true), "
    "pg_catalog.set_config('array_nulls', 'on', true), pg_catalog.set_config('xmloption', 'content', true), "
    "pg_catalog.set_config('lc_monetary', 'C', true)";
// The search_path for the current transaction only, with the user's path after pg_catalog and
// pg_temp, to follow them: a path that begins so already is left as it is, so setting it
// again does not make it longer.
inline constexpr std::string_view local_search_path =
    ", pg_catalog.set_config('search_path', CASE WHEN pg_catalog.starts_with(pg_catalog.concat(p, ','), "
    "'pg_catalog, pg_temp,') THEN p ELSE pg_catalog.concat('pg_catalog, pg_temp, ', p) END, true) FROM "
    "pg_catalog.current_setting('search_path') AS p";

// One statement that sets the formats, and the search_path when asked, for the current
// transaction; with "; " after it. A save sets them before each of its statements, so they
// cost one statement.
inline std::string local_settings(bool search_path)
{
    return "SELECT " + std::string(local_text_formats) + std::string(search_path ? local_search_path : "") + "; ";
}

}  // namespace ovrin::pg
