#pragma once
// The calls that need the kernel's termios2: arbitrary rates, and the line settings saved and put
// back whole. Kept apart from Dcb.h because <asm/termbits.h> (struct termios2) clashes with the C
// library's <termios.h>: callers see the record only as bytes.

#include <cstddef>
#include <cstdint>

class SysIo;

// A rate outside the standard ones, through TCSETS2 with BOTHER. False when refused or when the
// driver ended more than 3 % away from the rate asked; *error (when given) is then the errno of
// the call that failed, or 0 for a rate the driver did not keep.
bool setCustomRate(SysIo& io, int fd, std::uint32_t rate, int* error = nullptr);

// The driver's whole termios2 into the room given (false when it does not fit or the read fails),
// and back.
bool saveTermios2(SysIo& io, int fd, unsigned char* into, std::size_t room);
bool restoreTermios2(SysIo& io, int fd, const unsigned char* from, std::size_t size);
