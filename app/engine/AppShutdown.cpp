/*
 * Runs the shutdown steps in order under one deadline timer, so the pool's stop waits only for
 * what the connections' shutdown left of it. Each step runs even when an earlier one ran out.
 */
#include "engine/AppShutdown.h"

#include "base/BackgroundPool.h"
#include "engine/EngineConnection.h"
#include "base/MainThread.h"

bool AppShutdown::run(std::chrono::milliseconds deadline)
{
    const QDeadlineTimer until(deadline);
    const bool closed = EngineConnection::shutdownAll(until);
    MainThread::stop();
    const bool stopped = BackgroundPool::stop(until);
    return closed && stopped;
}
