#include "base/BackgroundPool.h"

#include <QThreadPool>

#include <atomic>

namespace {
std::atomic<bool> poolStopped{false};
}  // namespace

QThreadPool& BackgroundPool::pool()
{
    // Connects may wait for a server's time-out; room for several at once keeps a cancel
    // from queueing behind them. Never destroyed: a connect that hangs past the shutdown's
    // deadline must not hold the process's exit in the pool's destructor.
    static QThreadPool* shared = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(16);
        return threads;
    }();
    return *shared;
}

void BackgroundPool::run(std::function<void()> work)
{
    if (poolStopped.load())
        return;
    pool().start(std::move(work));
}

void BackgroundPool::waitForDone()
{
    pool().waitForDone();
}

bool BackgroundPool::stop(QDeadlineTimer deadline)
{
    poolStopped.store(true);
    pool().clear();
    return pool().waitForDone(static_cast<int>(qMin<qint64>(deadline.remainingTime(), INT_MAX)));
}
