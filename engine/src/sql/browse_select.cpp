/*
 * Builds the SELECT of one browse page and the query that counts its rows. Both use the same
 * where_clause, so the count covers the rows the page's filters select. hidden_columns counts the
 * columns the page puts before the table's own.
 */
#include "sql/browse_select.h"

#include "sql/quote.h"
#include "sql/where_clause.h"

#include <algorithm>

namespace ovrin::sql {

std::string order_term(const request::Order& order)
{
    return quote_ident(order.column) + (order.descending ? " DESC" : " ASC");
}

std::string browse_select(const request::Browse& browse, bool postgres, const std::set<std::string>& numeric)
{
    std::string out = "SELECT ";
    // Only SQLite pages carry the row identity; PostgreSQL tables have none to offer.
    if (!postgres && browse.with_rowid)
        out += "rowid AS " + quote_ident(rowid_column) + ", ";
    if (postgres && browse.with_tableoid)
        out += "tableoid, ";
    out += "* FROM ";
    out += quote_ident(browse.schema, browse.table);
    out += where_clause(browse.filters, browse.raw_filter, postgres, numeric);
    for (size_t i = 0; i < browse.order.size(); ++i) {
        out += i == 0 ? " ORDER BY " : ", ";
        // ORDER BY finds the row identity's alias before a column of the table so named.
        if (!postgres && browse.with_rowid && browse.order[i].column == rowid_column)
            out += quote_ident(browse.schema, browse.table) + ".";
        out += order_term(browse.order[i]);
    }
    // A limit of 0 still fetches a row: 0 becomes "LIMIT 1".
    out += " LIMIT " + std::to_string(std::max<uint64_t>(browse.limit, 1));
    if (browse.offset != 0)
        out += " OFFSET " + std::to_string(browse.offset);
    return out;
}

uint64_t hidden_columns(const request::Browse& browse, bool postgres)
{
    if (postgres)
        return browse.with_tableoid ? 1 : 0;
    // This must match the columns that browse_select puts before "*". with_classes counts columns
    // that the SQLite backend adds outside this code.
    return (browse.with_rowid ? 1 : 0) + (browse.with_classes ? 1 : 0);
}

std::string count_select(const request::Browse& browse, bool postgres, const std::set<std::string>& numeric)
{
    // Order, limit and offset are left out, so the count covers every matching row and not just
    // one page.
    return "SELECT count(*) FROM " + quote_ident(browse.schema, browse.table) + where_clause(browse.filters, browse.raw_filter, postgres, numeric);
}

}  // namespace ovrin::sql
