#include "engine/MainThread.h"

#include <QCoreApplication>

void MainThread::post(Receiver receiver, std::function<void()> work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver = std::move(receiver), work = std::move(work)] {
            if (receiver.alive())
                work();
        },
        Qt::QueuedConnection);
}
