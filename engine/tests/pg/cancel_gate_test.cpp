// Which call a cancel may still stop when it can finally be written: its own, or none.
#include "pg/cancel_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace ovrin::pg {
namespace {

TEST(CancelGate, ACancelStopsItsOwnCallOrNothingLater)
{
    enum class Then { still_runs,
                      ended,
                      later_call_runs };  // when the cancel can be written
    struct Case {
        const char* what;
        bool asked_while_running;  // or just before its call reached the connection
        Then then;
        bool written;
    };
    for (const auto& c : {
             Case{"its call still runs", true, Then::still_runs, true},
             Case{"its call ended and nothing runs: the server drops it", true, Then::ended, true},
             Case{"a later call runs", true, Then::later_call_runs, false},
             Case{"asked for before its call began, which now runs", false, Then::still_runs, true},
             Case{"asked for before its call began, and a later one runs", false, Then::later_call_runs, false},
         }) {
        SCOPED_TRACE(c.what);
        CancelGate gate;
        std::optional<CancelGate::Call> call;
        if (c.asked_while_running)
            call.emplace(gate);
        const uint64_t target = gate.target();
        if (!call)
            call.emplace(gate);
        if (c.then != Then::still_runs)
            call.reset();
        std::optional<CancelGate::Call> later;
        if (c.then == Then::later_call_runs)
            later.emplace(gate);
        EXPECT_EQ(gate.start_writing(target), c.written);
        if (c.written)
            gate.done_writing();
    }
}

TEST(CancelGate, OneCancelForACallIsOnItsWayAtATime)
{
    CancelGate gate;
    CancelGate::Call call(gate);
    const uint64_t target = gate.target();
    EXPECT_TRUE(gate.claim(target));
    EXPECT_FALSE(gate.claim(target));
    gate.release(target);
    EXPECT_TRUE(gate.claim(target));
}

// A call is the cancel's while it runs, or when it began while the cancel asked for before it
// was still on its way; one asked for while nothing ran and gone by then is no later call's.
TEST(CancelGate, ACallBeginsWithACancelStillOnItsWayForIt)
{
    CancelGate gate;
    const uint64_t before = gate.target();
    ASSERT_TRUE(gate.claim(before));
    {
        CancelGate::Call call(gate);
        EXPECT_TRUE(call.cancel_on_its_way());
    }
    gate.release(before);
    const uint64_t idle = gate.target();
    ASSERT_TRUE(gate.claim(idle));
    gate.release(idle);
    CancelGate::Call later(gate);
    EXPECT_FALSE(later.cancel_on_its_way());
    const uint64_t running = gate.target();
    ASSERT_TRUE(gate.claim(running));
    EXPECT_TRUE(later.cancel_on_its_way());
}

TEST(CancelGate, ACallBeginsOnlyOnceTheCancelBeingWrittenIsDone)
{
    CancelGate gate;
    uint64_t target = 0;
    {
        CancelGate::Call stopped(gate);
        target = gate.target();
        ASSERT_TRUE(gate.start_writing(target));
    }
    std::atomic<bool> began{false};
    std::thread next([&] {
        CancelGate::Call call(gate);
        began = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(began) << "a call began while a cancel was written";
    gate.done_writing();
    next.join();
    EXPECT_TRUE(began);
}

// A close while a cancel is written: the calls still to come fail as closed, at once.
TEST(CancelGate, ACallAfterTheCloseDoesNotWaitForTheCancel)
{
    CancelGate gate;
    const uint64_t target = gate.target();
    ASSERT_TRUE(gate.start_writing(target));
    gate.close();
    std::atomic<bool> began{false};
    std::thread next([&] {
        CancelGate::Call call(gate);
        began = true;
    });
    next.join();
    EXPECT_TRUE(began);
    gate.done_writing();
}

}  // namespace
}  // namespace ovrin::pg
