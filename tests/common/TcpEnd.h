#pragma once
// A TCP client for tests, with writes and reads that wait in poll(), the network counterpart of
// PtyEnd:
//
//     orbeltest::TcpEnd tv(sim().address());   // "127.0.0.1:40123" or "[::1]:40123"
//     ASSERT_TRUE(tv.isOpen()) << std::strerror(tv.openError());
//     ASSERT_TRUE(tv.write("POWR?   \r"));
//     EXPECT_EQ(tv.read(2), "1\r");

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "FdWrite.h"

namespace orbeltest {

class TcpEnd {
public:
    using ms = std::chrono::milliseconds;

    // Connects to a numeric "HOST:PORT" ("[::1]:PORT" for IPv6), waiting up to `timeout`.
    explicit TcpEnd(const std::string& address, ms timeout = ms(10000)) {
        const auto colon = address.rfind(':');
        std::string host = address.substr(0, colon);
        const int port = std::stoi(address.substr(colon + 1));
        const bool v6 = host.size() > 1 && host.front() == '[';
        if (v6) {
            host = host.substr(1, host.size() - 2);
        }
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
            sa->sin6_family = AF_INET6;
            sa->sin6_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET6, host.c_str(), &sa->sin6_addr);
            len = sizeof *sa;
        } else {
            auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
            sa->sin_family = AF_INET;
            sa->sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, host.c_str(), &sa->sin_addr);
            len = sizeof *sa;
        }
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            if (errno != EINPROGRESS) {
                fail(errno);
                return;
            }
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
                fail(ETIMEDOUT);
                return;
            }
            int err = 0;
            socklen_t errLen = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &errLen);
            if (err != 0) {
                fail(err);
            }
        }
    }
    ~TcpEnd() { close(); }
    TcpEnd(const TcpEnd&) = delete;
    TcpEnd& operator=(const TcpEnd&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int openError() const { return error_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Every byte; false when the connection fails or stays full for `timeout`.
    bool write(const std::string& bytes, ms timeout = ms(10000)) {
        return WriteAll(fd_, bytes, timeout, [this](const char* data, std::size_t size) {
            return ::send(fd_, data, size, MSG_NOSIGNAL);
        });
    }

    // Reads until `count` bytes came, the far end closed, or `timeout` passed; returns what came.
    std::string read(std::size_t count, ms timeout = ms(10000)) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + timeout;
        closed_ = false;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, MillisecondsLeft(end));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                break;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - got.size()), 0);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closed_ = true;
                break;
            }
        }
        return got;
    }

    // Whatever comes within `window`: for checking that nothing (more) comes.
    std::string readFor(ms window) { return read(static_cast<std::size_t>(-1), window); }

    // True once the far end has closed the connection (bytes before it are dropped).
    bool waitClosed(ms timeout = ms(10000)) {
        read(static_cast<std::size_t>(-1), timeout);
        return closed_;
    }

private:
    void fail(int err) {
        error_ = err;
        close();
    }

    int fd_ = -1;
    int error_ = 0;
    bool closed_ = false;
};

} // namespace orbeltest
