/*
 * Reports line errors and breaks as changes against a remembered reading of the driver's totals.
 * Reset takes that reading at open; if it fails, both Take calls report nothing until a later
 * Reset works. The lock covers read and update together, so two threads cannot report the same
 * change twice.
 */
#include "LineCounters.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "SysIo.h"

bool TLineCounters::Read(SysIo& io, int fd, Counts& counts) {
    serial_icounter_struct icount{};
    if (retryIoctl(io, fd, TIOCGICOUNT, &icount) != 0) {
        return false;
    }
    counts.frame = icount.frame;
    counts.parity = icount.parity;
    counts.overrun = icount.overrun;
    counts.brk = icount.brk;
    return true;
}

void TLineCounters::Reset(SysIo& io, int fd) {
    std::lock_guard lock(lock_);
    last_ = Counts{};
    supported_ = Read(io, fd, last_);
}

unsigned TLineCounters::TakeErrors(SysIo& io, int fd) {
    std::lock_guard lock(lock_);
    Counts now;
    if (!supported_ || !Read(io, fd, now)) {
        return 0;
    }
    unsigned bits = 0;
    // Counters only grow; != rather than > so that a wrapped counter still counts.
    if (now.overrun != last_.overrun) {
        bits |= commmsg::kCeOverrun;
    }
    if (now.parity != last_.parity) {
        bits |= commmsg::kCeRxParity;
    }
    if (now.frame != last_.frame) {
        bits |= commmsg::kCeFrame;
    }
    // brk is left alone, so a break is still there for TakeBreak. Overrun going from 3 to 5 sets
    // its bit once, and the next call starts from 5.
    last_.overrun = now.overrun;
    last_.parity = now.parity;
    last_.frame = now.frame;
    return bits;
}

bool TLineCounters::TakeBreak(SysIo& io, int fd) {
    std::lock_guard lock(lock_);
    Counts now;
    if (!supported_ || !Read(io, fd, now)) {
        return false;
    }
    const bool seen = now.brk != last_.brk;
    last_.brk = now.brk;
    return seen;
}
