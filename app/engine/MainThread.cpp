#include "engine/MainThread.h"

#include <QCoreApplication>

#include <mutex>

namespace {

// Held while a post is handed over, so stop() returns only once no worker is still inside.
std::mutex gate;
bool stopped = false;

}  // namespace

void MainThread::post(const Receiver& receiver, std::function<void()> work)
{
    std::lock_guard lock(gate);
    QCoreApplication* app = QCoreApplication::instance();
    if (stopped || !app)
        return;
    QMetaObject::invokeMethod(
        app,
        [receiver, work = std::move(work)] {
            if (receiver.alive())
                work();
        },
        Qt::QueuedConnection);
}

void MainThread::stop()
{
    std::lock_guard lock(gate);
    stopped = true;
}
