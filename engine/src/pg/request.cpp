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

// Every statement of a request is the engine's own: it leaves the session as it was.
RunSql engine_rows(Connection& conn)
{
    return [&conn](const std::string& sql) { return read_only_rows(conn, sql, Path::engine); };
}

// Every request is one call of the connection's. A cancel that came while nothing ran is not
// this request's, unless it is still on its way.
struct RequestCall {
    explicit RequestCall(Connection& conn) : call(*conn.cancel_gate())
    {
        conn.session()->cancel_requested = call.cancel_on_its_way();
    }
    const CancelGate::Call call;
};

// A batch of changes, within its request's call.
Result<json::Value> changes_request(Connection& conn, std::string_view kind, const request::Changes& changes)
{
    const RunSql run = engine_rows(conn);
    const auto target = [&](const request::Changes& batch) { return change_target(run, batch); };
    if (kind == "preview_changes")
        return changes::preview_changes(changes, true, target);
    ChangeRunner runner(change_session(conn.session()));
    // Read in the save's transaction (which is never opened inside the user's), once it
    // holds the table's lock: a definition another session is changing is waited for, as
    // long as the save waits for locks, and none changes until the save ends. So the table
    // is read as the statements will meet it, and must still be the one the page read.
    const auto saved_target = [&](const request::Changes& batch) -> Result<sql::ChangeTarget> {
        if (auto held = refuse_nul_text(batch); !held)
            return std::move(held).error();
        // A name that reaches no relation is left to the statements, which then fail.
        const std::string table = sql::quote_ident(batch.schema, batch.table);
        auto found = runner.select("SELECT pg_catalog.to_regclass(" + sql::quote_literal(table, true) + ") IS NOT NULL");
        if (!found)
            return std::move(found).error();
        if (found->size() == 1 && found->front() == "t") {
            if (auto locked = runner.select("SELECT FROM " + table + " WHERE false"); !locked)
                return std::move(locked).error();
        }
        if (auto same = check_definition(run, batch); !same)
            return std::move(same).error();
        return target(batch);
    };
    return changes::apply_changes(runner, changes, true, saved_target);
}

}  // namespace

Result<json::Value> request(Connection& conn, std::string_view kind, const json::Value& req)
{
    const RequestCall call(conn);
    if (request::is_change_request(kind)) {
        auto changes = request::Changes::from_value(req);
        if (!changes)
            return std::move(changes).error();
        return changes_request(conn, kind, *changes);
    }
    const std::string schema = text_member(req, "schema", "public");
    const std::string table = text_member(req, "table", "");
    const RunSql run = engine_rows(conn);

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
    return request::unknown_request(kind);
}

Result<json::Value> change_request(Connection& conn, std::string_view kind, const request::Changes& changes)
{
    const RequestCall call(conn);
    return changes_request(conn, kind, changes);
}

}  // namespace ovrin::pg
