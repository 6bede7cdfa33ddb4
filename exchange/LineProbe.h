#pragma once
// Asking one line for the television, as the search asks every line it tries, through the line's
// seam: the line is opened, "POWR ?" goes through the command exchange, and the reply is
// collected and judged by the exchange's own rules (its reply clock, JudgeProbe). Runs on the
// thread that owns the line and waits in that thread's event loop.

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "ProbeOutcome.h"

class TLine;

namespace exchange {

class CommandExchange;

// One question that another thread may end early.
class LineQuestion : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Told the outcome while the line is still open: a device that never takes its bytes must
    // not hold it up by holding up the close.
    using Report = std::function<void(const ProbeOutcome&)>;

    // Opens `line`, asks, reports, and closes it again. The outcome's address is the line's name.
    // Call on the question's own thread, which must own the line.
    ProbeOutcome Ask(TLine& line, std::chrono::milliseconds timeout, const Report& report = {});
    // From any thread, before the question or during it: the open or the exchange still waiting
    // ends at once, and the outcome is Stopped.
    void Stop();

private:
    void StopHere();

    std::atomic<bool> stopped_{false};
    // The line while Ask runs: Stop reaches its CancelOpen from any thread under lock_.
    std::mutex lock_;
    TLine* line_ = nullptr;
    // The question's own thread alone touches this.
    CommandExchange* exchange_ = nullptr;
};

// LineQuestion().Ask(line, timeout).
ProbeOutcome ProbeLine(TLine& line, std::chrono::milliseconds timeout);

} // namespace exchange
