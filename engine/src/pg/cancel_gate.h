// Which call a cancel is meant for. The server stops whatever its process runs when the
// cancel arrives, and through a link that went silent a cancel arrives when the link answers
// again, maybe after its call ended and another began: it must stop the call it was asked for,
// or nothing. The calls on a connection pass this gate; a cancel is written only while no call
// that began after it was asked for runs, and a call waits to begin while a cancel is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace ovrin::pg {

class CancelGate {
public:
    // One call on the connection, from its start to its end.
    class Call {
    public:
        explicit Call(CancelGate& gate);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // Whether a cancel for this call is on its way: one asked for while nothing ran is
        // this call's only while it may still reach the server.
        bool cancel_on_its_way() const;

    private:
        CancelGate& gate_;
        uint64_t number_;
    };

    // What a cancel asked for now is meant for: the newest call running, or, while none runs,
    // the next to begin (the caller's call that has not reached the connection yet).
    uint64_t target() const;
    // Takes the cancel for target on; false when one for it is already on its way.
    bool claim(uint64_t target);
    void release(uint64_t target);
    // Just before a cancel for target is written: false when a later call runs, which it would
    // stop. After true, calls wait to begin until done_writing().
    bool start_writing(uint64_t target);
    void done_writing();
    // The connection closed: calls begin without waiting for a cancel, and find it closed.
    void close();

private:
    uint64_t begin();
    void end(uint64_t number);

    mutable std::mutex mutex_;
    std::condition_variable written_;
    uint64_t begun_ = 0;          // guarded by mutex_: the number of the last call that began
    std::set<uint64_t> running_;  // guarded by mutex_
    std::set<uint64_t> claimed_;  // guarded by mutex_: targets with a cancel on its way
    int writing_ = 0;             // guarded by mutex_
    bool closed_ = false;         // guarded by mutex_
};

}  // namespace ovrin::pg
