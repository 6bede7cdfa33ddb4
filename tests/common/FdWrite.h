#pragma once
// Writing every byte to a non-blocking descriptor within a time, shared by the test's ends of a
// pseudo-terminal (PtyEnd.h) and of a TCP connection (TcpEnd.h).

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>

namespace orbeltest {

// Whole milliseconds until `end`, for poll(); 0 once it has passed.
inline int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
            .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Every byte through `put(data, size)` (write or send), waiting for room as long as the other end
// takes them; false when the descriptor fails or stays full for `timeout`.
template <typename Put>
bool WriteAll(int fd, const std::string& bytes, std::chrono::milliseconds timeout, Put put) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = put(bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, MillisecondsLeft(end)) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace orbeltest
