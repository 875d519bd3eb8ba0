// A batch of row changes of one table, as preview_changes and apply_changes carry it.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ovrin::request {

// How an entry's value is written: as a text literal, or, for a value a JSON string cannot
// carry (a SQLite blob, a number in a column without type, which a text would stay, a text
// whose bytes are not UTF-8), as a blob literal of its hexadecimal digits, as a bare numeric
// literal, or as the text of the bytes those digits give.
enum class ValueForm { text,
                       blob,
                       number,
                       text_bytes };

// One [column, value] pair; an absent value is SQL NULL. The value is a JSON string, null, or
// an object {"blob": hex digits}, {"number": a decimal literal} or {"text_bytes": hex digits}.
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
    // The "definition" of the page the changes were made on, as its result's metadata gave it:
    // a save refuses when the table's columns it writes or names are no longer those. Each
    // backend reads its own; none checks nothing.
    std::optional<json::Value> definition;

    // Reads the request's whole parsed object; a refusal is a REQUEST error without position.
    static Result<Changes> from_value(const json::Value& v);
};

// The columns the batch's statements write or name (set, insert and key columns), each once,
// in the order the batch first gives them.
std::vector<std::string> columns_of(const Changes& changes);

}  // namespace ovrin::request
