// The statements that save a batch of row changes.
#pragma once

#include "error/core_error.h"
#include "request/changes.h"
#include "sql/change_target.h"

#include <string>
#include <vector>

namespace ovrin::sql {

struct ChangeStatement {
    enum class Kind { update,
                      insert,
                      remove };

    std::string sql;
    Kind kind = Kind::insert;
    // UPDATE and DELETE: the table as the statement names it, the WHERE that names the row,
    // and the key alone (see KeyCondition), to tell why the row was not reached.
    std::string table;
    std::string where;
    std::string identity;
    bool by_rowid = false;
    bool operator==(const ChangeStatement&) const = default;
};

// One statement per change (an update with nothing to set gives none); the first change
// that cannot become SQL fails the whole batch with QUERY.
Result<std::vector<ChangeStatement>> change_statement(const request::Changes& changes, bool postgres,
                                                      const ChangeTarget& target = {});

// The pieces: one SET assignment, one INSERT column and one INSERT value (NULL when absent).
std::string assignment(const request::Entry& entry, bool postgres);
std::string insert_column(const request::Entry& entry);
std::string insert_value(const request::Entry& entry, bool postgres);
// A present value (never NULL) as its literal: a text literal, a blob literal, a bare number,
// or a text of given bytes.
std::string value_literal(const request::Entry& entry, bool postgres);

}  // namespace ovrin::sql
