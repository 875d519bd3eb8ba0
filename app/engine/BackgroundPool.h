#pragma once

#include <functional>

class QThreadPool;

// The shared pool for engine work that belongs to no connection's queue: connecting,
// cancelling, and closing a connection whose owner let go of it.
class BackgroundPool {
public:
    static void run(std::function<void()> work);
    // Blocks until everything handed to the pool has run (tests, and orderly shutdown).
    static void waitForDone();

private:
    static QThreadPool& pool();
};
