// Previewing and saving a batch of row changes of one table.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ovrin::pg {

// What saving needs of one session, which stays the same from BEGIN to the end.
struct ChangeSession {
    // True while the session sits inside a transaction block that the user opened.
    std::function<bool()> in_transaction;
    // Runs a text over the simple-query protocol, reading nothing back.
    std::function<Status(const std::string& sql)> batch;
    // Runs one statement alone without parameters; gives the affected-row count.
    std::function<Result<uint64_t>(const std::string& sql)> execute;
};

// {"statements"}; nothing reaches the server.
Result<json::Value> preview_changes(const json::Value& request);
// Runs the statements in one transaction; {"affected", "statements"}, or the first
// failure after a ROLLBACK.
Result<json::Value> apply_changes(const ChangeSession& session, const json::Value& request);

}  // namespace ovrin::pg
