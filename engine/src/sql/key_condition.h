// The condition that picks one row by its key in UPDATE and DELETE.
#pragma once

#include "request/changes.h"
#include "sql/bound_sql.h"
#include "sql/change_target.h"

#include <optional>
#include <vector>

namespace ovrin::sql {

struct KeyCondition {
    // The key alone, without what makes it exact and without values beside the row identity:
    // what finds the row again when the condition no longer does; absent where it is the
    // whole condition.
    std::optional<BoundSql> identity;
    // Whether the key names the row by SQLite's rowid.
    bool by_rowid = false;
};

// Appends the condition to `out`: the terms joined with " AND ", per entry "col" = 'v',
// "col" IS NULL or rowid = 'v', and on a loose column what makes it exact. Nothing for no
// entries, which the callers refuse before asking.
KeyCondition add_key_condition(BoundSql& out, const std::vector<request::Entry>& key, bool postgres,
                               const ChangeTarget& target = {});

}  // namespace ovrin::sql
