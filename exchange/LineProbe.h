#pragma once
// Asking one line for the television, as the search asks each port, through the line's seam: the
// line is opened, "POWR ?" goes through the command exchange, and the reply is collected and
// judged by the exchange's own rules. For a network address, which has no device to scan. Runs on
// the thread that owns the line and waits in that thread's event loop.

#include <QObject>

#include <chrono>

#include "TvFinder.h"

class TLine;

namespace exchange {

class CommandExchange;

// One question that another thread may end early.
class LineQuestion : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens `line`, asks, and closes it again. The outcome's address is the line's name. Call on
    // the question's own thread, which must own the line.
    ProbeOutcome Ask(TLine& line, std::chrono::milliseconds timeout);
    // From any thread: the open or the exchange still waiting ends at once, as Stopped.
    void Stop();

private:
    // The question's own thread alone touches these.
    TLine* line_ = nullptr;
    CommandExchange* exchange_ = nullptr;
    bool stopped_ = false;
};

// LineQuestion().Ask(line, timeout).
ProbeOutcome ProbeLine(TLine& line, std::chrono::milliseconds timeout);

} // namespace exchange
