// Saving row changes on a PostgreSQL session: what the save needs of the session, and the
// save's transaction over it.
#pragma once

#include "changes/runner.h"
#include "error/core_error.h"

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
    // Runs one SELECT alone the same way; gives the first cell of each of its rows.
    std::function<Result<std::vector<std::optional<std::string>>>(const std::string& sql)> select;
    // Whether engine_cancel came since the request began.
    std::function<bool()> cancelled = [] { return false; };
};

// Refuses to begin inside the user's open transaction; a rollback's own failure is not
// reported. A cancel stops the save before its next statement and before its COMMIT, also
// when the server had nothing running to cancel.
class ChangeRunner final : public changes::Runner {
public:
    explicit ChangeRunner(ChangeSession session) : session_(std::move(session)) {}

    Status begin(changes::LockWait lock_wait) override;
    Result<uint64_t> execute(const sql::BoundSql& statement) override;
    Result<std::vector<std::optional<std::string>>> select(const sql::BoundSql& statement) override;
    Status rewind() override;
    Status commit() override;
    CoreError roll_back(CoreError failure) override;

private:
    const ChangeSession session_;
};

}  // namespace ovrin::pg
