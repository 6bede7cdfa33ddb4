#pragma once
// The tests' one way to run the Qt event loop: for a while, or until a condition holds. It runs a
// nested event loop, as the code under test meets one in a modal box or a wait of its own, so
// objects deleted later are deleted and posted events are delivered.

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

// Runs the event loop until the condition holds or a generous time-out runs out; returns whether
// it holds. The condition is looked at each time the loop has handled what came and is about to
// sleep, so a wait ends as soon as the event that fulfils it has been handled (benchmarks time
// round trips with it), and every 5 ms for conditions that no event announces.
template <class Condition>
bool pumpUntil(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (done()) {
        return true;
    }
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    QEventLoop loop;
    const auto look = [&] {
        if (done() || deadline.hasExpired()) {
            loop.quit();
        }
    };
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop, look);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, look);
    tick.start(std::chrono::milliseconds(5));
    loop.exec();
    return done();
}

// Runs the event loop for this long, for "nothing more happens" checks.
inline void pumpFor(std::chrono::milliseconds during) {
    const QDeadlineTimer deadline(during, Qt::PreciseTimer);
    pumpUntil([&] { return deadline.hasExpired(); }, during * 2);
}
