// Kept apart: <asm/termbits.h> (struct termios2) clashes with the C library's <termios.h>.
#include "CustomRate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "SysIo.h"

// termios2 holds everything termios does and the arbitrary rates besides.
bool saveTermios2(SysIo& io, int fd, unsigned char* into, std::size_t room) {
    static_assert(sizeof(struct termios2) <= 64);
    struct termios2 t {};
    if (room < sizeof t || retryIoctl(io, fd, TCGETS2, &t) != 0) {
        return false;
    }
    std::memcpy(into, &t, sizeof t);
    return true;
}

bool restoreTermios2(SysIo& io, int fd, const unsigned char* from, std::size_t size) {
    struct termios2 t {};
    if (size < sizeof t) {
        return false;
    }
    std::memcpy(&t, from, sizeof t);
    return retryIoctl(io, fd, TCSETS2, &t) == 0;
}

bool setCustomRate(SysIo& io, int fd, std::uint32_t rate, int* error) {
    const auto refused = [error](int cause) {
        if (error) {
            *error = cause;
        }
        return false;
    };
    struct termios2 t {};
    if (retryIoctl(io, fd, TCGETS2, &t) != 0) {
        return refused(errno);
    }
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (retryIoctl(io, fd, TCSETS2, &t) != 0) {
        return refused(errno);
    }
    // Drivers fall back to another rate instead of failing: check what they kept.
    struct termios2 got {};
    if (retryIoctl(io, fd, TCGETS2, &got) != 0) {
        return refused(errno);
    }
    const std::uint64_t kept = got.c_ospeed;
    const std::uint64_t asked = rate;
    const std::uint64_t diff = kept > asked ? kept - asked : asked - kept;
    return diff * 100 <= asked * 3 || refused(0);
}
