// The PostgreSQL protocol client. One driver per session runs on the runtime's workers:
// it frames the server's messages and hands each request's reply, in chunks of whole
// messages, to the caller's thread, which decodes them; a slow caller holds back only its
// own session's socket. A query's rows are the exception: they are decoded by the driver
// as they arrive (see Reply::Consumer), and the caller waits for the end.
#pragma once

#include "error/core_error.h"
#include "pg/chunk.h"
#include "pg/protocol.h"
#include "tls/client.h"

#include <asio/awaitable.hpp>
#include <asio/generic/stream_protocol.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovrin::pg {

// A failure of the protocol client, before error::from_postgres turns it into a record.
struct ClientError {
    // internal: the client itself failed (out of memory), not the server or the link.
    enum class Kind { server,
                      closed,
                      other,
                      internal };
    Kind kind = Kind::other;
    wire::ServerError server;         // Kind::server
    std::string text;                 // Kind::other and Kind::internal
    std::vector<std::string> causes;  // Kind::other, outermost first

    static ClientError closed() { return {Kind::closed, {}, {}, {}}; }
    static ClientError other(std::string text, std::vector<std::string> causes = {})
    {
        return {Kind::other, {}, std::move(text), std::move(causes)};
    }
    static ClientError internal(std::string text) { return {Kind::internal, {}, std::move(text), {}}; }
};

enum class TlsMode { disable,
                     prefer,
                     require };

// What a cancel needs: the server process and its secret, and how the session did TLS.
struct CancelToken {
    int32_t process_id = 0;
    std::string secret_key;
    TlsMode tls = TlsMode::prefer;
};

struct Settings {
    std::string user;
    std::optional<std::string> password;
    std::string database;
    std::string application_name = "Ovrin";
    TlsMode tls = TlsMode::prefer;
};

class Wire;

// One request's reply from the driver to the thread that waits for it: whole messages
// up to and including ReadyForQuery.
class Reply {
public:
    // Takes a reply's messages on the driver's thread as they arrive, so a big fetch is
    // decoded while its bytes are still in the cache and no second thread is woken per
    // batch. Gets whole messages; gives false to take no more of them (the rest is read
    // past). Never called again once the reader has let the reply go.
    using Consumer = std::function<bool(std::string_view messages)>;

    explicit Reply(Consumer consume = {});

    // Blocks until the next chunk; false at the end (failure() says whether it broke off).
    // The chunk given in was read to its end: its buffer is kept for the driver to fill again.
    // With a consumer there are no chunks: this waits for the end.
    bool next(Chunk& chunk);
    bool consumes() const { return static_cast<bool>(consume_); }
    // What the consumer threw (it then took no more), once next() has given false.
    std::exception_ptr thrown() const { return thrown_; }
    const std::optional<ClientError>& failure() const { return failure_; }
    // The transaction status of the closing ReadyForQuery ('I', 'T' or 'E').
    char status() const { return status_; }
    // The caller stops reading: later chunks are dropped instead of held.
    void abandon();

    // Driver side. deliver gives whether the caller should catch up before more is read.
    bool deliver(Chunk chunk, std::function<void()> resume);
    // A buffer the reader is done with, of at least `capacity` bytes; empty when there is none.
    Chunk spare(size_t capacity);
    void finish(char status);
    void fail(ClientError error);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> chunks_;      // guarded by mutex_
    std::vector<Chunk> spares_;     // guarded by mutex_; read, to be filled again
    size_t queued_ = 0;             // guarded by mutex_
    bool ended_ = false;            // guarded by mutex_
    bool abandoned_ = false;        // guarded by mutex_
    bool waiting_ = false;          // guarded by mutex_; the caller sleeps in next()
    std::function<void()> resume_;  // guarded by mutex_; wakes a driver that waits for room
    std::optional<ClientError> failure_;
    char status_ = 'I';
    const Consumer consume_;
    std::exception_ptr thrown_;  // guarded by mutex_ until the end
};

// Walks the messages of one reply on the caller's thread.
class ReplyReader {
public:
    explicit ReplyReader(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
    ~ReplyReader();
    // False at the end of the reply; then failure() tells whether it broke off.
    bool next(wire::Frame& frame);
    const std::optional<ClientError>& failure() const { return reply_->failure(); }
    char status() const { return reply_->status(); }

private:
    std::shared_ptr<Reply> reply_;
    Chunk chunk_;
    size_t pos_ = 0;
    bool done_ = false;
};

class Client {
public:
    Client(std::shared_ptr<Wire> wire, CancelToken token);
    // Ends the session: Terminate, then the stream is closed; waits for the driver to stop.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const CancelToken& cancel_token() const { return token_; }

    // Sends bytes holding `replies` requests that each end with ReadyForQuery. The last
    // reply's messages go to `last` on the driver's thread when it is given.
    std::vector<std::shared_ptr<Reply>> send(std::string bytes, size_t replies, Reply::Consumer last = {});
    // Gives up on the session after the caller met a message it cannot trust.
    void abort(std::string reason);
    // Ends the session now, as the destructor does, without waiting: a call that still waits
    // on a reply (a server that stopped sending) gets it failed as closed.
    void end();
    // The status of the last ReadyForQuery ('I' idle, 'T' in a block, 'E' in a failed one).
    char transaction_status() const;

private:
    std::shared_ptr<Wire> wire_;
    CancelToken token_;
};

using Row = std::vector<std::optional<std::string>>;

// The outcome of one simple query: the data rows of every statement in arrival order,
// and the count of each command completion.
struct SimpleOutcome {
    std::vector<Row> rows;
    std::vector<uint64_t> counts;
    char status = 'I';
};

// Runs sql as one simple-query message and waits for all of it (the caller's thread).
// A COPY with the client is refused with CopyFail and reported; the session goes on.
std::variant<SimpleOutcome, ClientError> run_simple(Client& client, std::string_view sql);

// Opens a session over an open stream: TLS as settings.tls asks, startup, login, until
// the server is ready; then starts the driver. Runs on the runtime; stops with a
// time-out when the deadline passes first (timed_out set, no error).
struct Started {
    std::shared_ptr<Client> client;
    std::optional<ClientError> error;
    bool timed_out = false;
};
asio::awaitable<Started> start_session(tls::Socket socket, Settings settings, tls::Connector connector,
                                       std::chrono::steady_clock::duration limit);

// Sends a CancelRequest over socket, doing TLS as the token says. Best effort.
asio::awaitable<void> send_cancel(tls::Socket socket, CancelToken token, tls::Connector connector,
                                  std::chrono::steady_clock::duration limit);

// Text for a COPY with the client, which we do not carry.
inline const std::string copy_refused = "COPY FROM STDIN and COPY TO STDOUT are not supported";

}  // namespace ovrin::pg
