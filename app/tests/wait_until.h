// Waits for a condition while the event loop runs. QTRY_* report to QTest, not to GoogleTest
// (a failed one leaves the test silently): tests assert on this instead.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Spins the event loop until the condition holds or the limit passes; true when it held.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}
