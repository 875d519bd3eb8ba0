#include "pg/change_session.h"

#include "pg/from_postgres.h"
#include "pg/protocol.h"
#include "pg/reply_rules.h"
#include "pg/session.h"

namespace ovrin::pg {
namespace {

// The save's bounded wait for a lock ran out (lock_not_available), or else the failure as is.
CoreError save_failure(const ClientError& failure)
{
    if (failure.kind == ClientError::Kind::server && failure.server.sqlstate == "55P03")
        return changes::lock_wait_refused();
    return error::from_postgres(failure);
}

}  // namespace

ClientResult<uint64_t> execute_statement(Client& client, std::string_view sql,
                                         std::vector<std::optional<std::string>>* first_column)
{
    // The portal's description comes before the rows, so they are read by the same rules as
    // every other reply's.
    ReplyReader reader(client.send(wire::execute_statement(sql), 1).front());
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
            auto outcome = simple(*session, sql, Keep::nothing);
            if (!outcome)
                return std::move(outcome).error();
            return ok_status();
        },
        [session](const std::string& sql) -> Result<uint64_t> {
            if (sql.find('\0') != std::string::npos)
                return CoreError::make(code::query, "The SQL text contains a NUL character");
            auto outcome = execute_statement(*session->client, sql);
            if (!outcome)
                return save_failure(outcome.error());
            return outcome.value();
        },
        [session](const std::string& sql) -> Result<std::vector<std::optional<std::string>>> {
            if (sql.find('\0') != std::string::npos)
                return CoreError::make(code::query, "The SQL text contains a NUL character");
            std::vector<std::optional<std::string>> rows;
            auto outcome = execute_statement(*session->client, sql, &rows);
            if (!outcome)
                return save_failure(outcome.error());
            return rows;
        },
        [session] { return session->cancel_requested.load(); }};
}

}  // namespace ovrin::pg
