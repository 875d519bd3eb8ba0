// A batch of row changes of one table, as preview_changes and apply_changes carry it.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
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

// A cell's text as the page showed it; none for NULL.
using ShownText = std::optional<std::string>;
struct Update {
    std::vector<Entry> key;
    std::vector<Entry> set;
    // The update's "shown": the page's text of each cell it sets, in the order of its set.
    // None where the request gave no text for the cell (an element neither a string nor null,
    // or past its end), which then cannot tell.
    std::vector<std::optional<ShownText>> shown;
    bool operator==(const Update&) const = default;
};
struct Insert {
    std::vector<Entry> values;
    bool operator==(const Insert&) const = default;
};
struct Delete {
    std::vector<Entry> key;
    bool operator==(const Delete&) const = default;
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
    // The request's "lock_wait_ms": how long a save waits for another session's lock, a whole
    // number of milliseconds up to PostgreSQL's greatest lock_timeout; any other value is none,
    // and the save waits as long as it takes.
    std::optional<std::chrono::milliseconds> lock_wait;
    bool operator==(const Changes&) const = default;

    // Reads the request's whole parsed object; a refusal is a REQUEST error without position.
    static Result<Changes> from_value(const json::Value& v);
};

// Whether a typed request's op is one of a batch of changes: "preview_changes" or "apply_changes".
bool is_change_request(std::string_view op);

// A change request read straight from its text, without the parsed value a save's batch would
// make thousands of. Only a text that reads as one object with a change request's op and no
// member given twice, whose members are all of the forms a table tab sends (each change an
// object, each entry a pair), is read here, into exactly what json::parse, decode_texts and
// Changes::from_value make of it; for any other text, none, and those read it (and give any
// refusal, with its exact text).
struct ChangeRequest {
    std::string op;
    Changes changes;
};
std::optional<ChangeRequest> read_change_request(std::string_view text);

// The columns the batch's statements write or name (set, insert and key columns), each once,
// in the order the batch first gives them.
std::vector<std::string> columns_of(const Changes& changes);

}  // namespace ovrin::request
