#pragma once
// A SysIo for tests: forwards to POSIX (a real pseudo-terminal), counts and time-stamps the
// calls on the port, and injects what a pseudo-terminal cannot produce: line-error and break
// counters, modem lines, refused settings, failed or stuck writes, hang-ups reported on every
// wait, and shortened fixed delays.

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "SysIo.h"

class FaultIo : public SysIo {
public:
    using Clock = std::chrono::steady_clock;
    struct Call {
        Clock::time_point at;
        std::string what; // "write 9", "rts+", "rts-", "dtr-", "sleep 50", "brk+", ...
    };

    // ---- what to inject (set before the port opens, or under the test's own ordering) ----
    std::atomic<int> sleepDivisor{1};      // fixed delays run this many times shorter
    std::atomic<bool> emulateModem{false}; // TIOCM* on the port act on modemLines
    std::atomic<int> modemLines{0};        // TIOCM_* bits
    std::atomic<bool> emulateCounters{false};
    std::atomic<int> frameErrors{0}, parityErrors{0}, overruns{0}, breaks{0};
    std::atomic<int> refuseTcsetattr{0};         // the n-th tcsetattr from now fails (1 = the next)
    std::atomic<int> failEventfd{0};             // the n-th eventfd from now fails
    std::atomic<bool> lineStuck{false};          // port writes: EAGAIN, and poll never sees room
    std::atomic<int> writeErrno{0};              // port writes fail with this errno
    std::atomic<bool> hangUpEverywhere{false};   // every wait reports a hang-up; reads give 0
    std::atomic<bool> readZero{false};           // port reads give 0, as on a hung-up tty
    std::atomic<int> readErrno{0};               // port reads fail with this errno
    std::atomic<int> refuseTcgetattr{0};         // the n-th tcgetattr from now fails
    std::atomic<bool> dropCrtscts{false};        // tcsetattr takes everything but CRTSCTS
    std::atomic<unsigned> customRateFallback{0}; // an arbitrary rate asked ends at this one
    std::atomic<bool> failEpollWait{false};      // epoll_wait fails with EBADF
    std::atomic<bool> throwOnWrite{false};       // port writes throw
    std::atomic<bool> recording{false};
    std::atomic<int> openErrno{0};     // opens fail with this errno
    std::atomic<int> fstatType{0};     // nonzero: fstat reports this file type (S_IFIFO, ...)
    std::atomic<dev_t> fstatDevice{0}; // nonzero: fstat reports this device number
    std::atomic<bool> consolesUnknown{false}; // the list of consoles cannot be read
    // Set before the port opens: the consoles' names as the system's list gives them; unset,
    // the system's own list.
    std::optional<std::string> consoles;
    // Opens of a built-in port (/dev/ttyS*), refused here whatever the code under test does:
    // on the test machine that may be its console.
    std::atomic<int> builtInOpens{0};
    // Set before the port opens: a stat of one of these paths reports a character device with
    // this number (a USB adapter's, say, for a pseudo-terminal's path), whether or not it exists.
    std::map<std::string, dev_t> statDevices;
    // Set before the port opens: /proc, /sys and /run/lock are read below this folder.
    std::string systemRoot;

    // Holds every port write until openGate().
    void closeGate() {
        std::lock_guard lock(gateLock_);
        gateOpen_ = false;
    }
    void openGate() {
        std::lock_guard lock(gateLock_);
        gateOpen_ = true;
        gateChanged_.notify_all();
    }

    // ---- what was seen ----
    std::atomic<int> portFd{-1};
    std::atomic<int> writes{0}, polls{0}, epollWaits{0}, reads{0};
    std::atomic<int> groupKills{0};      // kill() asked of a process group or of every process
    std::atomic<int> descriptorLinks{0}; // links read in a /proc/PID/fd folder

    std::vector<Call> calls() const {
        std::lock_guard lock(logLock_);
        return log_;
    }
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const auto& call : calls()) {
            names.push_back(call.what);
        }
        return names;
    }
    void clearCalls() {
        std::lock_guard lock(logLock_);
        log_.clear();
    }
    std::vector<std::size_t> writeSizes() const {
        std::lock_guard lock(logLock_);
        return writeSizes_;
    }

    // ---- SysIo ----
    int open(const char* path, int flags) override {
        std::error_code ec;
        const std::string device = std::filesystem::weakly_canonical(path, ec).string();
        if (std::string(path).rfind("/dev/ttyS", 0) == 0 || device.rfind("/dev/ttyS", 0) == 0) {
            ++builtInOpens;
            errno = EACCES;
            return -1;
        }
        if (const int e = openErrno.load()) {
            errno = e;
            return -1;
        }
        const int fd = SysIo::open(path, flags);
        // A lock file read below the fake system's folder is no port.
        if (fd >= 0 && (systemRoot.empty() || std::string(path).rfind(systemRoot, 0) != 0)) {
            portFd = fd;
        }
        return fd;
    }

    int fstat(int fd, struct stat* st) override {
        const int r = SysIo::fstat(fd, st);
        if (r == 0 && fd == portFd) {
            if (const int type = fstatType.load()) {
                st->st_mode = static_cast<mode_t>((st->st_mode & ~S_IFMT) | type);
            }
            if (const dev_t device = fstatDevice.load()) {
                st->st_rdev = device;
            }
        }
        return r;
    }

    int stat(const char* path, struct stat* st) override {
        const auto fake = statDevices.find(path);
        if (fake == statDevices.end()) {
            return SysIo::stat(path, st);
        }
        if (SysIo::stat(path, st) != 0) {
            *st = {};
        }
        st->st_mode = S_IFCHR | 0660;
        st->st_rdev = fake->second;
        return 0;
    }
    ssize_t readlink(const char* path, char* buffer, size_t size) override {
        if (std::string(path).find("/fd/") != std::string::npos) {
            ++descriptorLinks;
        }
        return SysIo::readlink(path, buffer, size);
    }
    int kill(pid_t pid, int signal) override {
        if (pid <= 0) {
            ++groupKills;
        }
        return SysIo::kill(pid, signal);
    }
    std::string systemPath(const std::string& path) override {
        return systemRoot.empty() ? path : systemRoot + path;
    }

    bool activeConsoles(std::string& names) override {
        if (consolesUnknown) {
            return false;
        }
        if (consoles) {
            names = *consoles;
            return true;
        }
        return SysIo::activeConsoles(names);
    }

    ssize_t read(int fd, void* buffer, size_t size) override {
        if (fd == portFd) {
            ++reads;
            if (hangUpEverywhere || readZero) {
                return 0;
            }
            if (const int e = readErrno.load()) {
                errno = e;
                return -1;
            }
        }
        return SysIo::read(fd, buffer, size);
    }

    ssize_t write(int fd, const void* data, size_t size) override {
        if (fd != portFd) {
            return SysIo::write(fd, data, size);
        }
        ++writes;
        {
            std::unique_lock lock(gateLock_);
            gateChanged_.wait(lock, [this] { return gateOpen_; });
        }
        if (throwOnWrite) {
            throw std::runtime_error("injected");
        }
        if (const int e = writeErrno.load()) {
            record("write-fail");
            errno = e;
            return -1;
        }
        if (lineStuck) {
            errno = EAGAIN;
            return -1;
        }
        const ssize_t n = SysIo::write(fd, data, size);
        if (n > 0) {
            std::lock_guard lock(logLock_);
            writeSizes_.push_back(static_cast<std::size_t>(n));
        }
        record("write " + std::to_string(n));
        return n;
    }

    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        bool onPort = false;
        for (nfds_t i = 0; i < count; ++i) {
            onPort = onPort || fds[i].fd == portFd;
        }
        if (!onPort) {
            return SysIo::poll(fds, count, timeoutMs);
        }
        ++polls;
        if (hangUpEverywhere) {
            for (nfds_t i = 0; i < count; ++i) {
                fds[i].revents = fds[i].fd == portFd ? POLLHUP : 0;
            }
            return 1;
        }
        if (lineStuck) {
            // The port never has room: wait on the other descriptors only.
            std::vector<pollfd> others;
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].fd != portFd) {
                    others.push_back(fds[i]);
                }
            }
            const int r = SysIo::poll(others.data(), others.size(), timeoutMs);
            std::size_t k = 0;
            for (nfds_t i = 0; i < count; ++i) {
                fds[i].revents = fds[i].fd == portFd ? 0 : others[k++].revents;
            }
            return r;
        }
        return SysIo::poll(fds, count, timeoutMs);
    }

    int ioctl(int fd, unsigned long request, void* arg) override {
        if (fd != portFd) {
            return SysIo::ioctl(fd, request, arg);
        }
        if (emulateModem && (request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC)) {
            int* bits = static_cast<int*>(arg);
            if (request == TIOCMGET) {
                *bits = modemLines;
                return 0;
            }
            const bool on = request == TIOCMBIS;
            if (on) {
                modemLines |= *bits;
            } else {
                modemLines &= ~*bits;
            }
            if (*bits & TIOCM_RTS) {
                record(on ? "rts+" : "rts-");
            }
            if (*bits & TIOCM_DTR) {
                record(on ? "dtr+" : "dtr-");
            }
            return 0;
        }
        if (emulateCounters && request == TIOCGICOUNT) {
            auto* icount = static_cast<serial_icounter_struct*>(arg);
            *icount = serial_icounter_struct{};
            icount->frame = frameErrors;
            icount->parity = parityErrors;
            icount->overrun = overruns;
            icount->brk = breaks;
            return 0;
        }
        if (customRateFallback.load() != 0 && request == kTcsets2) {
            // A driver that cannot make the rate asked and takes its nearest one instead.
            auto t = *static_cast<KernelTermios2*>(arg);
            if ((t.c_cflag & CBAUD) == kBother) {
                t.c_ispeed = t.c_ospeed = customRateFallback;
            }
            return SysIo::ioctl(fd, request, &t);
        }
        if (request == TIOCSBRK) {
            record("brk+");
        } else if (request == TIOCCBRK) {
            record("brk-");
        }
        return SysIo::ioctl(fd, request, arg);
    }

    int tcsetattr(int fd, int action, const termios* t) override {
        if (fd == portFd && refuseTcsetattr.load() > 0 && --refuseTcsetattr == 0) {
            errno = EINVAL;
            return -1;
        }
        if (fd == portFd && dropCrtscts) {
            termios taken = *t;
            taken.c_cflag &= ~tcflag_t(CRTSCTS);
            return SysIo::tcsetattr(fd, action, &taken);
        }
        return SysIo::tcsetattr(fd, action, t);
    }

    int tcgetattr(int fd, termios* t) override {
        if (fd == portFd && refuseTcgetattr.load() > 0 && --refuseTcgetattr == 0) {
            errno = EIO;
            return -1;
        }
        return SysIo::tcgetattr(fd, t);
    }

    int eventfd(unsigned initial, int flags) override {
        if (failEventfd.load() > 0 && --failEventfd == 0) {
            errno = EMFILE;
            return -1;
        }
        return SysIo::eventfd(initial, flags);
    }

    int epoll_ctl(int epfd, int op, int fd, epoll_event* event) override {
        if (fd == portFd) {
            std::lock_guard lock(logLock_);
            if (op == EPOLL_CTL_ADD && event) {
                portTag_ = event->data.u64;
                portWatched_ = true;
            } else if (op == EPOLL_CTL_DEL) {
                portWatched_ = false;
            }
        }
        return SysIo::epoll_ctl(epfd, op, fd, event);
    }

    int epoll_wait(int epfd, epoll_event* events, int max, int timeoutMs) override {
        ++epollWaits;
        if (failEpollWait) {
            errno = EBADF;
            return -1;
        }
        if (hangUpEverywhere && max > 0) {
            std::unique_lock lock(logLock_);
            if (portWatched_) {
                // A hang-up reported on every wait, as a level-triggered one would be.
                events[0].events = EPOLLHUP | EPOLLIN;
                events[0].data.u64 = portTag_;
                return 1;
            }
        }
        return SysIo::epoll_wait(epfd, events, max, timeoutMs);
    }

    void sleepFor(std::chrono::milliseconds duration) override {
        record("sleep " + std::to_string(duration.count()));
        SysIo::sleepFor(duration / std::max(1, sleepDivisor.load()));
    }

private:
    // The kernel's termios2 (its header clashes with <termios.h>), for the arbitrary-rate call.
    struct KernelTermios2 {
        tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
        cc_t c_line;
        cc_t c_cc[19];
        speed_t c_ispeed, c_ospeed;
    };
    static_assert(sizeof(KernelTermios2) == 44);
    static constexpr unsigned long kTcsets2 = _IOW('T', 0x2B, KernelTermios2);
    static constexpr tcflag_t kBother = 0010000;

    void record(std::string what) {
        if (!recording) {
            return;
        }
        std::lock_guard lock(logLock_);
        log_.push_back({Clock::now(), std::move(what)});
    }

    mutable std::mutex logLock_;
    std::vector<Call> log_;
    std::vector<std::size_t> writeSizes_;
    std::uint64_t portTag_ = 0;
    bool portWatched_ = false;

    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool gateOpen_ = true;
};
