#include "changes/apply.h"

#include "request/changes.h"
#include "sql/change_statement.h"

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

    if (auto begun = runner.begin(); !begun)
        return std::move(begun).error();
    json::Value affected = json::Value::array();
    for (const auto& statement : *statements) {
        auto count = runner.execute(statement.sql);
        if (count && *count == 0 && statement.keyed)
            count = CoreError::make(code::query,
                                    "No row matched the key, so nothing was saved (the row may have been changed or "
                                    "deleted meanwhile): "
                                        + statement.sql);
        if (!count)
            return runner.roll_back(std::move(count).error());
        affected.push_back(*count);
    }
    if (auto committed = runner.commit(); !committed)
        return std::move(committed).error();
    return json::Value{{"affected", std::move(affected)}, {"statements", texts(*statements)}};
}

}  // namespace ovrin::changes
