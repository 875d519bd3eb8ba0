// The statements that save a batch of row changes.
#pragma once

#include "error/core_error.h"
#include "request/changes.h"
#include "sql/bound_sql.h"
#include "sql/change_target.h"

#include <string>
#include <vector>

namespace ovrin::sql {

struct ChangeStatement {
    enum class Kind { update,
                      insert,
                      remove };

    // Its text is what a preview shows; SQLite runs its shape with its values bound.
    BoundSql sql;
    Kind kind = Kind::insert;
    // UPDATE and DELETE: the table as the statement names it, the WHERE that names the row,
    // and the key alone (see KeyCondition), to tell why the row was not reached.
    std::string table;
    BoundSql where;
    BoundSql identity;
    bool by_rowid = false;
    bool operator==(const ChangeStatement&) const = default;
};

// One statement per change (an update with nothing to set gives none); the first change
// that cannot become SQL fails the whole batch with QUERY.
Result<std::vector<ChangeStatement>> change_statement(const request::Changes& changes, bool postgres,
                                                      const ChangeTarget& target = {});

// The pieces: one SET assignment, one INSERT column and one INSERT value (NULL when absent).
// `numeric`: the value goes to (or is compared with) a SQLite column of numeric affinity.
BoundSql assignment(const request::Entry& entry, bool postgres, bool numeric = false);
std::string insert_column(const request::Entry& entry);
BoundSql insert_value(const request::Entry& entry, bool postgres, bool numeric = false);
// A present value (never NULL) as its literal: a text literal, a blob literal, a bare number,
// or a text of given bytes. On SQLite the shape binds the value: a number, and a text that a
// column of numeric affinity would read as a number, as that number read exactly.
BoundSql value_literal(const request::Entry& entry, bool postgres, bool numeric = false);

}  // namespace ovrin::sql
