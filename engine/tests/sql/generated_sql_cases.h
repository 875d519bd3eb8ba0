// One table and the filters to run on it, shared by the tests that run the generated SQL on
// SQLite and on PostgreSQL: values with LIKE wildcards, backslashes and both kinds of quote.
#pragma once

#include "request/query_request.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrin::sql::run_cases {

// The table name holds a single quote, double quotes and a dot, so every statement that names it
// must quote it as one identifier.
inline const std::string table_name = R"(it's "odd".t)";
// The column name holds a space and double quotes, so it too must be quoted wherever it appears.
inline const std::string text_column = R"(v "x")";

struct Row {
    int id;
    int n;
    // An empty optional is stored as SQL NULL, as in row 11, which the cases tell apart from row
    // 10's empty string.
    std::optional<std::string> v;
};

inline const std::vector<Row> rows = {
    {1, 10, "50%"},
    {2, 20, "50_"},
    {3, 30, "5000"},
    {4, 40, R"(a\b)"},
    {5, 50, "a_b"},
    {6, 60, "axb"},
    {7, 70, "it's"},
    {8, 80, "IT'S"},
    {9, 90, R"(say "hi")"},
    {10, 100, ""},
    {11, 110, std::nullopt},
    {12, 120, "100% off"},
};

// A case keeps two expected lists because the servers differ on a few LIKE cases; the rest use one
// list for both.
struct FilterCase {
    request::Filter filter;
    std::vector<int> sqlite_ids;    // ascending
    std::vector<int> postgres_ids;  // ascending
};

inline std::vector<FilterCase> filter_cases()
{
    const std::string& v = text_column;
    // same takes the ids by value and copies them into both lists.
    auto same = [](request::Filter f, std::vector<int> ids) { return FilterCase{std::move(f), ids, ids}; };
    // The "in" cases show items split at commas, trimmed of spaces, with empty items dropped:
    // "a\b, it's ,,50%" matches ids 4, 7 and 1. "=" with an absent value matches only row 10's
    // empty string, while "contains" with an absent value matches every non-null row. "n contains
    // 2" matches the numbers 20 and 120 by their text.
    return {
        same({v, "contains", "%"}, {1, 12}),
        same({v, "contains", "_"}, {2, 5}),
        same({v, "contains", R"(\)"}, {4}),
        same({v, "contains", "0%"}, {1, 12}),
        same({v, "starts_with", "50"}, {1, 2, 3}),
        same({v, "starts_with", "50%"}, {1}),
        same({v, "ends_with", "_"}, {2}),
        same({v, "ends_with", "%"}, {1}),
        same({v, "contains", "it's"}, {7, 8}),
        same({v, "contains", R"(y "h)"}, {9}),
        same({v, "not_contains", "a"}, {1, 2, 3, 7, 8, 10, 12}),
        same({v, "not_contains", std::nullopt}, {}),
        same({v, "contains", std::nullopt}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}),
        same({v, "=", R"(a\b)"}, {4}),
        same({v, "=", R"(say "hi")"}, {9}),
        same({v, "=", "it's"}, {7}),
        same({v, "=", std::nullopt}, {10}),
        same({v, "!=", ""}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}),
        same({v, "in", R"(a\b, it's ,,50%)"}, {1, 4, 7}),
        same({v, "not_in", R"(a\b,axb)"}, {1, 2, 3, 5, 7, 8, 9, 10, 12}),
        same({v, "like", "a_b"}, {4, 5, 6}),
        // PostgreSQL's LIKE takes the backslash as its escape and regards case; SQLite's does neither.
        {{v, "like", R"(a\_b)"}, {}, {5}},
        {{v, "like", "IT%"}, {7, 8}, {8}},
        {{v, "not_like", "it%"}, {1, 2, 3, 4, 5, 6, 9, 10, 12}, {1, 2, 3, 4, 5, 6, 8, 9, 10, 12}},
        same({v, "is_null", std::nullopt}, {11}),
        same({v, "is_not_null", std::nullopt}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}),
        same({v, "is_empty", std::nullopt}, {10}),
        same({v, "is_not_empty", std::nullopt}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}),
        same({v, "between", "1"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
        same({"n", ">=", "100"}, {10, 11, 12}),
        same({"n", "<", "30"}, {1, 2}),
        same({"n", "<=", "30"}, {1, 2, 3}),
        same({"n", ">", "110"}, {12}),
        same({"n", "in", "10, 30,"}, {1, 3}),
        same({"n", "not_in", " 10 ,20"}, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
        same({"n", "contains", "2"}, {2, 12}),
        same({"n", "is_not_empty", std::nullopt}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
    };
}

// A page that sorts, filters, skips and limits; ids in page order.
inline request::Browse sorted_page(std::optional<std::string> schema)
{
    request::Browse b;
    b.schema = std::move(schema);
    b.table = table_name;
    b.filters = {{text_column, "is_not_null", std::nullopt}, {"n", ">", "20"}};
    // The leading newline and spaces show that white space around the free filter is accepted.
    b.raw_filter = "\n n <> 50 ";
    // The expected ids below show that true sorts descending.
    b.order = {{"n", true}};
    b.limit = 3;
    b.offset = 2;
    return b;
}
// Rows with a non-null text and n > 20 are ids 3 to 10 and 12; "n <> 50" drops id 5. Sorted by n
// descending, that gives 12, 10, 9, 8, 7, 6, 4, 3. Skipping 2 and taking 3 leaves 9, 8, 7.
inline const std::vector<int> sorted_page_ids = {9, 8, 7};
// The count ignores limit and offset: all 8 filtered rows.
inline constexpr int sorted_page_count = 8;

}  // namespace ovrin::sql::run_cases
