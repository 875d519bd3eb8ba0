// The statements that save a batch of row changes.
#pragma once

#include "error/core_error.h"
#include "request/changes.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrin::sql {

struct ChangeStatement {
    std::string sql;
    // Names its one row by key (an update or a delete): it must reach exactly that row.
    bool keyed = false;
    // A keyed statement of a checked batch also names the row by the check value its page
    // read (`seen`, in sql); `check` then reads the check values of the rows its key alone
    // reaches (two at most), to tell why it reached none.
    std::string check;
    std::optional<std::string> seen;
    bool operator==(const ChangeStatement&) const = default;
};

// One statement per change (an update with nothing to set gives none); the first change
// that cannot become SQL fails the whole batch with QUERY.
Result<std::vector<ChangeStatement>> change_statement(const request::Changes& changes, bool postgres);

// The pieces: one SET assignment, one INSERT column and one INSERT value (NULL when absent).
std::string assignment(const request::Entry& entry, bool postgres);
std::string insert_column(const request::Entry& entry);
std::string insert_value(const request::Entry& entry, bool postgres);
// A present value (never NULL) as its literal: a text literal, a blob literal, a bare number,
// or a text of given bytes.
std::string value_literal(const request::Entry& entry, bool postgres);

}  // namespace ovrin::sql
