#include "pg/reply.h"

#include <utility>

namespace ovrin::pg {

namespace {

// A reply may hold this much unread before the driver waits for its reader.
constexpr size_t reply_backlog = 16u << 20;
// Read buffers a reply keeps for reuse: enough for the driver to fill one while the reader
// empties another, and no more held through a long fetch.
constexpr size_t max_spares = 2;

}  // namespace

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
    ending_ = std::move(error);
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

}  // namespace ovrin::pg
