#include "pg/driver.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>

namespace ovrin::pg {

namespace {

// A reply that has brought this much and then arrives a packet at a time is read after a
// short pause, so the worker wakes once per batch; on a loopback fetch waking per packet
// cost more than decoding. Small replies are never held back.
constexpr size_t settle_after = 1u << 20;
constexpr size_t settle_below = 64u << 10;
constexpr auto settle_time = std::chrono::microseconds(300);
// How long a closing session may take to hand the server its Terminate.
constexpr auto close_limit = std::chrono::seconds(5);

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

Driver::Driver(asio::any_io_executor strand, std::unique_ptr<Stream> stream, const std::string& leftover,
               std::shared_ptr<ServerParameters> parameters)
    : strand_(std::move(strand)), stream_(std::move(stream)), room_(strand_), parameters_(std::move(parameters))
{
    reserve(leftover.size() + read_size);
    std::memcpy(buf_.data(), leftover.data(), leftover.size());
    len_ = leftover.size();
}

void Driver::start()
{
    auto self = shared_from_this();
    asio::co_spawn(strand_, read_loop(), [self](std::exception_ptr e) {
        if (e)
            self->fail(driver_failure(e));
        self->ended_.set_value();
    });
}

void Driver::post_send(std::string bytes, std::vector<std::shared_ptr<Reply>> replies)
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

void Driver::post_close()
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

void Driver::close()
{
    auto ended = ended_.get_future();
    post_close();
    // Every session runs on the runtime's io_context.
    auto& ctx = static_cast<asio::io_context&>(asio::query(strand_, asio::execution::context));
    if (!ctx.get_executor().running_in_this_thread())
        ended.wait();
}

void Driver::post_abort(std::string reason)
{
    asio::post(strand_, [self = shared_from_this(), reason = std::move(reason)] {
        self->fail(ClientError::other(reason));
    });
}

void Driver::queue_write(std::string bytes)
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

asio::awaitable<void> Driver::write_loop()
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

void Driver::fail(ClientError error)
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

void Driver::resume_reading()
{
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->room_.cancel();
    });
}

void Driver::reserve(size_t n)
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

Chunk Driver::take_front(size_t routed)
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

Driver::Fate Driver::sort(const wire::Frame& frame)
{
    switch (frame.type) {
    case 'S':  // a setting's new value: kept before the ReadyForQuery that follows it is handed over
        if (auto taken = parameters_->take(frame.body); !taken) {
            fail(std::move(taken).error());
            return Fate::broken;
        }
        return Fate::drop;
    case 'N':  // notices and notifications belong to no reply
    case 'A':
    case 'd':  // COPY data we refused to take
    case 'c':
        return Fate::drop;
    case 'G':  // COPY FROM STDIN (or both ways): refuse at once so the server goes on
    case 'W':
        // The server answers a refusal with an error before it can ask again: one that asks
        // again first would pile up refusals it does not read.
        if (copy_refusal_owed_) {
            fail(protocol_error("a second COPY request before the refusal of the first was answered"));
            return Fate::broken;
        }
        copy_refusal_owed_ = true;
        queue_write(wire::copy_fail(copy_refused));
        break;
    case 'E':
    case 'Z':
        copy_refusal_owed_ = false;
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

bool Driver::route(Chunk& out, size_t& run)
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
            if (!wire::ready_status(frame.body)) {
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

asio::awaitable<bool> Driver::hand_over(Chunk chunk)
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

size_t Driver::oversized_message() const
{
    if (len_ - pos_ < 5)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_ + 1);
    const size_t length = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    return 1 + length > read_size ? 1 + length : 0;
}

asio::awaitable<bool> Driver::read_oversized(size_t total)
{
    const char type = buf_.data()[pos_];
    // The server's texts: a notice goes, and of an error only its fields' beginnings stay.
    // Both are decided by their type alone, before their body is read.
    if (type == 'N' || type == 'E') {
        wire::Frame head;
        head.type = type;
        const Fate fate = sort(head);
        if (fate == Fate::broken)
            co_return false;
        if (fate == Fate::drop)
            co_return co_await read_body(total, [](std::string_view) {});
        co_return co_await read_error(total);
    }
    const size_t have = len_ - pos_;
    Chunk message;
    bool fits = true;
    try {
        message = Chunk(total);
    } catch (const std::bad_alloc&) {
        fits = false;
    }
    if (!fits)
        co_return co_await pass_over(total);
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
    if (fate == Fate::drop)
        co_return true;
    if (frame.type == 'Z') {  // one byte, never this big
        fail(protocol_error("malformed ready-for-query"));
        co_return false;
    }
    co_return co_await hand_over(std::move(message));
}

asio::awaitable<bool> Driver::read_error(size_t total)
{
    Chunk message;
    {
        auto fields = std::make_unique<wire::BoundedErrorBody>();
        if (!co_await read_body(total, [&fields](std::string_view piece) { fields->feed(piece); }))
            co_return false;
        const std::string body = fields->body();
        fields.reset();
        const size_t length = 4 + body.size();
        const char head[5] = {'E', static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                              static_cast<char>(length >> 8), static_cast<char>(length)};
        message = Chunk(sizeof head + body.size());
        message.append(head, sizeof head);
        message.append(body.data(), body.size());
    }
    co_return co_await hand_over(std::move(message));
}

asio::awaitable<bool> Driver::pass_over(size_t total)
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
    co_return co_await read_body(total, [](std::string_view) {});
}

asio::awaitable<bool> Driver::read_body(size_t total, const std::function<void(std::string_view)>& take)
{
    constexpr size_t head = 5;  // the type and the length
    size_t skip = head;         // of what comes next, not the body's
    auto consume = [&](size_t n) {
        const size_t skipped = std::min(skip, n);
        skip -= skipped;
        take(std::string_view(buf_.data() + pos_ + skipped, n - skipped));
        pos_ += n;
    };
    size_t left = total;
    {
        const size_t n = std::min(left, len_ - pos_);
        consume(n);
        left -= n;
    }
    while (left > 0) {
        reserve(read_size);
        auto [ec, n] = co_await stream_->read_some(asio::buffer(buf_.data() + len_, buf_.capacity() - len_));
        len_ += n;
        const size_t taken = std::min(left, len_ - pos_);
        consume(taken);
        left -= taken;
        if (ec) {
            fail(stream_error(ec));
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<void> Driver::read_loop()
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

}  // namespace ovrin::pg
