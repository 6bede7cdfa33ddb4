#pragma once
// Runs the Qt event loop until a condition holds or a generous time-out runs out.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

template <class Condition>
bool pumpUntil(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QTimer tick; // wakes the loop now and then, for conditions that no event announces
    tick.start(5);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for a while, for "nothing more happens" checks.
inline void pumpFor(std::chrono::milliseconds during) {
    const auto deadline = std::chrono::steady_clock::now() + during;
    pumpUntil([&] { return std::chrono::steady_clock::now() > deadline; }, during * 2);
}
