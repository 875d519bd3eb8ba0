#include "sql/key_condition.h"

#include "sql/change_statement.h"
#include "sql/quote.h"

namespace ovrin::sql {

std::string key_condition(const std::vector<request::Entry>& key, bool postgres)
{
    std::string out;
    for (const auto& entry : key) {
        if (!out.empty())
            out += " AND ";
        out += quote_column(entry.column);
        out += entry.value ? " = " + value_literal(entry, postgres) : " IS NULL";
    }
    return out;
}

}  // namespace ovrin::sql
