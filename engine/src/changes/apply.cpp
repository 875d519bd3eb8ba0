#include "changes/apply.h"

#include "sql/change_statement.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace ovrin::changes {
namespace {

using sql::ChangeStatement;

Result<std::vector<ChangeStatement>> statements_of(const request::Changes& changes, bool postgres,
                                                   const TargetReader& target)
{
    auto table = target(changes);
    if (!table)
        return std::move(table).error();
    return sql::change_statement(changes, postgres, *table);
}

// Whether an update or delete of the batch has no key, which the statement builder refuses
// whatever the table.
bool names_no_row(const request::Changes& changes)
{
    return std::any_of(changes.changes.begin(), changes.changes.end(), [](const request::Change& change) {
        if (const auto* update = std::get_if<request::Update>(&change))
            return update->key.empty();
        const auto* del = std::get_if<request::Delete>(&change);
        return del && del->key.empty();
    });
}

// Why a statement reached other than one row; each names the statement after it. On a keyed
// table a row is its key: what was read of it is its key, and no more is promised.
constexpr std::string_view more_rows = "The key reaches more than one row, so nothing was saved: ";
constexpr std::string_view gone = "No row has this key any more (another client deleted the row or changed its key since "
                                  "it was read), so nothing was saved: ";
constexpr std::string_view key_changed = "Another client changed the row's key since it was read (it compares equal but "
                                         "is no longer the same value), so nothing was saved: ";
constexpr std::string_view row_deleted = "Another client deleted the row since it was read, so nothing was saved: ";
constexpr std::string_view row_changed = "Another client changed the row since it was read (or deleted it, and another row "
                                         "took its rowid), so nothing was saved: ";
constexpr std::string_view skipped = "The database skipped this change, though the row is still there (a trigger, rule or "
                                     "row security policy of the table declined it), so nothing was saved: ";
constexpr std::string_view skipped_insert = "The database skipped this insert (a trigger or rule of the table declined "
                                            "it), so nothing was saved: ";
// SQLite has triggers, but neither rules nor row security.
constexpr std::string_view trigger_skipped = "The database skipped this change, though the row is still there (a trigger "
                                             "of the table declined it), so nothing was saved: ";
constexpr std::string_view trigger_skipped_insert = "The database skipped this insert (a trigger of the table declined "
                                                    "it), so nothing was saved: ";
constexpr std::string_view inserted_more = "This insert added more than one row (a rule or trigger of the table), so "
                                           "nothing was saved: ";
constexpr std::string_view earlier_change = "An earlier change of this save (or a trigger it set off) changed this row first, "
                                            "so nothing was saved: ";
constexpr std::string_view earlier_key = "An earlier change of this save gave another row this key, so the key reaches more "
                                         "than one row and nothing was saved: ";

Result<uint64_t> count(Runner& runner, const ChangeStatement& statement, const sql::BoundSql& where)
{
    auto rows = runner.select(sql::BoundSql("SELECT count(*) FROM " + statement.table + " WHERE ") + where);
    if (!rows)
        return std::move(rows).error();
    uint64_t n = 0;
    if (rows->size() != 1 || !rows->front())
        return CoreError::make(code::query, "The count of the rows a key reaches could not be read");
    const std::string& text = *rows->front();
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

// Why the statement at `at` changed `changed` rows where it must change one, read in the save's
// transaction with every statement of the save undone: the table as the save found it.
Result<std::string_view> why(Runner& runner, const std::vector<ChangeStatement>& statements, size_t at, uint64_t changed,
                             bool postgres)
{
    const ChangeStatement& statement = statements[at];
    const std::string_view skipped_change = postgres ? skipped : trigger_skipped;
    if (statement.kind == ChangeStatement::Kind::insert)
        return changed == 0 ? (postgres ? skipped_insert : trigger_skipped_insert) : inserted_more;
    if (auto rewound = runner.rewind(); !rewound)
        return std::move(rewound).error();
    auto exact = count(runner, statement, statement.where());
    if (!exact)
        return std::move(exact).error();
    if (changed > 1)
        return *exact > 1 ? more_rows : earlier_key;
    if (*exact > 1)
        return more_rows;
    if (*exact == 1) {
        if (at == 0)
            return skipped_change;
        // Alone, the statement reaches the row: the save's own earlier changes moved it away.
        auto alone = runner.execute(statement.sql);
        return alone && *alone == 1 ? earlier_change : skipped_change;
    }
    if (statement.identity() == statement.where())
        return statement.by_rowid ? row_deleted : gone;
    auto found = count(runner, statement, statement.identity());
    if (!found)
        return std::move(found).error();
    if (statement.by_rowid)
        return *found == 0 ? row_deleted : row_changed;
    return *found == 0 ? gone : key_changed;
}

// The statements' texts, taken from them: the reply is all that is left of them.
json::Value texts(std::vector<ChangeStatement>&& statements)
{
    json::Value out = json::Value::array();
    out.get_ref<json::Value::array_t&>().reserve(statements.size());
    for (auto& statement : statements)
        out.push_back(std::move(statement.sql.text));
    return out;
}

}  // namespace

Result<json::Value> preview_changes(const request::Changes& changes, bool postgres, const TargetReader& target)
{
    auto statements = statements_of(changes, postgres, target);
    if (!statements)
        return std::move(statements).error();
    return json::Value{{"statements", texts(std::move(*statements))}};
}

Result<json::Value> apply_changes(Runner& runner, const request::Changes& changes, bool postgres,
                                  const TargetReader& target)
{
    // A batch that no table could take is refused before the save waits for any lock.
    if (names_no_row(changes))
        if (auto plain = sql::change_statement(changes, postgres); !plain)
            return std::move(plain).error();

    if (auto begun = runner.begin(changes.lock_wait); !begun)
        return std::move(begun).error();
    // What the statements depend on is read inside the save's transaction, after its wait for
    // another session's lock: a definition that session changed meanwhile is the one they meet.
    auto statements = statements_of(changes, postgres, target);
    if (!statements)
        return runner.roll_back(std::move(statements).error());
    json::Value affected = json::Value::array();
    affected.get_ref<json::Value::array_t&>().reserve(statements->size());
    for (size_t i = 0; i < statements->size(); ++i) {
        auto changed = runner.execute((*statements)[i].sql);
        if (!changed)
            return runner.roll_back(std::move(changed).error());
        if (*changed != 1) {
            auto reason = why(runner, *statements, i, *changed, postgres);
            if (!reason)
                return runner.roll_back(std::move(reason).error());
            return runner.roll_back(CoreError::make(code::query, std::string(*reason) + (*statements)[i].sql.text));
        }
        affected.push_back(*changed);
    }
    if (auto committed = runner.commit(); !committed)
        return std::move(committed).error();
    return json::Value{{"affected", std::move(affected)}, {"statements", texts(std::move(*statements))}};
}

}  // namespace ovrin::changes
