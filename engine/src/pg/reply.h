// One request's reply on its way from the session's driver (on a runtime worker) to the
// thread that waits for it, and the reader that walks its messages there. A slow reader
// holds back only its own session's socket.
#pragma once

#include "pg/chunk.h"
#include "pg/client_error.h"
#include "pg/protocol.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace ovrin::pg {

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

    // Blocks until the next chunk; false at the end (ending() says whether it broke off).
    // The chunk given in was read to its end: its buffer is kept for the driver to fill again.
    // With a consumer there are no chunks: this waits for the end.
    bool next(Chunk& chunk);
    bool consumes() const { return static_cast<bool>(consume_); }
    // What the consumer threw (it then took no more), once next() has given false.
    std::exception_ptr thrown() const { return thrown_; }
    // Ok, or the failure that broke the reply off.
    const ClientStatus& ending() const { return ending_; }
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
    ClientStatus ending_ = ok_client_status();
    char status_ = 'I';
    const Consumer consume_;
    std::exception_ptr thrown_;  // guarded by mutex_ until the end
};

// Walks the messages of one reply on the caller's thread.
class ReplyReader {
public:
    explicit ReplyReader(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
    ~ReplyReader();
    // False at the end of the reply; then ending() tells whether it broke off.
    bool next(wire::Frame& frame);
    const ClientStatus& ending() const { return reply_->ending(); }
    char status() const { return reply_->status(); }

private:
    std::shared_ptr<Reply> reply_;
    Chunk chunk_;
    size_t pos_ = 0;
    bool done_ = false;
};

}  // namespace ovrin::pg
