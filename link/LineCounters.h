#pragma once
// The driver's line-error and break counters, shared by both workers and the main thread.

#include <mutex>

class SysIo;

namespace commmsg {
// Line error bits, the error notification's parameter.
constexpr unsigned kCeOverrun = 0x02;
constexpr unsigned kCeRxParity = 0x04;
constexpr unsigned kCeFrame = 0x08;
} // namespace commmsg

// The driver's counters of line errors and breaks (TIOCGICOUNT), turned into "since the last
// look". Drivers without counters (pseudo-terminals, many USB adapters) report nothing.
class TLineCounters {
public:
    // The baseline at open.
    void Reset(SysIo& io, int fd);
    // Overrun, parity and framing error bits since the last call.
    unsigned TakeErrors(SysIo& io, int fd);
    // Whether a break was seen since the last call.
    bool TakeBreak(SysIo& io, int fd);

private:
    struct Counts {
        int frame = 0, parity = 0, overrun = 0, brk = 0;
    };
    bool Read(SysIo& io, int fd, Counts& counts);

    std::mutex lock_;
    bool supported_ = false;
    Counts last_;
};
