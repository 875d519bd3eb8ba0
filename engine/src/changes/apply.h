// Previewing and saving a batch of row changes of one table, the same on every backend;
// each backend gives its own Runner.
#pragma once

#include "changes/runner.h"
#include "error/core_error.h"
#include "json/writer.h"

namespace ovrin::changes {

// {"statements": [...]}; nothing runs.
Result<json::Value> preview_changes(const json::Value& request, bool postgres);
// Runs the statements in one transaction: {"affected": [...], "statements": [...]}, all or
// nothing. A keyed statement must change exactly one row, in a checked batch the row whose
// check value is still the one its page read; anything else fails the save and says which
// statement and why (the row went away, changed, or the key names more than one row). The
// request's "lock_wait_ms" bounds how long the save waits for another session's locks.
Result<json::Value> apply_changes(Runner& runner, const json::Value& request, bool postgres);

}  // namespace ovrin::changes
