// The threading pieces under EngineConnection: the serial queue and the hand-back to the GUI
// thread.
#include "base/MainThread.h"
#include "base/SerialQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

// Two hundred items plus one posted from the test thread must run in the order they were posted,
// all on a single thread that is not the test's.
TEST(SerialQueueTest, RunsItemsOneAtATimeInOrderOnItsOwnNamedThread)
{
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::string name;
    bool onQueue = true;
    {
        // The queue lives only in this block, so its destructor runs at the closing brace, before
        // any of the checks below read the shared variables.
        SerialQueue queue(QStringLiteral("ovrin.connection.sample"));
        EXPECT_EQ(queue.label(), QStringLiteral("ovrin.connection.sample"));
        EXPECT_FALSE(queue.isCurrentThread());
        for (int i = 0; i < 200; ++i)
            queue.post([&, i] {
                order.push_back(i);  // unguarded on purpose: items never overlap
                threads.insert(std::this_thread::get_id());
                // onQueue stays true only if isCurrentThread was true inside every one of the 200
                // items.
                onQueue = onQueue && queue.isCurrentThread();
            });
        queue.post([&] {
            // Sixteen bytes covers the 15 characters plus terminator that Linux allows for a
            // thread name.
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
        });
    }  // the destructor lets every posted item finish
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_TRUE(onQueue);
    // The label "ovrin.connection.sample" gives the thread name "sample", the part after the last
    // dot.
    EXPECT_EQ(name, "sample");
}

TEST(SerialQueueTest, LastOwnerMayLetGoFromInsideAnItem)
{
    // The shared_ptr made here is the only owner; the weak_ptr is used later to check whether the
    // queue is still alive.
    auto queue = std::make_shared<SerialQueue>(QStringLiteral("ovrin.connection.self"));
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::weak_ptr<SerialQueue> weak = queue;
    // The only owner moves into the item's capture, so reset() ends the queue's life from inside
    // one of its own items, on the queue's own thread.
    queue->post([&mutex, &cv, &released, owner = std::move(queue)]() mutable {
        owner.reset();  // the last owner: the queue is destroyed on its own thread
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    // The test thread waits until the item has gone past reset(), so the queue's destructor has
    // already been called by then.
    cv.wait(lock, [&] { return released; });
    EXPECT_TRUE(weak.expired());
}

TEST(MainThreadTest, HandsWorkBackOnlyWhileTheReceiverLivesAndIsCurrent)
{
    auto alive = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    // Both receivers are made while their objects live; gone is destroyed straight after, so
    // toGone points at a dead object.
    MainThread::Receiver toAlive(alive.get());
    MainThread::Receiver toGone(gone.get());
    gone.reset();
    Generation loads;
    // toStale holds the first ticket and toCurrent the second; the second next() is what makes the
    // first one stale.
    MainThread::Receiver toStale(alive.get(), loads.next());
    MainThread::Receiver toCurrent(alive.get(), loads.next());
    QObject* forgotten = nullptr;
    MainThread::Receiver toNull(forgotten);  // a null object never means "always run"

    std::set<std::string> ran;
    bool onGuiThread = false;
    // Every post is made from another thread, so each piece of work must be handed to the GUI
    // thread's event queue rather than run in place.
    std::thread worker([&] {
        MainThread::post(toGone, [&] { ran.insert("gone"); });
        MainThread::post(toAlive, [&] {
            ran.insert("alive");
            onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        MainThread::post(MainThread::Receiver::unguarded(), [&] { ran.insert("unguarded"); });
        MainThread::post(toStale, [&] { ran.insert("stale"); });
        MainThread::post(toCurrent, [&] { ran.insert("current"); });
        MainThread::post(toNull, [&] { ran.insert("null"); });
    });
    worker.join();
    // The handed-back work runs only when the GUI thread processes its events, so before this call
    // ran is still empty.
    QCoreApplication::processEvents();
    // Dropped: the dead receiver, the stale ticket and the null receiver; run: the live receiver,
    // the unguarded one and the current ticket.
    EXPECT_EQ(ran, (std::set<std::string>{"alive", "unguarded", "current"}));
    EXPECT_TRUE(onGuiThread);

    // A newer load makes the current one stale too, on any thread; the newer one's ticket is
    // current until the next.
    const Generation::Ticket seen = loads.current();
    // This third next() makes both toCurrent and the ticket seen just before it stale.
    const Generation::Ticket newest = loads.next();
    EXPECT_FALSE(toCurrent.alive());
    EXPECT_FALSE(seen.isCurrent());
    bool newestCurrent = false;
    // isCurrent is read from a new thread to show that a ticket can be checked away from the GUI
    // thread.
    std::thread([&] { newestCurrent = newest.isCurrent(); }).join();
    EXPECT_TRUE(newestCurrent);
    loads.next();
    EXPECT_FALSE(newest.isCurrent());
}

}  // namespace
