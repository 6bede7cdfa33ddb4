#pragma once
// Asking one line for the television, as the search asks each port, through the line's seam: the
// line is opened, "POWR ?" goes through the command exchange, and the reply is collected and
// judged by the exchange's own rules. For a network address, which has no device to scan. Main
// thread; waits in the event loop.

#include <chrono>

#include "TvFinder.h"

class TLine;

namespace exchange {

// Opens `line`, asks, and closes it again. The outcome's address is the line's name.
ProbeOutcome ProbeLine(TLine& line, std::chrono::milliseconds timeout);

} // namespace exchange
