// The threading pieces under EngineConnection: the serial queue and the hand-back to the GUI
// thread.
#include "engine/MainThread.h"
#include "engine/SerialQueue.h"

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

TEST(SerialQueueTest, RunsItemsOneAtATimeInOrderOnItsOwnNamedThread)
{
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::string name;
    bool onQueue = true;
    {
        SerialQueue queue(QStringLiteral("ovrin.connection.sample"));
        EXPECT_EQ(queue.label(), QStringLiteral("ovrin.connection.sample"));
        EXPECT_FALSE(queue.isCurrentThread());
        for (int i = 0; i < 200; ++i)
            queue.post([&, i] {
                order.push_back(i);  // unguarded on purpose: items never overlap
                threads.insert(std::this_thread::get_id());
                onQueue = onQueue && queue.isCurrentThread();
            });
        queue.post([&] {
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
    EXPECT_EQ(name, "sample");
}

TEST(SerialQueueTest, LastOwnerMayLetGoFromInsideAnItem)
{
    auto queue = std::make_shared<SerialQueue>(QStringLiteral("ovrin.connection.self"));
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::weak_ptr<SerialQueue> weak = queue;
    queue->post([&mutex, &cv, &released, owner = std::move(queue)]() mutable {
        owner.reset();  // the last owner: the queue is destroyed on its own thread
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return released; });
    EXPECT_TRUE(weak.expired());
}

TEST(MainThreadTest, HandsWorkBackUnlessTheReceiverIsGone)
{
    auto alive = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    MainThread::Receiver toAlive(alive.get());
    MainThread::Receiver toGone(gone.get());
    gone.reset();

    bool ranForAlive = false;
    bool ranForGone = false;
    bool ranForNobody = false;
    bool onGuiThread = false;
    std::thread worker([&] {
        MainThread::post(toGone, [&] { ranForGone = true; });
        MainThread::post(toAlive, [&] {
            ranForAlive = true;
            onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        MainThread::post({}, [&] { ranForNobody = true; });
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ranForAlive);
    EXPECT_TRUE(onGuiThread);
    EXPECT_FALSE(ranForGone);
    EXPECT_TRUE(ranForNobody);
}

}  // namespace
