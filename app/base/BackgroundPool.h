#pragma once

#include <QDeadlineTimer>

#include <functional>

class QThreadPool;

// The shared pool for engine work that belongs to no connection's queue: connecting,
// cancelling, and closing a connection whose owner let go of it.
class BackgroundPool {
public:
    static void run(std::function<void()> work);
    // Blocks until everything handed to the pool has run (tests).
    static void waitForDone();
    // Drops what has not started and waits for the rest until the deadline; later work is
    // refused. Part of the application's shutdown. True when nothing runs any more.
    static bool stop(QDeadlineTimer deadline);

private:
    static QThreadPool& pool();
};
