#include "base/MainThread.h"

#include <QCoreApplication>

#include <atomic>
#include <mutex>

namespace {

// Held while a post is handed over, so stop() returns only once no worker is still inside.
std::mutex gate;
std::atomic<bool> handBackStopped{false};

}  // namespace

void MainThread::post(const Receiver& receiver, std::function<void()> work)
{
    std::lock_guard lock(gate);
    QCoreApplication* app = QCoreApplication::instance();
    if (handBackStopped || !app)
        return;
    QMetaObject::invokeMethod(
        app,
        [receiver, work = std::move(work)] {
            // Work handed over before the stop does not run after it either.
            if (!handBackStopped && receiver.alive())
                work();
        },
        Qt::QueuedConnection);
}

void MainThread::stop()
{
    std::lock_guard lock(gate);
    handBackStopped = true;
}
