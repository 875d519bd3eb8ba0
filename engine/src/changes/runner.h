// What a backend does to save a batch of row changes: one transaction on one connection,
// which apply_changes opens, runs statement by statement and ends.
#pragma once

#include "error/core_error.h"
#include "sql/bound_sql.h"

#include <ovrin/engine.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::changes {

// How long a save waits for a lock that another session holds: at most this long, or, when
// absent, as long as it takes (until it is cancelled).
using LockWait = std::optional<std::chrono::milliseconds>;

// The save's wait for a lock ran out; nothing of it stays.
inline CoreError lock_wait_refused() { return CoreError::make(code::query, OVRIN_LOCK_WAIT_REFUSED); }

// A failure that says the connection is gone, not the server's own answer.
inline bool connection_lost(const CoreError& failure)
{
    return failure.code == code::closed || failure.code == code::connect || failure.code == code::ssh_channel;
}
// The connection was lost once the COMMIT was sent (`lost` said so): the server may have
// committed or not, and no one can ask it on this connection.
inline CoreError outcome_unknown(const CoreError& lost)
{
    return CoreError::make(code::closed, std::string(OVRIN_SAVE_OUTCOME_UNKNOWN) + " (" + lost.message + ")");
}

class Runner {
public:
    virtual ~Runner() = default;

    // Opens the save's transaction, whose statements wait for another session's locks as
    // long as `lock_wait` says, and fail with lock_wait_refused() when that runs out; a
    // failure opened nothing and left a transaction of the user's as it was.
    virtual Status begin(LockWait lock_wait) = 0;
    // Runs one statement inside it, its text or its shape with its values bound, as the backend
    // runs them; gives the count of rows it changed.
    virtual Result<uint64_t> execute(const sql::BoundSql& statement) = 0;
    // Runs one statement that returns rows inside it; gives the first column of every row it
    // returns (NULL absent).
    virtual Result<std::vector<std::optional<std::string>>> select(const sql::BoundSql& statement) = 0;
    // Undoes every statement run since begin, keeping the transaction open, so that the table
    // can be read as the save found it.
    virtual Status rewind() = 0;
    // Commits; a failure has first ended what the failed COMMIT left open.
    virtual Status commit() = 0;
    // Rolls back after a failed statement; gives the error to report: the failure, with the
    // rollback's own failure added when there was one.
    virtual CoreError roll_back(CoreError failure) = 0;
};

}  // namespace ovrin::changes
