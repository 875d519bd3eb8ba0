/*
 * Counts the rows a browse request reaches. It reads the request's browse and checks any free
 * filter, then asks for the planner's estimate. Above estimate_threshold it answers with that
 * estimate (a null count when filtered); otherwise it runs an exact count.
 */
#include "pg/table_count.h"

#include "pg/catalog_queries.h"
#include "request/query_request.h"
#include "sql/browse_select.h"
#include "sql/free_filter.h"
#include "sql/quote.h"
#include "utf8/white_space.h"

namespace ovrin::pg {
namespace {

// None when there is no row or the first row has no cell.
std::optional<std::string> first_cell(const CatalogRows& rows)
{
    if (rows.empty() || rows[0].empty())
        return std::nullopt;
    return rows[0][0];
}

// A filter, or a free filter that holds more than white space.
bool is_filtered(const request::Browse& browse)
{
    // A free filter of only white space counts as no filter.
    return !browse.filters.empty() || (browse.raw_filter && !utf8::trim_white_space(*browse.raw_filter).empty());
}

}  // namespace

Result<json::Value> count_rows(const RunSql& run, const json::Value& request)
{
    // A request that is not an object, or that has no "browse", passes null to Browse::from_value.
    json::Value browse_value = nullptr;
    if (request.is_object()) {
        auto it = request.find("browse");
        if (it != request.end())
            browse_value = *it;
    }
    auto browse = request::Browse::from_value(browse_value);
    if (!browse)
        return std::move(browse).error();
    // The free filter is checked before any SQL runs.
    if (browse->raw_filter)
        if (auto checked = sql::check_free_filter(*browse->raw_filter, true); !checked)
            return std::move(checked).error();

    // The estimate looks in public when the browse names no schema; the count below lets the
    // search path decide, as the page itself does.
    auto estimate_rows = run(estimate_sql(sql::regclass_literal(browse->schema.value_or("public"), browse->table)));
    if (!estimate_rows)
        return std::move(estimate_rows).error();
    const auto estimate_text = first_cell(*estimate_rows);
    // A missing or unreadable estimate becomes -1, which is never above the threshold, so an exact
    // count follows.
    const int64_t estimate = estimate_text ? read_int64(*estimate_text).value_or(-1) : -1;

    if (estimate > estimate_threshold) {
        // The estimate is for the whole table, not for the filtered rows, so a filtered page gets
        // no number.
        if (is_filtered(*browse))
            return json::Value{{"count", nullptr}, {"estimated", true}};
        return json::Value{{"count", estimate}, {"estimated", true}};
    }
    auto count = run(sql::count_select(*browse, true));
    if (!count)
        return std::move(count).error();
    const auto count_text = first_cell(*count);
    // A missing or unreadable count reads as 0.
    const uint64_t exact = count_text ? read_uint64(*count_text).value_or(0) : 0;
    return json::Value{{"count", exact}, {"estimated", false}};
}

}  // namespace ovrin::pg
