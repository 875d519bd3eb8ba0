#include "engine/BackgroundPool.h"

#include <QThreadPool>

QThreadPool& BackgroundPool::pool()
{
    // Connects may wait for a server's time-out; room for several at once keeps a cancel
    // from queueing behind them.
    struct Pool {
        Pool() { threads.setMaxThreadCount(16); }
        QThreadPool threads;
    };
    static Pool shared;
    return shared.threads;
}

void BackgroundPool::run(std::function<void()> work)
{
    pool().start(std::move(work));
}

void BackgroundPool::waitForDone()
{
    pool().waitForDone();
}
