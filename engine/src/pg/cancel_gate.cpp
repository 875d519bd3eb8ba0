/*
 * Numbers each call on a connection and records which calls are running, so that a cancel reaches
 * only the call it was meant for. A Call's constructor takes a number from begin and its
 * destructor gives it back through end. A canceller reads target, claims it, brackets the write
 * with start_writing and done_writing, then releases the claim. One mutex guards all the state.
 */
#include "pg/cancel_gate.h"

namespace ovrin::pg {

CancelGate::Call::Call(CancelGate& gate) : gate_(gate), number_(gate.begin()) {}

CancelGate::Call::~Call() { gate_.end(number_); }

bool CancelGate::Call::cancel_on_its_way() const
{
    std::lock_guard lock(gate_.mutex_);
    return gate_.claimed_.contains(number_);
}

uint64_t CancelGate::begin()
{
    std::unique_lock lock(mutex_);
    // A call does not begin while a cancel is being written, unless the gate is closed.
    written_.wait(lock, [this] { return writing_ == 0 || closed_; });
    running_.insert(++begun_);
    return begun_;
}

void CancelGate::end(uint64_t number)
{
    std::lock_guard lock(mutex_);
    running_.erase(number);
}

uint64_t CancelGate::target() const
{
    std::lock_guard lock(mutex_);
    // With begun_ 5 and nothing running the target is 6, the next call to begin; with calls 3 and
    // 5 running it is 5.
    return running_.empty() ? begun_ + 1 : *running_.rbegin();
}

bool CancelGate::claim(uint64_t target)
{
    std::lock_guard lock(mutex_);
    return claimed_.insert(target).second;
}

void CancelGate::release(uint64_t target)
{
    std::lock_guard lock(mutex_);
    claimed_.erase(target);
}

bool CancelGate::start_writing(uint64_t target)
{
    std::lock_guard lock(mutex_);
    // A running number above target means that call began after the cancel was asked for, so
    // writing now would stop the wrong call.
    if (!running_.empty() && *running_.rbegin() > target)
        return false;
    ++writing_;
    return true;
}

void CancelGate::done_writing()
{
    {
        std::lock_guard lock(mutex_);
        --writing_;
    }
    written_.notify_all();
}

void CancelGate::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    written_.notify_all();
}

}  // namespace ovrin::pg
