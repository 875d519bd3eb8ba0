#include "pg/client.h"

#include "pg/auth.h"
#include "pg/deadline.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <asio/io_context.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <future>

#include <cstring>

namespace ovrin::pg {

namespace {

constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// A reply may hold this much unread before the driver waits for its reader.
constexpr size_t reply_backlog = 16u << 20;
constexpr size_t read_size = 256u << 10;
constexpr size_t batch_size = 1u << 20;
// A reply that has brought this much and then arrives a packet at a time is read after a
// short pause, so the worker wakes once per batch; on a loopback fetch waking per packet
// cost more than decoding. Small replies are never held back.
constexpr size_t settle_after = 1u << 20;
constexpr size_t settle_below = 64u << 10;
constexpr auto settle_time = std::chrono::microseconds(300);
// Read buffers a reply keeps for reuse: enough for the driver to fill one while the reader
// empties another, and no more held through a long fetch.
constexpr size_t max_spares = 2;
// How long a closing session may take to hand the server its Terminate.
constexpr auto close_limit = std::chrono::seconds(5);

ClientError stream_error(const asio::error_code& ec)
{
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || ec == asio::error::connection_aborted || ec == asio::ssl::error::stream_truncated || ec == asio::error::timed_out)  // the keep-alive found the peer gone
        return ClientError::closed();
    return ClientError::other(ec.message());
}

// Only read buffers of the usual size are kept for reuse; a big message's own buffer goes
// at once.
bool reusable(const Chunk& chunk)
{
    return chunk.capacity() >= batch_size + read_size && chunk.capacity() <= 2 * (batch_size + read_size);
}

ClientError protocol_error(std::string what) { return ClientError::other("protocol error: " + std::move(what)); }

// What ends a session whose driver threw: the stream may be cut mid-message, so the
// session cannot go on.
ClientError driver_failure(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return ClientError::internal("out of memory while reading from the server; the connection was closed");
    } catch (...) {
    }
    return ClientError::internal("internal error in the connection driver; the connection was closed");
}

}  // namespace

// ---- the byte stream: a socket, or TLS over it

class Stream {
public:
    explicit Stream(tls::Socket socket) : plain_(std::make_unique<tls::Socket>(std::move(socket))) {}

    tls::Socket& lowest() { return tls_ ? tls_->next_layer() : *plain_; }
    tls::Stream* tls() { return tls_.get(); }

    void upgrade(const tls::Connector& connector)
    {
        tls_ = tls::wrap(connector, std::move(*plain_));
        plain_.reset();
    }

    asio::awaitable<std::tuple<asio::error_code, size_t>> read_some(asio::mutable_buffer b)
    {
        if (tls_)
            co_return co_await tls_->async_read_some(b, as_tuple);
        co_return co_await plain_->async_read_some(b, as_tuple);
    }

    asio::awaitable<asio::error_code> write(std::string_view bytes)
    {
        auto b = asio::buffer(bytes.data(), bytes.size());
        if (tls_) {
            auto [ec, n] = co_await asio::async_write(*tls_, b, as_tuple);
            co_return ec;
        }
        auto [ec, n] = co_await asio::async_write(*plain_, b, as_tuple);
        co_return ec;
    }

    // What can be read without waiting: 0 when nothing is there (or it failed; the next
    // asynchronous read reports that). TLS reads only what it has already decrypted.
    size_t try_read(asio::mutable_buffer b)
    {
        asio::error_code ec;
        if (tls_)
            return SSL_pending(tls_->native_handle()) > 0 ? tls_->read_some(b, ec) : 0;
        if (!plain_->non_blocking())
            plain_->non_blocking(true, ec);
        const size_t n = plain_->read_some(b, ec);
        return ec ? 0 : n;
    }

    void close()
    {
        asio::error_code ignored;
        lowest().close(ignored);
    }

private:
    std::unique_ptr<tls::Socket> plain_;
    std::unique_ptr<tls::Stream> tls_;
};

namespace {

// Reads whole messages from a stream during startup.
class FrameSource {
public:
    explicit FrameSource(Stream& stream) : stream_(stream) {}

    asio::awaitable<std::optional<ClientError>> next(wire::Frame& frame)
    {
        for (;;) {
            switch (wire::next_frame(buf_, pos_, frame)) {
            case wire::Scan::frame: co_return std::nullopt;
            case wire::Scan::bad_length: co_return protocol_error("message length out of range");
            case wire::Scan::need_more: break;
            }
            buf_.erase(0, pos_);
            pos_ = 0;
            const size_t old = buf_.size();
            buf_.resize(old + 16384);
            auto [ec, n] = co_await stream_.read_some(asio::buffer(buf_.data() + old, 16384));
            buf_.resize(old + n);
            if (ec)
                co_return stream_error(ec);
        }
    }
    std::string leftover() const { return buf_.substr(pos_); }

private:
    Stream& stream_;
    std::string buf_;
    size_t pos_ = 0;
};

asio::awaitable<std::optional<ClientError>> write_all(Stream& stream, std::string_view bytes)
{
    if (auto ec = co_await stream.write(bytes))
        co_return stream_error(ec);
    co_return std::nullopt;
}

// SSLRequest and the handshake as the mode asks; plain stays plain.
asio::awaitable<std::optional<ClientError>> negotiate_tls(Stream& stream, TlsMode mode,
                                                          const tls::Connector& connector)
{
    if (mode == TlsMode::disable)
        co_return std::nullopt;
    if (auto e = co_await write_all(stream, wire::ssl_request()))
        co_return e;
    // Exactly one byte: anything after an 'S' belongs to the TLS layer.
    char answer = 0;
    auto [ec, n] = co_await asio::async_read(stream.lowest(), asio::buffer(&answer, 1), as_tuple);
    if (ec)
        co_return stream_error(ec);
    if (answer == 'N') {
        if (mode == TlsMode::require)
            co_return ClientError::other("error performing TLS handshake", {"server does not support TLS"});
        co_return std::nullopt;
    }
    if (answer != 'S')
        co_return protocol_error("invalid answer to the TLS request");
    stream.upgrade(connector);
    auto status = co_await tls::handshake(connector, *stream.tls());
    if (!status)
        co_return ClientError::other("error performing TLS handshake", {status.error().message});
    co_return std::nullopt;
}

std::string startup_message(const Settings& settings)
{
    return wire::startup({{"user", settings.user},
                          {"database", settings.database},
                          {"application_name", settings.application_name},
                          {"client_encoding", "UTF8"}});
}

const std::string missing_password = "The server asked for a password, and none was given";

asio::awaitable<std::optional<ClientError>> login(Stream& stream, const Settings& settings,
                                                  const tls::Connector& connector, CancelToken& token,
                                                  std::string& leftover)
{
    if (auto e = co_await negotiate_tls(stream, settings.tls, connector))
        co_return e;
    token.tls = settings.tls;
    if (auto e = co_await write_all(stream, startup_message(settings)))
        co_return e;

    FrameSource source(stream);
    std::optional<auth::Scram> scram;
    bool server_proved = false;
    for (;;) {
        wire::Frame frame;
        if (auto e = co_await source.next(frame))
            co_return e;
        wire::Reader r(frame.body);
        switch (frame.type) {
        case 'R': {
            int32_t kind = 0;
            if (!r.i32(kind))
                co_return protocol_error("short authentication request");
            std::string answer;
            if (kind == 0) {
                // A server that skips its SCRAM proof has not shown that it knows the password.
                if (scram && !server_proved)
                    co_return ClientError::other("SCRAM: the server did not prove itself");
                continue;
            }
            if (kind == 3 || kind == 5 || kind == 10) {
                if (!settings.password)
                    co_return ClientError::other(missing_password);
            }
            if (kind == 3) {
                answer = wire::password(*settings.password);
            } else if (kind == 5) {
                std::string_view salt;
                if (!r.bytes(4, salt))
                    co_return protocol_error("short MD5 salt");
                answer = wire::password(auth::md5_password(settings.user, *settings.password, salt));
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
            } else if (kind == 11) {
                if (!scram)
                    co_return protocol_error("unexpected SASL continuation");
                std::string error;
                auto final_message = scram->client_final(r.rest(), error);
                if (!final_message)
                    co_return ClientError::other(error);
                answer = wire::sasl_response(*final_message);
            } else if (kind == 12) {
                std::string error;
                if (!scram || !scram->verify_server_final(r.rest(), error))
                    co_return ClientError::other(error.empty() ? "protocol error: unexpected SASL final" : error);
                server_proved = true;
                continue;
            } else {
                co_return ClientError::other("authentication method " + std::to_string(kind) + " is not supported");
            }
            if (auto e = co_await write_all(stream, answer))
                co_return e;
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
        case 'N':
            break;
        case 'Z':
            leftover = source.leftover();
            co_return std::nullopt;
        default:
            co_return protocol_error(std::string("unexpected message '") + frame.type + "' during startup");
        }
    }
}

}  // namespace

// ---- the reply handed from the driver to the caller

// Room for the spares up front: keeping a buffer never fails on the driver's thread.
Reply::Reply(Consumer consume) : consume_(std::move(consume)) { spares_.reserve(max_spares); }

bool Reply::next(Chunk& chunk)
{
    std::function<void()> resume;
    {
        std::unique_lock lock(mutex_);
        if (reusable(chunk) && !abandoned_ && spares_.size() < max_spares) {
            chunk.clear();
            spares_.push_back(std::move(chunk));
        }
        while (chunks_.empty() && !ended_) {
            waiting_ = true;
            ready_.wait(lock);
            waiting_ = false;
        }
        if (chunks_.empty())
            return false;
        chunk = std::move(chunks_.front());
        chunks_.pop_front();
        queued_ -= chunk.size();
        if (resume_ && queued_ <= reply_backlog / 2)
            resume = std::exchange(resume_, nullptr);
    }
    if (resume)
        resume();
    return true;
}

void Reply::abandon()
{
    std::function<void()> resume;
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        chunks_.clear();
        spares_.clear();
        queued_ = 0;
        resume = std::exchange(resume_, nullptr);
    }
    if (resume)
        resume();
}

Chunk Reply::spare(size_t capacity)
{
    std::lock_guard lock(mutex_);
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
        if (it->capacity() < capacity)
            continue;
        Chunk out = std::move(*it);
        spares_.erase(it);
        return out;
    }
    return {};
}

bool Reply::deliver(Chunk chunk, std::function<void()> resume)
{
    std::lock_guard lock(mutex_);
    if (consume_) {
        // Under the lock, so a reader that lets the reply go waits for this call to end.
        if (abandoned_ || ended_)
            return false;
        bool more = false;
        try {
            more = consume_(chunk.view());
        } catch (...) {
            thrown_ = std::current_exception();
        }
        if (!more) {
            // The reader goes on at once; what is left of the reply is dropped.
            ended_ = abandoned_ = true;
            ready_.notify_one();
        }
        if (reusable(chunk) && spares_.size() < max_spares) {
            chunk.clear();
            spares_.push_back(std::move(chunk));
        }
        return false;
    }
    if (abandoned_)
        return false;
    queued_ += chunk.size();
    chunks_.push_back(std::move(chunk));
    if (waiting_)
        ready_.notify_one();
    if (queued_ <= reply_backlog)
        return false;
    resume_ = std::move(resume);
    return true;
}

void Reply::finish(char status)
{
    std::lock_guard lock(mutex_);
    if (ended_)
        return;  // the consumer stopped: the reader has gone on
    status_ = status;
    ended_ = true;
    resume_ = nullptr;
    ready_.notify_one();
}

void Reply::fail(ClientError error)
{
    std::lock_guard lock(mutex_);
    if (ended_)
        return;
    failure_ = std::move(error);
    ended_ = true;
    resume_ = nullptr;
    ready_.notify_one();
}

ReplyReader::~ReplyReader()
{
    if (!done_)
        reply_->abandon();
}

bool ReplyReader::next(wire::Frame& frame)
{
    for (;;) {
        if (done_)
            return false;
        if (pos_ < chunk_.size()) {
            // The driver hands over whole messages only.
            if (wire::next_frame(chunk_.view(), pos_, frame) == wire::Scan::frame)
                return true;
            pos_ = chunk_.size();
        }
        pos_ = 0;
        if (!reply_->next(chunk_)) {
            done_ = true;
            return false;
        }
    }
}

// ---- the driver

class Wire : public std::enable_shared_from_this<Wire> {
public:
    Wire(asio::any_io_executor strand, std::unique_ptr<Stream> stream, const std::string& leftover)
        : strand_(std::move(strand)), stream_(std::move(stream)), room_(strand_)
    {
        reserve(leftover.size() + read_size);
        std::memcpy(buf_.data(), leftover.data(), leftover.size());
        len_ = leftover.size();
    }

    void start()
    {
        auto self = shared_from_this();
        asio::co_spawn(strand_, read_loop(), [self](std::exception_ptr e) {
            if (e)
                self->fail(driver_failure(e));
            self->ended_.set_value();
        });
    }

    void post_send(std::string bytes, std::vector<std::shared_ptr<Reply>> replies)
    {
        asio::post(strand_, [self = shared_from_this(), bytes = std::move(bytes), replies = std::move(replies)]() mutable {
            if (self->broken_ || self->closing_) {
                for (auto& r : replies)
                    r->fail(ClientError::closed());
                return;
            }
            for (auto& r : replies)
                self->pending_.push_back(std::move(r));
            self->queue_write(std::move(bytes));
        });
    }

    char transaction_status() const { return status_.load(); }

    // Terminate, then the stream closes; a server that does not take the Terminate within
    // close_limit is cut off. Returns at once; once asked, later asks change nothing.
    void post_close()
    {
        asio::post(strand_, [self = shared_from_this()] {
            if (self->broken_ || self->closing_)
                return;
            self->closing_ = true;
            self->queue_write(wire::terminate());
            self->close_timer_.expires_after(close_limit);
            self->close_timer_.async_wait([self](const asio::error_code& ec) {
                if (!ec)
                    self->fail(ClientError::closed());
            });
        });
    }

    // post_close, and off the runtime waits until the driver has stopped, so no session is
    // still being driven when the process exits (the runtime outlives everything, and
    // asio's own statics do not).
    void close()
    {
        auto ended = ended_.get_future();
        post_close();
        // Every session runs on the runtime's io_context.
        auto& ctx = static_cast<asio::io_context&>(asio::query(strand_, asio::execution::context));
        if (!ctx.get_executor().running_in_this_thread())
            ended.wait();
    }

    void post_abort(std::string reason)
    {
        asio::post(strand_, [self = shared_from_this(), reason = std::move(reason)] {
            self->fail(ClientError::other(reason));
        });
    }

private:
    void queue_write(std::string bytes)
    {
        outbox_.push_back(std::move(bytes));
        if (writing_)
            return;
        writing_ = true;
        auto self = shared_from_this();
        asio::co_spawn(strand_, write_loop(), [self](std::exception_ptr e) {
            if (e)
                self->fail(driver_failure(e));
        });
    }

    asio::awaitable<void> write_loop()
    {
        auto self = shared_from_this();
        while (!outbox_.empty() && !broken_) {
            std::string bytes = std::move(outbox_.front());
            outbox_.pop_front();
            if (auto ec = co_await stream_->write(bytes)) {
                fail(stream_error(ec));
                break;
            }
        }
        writing_ = false;
        if (closing_ && !broken_)
            fail(ClientError::closed());
    }

    void fail(ClientError error)
    {
        if (broken_)
            return;
        broken_ = true;
        close_timer_.cancel();
        for (auto& r : pending_)
            r->fail(error);
        pending_.clear();
        outbox_.clear();
        stream_->close();
        room_.cancel();
        settle_.cancel();
    }

    void resume_reading()
    {
        asio::post(strand_, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->room_.cancel();
        });
    }

    // Room for n more bytes after len_, keeping what is not yet routed (or held) at the front.
    void reserve(size_t n)
    {
        if (pos_ > 0 && held_ == 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        if (buf_.capacity() - len_ >= n)
            return;
        Chunk grown(std::max(buf_.capacity() * 2, len_ + n));
        if (len_)
            std::memcpy(grown.data(), buf_.data(), len_);
        buf_ = std::move(grown);
    }

    // The buffer's first `routed` bytes as a chunk of their own, without copying them: the
    // buffer itself goes, and what follows them starts another, one the front reply's
    // reader is done with when there is one (its pages are already in place).
    Chunk take_front(size_t routed)
    {
        const size_t want = std::max(batch_size + read_size, len_ - routed + read_size);
        Chunk fresh = pending_.front()->spare(want);
        if (fresh.capacity() == 0)
            fresh = Chunk(want);
        std::memcpy(fresh.data(), buf_.data() + routed, len_ - routed);
        len_ -= routed;
        pos_ = 0;
        Chunk chunk = std::exchange(buf_, std::move(fresh));
        chunk.set_size(routed);
        return chunk;
    }

    enum class Fate { drop,
                      keep,
                      broken };

    // Whether a whole message goes to the front reply or is dropped; broken (having failed
    // the session) when the server broke the protocol.
    Fate sort(const wire::Frame& frame)
    {
        switch (frame.type) {
        case 'N':  // notices, notifications and parameter changes belong to no reply
        case 'A':
        case 'S':
        case 'd':  // COPY data we refused to take
        case 'c':
            return Fate::drop;
        case 'G':  // COPY FROM STDIN (or both ways): refuse at once so the server goes on
        case 'W':
            queue_write(wire::copy_fail(copy_refused));
            break;
        default:
            break;
        }
        if (pending_.empty()) {
            // A FATAL error just before the server hangs up arrives with nothing asked.
            if (frame.type == 'E')
                return Fate::drop;
            fail(protocol_error(std::string("unexpected message '") + frame.type + "'"));
            return Fate::broken;
        }
        // The front reply already failed (a message of it did not fit in memory): the rest of
        // it is passed over up to its ReadyForQuery.
        if (skipping_ && frame.type != 'Z')
            return Fate::drop;
        return Fate::keep;
    }

    // Frames what has arrived; hands each request's messages to its reply. Gives false
    // (having failed the session) when the server broke the protocol. The messages for the
    // front reply since the last one dropped are left in place at buf_[run, pos_).
    bool route(Chunk& out, size_t& run)
    {
        run = held_ ? 0 : pos_;  // start of the bytes not yet copied or skipped
        const std::string_view view(buf_.data(), len_);
        for (;;) {
            const size_t start = pos_;
            wire::Frame frame;
            const auto scan = wire::next_frame(view, pos_, frame);
            if (scan == wire::Scan::need_more)
                break;
            if (scan == wire::Scan::bad_length) {
                fail(protocol_error("message length out of range"));
                return false;
            }
            const Fate fate = sort(frame);
            if (fate == Fate::broken)
                return false;
            if (fate == Fate::drop) {
                out.append(view.data() + run, start - run);
                run = pos_;
                continue;
            }
            if (frame.type == 'Z') {
                if (frame.body.size() != 1) {
                    fail(protocol_error("malformed ready-for-query"));
                    return false;
                }
                out.append(view.data() + run, pos_ - run);
                run = pos_;
                auto reply = std::move(pending_.front());
                pending_.pop_front();
                status_.store(frame.body[0]);
                streamed_ = 0;
                if (skipping_) {
                    skipping_ = false;  // that reply has had its failure
                    out.clear();
                    continue;
                }
                reply->deliver(std::exchange(out, {}), nullptr);
                reply->finish(frame.body[0]);
            }
        }
        return true;
    }

    // Gives the front reply what was routed for it; waits while its reader catches up.
    // False when the session broke meanwhile.
    asio::awaitable<bool> hand_over(Chunk chunk)
    {
        if (chunk.empty() || pending_.empty())
            co_return true;
        if (pending_.front()->deliver(std::move(chunk), [weak = weak_from_this()] {
                if (auto w = weak.lock())
                    w->resume_reading();
            })) {
            room_.expires_at(asio::steady_timer::time_point::max());
            co_await room_.async_wait(as_tuple);
        }
        co_return !broken_;
    }

    // The whole length of the incomplete message at pos_ when it is too big for the read
    // buffer (it then gets a buffer of its own); 0 otherwise.
    size_t oversized_message() const
    {
        if (len_ - pos_ < 5)
            return 0;
        const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_ + 1);
        const size_t length = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
        return 1 + length > read_size ? 1 + length : 0;
    }

    // Reads one big message into a buffer of exactly its size and hands that buffer itself
    // to its reply: no copy of it is made and none outlives it. When it does not fit in
    // memory, its reply fails and the message is read past. False when the session broke.
    asio::awaitable<bool> read_oversized(size_t total)
    {
        const size_t have = len_ - pos_;
        Chunk message;
        bool fits = true;
        try {
            message = Chunk(total);
        } catch (const std::bad_alloc&) {
            fits = false;
        }
        if (!fits)
            co_return co_await pass_over(total, have);
        std::memcpy(message.data(), buf_.data() + pos_, have);
        message.set_size(total);
        pos_ = len_ = 0;
        for (size_t filled = have; filled < total;) {
            auto [ec, n] = co_await stream_->read_some(asio::buffer(message.data() + filled, total - filled));
            filled += n;
            if (ec) {
                fail(stream_error(ec));
                co_return false;
            }
        }
        size_t at = 0;
        wire::Frame frame;
        if (wire::next_frame(message.view(), at, frame) != wire::Scan::frame) {
            fail(protocol_error("message length out of range"));
            co_return false;
        }
        const Fate fate = sort(frame);
        if (fate == Fate::broken)
            co_return false;
        if (fate == Fate::drop || frame.type == 'Z')
            co_return true;  // a ReadyForQuery is never this big
        co_return co_await hand_over(std::move(message));
    }

    asio::awaitable<bool> pass_over(size_t total, size_t have)
    {
        wire::Frame head;
        head.type = buf_.data()[pos_];
        const Fate fate = sort(head);
        if (fate == Fate::broken)
            co_return false;
        if (fate == Fate::keep) {
            pending_.front()->fail(ClientError::internal("out of memory: a message of " + std::to_string(total) + " bytes from the server does not fit in memory"));
            skipping_ = true;
        }
        pos_ = len_ = 0;
        for (size_t left = total - have; left > 0;) {
            reserve(read_size);
            auto [ec, n] = co_await stream_->read_some(asio::buffer(buf_.data() + len_, buf_.capacity() - len_));
            len_ += n;
            const size_t dropped = std::min(left, len_ - pos_);
            pos_ += dropped;
            left -= dropped;
            if (ec) {
                fail(stream_error(ec));
                co_return false;
            }
        }
        co_return true;
    }

    asio::awaitable<void> read_loop()
    {
        auto self = shared_from_this();
        Chunk out;
        bool settle = false;
        while (!broken_) {
            size_t run = 0;
            if (!route(out, run))
                co_return;
            if (out.empty() && run == 0 && pos_ > 0 && !pending_.empty()) {
                // Only messages for the front reply, from the buffer's start (a fetch's usual
                // case). They stay until a batch is there, so a reader on another thread is woken
                // once per batch rather than once per read; then the buffer itself is handed over.
                // A reply decoded on this thread takes each read at once, while it is in the cache.
                if (!pending_.front()->consumes() && pos_ < batch_size && buf_.capacity() - len_ >= read_size && !oversized_message()) {
                    held_ = pos_;
                } else {
                    held_ = 0;
                    out = take_front(pos_);
                }
            } else {
                held_ = 0;
                out.append(buf_.data() + run, pos_ - run);
            }
            if (!co_await hand_over(std::exchange(out, {})))
                co_return;
            if (const size_t total = oversized_message()) {
                if (!co_await read_oversized(total))
                    co_return;
                continue;
            }
            reserve(read_size);
            if (settle) {
                // A long reply that keeps arriving in small pieces: a short pause lets a batch
                // gather, so the worker is woken once per batch instead of once per packet.
                settle_.expires_after(settle_time);
                co_await settle_.async_wait(as_tuple);
                if (broken_)
                    co_return;
            }
            const size_t before = len_;
            auto [ec, n] = co_await stream_->read_some(asio::buffer(buf_.data() + len_, buf_.capacity() - len_));
            len_ += n;
            if (ec) {
                fail(stream_error(ec));
                co_return;
            }
            // Take what else is already there, so the caller is woken once per batch; the
            // buffer is not grown for it.
            while (len_ - pos_ < batch_size && buf_.capacity() - len_ >= read_size) {
                const size_t more = stream_->try_read(asio::buffer(buf_.data() + len_, buf_.capacity() - len_));
                if (more == 0)
                    break;
                len_ += more;
            }
            streamed_ += len_ - before;
            settle = !pending_.empty() && streamed_ >= settle_after && len_ - before < settle_below;
        }
    }

    asio::any_io_executor strand_;
    std::unique_ptr<Stream> stream_;
    asio::steady_timer room_;             // waits while the front reply's reader catches up
    asio::steady_timer settle_{strand_};  // a pause while a long reply gathers
    size_t streamed_ = 0;                 // read since the last reply ended

    asio::steady_timer close_timer_{strand_};
    std::promise<void> ended_;  // set when the read loop has stopped
    // What has arrived and is not yet routed: buf_[pos_, len_); buf_.capacity() is its room.
    Chunk buf_;
    size_t len_ = 0;
    size_t pos_ = 0;
    // buf_[0, held_) is routed for the front reply and not yet handed over; 0 when none is.
    size_t held_ = 0;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool closing_ = false;
    bool broken_ = false;
    bool skipping_ = false;                       // the front reply failed; its messages are dropped up to its ReadyForQuery
    std::atomic<char> status_{'I'};               // of the last ReadyForQuery; read from callers' threads
    std::deque<std::shared_ptr<Reply>> pending_;  // in the order the server answers
};

// ---- the caller's handle

Client::Client(std::shared_ptr<Wire> wire, CancelToken token) : wire_(std::move(wire)), token_(std::move(token)) {}

Client::~Client() { wire_->close(); }

std::vector<std::shared_ptr<Reply>> Client::send(std::string bytes, size_t replies, Reply::Consumer last)
{
    std::vector<std::shared_ptr<Reply>> out;
    for (size_t i = 0; i < replies; ++i)
        out.push_back(std::make_shared<Reply>(i + 1 == replies ? std::move(last) : Reply::Consumer{}));
    wire_->post_send(std::move(bytes), out);
    return out;
}

void Client::abort(std::string reason) { wire_->post_abort(std::move(reason)); }

void Client::end() { wire_->post_close(); }

char Client::transaction_status() const { return wire_->transaction_status(); }

std::variant<SimpleOutcome, ClientError> run_simple(Client& client, std::string_view sql)
{
    ReplyReader reader(client.send(wire::query(sql), 1).front());
    SimpleOutcome out;
    std::optional<ClientError> first_error;
    std::optional<size_t> columns;
    auto broken = [&](std::string what) {
        client.abort("protocol error: " + what);
        return protocol_error(std::move(what));
    };
    wire::Frame frame;
    while (reader.next(frame)) {
        switch (frame.type) {
        case 'T': {
            auto fields = wire::parse_row_description(frame.body);
            if (!fields)
                return broken("malformed row description");
            columns = fields->size();
            break;
        }
        case 'D': {
            if (!columns)
                return broken("data row without a row description");
            if (first_error)
                break;
            Row row;
            row.reserve(*columns);
            if (!wire::for_each_cell(frame.body, *columns, [&](std::optional<std::string_view> cell) {
                    row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
                }))
                return broken("data row does not match its row description");
            out.rows.push_back(std::move(row));
            break;
        }
        case 'C':
            columns.reset();
            out.counts.push_back(wire::completion_count(frame.body));
            break;
        case 'I':
            out.counts.push_back(0);
            break;
        case 'E': {
            auto error = wire::parse_error(frame.body);
            if (!error)
                return broken("malformed error response");
            if (!first_error)
                first_error = ClientError{ClientError::Kind::server, std::move(*error), {}, {}};
            break;
        }
        case 'G':
        case 'H':
        case 'W':
            if (!first_error)
                first_error = ClientError::other(copy_refused);
            break;
        case 'Z':
            break;
        default:
            return broken(std::string("unexpected message '") + frame.type + "' in a query reply");
        }
    }
    if (reader.failure())
        return *reader.failure();
    if (first_error)
        return *first_error;
    out.status = reader.status();
    return out;
}

asio::awaitable<Started> start_session(tls::Socket socket, Settings settings, tls::Connector connector,
                                       std::chrono::steady_clock::duration limit)
{
    auto strand = co_await asio::this_coro::executor;
    auto stream = std::make_unique<Stream>(std::move(socket));
    auto deadline = Deadline::start(strand, limit, [s = stream.get()] { s->close(); });
    CancelToken token;
    std::string leftover;
    auto error = co_await login(*stream, settings, connector, token, leftover);
    deadline->stop();
    Started out;
    if (deadline->fired()) {
        out.timed_out = true;
        co_return out;
    }
    if (error) {
        out.error = std::move(error);
        co_return out;
    }
    auto wire = std::make_shared<Wire>(strand, std::move(stream), std::move(leftover));
    wire->start();
    out.client = std::make_shared<Client>(std::move(wire), std::move(token));
    co_return out;
}

asio::awaitable<void> send_cancel(tls::Socket socket, CancelToken token, tls::Connector connector,
                                  std::chrono::steady_clock::duration limit)
{
    auto strand = co_await asio::this_coro::executor;
    Stream stream(std::move(socket));
    auto deadline = Deadline::start(strand, limit, [s = &stream] { s->close(); });
    if (!co_await negotiate_tls(stream, token.tls, connector) && !co_await write_all(stream, wire::cancel_request(token.process_id, token.secret_key))) {
        asio::error_code ignored;
        stream.lowest().shutdown(asio::socket_base::shutdown_send, ignored);
        // Wait for the server to hang up, so our close cannot reset the request away.
        std::string sink(512, '\0');
        for (;;) {
            auto [ec, n] = co_await stream.read_some(asio::buffer(sink.data(), sink.size()));
            if (ec)
                break;
        }
    }
    deadline->stop();
    stream.close();
}

}  // namespace ovrin::pg
