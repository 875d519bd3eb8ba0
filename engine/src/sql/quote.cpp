#include "sql/quote.h"

namespace ovrin::sql {
namespace {

void append_doubled(std::string& out, std::string_view text, char special)
{
    for (char c : text) {
        out += c;
        if (c == special)
            out += c;
    }
}

}  // namespace

std::string quote_ident(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    append_doubled(out, name, '"');
    out += '"';
    return out;
}

std::string quote_ident(const std::optional<std::string>& schema, std::string_view name)
{
    if (!schema || schema->empty())
        return quote_ident(name);
    return quote_ident(*schema) + '.' + quote_ident(name);
}

std::string quote_literal(std::string_view text, bool postgres)
{
    // SQLite reads a statement only up to a NUL, so a text holding one goes as its bytes.
    if (!postgres && text.find('\0') != std::string_view::npos) {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string out = "CAST(X'";
        out.reserve(text.size() * 2 + 16);
        for (char c : text) {
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        }
        out += "' AS TEXT)";
        return out;
    }
    // With a backslash, PostgreSQL's meaning of '...' depends on standard_conforming_strings;
    // the E form means the same under either setting.
    const bool escape = postgres && text.find('\\') != std::string_view::npos;
    std::string out;
    out.reserve(text.size() + 3);
    if (escape)
        out += 'E';
    out += '\'';
    for (char c : text) {
        out += c;
        if (c == '\'' || (escape && c == '\\'))
            out += c;
    }
    out += '\'';
    return out;
}

std::string regclass_literal(const std::optional<std::string>& schema, std::string_view table)
{
    return quote_literal(quote_ident(schema, table), true) + "::regclass";
}

}  // namespace ovrin::sql
