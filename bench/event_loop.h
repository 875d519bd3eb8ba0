// Turning the event loop from a benchmark's own code, while what it measures runs.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace bench {

// Until `done`; false when `done` has not come after `limitMs` (checked as events arrive).
// Between events it sleeps, as the application's own loop does: processEvents with a time
// limit would poll and take a core from the threads at work.
template <class Done>
bool spinUntil(Done done, qint64 limitMs = -1)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (limitMs >= 0 && waited.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// For `ms` milliseconds, whatever comes (polling).
inline void spinFor(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace bench
