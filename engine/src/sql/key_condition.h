// The condition that picks one row by its key in UPDATE and DELETE.
#pragma once

#include "request/changes.h"
#include "sql/bound_sql.h"
#include "sql/change_target.h"

#include <string>
#include <vector>

namespace ovrin::sql {

struct KeyCondition {
    // The terms joined with " AND ": per entry "col" = 'v', "col" IS NULL or rowid = 'v', and
    // on a loose column what makes it exact.
    BoundSql where;
    // The key alone, without what makes it exact and without values beside the row identity:
    // what finds the row again when `where` no longer does.
    BoundSql identity;
    // Whether the key names the row by SQLite's rowid.
    bool by_rowid = false;
};

// The empty condition for no entries, which the callers refuse before asking.
KeyCondition key_condition(const std::vector<request::Entry>& key, bool postgres, const ChangeTarget& target = {});

}  // namespace ovrin::sql
