#include "sqlite/changes.h"

#include "request/changes.h"
#include "sql/change_statement.h"
#include "sqlite/from_sqlite.h"
#include "sqlite/leading_word.h"
#include "sqlite/statement.h"

#include <string>
#include <vector>

namespace ovrin::sqlite {

namespace {

Result<std::vector<std::string>> statements_of(const json::Value& req)
{
    auto changes = request::Changes::from_value(req);
    if (!changes)
        return std::move(changes).error();
    return sql::change_statement(*changes, false);
}

// Runs one change statement; gives its count of changed rows.
Result<int64_t> run_change(Connection& conn, const std::string& statement)
{
    if (conn.interrupt_requested())
        return error::from_sqlite(Failure{SQLITE_INTERRUPT, std::nullopt, std::nullopt, -1});
    auto prepared = prepare_at(conn.db, statement, 0);
    if (!prepared)
        return std::move(prepared).error();
    sqlite3_stmt* s = prepared->statement.get();
    if (!s)
        return CoreError::make(code::query, "Nothing to run in: " + statement);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
        return CoreError::make(code::query, "Execute returned results - did you mean to call query?");
    if (rc != SQLITE_DONE)
        return error::from_sqlite(failure(conn.db, rc));
    const int64_t changed = sqlite3_changes64(conn.db);
    // The key names one row: when it is gone (or changed by someone else) the edit would be
    // lost while the user sees it saved.
    const std::string word = leading_word(statement);
    if (changed == 0 && (word == "UPDATE" || word == "DELETE"))
        return CoreError::make(code::query,
                               "No row matched the key, so nothing was saved (the row may have been changed or "
                               "deleted meanwhile): "
                                   + statement);
    return changed;
}

// A cancel that lands on the ROLLBACK itself stops it; SQLite forgets that interrupt
// when the next statement starts, so a few more tries end the transaction.
constexpr int rollback_tries = 10;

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

Result<json::Value> preview_changes(const json::Value& req)
{
    auto statements = statements_of(req);
    if (!statements)
        return std::move(statements).error();
    return json::Value{{"statements", *statements}};
}

Result<json::Value> apply_changes(Connection& conn, const json::Value& req)
{
    auto statements = statements_of(req);
    if (!statements)
        return std::move(statements).error();

    std::lock_guard lock(conn.lock);
    if (auto st = finish_failed_rollback(conn); !st)
        return std::move(st).error();
    // A transaction the user's script left open makes BEGIN fail: nothing runs then, and
    // the user's transaction stays as it was.
    if (auto begun = run_batch(conn.db, "BEGIN DEFERRED"); !begun)
        return std::move(begun).error();
    json::Value affected = json::Value::array();
    for (const auto& statement : *statements) {
        auto changed = run_change(conn, statement);
        if (!changed)
            return rolled_back(conn, std::move(changed).error());
        affected.push_back(*changed);
    }
    if (auto committed = run_batch(conn.db, "COMMIT"); !committed)
        return rolled_back(conn, std::move(committed).error());
    return json::Value{{"affected", std::move(affected)}, {"statements", *statements}};
}

Status finish_failed_rollback(Connection& conn)
{
    if (!conn.rollback_pending)
        return ok_status();
    return roll_back(conn);
}

}  // namespace ovrin::sqlite
