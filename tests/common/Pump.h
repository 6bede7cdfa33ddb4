#pragma once
// The tests' one way to run the Qt event loop: for a while, or until a condition holds. Each turn
// is a nested event loop, as the code under test meets it in a modal box or a wait of its own, so
// objects deleted later are deleted and posted events are delivered.

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>

// Runs the event loop for this long, for "nothing more happens" checks.
inline void pumpFor(std::chrono::milliseconds during) {
    QEventLoop loop;
    QTimer::singleShot(during, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or a generous time-out runs out; returns whether
// it holds. Looks every 5 ms, for conditions that no event announces.
template <class Condition>
bool pumpUntil(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        pumpFor(std::min(std::chrono::milliseconds(5),
                         std::max(std::chrono::milliseconds(1),
                                  std::chrono::milliseconds(deadline.remainingTime()))));
    }
    return true;
}
