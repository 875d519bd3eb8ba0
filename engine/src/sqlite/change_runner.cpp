#include "sqlite/change_runner.h"

#include "sqlite/bound_statement.h"
#include "sqlite/from_sqlite.h"
#include "sqlite/statement.h"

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

// The failure that made the save roll back, with the rollback's own failure after it.
CoreError rolled_back(Connection& conn, CoreError failure)
{
    if (auto st = roll_back(conn); !st)
        failure.message += "\n" + st.error().message;
    return failure;
}

}  // namespace

Status ChangeRunner::begin()
{
    lock_ = std::unique_lock(conn_.lock);
    if (auto st = finish_failed_rollback(conn_); !st)
        return st;
    // A transaction the user's script left open makes BEGIN fail: nothing runs then, and
    // the user's transaction stays as it was.
    if (auto begun = run_batch(conn_.db, "BEGIN DEFERRED"); !begun)
        return begun;
    if (auto saved = run_batch(conn_.db, std::string("SAVEPOINT ") + std::string(save_point)); !saved)
        return rolled_back(conn_, std::move(saved).error());
    return ok_status();
}

Result<Prepared> ChangeRunner::prepare(const std::string& statement)
{
    if (conn_.interrupt_requested())
        return error::from_sqlite(Failure{SQLITE_INTERRUPT, std::nullopt, std::nullopt, -1});
    auto prepared = prepare_at(conn_.db, statement, 0);
    if (prepared && !prepared->statement)
        return CoreError::make(code::query, "Nothing to run in: " + statement);
    return prepared;
}

Result<uint64_t> ChangeRunner::execute(const std::string& statement)
{
    // A save's statements differ mostly in their values: each shape is prepared once.
    BoundStatement bound = bind_literals(statement);
    auto cached = prepared_.find(bound.shape);
    if (cached == prepared_.end()) {
        auto prepared = prepare(bound.shape);
        if (!prepared)
            return std::move(prepared).error();
        cached = prepared_.emplace(std::move(bound.shape), std::move(prepared->statement)).first;
    } else if (conn_.interrupt_requested()) {
        return error::from_sqlite(Failure{SQLITE_INTERRUPT, std::nullopt, std::nullopt, -1});
    }
    sqlite3_stmt* s = cached->second.get();
    for (size_t i = 0; i < bound.values.size(); ++i) {
        const auto& value = bound.values[i];
        const int at = static_cast<int>(i + 1);
        // The bytes outlive the step, which is all that reads them.
        const int rc = value.blob ? sqlite3_bind_blob64(s, at, value.bytes.data(), value.bytes.size(), SQLITE_STATIC)
                                  : sqlite3_bind_text64(s, at, value.bytes.data(), value.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        if (rc != SQLITE_OK)
            return error::from_sqlite(failure(conn_.db, rc));
    }
    const int rc = sqlite3_step(s);
    const Status stepped = rc == SQLITE_DONE ? ok_status()
        : rc == SQLITE_ROW                   ? Status(CoreError::make(code::query, "Execute returned results - did you mean to call query?"))
                                             : Status(error::from_sqlite(failure(conn_.db, rc)));
    const uint64_t changed = static_cast<uint64_t>(sqlite3_changes64(conn_.db));
    // The bound bytes go with this call.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (!stepped)
        return std::move(stepped).error();
    return changed;
}

Result<std::vector<std::optional<std::string>>> ChangeRunner::select(const std::string& statement)
{
    auto prepared = prepare(statement);
    if (!prepared)
        return std::move(prepared).error();
    sqlite3_stmt* s = prepared->statement.get();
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
        return error::from_sqlite(failure(conn_.db, rc));
    return rows;
}

Status ChangeRunner::rewind()
{
    return run_batch(conn_.db, std::string("ROLLBACK TO SAVEPOINT ") + std::string(save_point));
}

Status ChangeRunner::commit()
{
    if (auto committed = run_batch(conn_.db, "COMMIT"); !committed)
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
