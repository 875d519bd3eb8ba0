/*
 * Classifies SQLite declared column types by searching an ASCII upper-cased copy for affinity
 * words, tested in the order of precedence that SQLite's rules give them, and tells whether an
 * untyped cell's text reads as a number. Each test matches substrings, so "BIGINT" and even
 * "point" (POINT holds INT) match INT.
 */
#include "sqlite/column_type.h"

#include "utf8/ascii_case.h"

#include <ovrin/sqlite_decimal.h>

#include <string>

namespace ovrin::sqlite {

namespace {

// A declared type in upper case, whose word parts SQLite's affinity rules look for.
std::string upper_case(std::string_view type)
{
    std::string upper(type);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

}  // namespace

bool has_numeric_affinity(std::string_view type, bool strict)
{
    const std::string upper = upper_case(type);
    const auto has = [&](std::string_view word) { return upper.find(word) != std::string::npos; };
    // INT is tested first because it takes precedence: "INTEXT" has integer affinity although it
    // also holds TEXT.
    if (has("INT"))
        return true;
    // Outside a STRICT table ANY falls through and, holding none of the text words, counts as
    // numeric.
    if (strict && upper == "ANY")
        return false;
    return !(has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB") || upper.empty());
}

// Unlike the affinity test, an unlisted word such as "DATE" is not numeric here: only REAL, FLOA,
// DOUB, NUM or DEC make it so.
bool is_numeric_type(std::string_view type)
{
    const std::string upper = upper_case(type);
    const auto has = [&](std::string_view word) { return upper.find(word) != std::string::npos; };
    if (has("INT"))
        return true;
    if (has("CHAR") || has("CLOB") || has("TEXT"))
        return false;
    if (has("BLOB") || upper.empty())
        return false;
    if (has("REAL") || has("FLOA") || has("DOUB") || has("NUM"))
        return true;
    return has("DEC");
}

bool keeps_storage_class(std::string_view type)
{
    const std::string upper = upper_case(type);
    const auto has = [&](std::string_view word) { return upper.find(word) != std::string::npos; };
    // Outside a STRICT table ANY has NUMERIC affinity, which keeps no integral real: naming
    // its class there changes nothing.
    if (upper == "ANY")
        return true;
    if (has("INT") || has("CHAR") || has("CLOB") || has("TEXT"))
        return false;
    // A type made only of blank characters, or none at all, counts as no declared type.
    return has("BLOB") || upper.find_first_not_of(" \t\n\r\f") == std::string::npos;
}

bool reads_as_number(std::string_view s)
{
    // One leading sign is dropped before both tests, so "-inf" and "+NaN" count as numbers.
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
        s.remove_prefix(1);
    if (utf8::equals_ignoring_ascii_case(s, "inf") || utf8::equals_ignoring_ascii_case(s, "infinity") || utf8::equals_ignoring_ascii_case(s, "nan"))
        return true;
    return sqlite_decimal::is_unsigned_number(s);
}

}  // namespace ovrin::sqlite
