#include "pg/connection.h"

#include "pg/cancel_request.h"
#include "pg/client_encoding.h"
#include "pg/deadline.h"
#include "pg/drive.h"
#include "pg/from_postgres.h"
#include "pg/keep_alive.h"
#include "pg/login.h"
#include "pg/read_only.h"
#include "pg/script_run.h"
#include "pg/session.h"
#include "pg/simple_query.h"
#include "pg/table_definition.h"
#include "runtime/runtime.h"
#include "sql/split_statements.h"
#include "ssh/session.h"
#include "utf8/white_space.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <netdb.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace ovrin::pg {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

std::chrono::seconds time_limit(const config::Config& config)
{
    return std::chrono::seconds(config.connect_timeout_seconds());
}

std::string host_port(std::string_view host, uint16_t port) { return std::string(host) + ":" + std::to_string(port); }

CoreError timed_out(const config::Config& config)
{
    return CoreError::make(code::connect, "Timed out connecting to " + host_port(config.host, config.port));
}

// Nothing reaches the server with a NUL inside: the protocol's texts end at the first one.
Status refuse_nul(const config::Config& config, std::string_view database)
{
    auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
    // The resolver and the TLS server name read the host as a C string: cut short, it would
    // name another server.
    if (has_nul(config.host))
        return CoreError::make(code::connect, "The host name contains a NUL character");
    if (has_nul(config.user))
        return CoreError::make(code::connect, "The user name contains a NUL character");
    if (has_nul(database))
        return CoreError::make(code::connect, "The database name contains a NUL character");
    if (config.password && has_nul(*config.password))
        return CoreError::make(code::connect, "The password contains a NUL character");
    if (config.startup_sql && has_nul(*config.startup_sql))
        return CoreError::make(code::connect, "The startup SQL contains a NUL character");
    return ok_status();
}

struct Resolution {
    std::vector<tcp::endpoint> endpoints;
    std::string error;
    bool timed_out = false;
};

// getaddrinfo on a thread of its own (never a runtime worker, so it cannot take the
// workers' name), waited for until the deadline.
Resolution resolve(const std::string& host, uint16_t port, Clock::time_point deadline)
{
    asio::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (!ec)
        return {{tcp::endpoint(address, port)}, {}, false};

    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;  // guarded by mutex
        Resolution result;  // guarded by mutex
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, host, port] {
        pthread_setname_np(pthread_self(), "ovrin-resolve");
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        Resolution r;
        if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
            r.error = gai_strerror(rc);
        } else {
            for (addrinfo* a = list; a; a = a->ai_next) {
                if (a->ai_family == AF_INET) {
                    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
                    asio::ip::address_v4::bytes_type b;
                    std::memcpy(b.data(), &in->sin_addr, 4);
                    r.endpoints.emplace_back(asio::ip::address_v4(b), port);
                } else if (a->ai_family == AF_INET6) {
                    auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
                    asio::ip::address_v6::bytes_type b;
                    std::memcpy(b.data(), &in6->sin6_addr, 16);
                    r.endpoints.emplace_back(asio::ip::address_v6(b, in6->sin6_scope_id), port);
                }
            }
            freeaddrinfo(list);
            if (r.endpoints.empty())
                r.error = "no address for the host";
        }
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(r);
        shared->done = true;
        shared->cv.notify_one();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; }))
        return {{}, {}, true};
    return std::move(shared->result);
}

struct Dialed {
    std::optional<tls::Socket> socket;
    std::string error;
    bool timed_out = false;
};

// Tries the addresses in turn until one connects or the time is up.
asio::awaitable<Dialed> dial(asio::io_context& ctx, std::vector<tcp::endpoint> endpoints, Clock::duration limit,
                             bool no_delay)
{
    auto strand = co_await asio::this_coro::executor;
    tcp::socket socket(strand);
    auto deadline = Deadline::start(strand, limit, [&socket] {
        asio::error_code ignored;
        socket.close(ignored);
    });
    Dialed out;
    bool connected = false;
    for (const auto& endpoint : endpoints) {
        if (deadline->fired())
            break;
        asio::error_code ignored;
        socket.close(ignored);
        auto [ec] = co_await socket.async_connect(endpoint, asio::experimental::as_tuple(asio::use_awaitable));
        if (!ec && !deadline->fired()) {
            connected = true;
            break;
        }
        out.error = ec.message();
    }
    deadline->stop();
    if (deadline->fired()) {
        out.timed_out = true;
        co_return out;
    }
    if (!connected)
        co_return out;
    if (no_delay) {
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
    }
    apply_keep_alive(socket.native_handle());
    const int family = socket.local_endpoint().protocol().family();
    out.socket.emplace(ctx.get_executor(), asio::generic::stream_protocol(family, IPPROTO_TCP), socket.release());
    co_return out;
}

// The byte stream to the database server: a channel of the tunnel, or TCP.
Result<tls::Socket> open_stream(asio::io_context& ctx, const config::Config& config,
                                const std::shared_ptr<ssh::Session>& ssh, bool for_cancel)
{
    // Opening a channel is a connect step too: an unreachable database host behind the SSH
    // server must not hold the connect until that server gives up. A cancel's channel waits
    // for a silent SSH server to answer again: its call still waits for that server too.
    if (ssh) {
        const uint64_t limit = for_cancel ? std::numeric_limits<uint64_t>::max() : config.connect_timeout_seconds();
        return block_on(ctx, ssh::open_channel(ssh, config.host, config.port, limit));
    }
    const std::string host = config.host.empty() ? "localhost" : config.host;
    const auto deadline = Clock::now() + time_limit(config);
    auto resolved = resolve(host, config.port, deadline);
    if (resolved.timed_out)
        return timed_out(config);
    if (!resolved.error.empty())
        return CoreError::make(code::connect, "Could not connect to " + host_port(host, config.port) + ": " + resolved.error);
    auto dialed = block_on(ctx, dial(ctx, std::move(resolved.endpoints), deadline - Clock::now(), !for_cancel));
    if (dialed.timed_out)
        return timed_out(config);
    if (!dialed.socket)
        return CoreError::make(code::connect, "Could not connect to " + host_port(host, config.port) + ": " + dialed.error);
    return std::move(*dialed.socket);
}

Result<tls::Connector> tls_for(const config::Config& config)
{
    const bool verify = config.ssl_mode == config::TlsMode::verify_full;
    auto context = tls::client_config(verify);
    if (!context)
        return CoreError::make(code::connect, "TLS setup failed: " + context.error().message);
    return tls::Connector{std::move(context).value(), config.host, verify};
}

Clock::duration elapsed_since(Clock::time_point start) { return Clock::now() - start; }

// pg_type names for the described columns: built-ins from the table, the rest asked for.
std::vector<std::string> type_names(Client& client, const std::vector<wire::Field>& fields)
{
    std::vector<std::string> names(fields.size());
    std::set<uint32_t> unknown;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (auto name = wire::builtin_type_name(fields[i].type_oid))
            names[i] = *name;
        else
            unknown.insert(fields[i].type_oid);
    }
    if (unknown.empty())
        return names;
    std::string sql = "SELECT oid::pg_catalog.int8, typname FROM pg_catalog.pg_type WHERE oid IN (";
    for (auto it = unknown.begin(); it != unknown.end(); ++it) {
        if (it != unknown.begin())
            sql += ',';
        sql += std::to_string(*it);
    }
    sql += ')';
    auto outcome = run_simple(client, sql);
    if (outcome) {
        for (const auto& row : outcome->rows) {
            if (row.size() != 2 || !row[0] || !row[1])
                continue;
            uint32_t oid = 0;
            std::from_chars(row[0]->data(), row[0]->data() + row[0]->size(), oid);
            for (size_t i = 0; i < fields.size(); ++i)
                if (fields[i].type_oid == oid)
                    names[i] = *row[1];
        }
    }
    return names;
}

// The encoding the session keeps (client_encoding.h).
std::string kept_by(const Session& session)
{
    return kept_encoding(session.client->parameter("server_encoding"));
}

// When a statement of the user's changed client_encoding from `before`: sets it back, and
// gives what the run is failed with.
std::optional<std::string> encoding_changed(Session& session, const std::string& before, bool startup)
{
    std::string now = session.client->parameter("client_encoding");
    const std::string kept = kept_by(session);
    // A server that never reported it runs in the one the login asked for.
    if (same_encoding(before.empty() ? kept : before, now.empty() ? kept : now))
        return std::nullopt;
    std::string text = startup ? startup_encoding_text(now, kept) : encoding_changed_text(now, kept);
    auto back = run_simple(*session.client, "SET client_encoding = '" + kept + "'");
    if (!back)
        text += "\nIt could not be set back: " + error::from_postgres(back.error()).message;
    return text;
}

CoreError protocol_failure(Client& client, const std::string& what)
{
    client.abort("protocol error: " + what);
    return CoreError::make(code::connect, "protocol error: " + what);
}

}  // namespace

// ---- the connection value

Connection::Connection(config::Config config, std::shared_ptr<ssh::Session> ssh, std::shared_ptr<Session> session)
    : config_(std::move(config)), ssh_(std::move(ssh)), session_(std::move(session)) {}

std::shared_ptr<Session> Connection::session() const
{
    std::shared_lock lock(mutex_);
    return session_;
}

void Connection::replace_session(std::shared_ptr<Session> session)
{
    std::shared_ptr<Session> old;
    {
        std::unique_lock lock(mutex_);
        old = std::exchange(session_, std::move(session));
    }
    // old ends here, outside the lock, unless an operation still holds it.
}

Settings pg_config(const config::Config& config, std::string_view database)
{
    Settings s;
    s.user = config.user;
    if (config.password && !config.password->empty())
        s.password = config.password;
    s.database = database.empty() ? config.user : std::string(database);
    switch (config.ssl_mode) {
    case config::TlsMode::disable: s.tls = TlsMode::disable; break;
    case config::TlsMode::prefer: s.tls = TlsMode::prefer; break;
    case config::TlsMode::require:
    case config::TlsMode::verify_full: s.tls = TlsMode::require; break;
    }
    return s;
}

Result<std::shared_ptr<Session>> connect_session(const config::Config& config, std::string_view database,
                                                 const std::shared_ptr<ssh::Session>& ssh)
{
    if (auto allowed = refuse_nul(config, database); !allowed)
        return std::move(allowed).error();
    auto runtime = lib::runtime();
    if (!runtime)
        return runtime.error();
    asio::io_context& ctx = **runtime;
    const Settings settings = pg_config(config, database);

    auto stream = open_stream(ctx, config, ssh, false);
    if (!stream)
        return stream.error();
    auto connector = tls_for(config);
    if (!connector)
        return connector.error();  // the stream closes as it goes

    auto started = block_on(ctx, start_session(std::move(stream).value(), settings, std::move(connector).value(), time_limit(config)));
    if (started.timed_out)
        return timed_out(config);
    if (!started.status)
        return error::from_postgres(started.status.error());

    auto session = std::make_shared<Session>(started.client, started.client->cancel_token());
    if (config.startup_sql && !utf8::trim_white_space(*config.startup_sql).empty()) {
        if (auto refused = refused_encoding_setting(*config.startup_sql, kept_by(*session), true))
            return CoreError::make(code::connect, *refused);
        const std::string before = session->client->parameter("client_encoding");
        auto outcome = run_simple(*session->client, *config.startup_sql, Keep::nothing);
        if (!outcome)
            return error::from_postgres(outcome.error());
        if (auto changed = encoding_changed(*session, before, true))
            return CoreError::make(code::connect, *changed);
    }
    return session;
}

Result<std::shared_ptr<Connection>> connect(const config::Config& config)
{
    if (auto allowed = refuse_nul(config, config.database); !allowed)
        return std::move(allowed).error();
    // Before the SSH client or TLS first touch OpenSSL.
    if (!tls::keep_openssl_until_exit())
        return CoreError::make(code::connect, "TLS setup failed: OpenSSL did not start");
    auto runtime = lib::runtime();
    if (!runtime)
        return runtime.error();
    std::shared_ptr<ssh::Session> tunnel;
    if (config.ssh) {
        auto opened = block_on(**runtime, ssh::connect(*config.ssh, config.connect_timeout_seconds()));
        if (!opened)
            return opened.error();
        tunnel = std::move(opened).value();
    }
    auto session = connect_session(config, config.database, tunnel);
    if (!session)
        return session.error();
    return std::make_shared<Connection>(config, std::move(tunnel), std::move(session).value());
}

Result<SimpleOutcome> simple(Session& session, std::string_view sql, Keep keep)
{
    if (sql.find('\0') != std::string_view::npos)
        return CoreError::make(code::query, "The SQL text contains a NUL character");
    auto outcome = run_simple(*session.client, sql, keep);
    if (!outcome)
        return error::from_postgres(outcome.error());
    return std::move(outcome).value();
}

Result<std::vector<Row>> simple_rows(Connection& conn, std::string_view sql)
{
    auto session = conn.session();
    auto outcome = simple(*session, sql);
    if (!outcome)
        return outcome.error();
    return std::move(outcome.value().rows);
}

Status end_wrap(Session& session, char before, const ReadOnlyWrap& wrap)
{
    Status undo = ok_status();  // the last undo that failed, if one did
    // A cancel meant for the statement can land on the undo itself; another try gets past it.
    for (int i = 0; i < 3 && !wrap.undo.empty() && session.client->transaction_status() != before; ++i) {
        if (auto undone = simple(session, wrap.undo, Keep::nothing); !undone)
            undo = std::move(undone).error();
    }
    if (wrap.undo.empty() || session.client->transaction_status() == before)
        return ok_status();
    const std::string why = undo ? std::string() : ": " + undo.error().message;
    return CoreError::make(code::query, "The session's transaction could not be put back as it was" + why);
}

CoreError with_note(CoreError error, const Status& note)
{
    if (!note)
        error.message += "\n" + note.error().message;
    return error;
}

namespace {

// What is still to send of a wrapped statement, and the statement's index in it.
struct Wrapped {
    std::string script;
    size_t index = 0;
};

// The wrap's opening goes ahead of the statement in one text, or on its own first when
// `alone` asks. A failed opening is ended before its error is given.
Result<Wrapped> open_wrap(Session& session, char before, const ReadOnlyWrap& wrap, std::string_view statement,
                          bool alone)
{
    if (wrap.open.empty() || !alone)
        return Wrapped{wrap.around(statement), wrap.opening_statements};
    auto opened = simple(session, wrap.open, Keep::nothing);
    if (!opened)
        return with_note(std::move(opened).error(), end_wrap(session, before, wrap));
    return Wrapped{std::string(statement) + wrap.close, 0};
}

}  // namespace

Result<std::vector<Row>> read_only_rows(Connection& conn, std::string_view sql)
{
    auto session = conn.session();
    const char before = session->client->transaction_status();
    const ReadOnlyWrap wrap = read_only_wrap(before);
    auto wrapped = open_wrap(*session, before, wrap, sql, false);
    if (!wrapped)
        return std::move(wrapped).error();
    auto outcome = simple(*session, wrapped->script);
    auto ended = end_wrap(*session, before, wrap);
    if (!outcome)
        return with_note(std::move(outcome).error(), ended);
    if (!ended)
        return std::move(ended).error();
    return std::move(outcome.value().rows);
}

namespace {

// Runs a script as one simple query; the described statement's columns (when given) name
// the kept result's types.
Result<std::unique_ptr<result::ResultSet>> run_script(Session& session, std::string_view sql,
                                                      std::optional<std::string_view> described_statement,
                                                      uint64_t max_rows)
{
    const auto start = Clock::now();
    const auto ranges = sql::split_statements(sql, true);
    std::vector<std::string> keywords;
    keywords.reserve(ranges.size());
    for (const auto& [from, to] : ranges)
        keywords.push_back(verb(sql.substr(from, to - from)));

    // The one statement is described first, so its reply comes before the script's.
    std::string bytes;
    if (described_statement)
        bytes = wire::describe_statement(*described_statement);
    bytes += wire::query(sql);
    Client& client = *session.client;
    // The script's rows are decoded on the driver's thread as they arrive, straight from its
    // read buffer into the store. The run outlives its reader, which waits for any call in
    // progress before it lets the reply go.
    ScriptRun run(std::move(keywords), max_rows, ReplyRules::most_statements(sql));
    bool broken = false;
    auto take = [&run, &broken](std::string_view messages) {
        size_t pos = 0;
        wire::Frame frame;
        while (wire::next_frame(messages, pos, frame) == wire::Scan::frame) {
            if (!run.feed(frame))
                return !(broken = true);
        }
        return true;
    };
    auto replies = client.send(std::move(bytes), described_statement ? 2 : 1, take);

    // Readers first: whatever happens below, an unread reply is let go, never left to
    // hold the session.
    std::optional<ReplyReader> describe_reader;
    if (replies.size() == 2)
        describe_reader.emplace(replies[0]);
    ReplyReader script_reader(replies.back());

    Describe describe;
    wire::Frame frame;
    if (describe_reader) {
        while (describe_reader->next(frame)) {
            if (!describe.feed(frame))
                return protocol_failure(client, describe.protocol_error());
        }
    }
    while (script_reader.next(frame)) {
    }
    if (auto thrown = replies.back()->thrown())
        std::rethrow_exception(thrown);
    if (broken)
        return protocol_failure(client, run.protocol_error());
    if (!script_reader.ending())
        return error::from_postgres(script_reader.ending().error());
    if (!run.status())
        return error::from_postgres(describe.status() ? run.status().error() : describe.status().error());
    if (!run.rolled_back().empty())
        return CoreError::make(code::query, "The transaction was rolled back, not committed: a statement in it had failed before " + run.rolled_back() + ", so nothing in it was saved");

    auto result = run.finish();
    const auto& described = describe.columns();
    if (described && described->size() == result->columns.size() && !result->columns.empty()) {
        auto names = type_names(client, *described);
        for (size_t i = 0; i < names.size(); ++i) {
            result->columns[i].numeric = is_numeric_type(names[i]);
            result->columns[i].type = std::move(names[i]);
        }
    }
    result->statements = ranges.size();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed_since(start)).count();
    result->elapsed_ms = (static_cast<double>(elapsed / 1000000000) + static_cast<double>(elapsed % 1000000000) / 1e9) * 1000;
    result->shrink_to_fit();
    return result;
}

}  // namespace

Result<std::unique_ptr<result::ResultSet>> query(Connection& conn, std::string_view sql, uint64_t max_rows)
{
    const CancelGate::Call call(*conn.cancel_gate());
    auto session = conn.session();
    if (sql.find('\0') != std::string_view::npos)
        return CoreError::make(code::query, "The SQL text contains a NUL character");
    if (auto refused = refused_encoding_setting(sql, kept_by(*session), false))
        return CoreError::make(code::query, *refused);
    const auto ranges = sql::split_statements(sql, true);
    std::optional<std::string_view> described;
    if (ranges.size() == 1)
        described = sql.substr(ranges[0].first, ranges[0].second - ranges[0].first);
    const std::string before = session->client->parameter("client_encoding");
    auto result = run_script(*session, sql, described, max_rows);
    // The server reports the change as the script ends; its texts since came in the other
    // encoding, so none of what it returned is shown.
    if (auto changed = encoding_changed(*session, before, false))
        return CoreError::make(code::query, *changed);
    return result;
}

Result<std::unique_ptr<result::ResultSet>> query_page(Connection& conn, std::string_view select, uint64_t max_rows)
{
    const CancelGate::Call call(*conn.cancel_gate());
    auto session = conn.session();
    if (select.find('\0') != std::string_view::npos)
        return CoreError::make(code::query, "The SQL text contains a NUL character");
    if (sql::split_statements(select, true).size() != 1)
        return CoreError::make(code::request, "A table page must be one statement");
    const char before = session->client->transaction_status();
    const ReadOnlyWrap wrap = read_only_wrap(before);
    // Inside the user's transaction the savepoint goes first on its own: the page's
    // description, which comes ahead of the script, can fail too, and must fail inside it.
    auto wrapped = open_wrap(*session, before, wrap, select, before == 'T');
    if (!wrapped)
        return std::move(wrapped).error();
    const size_t index = wrapped->index;
    auto result = run_script(*session, wrapped->script, select, max_rows);
    auto ended = end_wrap(*session, before, wrap);
    if (!result)
        return with_note(std::move(result).error(), ended);
    if (!ended)
        return std::move(ended).error();
    auto& set = *result.value();
    // What the page shows is its SELECT; the transaction around it is no statement of the user's.
    std::vector<std::string> messages;
    if (index < set.messages.size())
        messages.push_back(std::move(set.messages[index]));
    set.messages = std::move(messages);
    set.statements = 1;
    set.definition = page_definition(set);
    return result;
}

namespace {

// How long a cancel's caller waits for it to reach the server; a cancel that takes longer
// (a silent link, a server that does not answer) goes on without it.
constexpr auto cancel_wait = std::chrono::milliseconds(500);

// One cancel on a thread of its own, so that no caller waits on the network for it.
struct CancelJob {
    asio::io_context& ctx;
    config::Config config;
    std::shared_ptr<ssh::Session> ssh;
    CancelToken token;
    std::shared_ptr<CancelGate> gate;
    uint64_t target;
    std::promise<void> done;

    void run()
    {
        struct Writing {
            CancelGate& gate;
            bool started = false;
            ~Writing()
            {
                if (started)
                    gate.done_writing();
            }
        } writing{*gate};
        auto connector = tls_for(config);
        auto stream = connector ? open_stream(ctx, config, ssh, true) : Result<tls::Socket>(connector.error());
        if (stream) {
            block_on(ctx, send_cancel(std::move(stream).value(), std::move(token), std::move(connector).value(), time_limit(config), [&] { return writing.started = gate->start_writing(target); }));
        }
    }
};

}  // namespace

void cancel(Connection& conn)
{
    CancelToken token;
    {
        const auto session = conn.session();  // the session handle goes at once
        session->cancel_requested = true;
        token = session->token;
    }
    auto runtime = lib::runtime();
    if (!runtime)
        return;
    const std::shared_ptr<CancelGate>& gate = conn.cancel_gate();
    const uint64_t target = gate->target();
    if (!gate->claim(target))
        return;  // the cancel asked for before is still on its way
    auto job = std::make_shared<CancelJob>(CancelJob{**runtime, conn.config(), conn.ssh(), token, gate, target, {}});
    auto reached = job->done.get_future();
    try {
        std::thread([job] {
            pthread_setname_np(pthread_self(), "ovrin-cancel");
            try {
                job->run();
            } catch (...) {
            }
            job->gate->release(job->target);
            job->done.set_value();
        }).detach();
    } catch (...) {
        gate->release(target);
        return;
    }
    reached.wait_for(cancel_wait);
}

void close(Connection& conn)
{
    if (conn.ssh())
        ssh::disconnect(*conn.ssh());
    // A call may still hold the session, waiting on a server that stopped sending: the
    // session ends now, so that call returns instead of waiting for good.
    if (const auto session = conn.session())
        session->client->end();
}

}  // namespace ovrin::pg
