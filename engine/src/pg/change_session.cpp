#include "pg/change_session.h"

#include "pg/client_encoding.h"
#include "pg/encoding_watch.h"
#include "pg/protocol.h"
#include "pg/reply_rules.h"
#include "pg/session.h"
#include "pg/text_formats.h"

#include <deque>

namespace ovrin::pg {
namespace {

// The save's bounded wait for a lock ran out (lock_not_available), or else the failure as is.
CoreError save_failure(const Session& session, const ClientError& failure)
{
    if (failure.kind == ClientError::Kind::server && failure.server.sqlstate == "55P03")
        return changes::lock_wait_refused();
    return session_error(session, failure);
}

// One statement of the save: a trigger of the one before may have changed the settings the
// keys and values are written in, or the search_path their operators and functions are found
// by, so they are set again first.
Result<uint64_t> run_change(Session& session, const std::string& sql, std::vector<std::optional<std::string>>* rows)
{
    if (sql.find('\0') != std::string::npos)
        return CoreError::make(code::query, "The SQL text contains a NUL character");
    EncodingWatch watch(session);
    auto outcome = execute_statement(*session.client, sql, rows, local_settings(true));
    if (auto changed = watch.changed())
        return CoreError::make(code::query, save_encoding_text(changed->asked, changed->kept) + sql + changed->note);
    if (!outcome)
        return save_failure(session, outcome.error());
    return outcome.value();
}

}  // namespace

ClientResult<uint64_t> execute_statement(Client& client, std::string_view sql,
                                         std::vector<std::optional<std::string>>* first_column,
                                         std::string_view settings)
{
    std::string bytes;
    if (!settings.empty())
        bytes = wire::query(settings);
    bytes += wire::execute_statement(sql);
    auto replies = client.send(std::move(bytes), settings.empty() ? 1 : 2);
    std::deque<ReplyReader> readers;
    for (const auto& reply : replies)
        readers.emplace_back(reply);
    ClientStatus set = ok_client_status();
    if (!settings.empty()) {
        if (auto outcome = read_simple(client, readers.front(), settings, Keep::nothing); !outcome)
            set = std::move(outcome).error();
    }
    // The portal's description comes before the rows, so they are read by the same rules as
    // every other reply's.
    ReplyReader& reader = readers.back();
    ReplyRules rules(Flow::execute, 1);
    uint64_t count = 0;
    wire::Frame frame;
    while (reader.next(frame)) {
        const auto kind = rules.take(frame);
        bool whole = kind.has_value();
        if (kind == ReplyRules::Kind::completed) {
            count = rules.count();
        } else if (kind == ReplyRules::Kind::row) {
            std::optional<std::string> first;
            bool at_first = true;
            whole = rules.cells(frame.body, [&](std::optional<std::string_view> cell) {
                if (at_first && cell && first_column)
                    first = std::string(*cell);
                at_first = false;
            });
            if (whole && first_column && rules.status())
                first_column->push_back(std::move(first));
        }
        if (!whole) {
            client.abort("protocol error: " + rules.why());
            return protocol_error(rules.why());
        }
    }
    // The settings' failure comes first: the statement after them failed by it.
    if (!set)
        return set.error();
    if (!reader.ending())
        return reader.ending().error();
    if (!rules.status())
        return rules.status().error();
    return count;
}

ChangeSession change_session(std::shared_ptr<Session> session)
{
    return ChangeSession{
        // The status of the last ReadyForQuery: nothing is sent to learn it.
        [session] { return session->client->transaction_status() != 'I'; },
        [session](const std::string& sql) -> Status {
            EncodingWatch watch(*session);
            auto outcome = simple(*session, sql, Keep::nothing);
            // Only a COMMIT runs code of the user's here (a deferred trigger), and nothing of
            // the save is sent or read after it: a change is only set back.
            (void)watch.changed();
            if (!outcome)
                return std::move(outcome).error();
            return ok_status();
        },
        [session](const std::string& sql) { return run_change(*session, sql, nullptr); },
        [session](const std::string& sql) -> Result<std::vector<std::optional<std::string>>> {
            std::vector<std::optional<std::string>> rows;
            auto outcome = run_change(*session, sql, &rows);
            if (!outcome)
                return std::move(outcome).error();
            return rows;
        },
        [session] { return session->cancel_requested.load(); }};
}

}  // namespace ovrin::pg
