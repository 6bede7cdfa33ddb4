#pragma once
// The controller's end of the line, as bare as it gets: the port opened the way the serial
// component opens it, bytes written and read with poll() time-outs.

#include <algorithm>
#include <chrono>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class PtyClient {
public:
    using ms = std::chrono::milliseconds;

    // raw: set the line up with cfmakeraw, as the controller does; false leaves it as found.
    explicit PtyClient(const std::string& path, bool raw = true) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        error_ = fd_ < 0 ? errno : 0;
        if (fd_ >= 0 && raw) {
            termios tio{};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~PtyClient() { close(); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int openError() const { return error_; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    bool write(const std::string& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Reads until `count` bytes came or `timeout` passed; returns what came.
    std::string read(std::size_t count, ms timeout = ms(10000)) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            if (!waitReadable(end)) {
                break;
            }
            char buf[256];
            ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Whatever comes within `window`: for checking that nothing (more) comes.
    std::string readFor(ms window) { return read(1 << 16, window); }

    // What one read() returns once the first byte has come (up to `max` bytes).
    std::string readChunk(std::size_t max = 256, ms timeout = ms(10000)) {
        if (!waitReadable(std::chrono::steady_clock::now() + timeout)) {
            return {};
        }
        std::string buf(max, '\0');
        ssize_t n = ::read(fd_, buf.data(), max);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }

    // True once the line reports a hang-up.
    bool waitHangUp(ms timeout = ms(10000)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, remaining(end));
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
    static int remaining(std::chrono::steady_clock::time_point end) {
        auto left = std::chrono::ceil<ms>(end - std::chrono::steady_clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    bool waitReadable(std::chrono::steady_clock::time_point end) {
        pollfd p{fd_, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, remaining(end));
        } while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & POLLIN);
    }

    int fd_ = -1;
    int error_ = 0;
};
