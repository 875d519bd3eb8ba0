#include "pg/changes_requests.h"

#include "request/changes.h"
#include "sql/change_statement.h"

#include <string_view>
#include <vector>

namespace ovrin::pg {
namespace {

Result<std::vector<std::string>> statements_of(const json::Value& request)
{
    auto changes = request::Changes::from_value(request);
    if (!changes)
        return std::move(changes).error();
    return sql::change_statement(*changes, true);
}

// Updates and deletes always name their row by its key; one that reaches no row means the
// row changed or went away since it was read, and saving the rest would lose that edit.
bool is_keyed(std::string_view statement)
{
    return statement.starts_with("UPDATE ") || statement.starts_with("DELETE ");
}

}  // namespace

Result<json::Value> preview_changes(const json::Value& request)
{
    auto statements = statements_of(request);
    if (!statements)
        return std::move(statements).error();
    return json::Value{{"statements", std::move(statements).value()}};
}

Result<json::Value> apply_changes(const ChangeSession& session, const json::Value& request)
{
    auto statements = statements_of(request);
    if (!statements)
        return std::move(statements).error();
    // BEGIN inside an open transaction only warns; our COMMIT or ROLLBACK would then end the
    // user's own unfinished work.
    if (session.in_transaction())
        return CoreError::make(code::query,
                               "A transaction is already open on this connection: end it with COMMIT or ROLLBACK "
                               "before saving changes");

    if (auto begun = session.batch("BEGIN"); !begun)
        return std::move(begun).error();
    json::Value affected = json::Value::array();
    for (const auto& statement : *statements) {
        auto count = session.execute(statement);
        if (count && *count == 0 && is_keyed(statement))
            count = CoreError::make(code::query,
                                    "No row matched the key, so nothing was saved (the row may have been changed or "
                                    "deleted meanwhile): "
                                        + statement);
        if (!count) {
            (void)session.batch("ROLLBACK");
            return std::move(count).error();
        }
        affected.push_back(*count);
    }
    if (auto committed = session.batch("COMMIT"); !committed) {
        // A failing COMMIT normally ends the transaction itself; one cancelled before it ran
        // leaves it open and failed, which would block every later save and query.
        if (session.in_transaction())
            (void)session.batch("ROLLBACK");
        return std::move(committed).error();
    }
    return json::Value{{"affected", std::move(affected)}, {"statements", std::move(statements).value()}};
}

}  // namespace ovrin::pg
