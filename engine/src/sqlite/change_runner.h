// Saving row changes on a SQLite connection: the save's transaction, which holds the
// connection lock from BEGIN to its end.
#pragma once

#include "changes/runner.h"
#include "error/core_error.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ovrin::sqlite {

// A rollback that could not run leaves the connection refusing everything else until a
// later one does (finish_failed_rollback). While the save runs, a wait for another
// connection's lock on the file lasts as its LockWait says, and engine_cancel ends it.
class ChangeRunner final : public changes::Runner {
public:
    // `schema` (none: as SQLite finds the name) and `table`: the table the save writes.
    ChangeRunner(Connection& conn, std::optional<std::string> schema, std::string table)
        : conn_(conn), schema_(std::move(schema)), table_(std::move(table))
    {
    }
    ~ChangeRunner() override;
    ChangeRunner(const ChangeRunner&) = delete;
    ChangeRunner& operator=(const ChangeRunner&) = delete;

    Status begin(changes::LockWait lock_wait) override;
    Result<uint64_t> execute(const sql::BoundSql& statement) override;
    Result<std::vector<std::optional<std::string>>> select(const sql::BoundSql& statement) override;
    Status rewind() override;
    Status commit() override;
    CoreError roll_back(CoreError failure) override;
    // Texts are bound as UTF-16 units from here on: the save's target read that the databases
    // keep their text so.
    void bind_utf16(bool utf16) { utf16_ = utf16; }

private:
    // One statement of the save, unless a cancel came first; a text without one is refused.
    Result<Prepared> prepare(const std::string& shape);
    // A step that failed: one whose wait for a lock a cancel ended is CANCELLED, one whose
    // bounded wait ran out is changes::lock_wait_refused().
    CoreError step_failure(int rc);
    // Takes, or waits for, the write lock of the table's own file only, by running
    // `write_nothing`, a write of the table that changes nothing.
    Status lock_table_file(sqlite3_stmt* write_nothing);
    // SQLite's busy handler while the save runs; `arg` is the runner.
    static int wait_for_lock(void* arg, int count);

    Connection& conn_;
    const std::optional<std::string> schema_;
    const std::string table_;
    std::unique_lock<std::mutex> lock_;  // of conn_, from begin() on
    changes::LockWait lock_wait_;
    bool waits_ = false;  // the save's busy handler is installed
    bool utf16_ = false;  // the databases keep their text as UTF-16 (bind_utf16)
    std::chrono::steady_clock::time_point waiting_since_;
    // The save's statements by their shape, each prepared once.
    std::map<std::string, Statement, std::less<>> prepared_;
    // The shape run last: a batch's statements mostly share one.
    std::map<std::string, Statement, std::less<>>::iterator last_ = prepared_.end();
};

// Ends a transaction of a save whose ROLLBACK could not run, before anything else runs on
// the connection (the caller holds its lock); an error while it is still open.
Status finish_failed_rollback(Connection& conn);

}  // namespace ovrin::sqlite
