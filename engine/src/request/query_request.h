// The query request of engine_query and the browse page it may carry.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::request {

struct Order {
    std::string column;
    bool descending = false;
};

struct Filter {
    std::string column;
    std::string op;  // free text; the SQL builders know the 18 operators
    std::optional<std::string> value;
};

struct Browse {
    std::optional<std::string> schema;
    std::string table;
    uint64_t limit = 1000;
    uint64_t offset = 0;
    std::vector<Order> order;
    std::vector<Filter> filters;
    std::optional<std::string> raw_filter;
    bool with_rowid = false;
    // PostgreSQL: each row of the page leads with the table it lives in (a parent's page shows
    // its inheritance children's rows, which its key alone does not tell apart).
    bool with_tableoid = false;
    // SQLite: each row of the page carries, after the row identity, the storage class of each
    // of its cells, one letter each (sql::class_letters), so that a number, a blob or a text
    // is told apart from a text that reads like it.
    bool with_classes = false;

    // Reads an already parsed value (the "browse" member of a count request); messages carry
    // no position. A null is refused.
    static Result<Browse> from_value(const json::Value& v);
};

struct QueryRequest {
    std::optional<std::string> sql;
    // The SQL is the front end's own, built from names and values the engine handed out: read
    // back from the byte-code form as they are (request/coded_texts.h). A user's SQL is not.
    bool byte_coded = false;
    std::optional<Browse> browse;
    uint64_t max_rows = 100000;
};

// Reads the whole request text strictly; a refusal is a REQUEST error.
Result<QueryRequest> parse_query(std::string_view text);

}  // namespace ovrin::request
