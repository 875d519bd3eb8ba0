// The PostgreSQL connection behind an engine handle: its current session (replaced
// whole by a switch of database), the SSH tunnel under it, and the options it was
// opened with.
#pragma once

#include "config/config.h"
#include "error/core_error.h"
#include "pg/cancel_gate.h"
#include "pg/client.h"
#include "pg/client_error.h"
#include "pg/connection.h"
#include "pg/login.h"
#include "pg/read_only.h"
#include "pg/simple_query.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::ssh {
class Session;
}

namespace ovrin::pg {

// One open database session: the client and its cancel token.
struct Session {
    Session(std::shared_ptr<Client> c, CancelToken t) : client(std::move(c)), token(std::move(t)) {}

    std::shared_ptr<Client> client;
    CancelToken token;
    // engine_cancel came for the call that runs now. A cancel request that reaches the server
    // between two statements cancels nothing, so a save asks this before each one; and a
    // statement the server cancelled without it (statement_timeout) says so in its own words.
    std::atomic<bool> cancel_requested{false};
};

class Connection {
public:
    Connection(config::Config config, std::shared_ptr<ssh::Session> ssh, std::shared_ptr<Session> session);

    // The current session; the lock is held only to copy the handle.
    std::shared_ptr<Session> session() const;
    // Puts a session that opened completely in place of the current one.
    void replace_session(std::shared_ptr<Session> session);

    const config::Config& config() const { return config_; }
    const std::shared_ptr<ssh::Session>& ssh() const { return ssh_; }
    // Every call on the connection passes it, so that a cancel stops no call but its own.
    const std::shared_ptr<CancelGate>& cancel_gate() const { return cancel_gate_; }

private:
    // Released in reverse order: the session first, then the tunnel, then the options.
    const config::Config config_;
    const std::shared_ptr<ssh::Session> ssh_;
    const std::shared_ptr<CancelGate> cancel_gate_ = std::make_shared<CancelGate>();
    mutable std::shared_mutex mutex_;
    std::shared_ptr<Session> session_;  // guarded by mutex_
};

// Opens one database session (database empty: the user's) over ssh when given, else TCP;
// runs the startup SQL. Blocks the caller.
Result<std::shared_ptr<Session>> connect_session(const config::Config& config, std::string_view database,
                                                 const std::shared_ptr<ssh::Session>& ssh);

// The protocol client's settings for config and a database name.
Settings pg_config(const config::Config& config, std::string_view database);

// Runs one SQL text as a simple query on the current session; the data rows of every
// statement as optional texts. Blocks the caller.
Result<std::vector<Row>> simple_rows(Connection& conn, std::string_view sql);
// The same on a given session, with the final transaction status ('I' idle, 'T' in a
// block, 'E' in a failed block); the rows only when keep asks for them.
Result<SimpleOutcome> simple(Session& session, std::string_view sql, Keep keep = Keep::rows);

// Runs one SQL text of the engine's own in a read-only transaction that is rolled back (a
// savepoint inside the user's transaction), which leaves the session as it was, also when the
// text fails; `path` says what it may call of the user's.
Result<std::vector<Row>> read_only_rows(Connection& conn, std::string_view sql, Path path);

// After a wrapped statement, ends what a failure left open, so the session is back in the
// transaction status `before`; an error when that cannot be done.
Status end_wrap(Session& session, char before, const ReadOnlyWrap& wrap);

// The error record of a failure on the session: a statement that the server cancelled is
// "Query cancelled" only when the user asked for a cancel during the call.
CoreError session_error(const Session& session, const ClientError& error);
// The error with the note's error after it on a line of its own; alone when the note is ok.
CoreError with_note(CoreError error, const Status& note);

}  // namespace ovrin::pg
