// Previewing and saving a batch of row changes of one table, the same on every backend;
// each backend gives its own Runner and what its catalog tells of the table.
#pragma once

#include "changes/runner.h"
#include "error/core_error.h"
#include "json/writer.h"
#include "request/changes.h"
#include "sql/change_target.h"

#include <functional>

namespace ovrin::changes {

// What the statements must know of the batch's table, or why its rows cannot be saved.
using TargetReader = std::function<Result<sql::ChangeTarget>(const request::Changes& changes)>;

// {"statements": [...]}: the statements a save would run, or what it would refuse.
Result<json::Value> preview_changes(const request::Changes& changes, bool postgres, const TargetReader& target);
// Runs the statements in one transaction: {"affected": [...], "statements": [...]}, all or
// nothing. Each statement must change exactly one row, an UPDATE or DELETE the one its key
// names; anything else fails the save and says which statement and why (the row went away or
// changed, the key names more than one row, the database skipped the change, an earlier change
// of the same save reached the row). The batch's lock wait bounds how long the save waits for
// another session's locks.
Result<json::Value> apply_changes(Runner& runner, const request::Changes& changes, bool postgres,
                                  const TargetReader& target);

}  // namespace ovrin::changes
