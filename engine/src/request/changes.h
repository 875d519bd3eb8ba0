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

// What names a key entry: a column, or a system column that no column name can spell:
// SQLite's rowid ({"rowid": "17"}), the PostgreSQL table a row lives in ({"tableoid": "16402"}).
enum class KeyName { column,
                     rowid,
                     tableoid };

// One [column, value] pair; an absent value is SQL NULL. The value is a JSON string, null, or
// an object {"blob": hex digits}, {"number": a decimal literal} or {"text_bytes": hex digits}.
// A key entry may instead be {"rowid": integer text} or {"tableoid": integer text}.
struct Entry {
    std::string column;
    std::optional<std::string> value;
    ValueForm form = ValueForm::text;
    KeyName name = KeyName::column;
    bool operator==(const Entry&) const = default;
};

// `seen` is the check value of the row as its page read it (see Changes::check).
struct Update {
    std::vector<Entry> key;
    std::vector<Entry> set;
    std::optional<std::string> seen;
};
struct Insert {
    std::vector<Entry> values;
};
struct Delete {
    std::vector<Entry> key;
    std::optional<std::string> seen;
};
using Change = std::variant<Update, Insert, Delete>;

struct Changes {
    std::optional<std::string> schema;
    std::string table;
    std::vector<Change> changes;
    // The columns whose check value each keyed change carries as `seen`: those the page's
    // check named. None: the changes carry none.
    std::vector<std::string> check;

    // Reads the request's whole parsed object; a refusal is a REQUEST error without position.
    static Result<Changes> from_value(const json::Value& v);
};

}  // namespace ovrin::request
