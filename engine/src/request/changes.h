// A batch of row changes of one table, as preview_changes and apply_changes carry it.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ovrin::request {

// One [column, value] pair; an absent value is SQL NULL.
struct Entry {
    std::string column;
    std::optional<std::string> value;
    bool operator==(const Entry&) const = default;
};

struct Update {
    std::vector<Entry> key;
    std::vector<Entry> set;
};
struct Insert {
    std::vector<Entry> values;
};
struct Delete {
    std::vector<Entry> key;
};
using Change = std::variant<Update, Insert, Delete>;

struct Changes {
    std::optional<std::string> schema;
    std::string table;
    std::vector<Change> changes;

    // Reads the request's whole parsed object; a refusal is a REQUEST error without position.
    static Result<Changes> from_value(const json::Value& v);
};

}  // namespace ovrin::request
