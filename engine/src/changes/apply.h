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
// nothing. A keyed statement must change exactly one row, and in a checked batch first proves
// it is the row its page read (its check value, read again in the transaction); anything else
// fails the save and says which statement, since the row changed, went away or was never
// the one the key named.
Result<json::Value> apply_changes(Runner& runner, const json::Value& request, bool postgres);

}  // namespace ovrin::changes
