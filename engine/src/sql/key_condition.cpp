#include "sql/key_condition.h"

#include "sql/change_statement.h"
#include "sql/quote.h"

namespace ovrin::sql {
namespace {

std::string term(const request::Entry& entry, bool postgres)
{
    switch (entry.name) {
    case request::KeyName::rowid:
        return "rowid = " + quote_literal(*entry.value, postgres);
    case request::KeyName::tableoid:
        return "tableoid = " + quote_literal(*entry.value, postgres);
    case request::KeyName::column:
        break;
    }
    const std::string column = quote_ident(entry.column);
    if (!entry.value)
        return column + " IS NULL";
    const std::string literal = value_literal(entry, postgres);
    std::string out = column + " = " + literal;
    // A text compares under the column's collation, which may find another text equal (NOCASE,
    // RTRIM); the key names the stored bytes. The first term keeps an index of that collation
    // usable.
    const bool text = entry.form == request::ValueForm::text || entry.form == request::ValueForm::text_bytes;
    if (!postgres && text)
        out += " AND " + column + " = " + literal + " COLLATE BINARY";
    return out;
}

}  // namespace

std::string key_condition(const std::vector<request::Entry>& key, bool postgres)
{
    std::string out;
    for (const auto& entry : key) {
        if (!out.empty())
            out += " AND ";
        out += term(entry, postgres);
    }
    return out;
}

}  // namespace ovrin::sql
