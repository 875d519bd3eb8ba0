// The typed requests of a PostgreSQL connection: the op picks the body, which runs every
// statement on the connection's current session.
#include "changes/apply.h"
#include "pg/catalog_requests.h"
#include "pg/change_runner.h"
#include "pg/change_session.h"
#include "pg/change_target.h"
#include "pg/connection.h"
#include "pg/session.h"
#include "pg/table_count.h"
#include "pg/table_definition.h"
#include "pg/table_requests.h"
#include "request/unknown_request.h"
#include "sql/quote.h"

namespace ovrin::pg {
namespace {

std::string text_member(const json::Value& request, const char* key, std::string fallback)
{
    if (!request.is_object())
        return fallback;
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The old session stays current and usable when the new one cannot open.
Result<json::Value> switch_database(Connection& conn, const json::Value& request)
{
    // The old session goes, and with it any transaction the user left open in it.
    if (conn.session()->client->transaction_status() != 'I')
        return CoreError::make(code::query,
                               "A transaction is open on this connection: end it with COMMIT or ROLLBACK before "
                               "switching database");
    const std::string name = text_member(request, "database", "");
    auto session = connect_session(conn.config(), name, conn.ssh());
    if (!session)
        return std::move(session).error();
    conn.replace_session(std::move(session).value());
    return json::Value{{"database", name}};
}

}  // namespace

Result<json::Value> request(Connection& conn, std::string_view kind, const json::Value& req)
{
    const CancelGate::Call call(*conn.cancel_gate());
    // A cancel that came while nothing ran is not this request's, unless it is still on its way.
    conn.session()->cancel_requested = call.cancel_on_its_way();
    const std::string schema = text_member(req, "schema", "public");
    const std::string table = text_member(req, "table", "");
    // Every statement of a request is the engine's own: it leaves the session as it was.
    const RunSql run = [&conn](const std::string& sql) { return read_only_rows(conn, sql, Path::engine); };

    if (kind == "server_info")
        return server_info([&conn](const std::string& sql) { return read_only_rows(conn, sql, Path::session); });
    if (kind == "databases")
        return databases(run);
    if (kind == "switch_database")
        return switch_database(conn, req);
    if (kind == "schemas")
        return schemas(run, req);
    if (kind == "objects")
        return objects(run, schema);
    if (kind == "function_definition")
        return function_definition(run, req);
    if (kind == "columns")
        return columns(run, schema, table);
    if (kind == "structure")
        return structure(run, schema, table);
    if (kind == "count")
        return count_rows(run, req);  // with the page's free filter, which must not write either
    const auto target = [&](const request::Changes& changes) { return change_target(run, changes); };
    if (kind == "preview_changes")
        return changes::preview_changes(req, true, target);
    if (kind == "apply_changes") {
        ChangeRunner runner(change_session(conn.session()));
        // Read in the save's transaction (which is never opened inside the user's), once it
        // holds the table's lock: a definition another session is changing is waited for, as
        // long as the save waits for locks, and none changes until the save ends. So the table
        // is read as the statements will meet it, and must still be the one the page read.
        const auto saved_target = [&](const request::Changes& changes) -> Result<sql::ChangeTarget> {
            if (auto held = refuse_nul_text(changes); !held)
                return std::move(held).error();
            // A name that reaches no relation is left to the statements, which then fail.
            const std::string table = sql::quote_ident(changes.schema, changes.table);
            auto found = runner.select("SELECT pg_catalog.to_regclass(" + sql::quote_literal(table, true) + ") IS NOT NULL");
            if (!found)
                return std::move(found).error();
            if (found->size() == 1 && found->front() == "t") {
                if (auto locked = runner.select("SELECT FROM " + table + " WHERE false"); !locked)
                    return std::move(locked).error();
            }
            if (auto same = check_definition(run, changes); !same)
                return std::move(same).error();
            return target(changes);
        };
        return changes::apply_changes(runner, req, true, saved_target);
    }
    return request::unknown_request(kind);
}

}  // namespace ovrin::pg
