#include "changes/apply.h"

#include "request/changes.h"
#include "sql/change_statement.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ovrin::changes {
namespace {

Result<std::vector<sql::ChangeStatement>> statements_of(const json::Value& request, bool postgres)
{
    auto changes = request::Changes::from_value(request);
    if (!changes)
        return std::move(changes).error();
    return sql::change_statement(*changes, postgres);
}

// Each names the statement after it.
constexpr std::string_view no_row =
    "No row matched the key, so nothing was saved (the row may have been changed or deleted meanwhile): ";
constexpr std::string_view more_rows = "The key reaches more than one row, so nothing was saved: ";
constexpr std::string_view other_row =
    "The row the key reaches is not the one that was read, so nothing was saved (another client changed it, or "
    "deleted it and another row took its place): ";

CoreError refused(std::string_view why, const std::string& statement)
{
    return CoreError::make(code::query, std::string(why) + statement);
}

// A keyed statement that changed other than one row: why, telling a row that went away from one
// that is no longer the one read, and from a key that reaches more than one row.
Result<uint64_t> one_row(Runner& runner, Result<uint64_t> count, const sql::ChangeStatement& statement)
{
    if (!count || !statement.keyed || *count == 1)
        return count;
    std::string_view why = *count == 0 ? no_row : more_rows;
    if (*count == 0 && !statement.check.empty()) {
        auto found = runner.select(statement.check);
        if (!found)
            return std::move(found).error();
        if (!found->empty())
            why = found->size() == 1 ? other_row : more_rows;
    }
    return refused(why, statement.sql);
}

// The request's "lock_wait_ms": a whole number of milliseconds, at most PostgreSQL's greatest
// lock_timeout; any other value is none.
LockWait lock_wait_of(const json::Value& request)
{
    constexpr uint64_t most = 2147483647;
    if (!request.is_object())
        return std::nullopt;
    const auto it = request.find("lock_wait_ms");
    if (it == request.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned())
        return std::chrono::milliseconds(std::min(it->get<uint64_t>(), most));
    const int64_t ms = it->get<int64_t>();
    if (ms < 0)
        return std::nullopt;
    return std::chrono::milliseconds(std::min(static_cast<uint64_t>(ms), most));
}

json::Value texts(const std::vector<sql::ChangeStatement>& statements)
{
    json::Value out = json::Value::array();
    for (const auto& statement : statements)
        out.push_back(statement.sql);
    return out;
}

}  // namespace

Result<json::Value> preview_changes(const json::Value& request, bool postgres)
{
    auto statements = statements_of(request, postgres);
    if (!statements)
        return std::move(statements).error();
    return json::Value{{"statements", texts(*statements)}};
}

Result<json::Value> apply_changes(Runner& runner, const json::Value& request, bool postgres)
{
    auto statements = statements_of(request, postgres);
    if (!statements)
        return std::move(statements).error();

    if (auto begun = runner.begin(lock_wait_of(request)); !begun)
        return std::move(begun).error();
    json::Value affected = json::Value::array();
    for (const auto& statement : *statements) {
        auto count = one_row(runner, runner.execute(statement.sql), statement);
        if (!count)
            return runner.roll_back(std::move(count).error());
        affected.push_back(*count);
    }
    if (auto committed = runner.commit(); !committed)
        return std::move(committed).error();
    return json::Value{{"affected", std::move(affected)}, {"statements", texts(*statements)}};
}

}  // namespace ovrin::changes
