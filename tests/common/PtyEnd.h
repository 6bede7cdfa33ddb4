#pragma once
// One end of a pseudo-terminal line for tests, with writes and reads that wait in poll():
//
//     PtyEnd far;                    // a new pseudo-terminal; this is its master, the line's far
//     home.linkPort(1, far.slaveName()); // end, and its slave is the device linked as COM1
//
//     PtyEnd tv(sim().linkPath());  // an existing device, opened as the serial component opens
//     ASSERT_TRUE(tv.isOpen()) << std::strerror(tv.openError()); // its port (raw mode)
//
// Closing a master hangs its slave up, as pulling out a USB adapter does.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "FdWrite.h"

namespace orbeltest {

class PtyEnd {
public:
    using ms = std::chrono::milliseconds;

    // A new pseudo-terminal in raw mode; this object holds its master. The slave is not kept
    // open, so that the code under test can open it exclusively.
    PtyEnd() {
        int slave = -1;
        char name[128];
        if (::openpty(&fd_, &slave, name, nullptr, nullptr) != 0) {
            std::abort();
        }
        ::close(slave);
        slaveName_ = name;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    }

    // The device at path, opened the way the serial component opens its port; raw: set the line
    // up with cfmakeraw, as the component does; false leaves it as found.
    explicit PtyEnd(const std::string& path, bool raw = true) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        error_ = fd_ < 0 ? errno : 0;
        if (fd_ >= 0 && raw) {
            termios t{};
            ::tcgetattr(fd_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }

    ~PtyEnd() { close(); }
    PtyEnd(const PtyEnd&) = delete;
    PtyEnd& operator=(const PtyEnd&) = delete;

    // The device a new pseudo-terminal's code under test opens; empty for an opened device.
    const std::string& slaveName() const { return slaveName_; }
    bool isOpen() const { return fd_ >= 0; }
    int openError() const { return error_; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Every byte, waiting for room as long as the other end reads; false when the line fails or
    // stays full for `timeout`.
    bool write(const std::string& bytes, ms timeout = ms(10000)) {
        return WriteAll(fd_, bytes, timeout, [this](const char* data, std::size_t size) {
            return ::write(fd_, data, size);
        });
    }

    // Reads until `count` bytes came or `timeout` passed; returns what came.
    std::string read(std::size_t count, ms timeout = ms(10000)) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            if (!waitReadable(end)) {
                break;
            }
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
        return got;
    }

    // Whatever comes within `window`: for checking that nothing (more) comes.
    std::string readFor(ms window) { return read(static_cast<std::size_t>(-1), window); }

    // What one read() returns once the first byte has come (up to `max` bytes).
    std::string readChunk(std::size_t max = 256, ms timeout = ms(10000)) {
        if (!waitReadable(std::chrono::steady_clock::now() + timeout)) {
            return {};
        }
        std::string buf(max, '\0');
        const ssize_t n = ::read(fd_, buf.data(), max);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }

    // True once the line reports a hang-up.
    bool waitHangUp(ms timeout = ms(10000)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, MillisecondsLeft(end));
            if (r <= 0) {
                return false;
            }
            if (p.revents & POLLHUP) {
                return true;
            }
            char buf[64]; // bytes still queued before the hang-up
            if (::read(fd_, buf, sizeof buf) <= 0) {
                return true;
            }
        }
    }

private:
    bool waitReadable(std::chrono::steady_clock::time_point end) {
        pollfd p{fd_, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, MillisecondsLeft(end));
        } while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & POLLIN);
    }

    int fd_ = -1;
    int error_ = 0;
    std::string slaveName_;
};

} // namespace orbeltest
