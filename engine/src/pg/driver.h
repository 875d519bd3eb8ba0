// The driver of one session: it runs on the session's strand of the runtime, writes the
// requests in order, reads and frames what the server sends and hands each request's
// messages to its reply. Notices and other messages that belong to no request are dropped,
// the server's reports of its settings kept within bounds (server_parameters.h); a COPY with
// the client is refused at once so the server goes on, one refusal at a time.
#pragma once

#include "pg/chunk.h"
#include "pg/client_error.h"
#include "pg/protocol.h"
#include "pg/reply.h"
#include "pg/server_parameters.h"
#include "pg/stream.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::pg {

class Driver : public std::enable_shared_from_this<Driver> {
public:
    // leftover: what arrived after the login's last message; parameters: what the login
    // reported, kept up to date from here.
    Driver(asio::any_io_executor strand, std::unique_ptr<Stream> stream, const std::string& leftover,
           std::shared_ptr<ServerParameters> parameters);

    // Starts reading; the driver keeps itself alive until its read loop ends.
    void start();

    // Queues bytes for the server; the replies, one per request in them, are answered in
    // order, or failed as closed once the session broke or is closing.
    void post_send(std::string bytes, std::vector<std::shared_ptr<Reply>> replies);

    // The status of the last ReadyForQuery; from any thread.
    char transaction_status() const { return status_.load(); }
    // The settings the server last reported; from any thread.
    const ServerParameters& parameters() const { return *parameters_; }

    // Terminate, then the stream closes; a server that does not take the Terminate within
    // close_limit is cut off. Returns at once; once asked, later asks change nothing.
    void post_close();

    // post_close, and off the runtime waits until the driver has stopped, so no session is
    // still being driven when the process exits (the runtime outlives everything, and
    // asio's own statics do not).
    void close();

    // Fails the session with reason (its caller met a message it cannot trust).
    void post_abort(std::string reason);

private:
    // Writes are queued and go out in order, one at a time.
    void queue_write(std::string bytes);
    asio::awaitable<void> write_loop();

    // Ends the session: every waiting reply fails with error and the stream closes.
    void fail(ClientError error);

    // From the reader's thread: the front reply has room again.
    void resume_reading();

    // Room for n more bytes after len_, keeping what is not yet routed (or held) at the front.
    void reserve(size_t n);

    // The buffer's first `routed` bytes as a chunk of their own, without copying them: the
    // buffer itself goes, and what follows them starts another, one the front reply's
    // reader is done with when there is one (its pages are already in place).
    Chunk take_front(size_t routed);

    enum class Fate { drop,
                      keep,
                      broken };

    // Whether a whole message goes to the front reply or is dropped; broken (having failed
    // the session) when the server broke the protocol.
    Fate sort(const wire::Frame& frame);

    // Frames what has arrived; hands each request's messages to its reply. Gives false
    // (having failed the session) when the server broke the protocol. The messages for the
    // front reply since the last one dropped are left in place at buf_[run, pos_).
    bool route(Chunk& out, size_t& run);

    // Gives the front reply what was routed for it; waits while its reader catches up.
    // False when the session broke meanwhile.
    asio::awaitable<bool> hand_over(Chunk chunk);

    // The whole length of the incomplete message at pos_ when it is too big for the read
    // buffer (it then gets a buffer of its own); 0 otherwise.
    size_t oversized_message() const;

    // Reads one big message into a buffer of exactly its size and hands that buffer itself
    // to its reply: no copy of it is made and none outlives it. When it does not fit in
    // memory, its reply fails and the message is read past. A notice or an error is never
    // held whole: see read_error. False when the session broke.
    asio::awaitable<bool> read_oversized(size_t total);

    // Reads a big error as it comes and hands its reply the error with each field cut after
    // the bound of a server's text (wire::BoundedErrorBody).
    asio::awaitable<bool> read_error(size_t total);

    // Reads past a message that does not fit in memory; a reply waiting for it fails.
    asio::awaitable<bool> pass_over(size_t total);

    // Reads the message of total bytes at pos_ to its end, handing its body's bytes to take as
    // they come; what follows it stays in the buffer. False when the session broke.
    asio::awaitable<bool> read_body(size_t total, const std::function<void(std::string_view)>& take);

    // Reads, frames and hands over until the session breaks or closes.
    asio::awaitable<void> read_loop();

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
    bool copy_refusal_owed_ = false;              // a COPY was refused and the server has not answered yet
    std::atomic<char> status_{'I'};               // of the last ReadyForQuery; read from callers' threads
    std::deque<std::shared_ptr<Reply>> pending_;  // in the order the server answers
    const std::shared_ptr<ServerParameters> parameters_;
};

}  // namespace ovrin::pg
