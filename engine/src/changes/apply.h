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
// nothing. A keyed statement that reaches no row fails the save too, since the row changed
// or went away since it was read and saving the rest would lose that edit.
Result<json::Value> apply_changes(Runner& runner, const json::Value& request, bool postgres);

}  // namespace ovrin::changes
