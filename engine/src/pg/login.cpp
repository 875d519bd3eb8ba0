#include "pg/login.h"

#include "pg/auth.h"
#include "pg/client_encoding.h"
#include "pg/deadline.h"
#include "pg/driver.h"
#include "pg/protocol.h"
#include "pg/reply_rules.h"
#include "pg/server_parameters.h"
#include "pg/stream.h"
#include "pg/text_formats.h"

#include <asio/this_coro.hpp>

namespace ovrin::pg {

namespace {

std::string startup_message(const Settings& settings)
{
    return wire::startup({{"user", settings.user},
                          {"database", settings.database},
                          {"application_name", settings.application_name},
                          {"client_encoding", "UTF8"}});
}

constexpr std::string_view missing_password = "The server asked for a password, and none was given";

// Runs one of the session's settings once the server is ready, still within the connect's
// time limit; its error is let go. A server without one of the text formats keeps its own:
// table pages and saves set them again and say so when they cannot.
asio::awaitable<ClientStatus> set_up(Stream& stream, FrameSource& source, ServerParameters& parameters,
                                     std::string_view sql)
{
    if (auto sent = co_await write_all(stream, wire::query(sql)); !sent)
        co_return sent;
    // Read by the rules of every reply; a refused setting is no failure of the login.
    ReplyRules rules(Flow::simple, ReplyRules::most_statements(sql));
    for (;;) {
        wire::Frame frame;
        if (auto read = co_await source.next(frame); !read)
            co_return read;
        if (frame.type == 'N')
            continue;
        if (frame.type == 'S') {
            if (auto taken = parameters.take(frame.body); !taken)
                co_return taken;
            continue;
        }
        const auto kind = rules.take(frame);
        if (!kind)
            co_return protocol_error(rules.why());
        // SET returns no rows, and a COPY would wait for data no one sends.
        if (kind == ReplyRules::Kind::described || kind == ReplyRules::Kind::row || kind == ReplyRules::Kind::copy)
            co_return protocol_error(std::string("unexpected message '") + frame.type + "' while setting up the session");
        if (frame.type == 'Z') {
            if (!wire::ready_status(frame.body))
                co_return protocol_error("malformed ready-for-query");
            co_return ok_client_status();
        }
    }
}

// Where the login stands. A server may ask for one password exchange, in its order, and
// nothing more: once a SCRAM exchange has begun, a request for the password in another form
// would hand it to a server that has not proved it knows it.
enum class Step {
    waiting,           // no request yet
    password_sent,     // cleartext or MD5 answered
    scram_first_sent,  // SASLInitialResponse sent
    scram_final_sent,  // SASLResponse sent
    scram_proved,      // the server's signature checked
    authenticated,     // AuthenticationOk
};

bool in_scram(Step step)
{
    return step == Step::scram_first_sent || step == Step::scram_final_sent || step == Step::scram_proved;
}

bool unproved_scram(Step step) { return step == Step::scram_first_sent || step == Step::scram_final_sent; }

// Why a request for a password (cleartext, MD5 or a SASL start) is refused at `step`, if it is.
ClientStatus refuse_password_request(Step step, int32_t kind)
{
    if (step == Step::waiting)
        return ok_client_status();
    const std::string what = kind == 3 ? "a cleartext password" : kind == 5 ? "an MD5 password"
                                                                            : "a new SASL exchange";
    if (in_scram(step))
        return ClientError::other("SCRAM: after the exchange began, the server asked for " + what + "; nothing was sent");
    return ClientError::other("the server asked for " + what + " after the password was given; nothing was sent");
}

asio::awaitable<ClientStatus> login(Stream& stream, const Settings& settings, const tls::Connector& connector,
                                    CancelToken& token, ServerParameters& parameters, std::string& leftover)
{
    if (auto secured = co_await negotiate_tls(stream, settings.tls, connector); !secured)
        co_return secured;
    token.tls = settings.tls;
    if (auto sent = co_await write_all(stream, startup_message(settings)); !sent)
        co_return sent;

    FrameSource source(stream);
    std::optional<auth::Scram> scram;
    Step step = Step::waiting;
    for (;;) {
        wire::Frame frame;
        if (auto read = co_await source.next(frame); !read)
            co_return read;
        wire::Reader r(frame.body);
        switch (frame.type) {
        case 'R': {
            int32_t kind = 0;
            if (!r.i32(kind))
                co_return protocol_error("short authentication request");
            if (step == Step::authenticated)
                co_return protocol_error("authentication request after the login ended");
            std::string answer;
            if (kind == 0) {
                // A server that skips its SCRAM proof has not shown that it knows the password.
                if (unproved_scram(step))
                    co_return ClientError::other("SCRAM: the server did not prove itself");
                step = Step::authenticated;
                continue;
            }
            if (kind == 3 || kind == 5 || kind == 10) {
                if (auto allowed = refuse_password_request(step, kind); !allowed)
                    co_return allowed;
                if (!settings.password)
                    co_return ClientError::other(std::string(missing_password));
            }
            if (kind == 3) {
                answer = wire::password(*settings.password);
                step = Step::password_sent;
            } else if (kind == 5) {
                std::string_view salt;
                if (!r.bytes(4, salt))
                    co_return protocol_error("short MD5 salt");
                answer = wire::password(auth::md5_password(settings.user, *settings.password, salt));
                step = Step::password_sent;
            } else if (kind == 10) {
                bool offered = false;
                std::string_view mechanism;
                while (r.cstring(mechanism) && !mechanism.empty())
                    if (mechanism == "SCRAM-SHA-256")
                        offered = true;
                if (!offered)
                    co_return ClientError::other("the server offers no SASL mechanism we support");
                scram.emplace(*settings.password);
                answer = wire::sasl_initial_response("SCRAM-SHA-256", scram->client_first());
                step = Step::scram_first_sent;
            } else if (kind == 11) {
                if (step != Step::scram_first_sent)
                    co_return protocol_error("unexpected SASL continuation");
                auto final_message = scram->client_final(r.rest());
                if (!final_message)
                    co_return std::move(final_message).error();
                answer = wire::sasl_response(*final_message);
                step = Step::scram_final_sent;
            } else if (kind == 12) {
                if (step != Step::scram_final_sent)
                    co_return protocol_error("unexpected SASL final");
                if (auto proved = scram->verify_server_final(r.rest()); !proved)
                    co_return std::move(proved).error();
                step = Step::scram_proved;
                continue;
            } else {
                co_return ClientError::other("authentication method " + std::to_string(kind) + " is not supported");
            }
            if (auto sent = co_await write_all(stream, answer); !sent)
                co_return sent;
            break;
        }
        case 'E': {
            auto error = wire::parse_error(frame.body);
            if (!error)
                co_return protocol_error("malformed error response");
            co_return ClientError{ClientError::Kind::server, std::move(*error), {}, {}};
        }
        case 'K': {
            std::string_view key;
            if (!r.i32(token.process_id) || r.rest().size() < 4 || r.rest().size() > 256 || !r.bytes(r.rest().size(), key))
                co_return protocol_error("malformed backend key data");
            token.secret_key = std::string(key);
            break;
        }
        case 'v': {
            int32_t minor = 0, unknown = 0;
            if (!r.i32(minor) || !r.i32(unknown))
                co_return protocol_error("malformed protocol negotiation");
            break;
        }
        case 'S':
            if (auto taken = parameters.take(frame.body); !taken)
                co_return taken;
            break;
        case 'N':
            break;
        case 'Z':
            if (!wire::ready_status(frame.body))
                co_return protocol_error("malformed ready-for-query");
            // Only AuthenticationOk ends a login; a SCRAM server must also have proved itself.
            if (unproved_scram(step))
                co_return ClientError::other("SCRAM: the server did not prove itself");
            if (step != Step::authenticated)
                co_return protocol_error("the server was ready before the login ended");
            // A SQL_ASCII database's bytes arrive as stored only under SQL_ASCII: under UTF8
            // the server would refuse to send a row holding one that is not UTF-8.
            if (kept_encoding(parameters.get("server_encoding")) == "SQL_ASCII")
                if (auto set = co_await set_up(stream, source, parameters, "SET client_encoding = 'SQL_ASCII'"); !set)
                    co_return set;
            if (auto set = co_await set_up(stream, source, parameters, session_text_formats); !set)
                co_return set;
            leftover = source.leftover();
            co_return ok_client_status();
        default:
            co_return protocol_error(std::string("unexpected message '") + frame.type + "' during startup");
        }
    }
}

}  // namespace

asio::awaitable<Started> start_session(tls::Socket socket, Settings settings, tls::Connector connector,
                                       std::chrono::steady_clock::duration limit)
{
    auto strand = co_await asio::this_coro::executor;
    auto stream = std::make_unique<Stream>(std::move(socket));
    auto deadline = Deadline::start(strand, limit, [s = stream.get()] { s->close(); });
    CancelToken token;
    auto parameters = std::make_shared<ServerParameters>();
    std::string leftover;
    auto logged_in = co_await login(*stream, settings, connector, token, *parameters, leftover);
    deadline->stop();
    Started out;
    if (deadline->fired()) {
        out.timed_out = true;
        co_return out;
    }
    if (!logged_in) {
        out.status = std::move(logged_in);
        co_return out;
    }
    auto driver = std::make_shared<Driver>(strand, std::move(stream), std::move(leftover), std::move(parameters));
    driver->start();
    out.client = std::make_shared<Client>(std::move(driver), std::move(token));
    co_return out;
}

}  // namespace ovrin::pg
