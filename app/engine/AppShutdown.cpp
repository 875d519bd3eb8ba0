#include "engine/AppShutdown.h"

#include "engine/BackgroundPool.h"
#include "engine/EngineConnection.h"
#include "engine/MainThread.h"

bool AppShutdown::run(std::chrono::milliseconds deadline)
{
    const QDeadlineTimer until(deadline);
    const bool closed = EngineConnection::shutdownAll(until);
    MainThread::stop();
    const bool stopped = BackgroundPool::stop(until);
    return closed && stopped;
}
