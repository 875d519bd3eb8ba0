// A batch of row changes of one table, as preview_changes and apply_changes carry it.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ovrin::request {

// How an entry's value is written: as a text literal, or, for a value text cannot carry (a
// SQLite blob, or a number in a column without type, which a text would stay), as a blob
// literal of its hexadecimal digits or as a bare numeric literal.
enum class ValueForm { text,
                       blob,
                       number };

// One [column, value] pair; an absent value is SQL NULL. The value is a JSON string, null, or
// an object {"blob": hex digits} or {"number": a decimal literal}.
struct Entry {
    std::string column;
    std::optional<std::string> value;
    ValueForm form = ValueForm::text;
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
