// How long the GUI thread is held, two ways: StallWatch, the longest gap between turns of the
// event loop while it runs on its own; longestTurn, the longest single turn while the
// benchmark turns the loop itself.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>

namespace bench {

// The largest gap of a 1 ms timer, in ms. A step handled outside the loop (a key sent straight
// to a widget) counts whole as one gap.
class StallWatch {
public:
    // Watches from its making.
    StallWatch()
    {
        ticker_.setInterval(1);
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
        start();
    }

    // Watches anew: what came before does not count.
    void start()
    {
        longest_ = 0;
        gap_.start();
        ticker_.start();
    }

    // The longest gap so far, the one still open included.
    double longest()
    {
        tick();
        return longest_;
    }

    // The longest gap, and the watch stops until started again.
    double stop()
    {
        const double gap = longest();
        ticker_.stop();
        return gap;
    }

private:
    void tick()
    {
        longest_ = std::max(longest_, double(gap_.nsecsElapsed()) / 1e6);
        gap_.restart();
    }

    QTimer ticker_;
    QElapsedTimer gap_;
    double longest_ = 0;
};

// Turns the event loop until `done` (giving up after ten minutes), then for `settle` more, and
// repaints `window`: the longest single turn or the repaint, in ms.
template <class Done>
double longestTurn(QWidget& window, Done done, std::chrono::milliseconds settle)
{
    using Clock = std::chrono::steady_clock;
    double longest = 0;
    const auto turn = [&] {
        const auto start = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    const auto giveUp = Clock::now() + std::chrono::minutes(10);
    while (!done() && Clock::now() < giveUp)
        turn();
    const auto settled = Clock::now() + settle;
    while (Clock::now() < settled)
        turn();
    const auto start = Clock::now();
    window.repaint();
    return std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

}  // namespace bench
