// Row changes of one table: the statements that save them, and running them in one
// transaction.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"
#include "sqlite/database.h"

namespace ovrin::sqlite {

// {"statements": [...]}; nothing runs.
Result<json::Value> preview_changes(const json::Value& req);
// {"affected": [...], "statements": [...]}, all or nothing.
Result<json::Value> apply_changes(Connection& conn, const json::Value& req);

// Ends a transaction of a save whose ROLLBACK could not run, before anything else runs on
// the connection (the caller holds its lock); an error while it is still open.
Status finish_failed_rollback(Connection& conn);

}  // namespace ovrin::sqlite
