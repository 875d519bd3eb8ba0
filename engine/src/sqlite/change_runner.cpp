#include "sqlite/change_runner.h"

#include "sql/quote.h"
#include "sqlite/from_sqlite.h"
#include "sqlite/row_entries.h"
#include "sqlite/script.h"
#include "sqlite/statement.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace ovrin::sqlite {

namespace {

// A cancel that lands on the ROLLBACK itself stops it; SQLite forgets that interrupt
// when the next statement starts, so a few more tries end the transaction.
constexpr int rollback_tries = 10;

// Where a save's transaction starts, to read the table as the save found it.
constexpr std::string_view save_point = "ovrin_save";

// Rolls back what is still open, or says why it could not.
Status roll_back(Connection& conn)
{
    std::string reason;
    for (int i = 0; i < rollback_tries && sqlite3_get_autocommit(conn.db) == 0; ++i) {
        if (auto st = run_batch(conn.db, "ROLLBACK"); !st)
            reason = st.error().message;
    }
    conn.rollback_pending = sqlite3_get_autocommit(conn.db) == 0;
    if (!conn.rollback_pending)
        return ok_status();
    return CoreError::make(code::query, "The transaction of the save could not be rolled back (" + reason + "); nothing else runs on this connection until it is");
}

// Whether PRAGMA database_list names one file under two names.
bool file_attached_twice(const std::vector<Row>& databases)
{
    std::vector<std::string> files;
    for (const Row& row : databases)
        if (const auto& file = cell(row, 2); file && !file->empty())
            files.push_back(*file);
    std::sort(files.begin(), files.end());
    return std::adjacent_find(files.begin(), files.end()) != files.end();
}

// The failure that made the save roll back, with the rollback's own failure after it.
CoreError rolled_back(Connection& conn, CoreError failure)
{
    if (auto st = roll_back(conn); !st)
        failure.message += "\n" + st.error().message;
    return failure;
}

}  // namespace

ChangeRunner::~ChangeRunner()
{
    // Every other statement waits as the connection was opened to.
    if (waits_)
        sqlite3_busy_timeout(conn_.db, busy_timeout_ms);
}

int ChangeRunner::wait_for_lock(void* arg, int count)
{
    auto& runner = *static_cast<ChangeRunner*>(arg);
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        runner.waiting_since_ = now;
    // Short sleeps first, for a lock that is held for a moment, as SQLite's own time-out does.
    constexpr int steps_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int last_step = static_cast<int>(std::size(steps_ms)) - 1;
    milliseconds step(steps_ms[std::min(count, last_step)]);
    if (runner.lock_wait_) {
        const auto left = std::chrono::ceil<milliseconds>(*runner.lock_wait_ - (now - runner.waiting_since_));
        if (left <= milliseconds::zero())
            return 0;
        step = std::min(step, left);
    }
    // SQLite's interrupt does not end a busy handler's sleep; a cancel ends this one.
    return runner.conn_.wait_for_interrupt(step) ? 0 : 1;
}

Status ChangeRunner::begin(changes::LockWait lock_wait)
{
    lock_ = std::unique_lock(conn_.lock);
    if (auto st = finish_failed_rollback(conn_); !st)
        return st;
    lock_wait_ = lock_wait;
    if (int rc = sqlite3_busy_handler(conn_.db, &ChangeRunner::wait_for_lock, this); rc != SQLITE_OK)
        return error::from_sqlite(failure(conn_.db, rc));
    waits_ = true;
    // The write lock is taken, or waited for, before anything of the save runs: a read of the
    // transaction's own first would make SQLite refuse the wait for the write lock at once.
    // A transaction the user's script left open makes BEGIN fail: nothing runs then, and the
    // user's transaction stays as it was. BEGIN IMMEDIATE locks every attached file, which
    // another connection may hold (or this one, for a file attached twice): with files
    // attached, only the table's own is locked, by a write that changes nothing, where the
    // table takes one (a view without a trigger for it does not). A file attached twice would
    // never give BEGIN IMMEDIATE its lock: there the view's save takes its locks as it writes.
    auto listed = run_sql_held(conn_, "PRAGMA database_list");
    if (!listed)
        return std::move(listed).error();
    std::optional<Prepared> lock;
    const bool attached = schema_names(*listed).size() > 1;
    if (attached)
        if (auto prepared = prepare_at(conn_.db, "DELETE FROM " + sql::quote_ident(schema_, table_) + " WHERE 0", 0);
            prepared && prepared->statement)
            lock = std::move(prepared).value();
    auto begun = execute(lock || (attached && file_attached_twice(*listed)) ? "BEGIN" : "BEGIN IMMEDIATE");
    if (!begun)
        return std::move(begun).error();
    if (lock)
        if (auto locked = lock_table_file(lock->statement.get()); !locked)
            return rolled_back(conn_, std::move(locked).error());
    if (auto saved = run_batch(conn_.db, std::string("SAVEPOINT ") + std::string(save_point)); !saved)
        return rolled_back(conn_, std::move(saved).error());
    return ok_status();
}

CoreError ChangeRunner::step_failure(int rc)
{
    // Only the save's busy handler gives up on a lock: for a cancel, or when the bound ran out.
    if ((rc & 0xff) == SQLITE_BUSY && waits_) {
        if (conn_.interrupt_requested())
            return cancelled_error();
        if (lock_wait_)
            return changes::lock_wait_refused();
    }
    return error::from_sqlite(failure(conn_.db, rc));
}

Status ChangeRunner::lock_table_file(sqlite3_stmt* write_nothing)
{
    int rc = SQLITE_ROW;
    // Under the user's PRAGMA count_changes the delete answers its count as a row.
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(write_nothing);
    return rc == SQLITE_DONE ? ok_status() : Status(step_failure(rc));
}

Result<Prepared> ChangeRunner::prepare(const std::string& shape)
{
    if (conn_.interrupt_requested())
        return cancelled_error();
    auto prepared = prepare_at(conn_.db, shape, 0);
    if (prepared && !prepared->statement)
        return CoreError::make(code::query, "Nothing to run in: " + shape);
    return prepared;
}

Result<uint64_t> ChangeRunner::execute(const sql::BoundSql& statement)
{
    // A save's statements differ mostly in their values: each shape is prepared once.
    auto cached = last_ != prepared_.end() && last_->first == statement.shape ? last_ : prepared_.find(statement.shape);
    if (cached == prepared_.end()) {
        auto prepared = prepare(statement.shape);
        if (!prepared)
            return std::move(prepared).error();
        cached = prepared_.emplace(statement.shape, std::move(prepared->statement)).first;
    } else if (conn_.interrupt_requested()) {
        return cancelled_error();
    }
    last_ = cached;
    sqlite3_stmt* s = cached->second.get();
    Status stepped = bind_values(conn_.db, s, statement.values, utf16_);
    if (stepped) {
        int rc = sqlite3_step(s);
        // Under the user's PRAGMA count_changes a change answers its count as a row, after it
        // has made the change; the count is read below all the same.
        while (rc == SQLITE_ROW)
            rc = sqlite3_step(s);
        stepped = rc == SQLITE_DONE ? ok_status() : Status(step_failure(rc));
    }
    const uint64_t changed = static_cast<uint64_t>(sqlite3_changes64(conn_.db));
    // The bound bytes go with this call.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (!stepped)
        return std::move(stepped).error();
    return changed;
}

Result<std::vector<std::optional<std::string>>> ChangeRunner::select(const sql::BoundSql& statement)
{
    auto prepared = prepare(statement.shape);
    if (!prepared)
        return std::move(prepared).error();
    sqlite3_stmt* s = prepared->statement.get();
    if (auto bound = bind_values(conn_.db, s, statement.values, utf16_); !bound)
        return std::move(bound).error();
    std::vector<std::optional<std::string>> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (sqlite3_column_type(s, 0) == SQLITE_NULL) {
            rows.emplace_back();
            continue;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        rows.emplace_back(std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, 0))));
    }
    if (rc != SQLITE_DONE)
        return step_failure(rc);
    return rows;
}

Status ChangeRunner::rewind()
{
    return run_batch(conn_.db, std::string("ROLLBACK TO SAVEPOINT ") + std::string(save_point));
}

Status ChangeRunner::commit()
{
    // A cancel that came after the last statement still saves nothing.
    if (auto committed = execute("COMMIT"); !committed)
        return rolled_back(conn_, std::move(committed).error());
    return ok_status();
}

CoreError ChangeRunner::roll_back(CoreError failure) { return rolled_back(conn_, std::move(failure)); }

Status finish_failed_rollback(Connection& conn)
{
    if (!conn.rollback_pending)
        return ok_status();
    return roll_back(conn);
}

}  // namespace ovrin::sqlite
