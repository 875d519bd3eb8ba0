#include "pg/connection.h"

#include "changes/runner.h"
#include "pg/cancel_request.h"
#include "pg/client_encoding.h"
#include "pg/deadline.h"
#include "pg/drive.h"
#include "pg/encoding_watch.h"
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
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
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

// pg_type names for the described columns: built-ins from the table, the rest asked for, with
// the labels of the enums those read (enum_labels_sql).
struct TypeNames {
    std::vector<std::string> names;
    std::vector<std::string> labels;
};

TypeNames type_names(Client& client, const std::vector<wire::Field>& fields)
{
    TypeNames out{std::vector<std::string>(fields.size()), std::vector<std::string>(fields.size())};
    std::set<uint32_t> unknown;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (auto name = wire::builtin_type_name(fields[i].type_oid))
            out.names[i] = *name;
        else
            unknown.insert(fields[i].type_oid);
    }
    if (unknown.empty())
        return out;
    // Under the user's search_path: the operator is named with its schema. A type of the user's
    // is named with its schema too, so that one called bool or int4 is not taken for the built-in.
    std::string sql = "SELECT t.oid::pg_catalog.int8, CASE WHEN t.typnamespace OPERATOR(pg_catalog.=) "
                      "'pg_catalog'::pg_catalog.regnamespace::pg_catalog.oid THEN t.typname::pg_catalog.text ELSE "
                      "pg_catalog.concat(pg_catalog.quote_ident(n.nspname), '.', pg_catalog.quote_ident(t.typname)) END, "
        + enum_labels_sql("t.oid")
        + " FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) t.typnamespace "
          "WHERE t.oid OPERATOR(pg_catalog.=) ANY ('{";
    for (auto it = unknown.begin(); it != unknown.end(); ++it) {
        if (it != unknown.begin())
            sql += ',';
        sql += std::to_string(*it);
    }
    sql += "}'::pg_catalog.oid[])";
    auto outcome = run_simple(client, sql);
    if (outcome) {
        for (const auto& row : outcome->rows) {
            if (row.size() != 3 || !row[0] || !row[1])
                continue;
            uint32_t oid = 0;
            std::from_chars(row[0]->data(), row[0]->data() + row[0]->size(), oid);
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].type_oid != oid)
                    continue;
                out.names[i] = *row[1];
                out.labels[i] = row[2].value_or("");
            }
        }
    }
    return out;
}

// The failure of a call on a connection through tunnel, as through_tunnel says.
CoreError tunnel_checked(const std::shared_ptr<ssh::Session>& tunnel, CoreError error)
{
    // Only a failure that says the connection is gone: a server's own answer stays what it was.
    // A save whose outcome the lost connection hid says so, whatever ended the tunnel.
    if (changes::connection_lost(error) && tunnel && !error.message.starts_with(OVRIN_SAVE_OUTCOME_UNKNOWN)) {
        if (auto ended = ssh::failure(*tunnel))
            return std::move(*ended);
    }
    return error;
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
        return error::from_postgres(started.status.error(), false);

    auto session = std::make_shared<Session>(started.client, started.client->cancel_token());
    if (config.startup_sql && !utf8::trim_white_space(*config.startup_sql).empty()) {
        if (auto refused = refused_encoding_setting(*config.startup_sql, kept_by(*session), true))
            return CoreError::make(code::connect, *refused);
        EncodingWatch watch(*session);
        auto outcome = run_simple(*session->client, *config.startup_sql, Keep::nothing);
        if (auto changed = watch.changed())
            return CoreError::make(code::connect, startup_encoding_text(changed->asked, changed->kept) + changed->note);
        if (!outcome)
            return error::from_postgres(outcome.error(), false);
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
        return tunnel_checked(tunnel, std::move(session).error());
    return std::make_shared<Connection>(config, std::move(tunnel), std::move(session).value());
}

Result<SimpleOutcome> simple(Session& session, std::string_view sql, Keep keep)
{
    if (sql.find('\0') != std::string_view::npos)
        return CoreError::make(code::query, "The SQL text contains a NUL character");
    auto outcome = run_simple(*session.client, sql, keep);
    if (!outcome)
        return session_error(session, outcome.error());
    return std::move(outcome).value();
}

CoreError session_error(const Session& session, const ClientError& error)
{
    return error::from_postgres(error, session.cancel_requested);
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
    // A cancel meant for the statement can land on the close itself; another try gets past it.
    for (int i = 0; i < 3 && !wrap.close.empty() && session.client->transaction_status() != before; ++i) {
        if (auto undone = simple(session, wrap.close, Keep::nothing); !undone)
            undo = std::move(undone).error();
    }
    if (wrap.close.empty() || session.client->transaction_status() == before)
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

// What a request that reads fails with when a function it called changed client_encoding.
CoreError read_encoding_error(const EncodingWatch::Change& change, const Status& ended)
{
    return with_note(CoreError::make(code::query, read_encoding_text(change.asked, change.kept) + change.note), ended);
}

}  // namespace

Result<std::vector<Row>> read_only_rows(Connection& conn, std::string_view sql, Path path)
{
    auto session = conn.session();
    if (sql.find('\0') != std::string_view::npos)
        return CoreError::make(code::query, "The SQL text contains a NUL character");
    const char before = session->client->transaction_status();
    const ReadOnlyWrap wrap = read_only_wrap(before, path);
    EncodingWatch watch(*session);
    std::vector<std::string_view> texts;
    if (!wrap.open.empty())
        texts.push_back(wrap.open);
    const size_t at = texts.size();
    texts.push_back(sql);
    if (!wrap.close.empty())
        texts.push_back(wrap.close);
    auto outcomes = run_each(*session->client, texts, at);
    auto ended = end_wrap(*session, before, wrap);
    if (auto changed = watch.changed())
        return read_encoding_error(*changed, ended);
    // A failed opening fails the statement after it too: its error is the one that tells.
    for (size_t i = 0; i <= at; ++i) {
        if (!outcomes[i])
            return with_note(session_error(*session, outcomes[i].error()), ended);
    }
    if (!ended)
        return std::move(ended).error();
    return std::move(outcomes[at].value().rows);
}

namespace {

// Runs a script as one simple query, between the wrap's opening and close when given; the
// described statement's columns (when given) name the kept result's types.
Result<std::unique_ptr<result::ResultSet>> run_script(Session& session, std::string_view sql,
                                                      std::optional<std::string_view> described_statement,
                                                      uint64_t max_rows, const ReadOnlyWrap& wrap = {},
                                                      std::optional<std::string>* checked = nullptr)
{
    const auto start = Clock::now();
    const auto ranges = sql::split_statements(sql, true);
    std::vector<std::string> keywords;
    keywords.reserve(ranges.size());
    for (const auto& [from, to] : ranges)
        keywords.push_back(verb(sql.substr(from, to - from)));

    // The one statement is described first, inside the wrap, so its reply comes before the
    // script's and fails as the script would.
    std::string bytes;
    size_t replies = 0;
    if (!wrap.open.empty()) {
        bytes += wire::query(wrap.open);
        ++replies;
    }
    if (described_statement) {
        bytes += wire::describe_statement(*described_statement);
        ++replies;
    }
    const size_t script_at = replies++;
    bytes += wire::query(sql);
    if (!wrap.check.empty()) {
        bytes += wire::query(wrap.check);
        ++replies;
    }
    if (!wrap.close.empty()) {
        bytes += wire::query(wrap.close);
        ++replies;
    }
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
    auto sent = client.send(std::move(bytes), replies, take, script_at);

    // Readers first: whatever happens below, an unread reply is let go, never left to
    // hold the session.
    std::deque<ReplyReader> readers;
    for (const auto& reply : sent)
        readers.emplace_back(reply);

    size_t at = 0;
    ClientStatus opened = ok_client_status();
    if (!wrap.open.empty()) {
        if (auto opening = read_simple(client, readers[at++], wrap.open, Keep::nothing); !opening)
            opened = std::move(opening).error();
    }
    Describe describe;
    wire::Frame frame;
    if (described_statement) {
        while (readers[at].next(frame)) {
            if (!describe.feed(frame))
                return protocol_failure(client, describe.protocol_error());
        }
        ++at;
    }
    ReplyReader& script_reader = readers[at++];
    while (script_reader.next(frame)) {
    }
    if (auto thrown = sent[script_at]->thrown())
        std::rethrow_exception(thrown);
    if (broken)
        return protocol_failure(client, run.protocol_error());
    if (!wrap.check.empty()) {
        auto check = read_simple(client, readers[at++], wrap.check, Keep::rows);
        if (checked && check && check->rows.size() == 1 && check->rows.front().size() == 1)
            *checked = check->rows.front().front();
    }
    // The close is read before anything is decided: the session's transaction status is the
    // one it leaves.
    if (!wrap.close.empty())
        (void)read_simple(client, readers[at], wrap.close, Keep::nothing);
    if (!script_reader.ending())
        return session_error(session, script_reader.ending().error());
    if (!run.status())
        return session_error(session, !opened ? opened.error() : !describe.status() ? describe.status().error()
                                                                                    : run.status().error());
    if (!run.rolled_back().empty())
        return CoreError::make(code::query, "The transaction was rolled back, not committed: a statement in it had failed before " + run.rolled_back() + ", so nothing in it was saved");

    auto result = run.finish();
    const auto& described = describe.columns();
    if (described && described->size() == result->columns.size() && !result->columns.empty()) {
        auto types = type_names(client, *described);
        for (size_t i = 0; i < types.names.size(); ++i) {
            result->columns[i].numeric = is_numeric_type(types.names[i]);
            result->columns[i].type = std::move(types.names[i]);
            if (i < result->sources.size())
                result->sources[i].labels = std::move(types.labels[i]);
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
    session->cancel_requested = call.cancel_on_its_way();
    if (sql.find('\0') != std::string_view::npos)
        return CoreError::make(code::query, "The SQL text contains a NUL character");
    if (auto refused = refused_encoding_setting(sql, kept_by(*session), false))
        return CoreError::make(code::query, *refused);
    const auto ranges = sql::split_statements(sql, true);
    std::optional<std::string_view> described;
    if (ranges.size() == 1)
        described = sql.substr(ranges[0].first, ranges[0].second - ranges[0].first);
    EncodingWatch watch(*session);
    auto result = run_script(*session, sql, described, max_rows);
    // The server reports the change as the script ends; its texts since came in the other
    // encoding, so none of what it returned is shown.
    if (auto changed = watch.changed())
        return CoreError::make(code::query, encoding_changed_text(changed->asked, changed->kept) + changed->note);
    return result;
}

Result<std::unique_ptr<result::ResultSet>> query_page(Connection& conn, std::string_view select, uint64_t max_rows)
{
    const CancelGate::Call call(*conn.cancel_gate());
    auto session = conn.session();
    session->cancel_requested = call.cancel_on_its_way();
    if (select.find('\0') != std::string_view::npos)
        return CoreError::make(code::query, "The SQL text contains a NUL character");
    if (sql::split_statements(select, true).size() != 1)
        return CoreError::make(code::request, "A table page must be one statement");
    const char before = session->client->transaction_status();
    ReadOnlyWrap wrap = read_only_wrap(before, Path::engine);
    // Where the server converts the database's texts to UTF-8, two texts of its encoding can
    // read as the same characters (EUC_JP holds some twice), and the characters name only one
    // of them: whether every text of the page reads back as its bytes is read with the page.
    const std::string server_encoding = session->client->parameter("server_encoding");
    const bool converted = !wrap.open.empty() && !same_encoding(server_encoding, "UTF8")
        && !same_encoding(server_encoding, "SQL_ASCII");
    if (converted) {
        wrap.check = "SELECT pg_catalog.bool_and(pg_catalog.convert_from(pg_catalog.convert_to(ROW(ovrin_page.*)::"
                     "pg_catalog.text, 'UTF8'), 'UTF8') OPERATOR(pg_catalog.=) ROW(ovrin_page.*)::pg_catalog.text) FROM ("
            + std::string(select) + ") ovrin_page";
        // The same rows, read twice.
        if (wrap.open.starts_with("BEGIN READ ONLY"))
            wrap.open.replace(0, 15, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    }
    EncodingWatch watch(*session);
    std::optional<std::string> read_back;
    auto result = run_script(*session, select, select, max_rows, wrap, &read_back);
    auto ended = end_wrap(*session, before, wrap);
    if (auto changed = watch.changed())
        return read_encoding_error(*changed, ended);
    if (!result)
        return with_note(std::move(result).error(), ended);
    if (!ended)
        return std::move(ended).error();
    result.value()->definition = page_definition(*result.value(), !converted || read_back == std::optional<std::string>("t"));
    return result;
}

namespace {

// How long a cancel's caller waits for it to reach the server; a cancel that takes longer
// (a silent link, a server that does not answer) goes on without it. Once written, the
// connection's next call waits as long at most for the server to hang up, which says it
// took the cancel in.
constexpr auto cancel_wait = std::chrono::milliseconds(500);

// One cancel on a thread of its own, so that no caller waits on the network for it.
struct CancelJob {
    CancelJob(asio::io_context& c, config::Config o, std::shared_ptr<ssh::Session> s, CancelToken t,
              std::shared_ptr<CancelGate> g, uint64_t to)
        : ctx(c), config(std::move(o)), ssh(std::move(s)), token(std::move(t)), gate(std::move(g)), target(to) {}

    asio::io_context& ctx;
    config::Config config;
    std::shared_ptr<ssh::Session> ssh;
    CancelToken token;
    std::shared_ptr<CancelGate> gate;
    uint64_t target;
    std::promise<void> done;  // set once the cancel holds nothing up
    std::atomic<bool> writing{false};
    std::atomic<bool> claimed{true};
    std::atomic<bool> settled{false};

    // Once it went out the cancel is no longer on its way: another may follow it.
    void release_claim()
    {
        if (claimed.exchange(false))
            gate->release(target);
    }
    void settle()
    {
        if (settled.exchange(true))
            return;
        if (writing)
            gate->done_writing();
        release_claim();
        done.set_value();
    }
};

void run_cancel(const std::shared_ptr<CancelJob>& job)
{
    auto connector = tls_for(job->config);
    auto stream = connector ? open_stream(job->ctx, job->config, job->ssh, true) : Result<tls::Socket>(connector.error());
    if (!stream)
        return;
    CancelSteps steps{[job] { return job->writing = job->gate->start_writing(job->target); },
                      [job] { job->release_claim(); }, [job] { job->settle(); }};
    block_on(job->ctx, send_cancel(std::move(stream).value(), job->token, std::move(connector).value(), time_limit(job->config), cancel_wait, std::move(steps)));
}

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
    // Again: a call that began meanwhile started with it cleared.
    conn.session()->cancel_requested = true;
    auto job = std::make_shared<CancelJob>(**runtime, conn.config(), conn.ssh(), token, gate, target);
    auto reached = job->done.get_future();
    try {
        std::thread([job] {
            pthread_setname_np(pthread_self(), "ovrin-cancel");
            try {
                run_cancel(job);
            } catch (...) {
            }
            job->settle();
        }).detach();
    } catch (...) {
        gate->release(target);
        return;
    }
    reached.wait_for(cancel_wait);
}

CoreError through_tunnel(const Connection& conn, CoreError error) { return tunnel_checked(conn.ssh(), std::move(error)); }

void close(Connection& conn)
{
    conn.cancel_gate()->close();
    if (conn.ssh())
        ssh::disconnect(*conn.ssh());
    // A call may still hold the session, waiting on a server that stopped sending: the
    // session ends now, so that call returns instead of waiting for good.
    if (const auto session = conn.session())
        session->client->end();
}

}  // namespace ovrin::pg
