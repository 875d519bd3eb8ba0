/*
 * Thin wrappers over the sql_quote library for identifiers and literals, which add SQLite's
 * handling of texts holding a NUL and a regclass literal for PostgreSQL.
 */
#include "sql/quote.h"

#include <ovrin/sql_quote.h>

namespace ovrin::sql {

std::string quote_ident(std::string_view name)
{
    return sql_quote::identifier<std::string>(std::string_view(), name);
}

std::string quote_ident(const std::optional<std::string>& schema, std::string_view name)
{
    return sql_quote::identifier<std::string>(schema ? std::string_view(*schema) : std::string_view(), name);
}

void append_ident(std::string& out, std::string_view name)
{
    sql_quote::append_identifier(out, std::string_view(), name);
}

std::string quote_literal(std::string_view text, bool postgres)
{
    std::string out;
    out.reserve(text.size() + 3);
    append_literal(out, text, postgres);
    return out;
}

void append_literal(std::string& out, std::string_view text, bool postgres)
{
    // SQLite reads a statement only up to a NUL, so a text holding one goes as its bytes.
    if (!postgres && text.find('\0') != std::string_view::npos) {
        static constexpr char hex[] = "0123456789ABCDEF";
        out.reserve(out.size() + text.size() * 2 + 16);
        // Each byte becomes two hex digits, so a followed by NUL gives CAST(X'6100' AS TEXT), and
        // the cast keeps the value a text.
        out += "CAST(X'";
        for (char c : text) {
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        }
        out += "' AS TEXT)";
        return;
    }
    sql_quote::append_literal(out, text, postgres);
}

std::string regclass_literal(const std::optional<std::string>& schema, std::string_view table)
{
    // The quoted, possibly schema-qualified name is itself written as a string literal, and
    // ::regclass makes PostgreSQL look the table up by that name.
    return quote_literal(quote_ident(schema, table), true) + "::regclass";
}

}  // namespace ovrin::sql
