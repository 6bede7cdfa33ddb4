#include "CommThreads.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "CommX.h"
#include "Dcb.h"
#include "SysIo.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Each worker's last wait before it ends. PortClose joins the workers, so it guards nothing
// here; it is part of how long a close takes, as the line has always seen it (a probing port,
// asked once and let go, is spared it).
constexpr std::chrono::milliseconds kWorkerEndDelay{100};
// Quiet on the line before a half-duplex burst takes it: a device that has just answered may
// still be turning its own transmitter off.
constexpr std::chrono::milliseconds kHalfDuplexLead{50};

void signalEventFd(SysIo& io, int fd) {
    const std::uint64_t one = 1;
    ssize_t r;
    do {
        r = io.write(fd, &one, sizeof one);
    } while (r == -1 && errno == EINTR);
    // EAGAIN means the counter is already far from zero: the wake-up is pending anyway.
}

void clearEventFd(SysIo& io, int fd) {
    std::uint64_t count = 0;
    ssize_t r;
    do {
        r = io.read(fd, &count, sizeof count);
    } while (r == -1 && errno == EINTR);
}

void closeFd(SysIo& io, int& fd) {
    if (fd >= 0) {
        // Not retried: on Linux the descriptor is gone even when close reports EINTR.
        io.close(fd);
        fd = -1;
    }
}

std::system_error lastError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}
} // namespace

// ---- TTransBlockData --------------------------------------------------------------------------

std::atomic<int> TTransBlockData::Live{0};

TTransBlockData::TTransBlockData(const char* data, std::size_t size) : Bytes(data, data + size) {
    ++Live;
}

TTransBlockData::~TTransBlockData() {
    --Live;
}

// ---- TCommTransThread -------------------------------------------------------------------------

TCommTransThread::TCommTransThread(TCustomCommX& owner, int portHandle, TNotifyWindow* notifyWindow,
                                   std::uint64_t generation)
    : Owner(owner), Io(owner.Io), PortHandle(portHandle), NotifyWindow(notifyWindow),
      Generation(generation) {
    WakeFd = Io.eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd < 0) {
        throw lastError("eventfd");
    }
}

TCommTransThread::~TCommTransThread() {
    if (Thread.joinable()) {
        Terminate();
        Thread.join();
    }
    closeFd(Io, WakeFd);
}

void TCommTransThread::Resume() {
    Thread = std::thread([this] { Execute(); });
}

void TCommTransThread::Post(TTransBlock block) {
    const std::size_t size = block->Bytes.size();
    {
        std::lock_guard lock(QueueLock);
        if (!Ended) {
            Queue.push_back(std::move(block));
            QueueReady.notify_one();
            return;
        }
    }
    block.reset();
    Owner.FinishBlock(size);
}

void TCommTransThread::Terminate() {
    Terminated = true;
    Wake();
}

void TCommTransThread::Wake() {
    {
        std::lock_guard lock(QueueLock);
        QueueReady.notify_one();
    }
    signalEventFd(Io, WakeFd);
}

void TCommTransThread::WaitFor() {
    if (Thread.joinable()) {
        Thread.join();
    }
}

bool TCommTransThread::TakeBlock(TTransBlock& block) {
    std::lock_guard lock(QueueLock);
    if (Queue.empty()) {
        return false;
    }
    block = std::move(Queue.front());
    Queue.pop_front();
    return true;
}

void TCommTransThread::Execute() {
    pthread_setname_np(pthread_self(), "CommTrans");
    TTransBlock block; // outside the guard: a block in hand when it fails is still released
    try {
        for (;;) {
            {
                std::unique_lock lock(QueueLock);
                QueueReady.wait(lock, [this] { return !Queue.empty() || Terminated.load(); });
            }
            // One burst: every block found now and every block arriving while we write.
            bool burst = false;
            while (TakeBlock(block)) {
                if (!Stopping()) {
                    if (!burst) {
                        burst = true;
                        HalfCtrlStart();
                    }
                    WriteBlock(block->Bytes.data(), block->Bytes.size());
                }
                const std::size_t size = block->Bytes.size();
                block.reset();
                Owner.FinishBlock(size);
            }
            if (burst) {
                HalfCtrlEnd();
            }
            if (Terminated) {
                break;
            }
        }
    } catch (...) {
        // Nothing may leave a thread's entry function; the blocks are released below.
    }
    std::deque<TTransBlock> left;
    {
        std::lock_guard lock(QueueLock);
        Ended = true;
        Finished = true;
        left.swap(Queue);
    }
    if (block) {
        left.push_front(std::move(block));
    }
    for (auto& block : left) {
        const std::size_t size = block->Bytes.size();
        block.reset();
        Owner.FinishBlock(size);
    }
    if (!Owner.Probing()) {
        Io.sleepFor(kWorkerEndDelay);
    }
}

void TCommTransThread::DrainWakeUp() {
    clearEventFd(Io, WakeFd);
}

void TCommTransThread::WriteBlock(const char* data, std::size_t size) {
    const int timeout = Owner.FTimeOutTrans.load();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    while (size > 0 && !Stopping()) {
        ssize_t written;
        {
            std::lock_guard lock(Owner.TransLock);
            do {
                written = Io.write(PortHandle, data, size);
            } while (written == -1 && errno == EINTR);
        }
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (written == -1 && errno != EAGAIN) {
            // Failed at once (a dead line): the rest of the block is dropped.
            const bool lost = commx::isLineGone(errno);
            ReportLineErrors();
            if (lost) {
                ReportLineLost();
            }
            return;
        }
        // The driver's queue is full: wait for room, for the time-out, or for a wake-up.
        int waitMs = -1;
        if (timeout > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return; // ends short: the rest of the block is dropped
            }
            waitMs = static_cast<int>(left);
        }
        pollfd fds[2] = {{PortHandle, POLLOUT, 0}, {WakeFd, POLLIN, 0}};
        const int r = Io.poll(fds, 2, waitMs);
        if (r == -1) {
            if (errno == EINTR) {
                continue;
            }
            ReportLineErrors();
            return;
        }
        if (r == 0) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            DrainWakeUp();
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            ReportLineErrors();
            if (fds[0].revents & POLLHUP) {
                ReportLineLost();
            }
            return;
        }
    }
}

// On POSIX a finished write() only means the bytes are in the driver: wait until they have
// left the line, or half-duplex would drop RTS under the last characters.
void TCommTransThread::WaitDrained() {
    const int timeout = Owner.FTimeOutTrans.load();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    while (!Stopping()) {
        int queued = 0;
        if (retryIoctl(Io, PortHandle, TIOCOUTQ, &queued) != 0) {
            return;
        }
        bool empty = queued == 0;
        if (empty && LsrSupported) {
            // The UART's own FIFO and shift register, where the driver tells.
            int lsr = 0;
            if (retryIoctl(Io, PortHandle, TIOCSERGETLSR, &lsr) == 0) {
                empty = (lsr & TIOCSER_TEMT) != 0;
            } else if (notSupported(errno)) {
                LsrSupported = false;
            } else {
                return;
            }
        }
        if (empty) {
            return;
        }
        int waitMs = std::max(1, CharTime.load());
        if (timeout > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return;
            }
            waitMs = std::min<int>(waitMs, static_cast<int>(left));
        }
        pollfd wake{WakeFd, POLLIN, 0};
        if (Io.poll(&wake, 1, waitMs) > 0 && (wake.revents & POLLIN)) {
            DrainWakeUp();
        }
    }
}

void TCommTransThread::SetRts(bool on) {
    int bits = TIOCM_RTS;
    // Errors ignored: a driver without modem lines, or a line that is gone.
    retryIoctl(Io, PortHandle, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void TCommTransThread::HalfCtrlStart() {
    const TCommFlowCtrls mode = Owner.FFlowCtrl.load();
    if (mode != cfcHalfHigh && mode != cfcHalfLow) {
        return;
    }
    Io.sleepFor(kHalfDuplexLead);
    SetRts(mode == cfcHalfHigh);
    // One character's time for the transmitter that RTS enables to settle before the first
    // start bit.
    Io.sleepFor(std::chrono::milliseconds(CharTime.load()));
}

void TCommTransThread::HalfCtrlEnd() {
    const TCommFlowCtrls mode = Owner.FFlowCtrl.load();
    if (mode != cfcHalfHigh && mode != cfcHalfLow) {
        return;
    }
    WaitDrained();
    // One character's time more: the driver may call the line empty while the last stop bit is
    // still leaving, and an adapter's own buffer is out of its sight.
    Io.sleepFor(std::chrono::milliseconds(CharTime.load()));
    SetRts(mode != cfcHalfHigh);
}

void TCommTransThread::ReportLineErrors() {
    const unsigned bits = Owner.LineCounters.TakeErrors(Io, PortHandle);
    if (bits != 0) {
        // Aborting releases the wait, so that ClearTransBuf, which does not run the event
        // loop, never waits for a worker that waits for the main thread.
        NotifyWindow->Send(Generation, commmsg::kError, bits, &Aborting);
    }
}

void TCommTransThread::ReportLineLost() {
    if (Owner.MarkLineLost()) {
        // Released by ClearTransBuf as the error notification is; delivered all the same.
        NotifyWindow->Send(Generation, commmsg::kLineLost, 0, &Aborting);
    }
}

// ---- TCommReceiveThread -----------------------------------------------------------------------

namespace {
constexpr std::uint64_t kPortTag = 1;
constexpr std::uint64_t kWakeTag = 2;
} // namespace

TCommReceiveThread::TCommReceiveThread(TCustomCommX& owner, int portHandle,
                                       TNotifyWindow* notifyWindow, std::uint64_t generation)
    : Owner(owner), Io(owner.Io), PortHandle(portHandle), NotifyWindow(notifyWindow),
      Generation(generation) {
    CommEvent = Io.eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (CommEvent < 0) {
        throw lastError("eventfd");
    }
    EventSet = Io.epoll_create1(EPOLL_CLOEXEC);
    if (EventSet < 0) {
        const auto error = lastError("epoll_create1");
        closeFd(Io, CommEvent);
        throw error;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    // Edge-triggered on the port: a wake-up for each arrival of new characters only. Bytes a
    // handler left unread must not wake the worker again and again.
    epoll_event port{};
    port.events = EPOLLIN | EPOLLET;
    port.data.u64 = kPortTag;
    if (Io.epoll_ctl(EventSet, EPOLL_CTL_ADD, CommEvent, &wake) != 0 ||
        Io.epoll_ctl(EventSet, EPOLL_CTL_ADD, PortHandle, &port) != 0) {
        const auto error = lastError("epoll_ctl");
        closeFd(Io, EventSet);
        closeFd(Io, CommEvent);
        throw error;
    }
}

TCommReceiveThread::~TCommReceiveThread() {
    if (Thread.joinable()) {
        Terminate();
        Thread.join();
    }
    closeFd(Io, EventSet);
    closeFd(Io, CommEvent);
}

void TCommReceiveThread::Resume() {
    Thread = std::thread([this] { Execute(); });
}

void TCommReceiveThread::Terminate() {
    Terminated = true;
    Wake();
}

void TCommReceiveThread::Wake() {
    signalEventFd(Io, CommEvent);
}

void TCommReceiveThread::WaitFor() {
    if (Thread.joinable()) {
        Thread.join();
    }
}

void TCommReceiveThread::Notify(int message, unsigned param) {
    NotifyWindow->Send(Generation, message, param);
}

void TCommReceiveThread::Execute() {
    pthread_setname_np(pthread_self(), "CommReceive");
    try {
        bool watching = true; // false once the line has hung up
        while (!Terminated) {
            epoll_event events[4];
            const int n = Io.epoll_wait(EventSet, events, 4, -1);
            if (n == -1) {
                if (errno == EINTR) {
                    continue;
                }
                break; // the event set itself failed; PortClose still joins us
            }
            if (Terminated) {
                break;
            }
            unsigned mask = 0;
            bool hungUp = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWakeTag) {
                    clearEventFd(Io, CommEvent);
                    continue;
                }
                if (events[i].events & EPOLLIN) {
                    mask |= commmsg::kEvRxChar;
                }
                if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                    hungUp = true;
                }
            }
            if (hungUp && watching) {
                // The adapter is gone: stop waiting on it, or a level-reported hang-up spins.
                Io.epoll_ctl(EventSet, EPOLL_CTL_DEL, PortHandle, nullptr);
                watching = false;
            }

            // Within one wake-up: line errors, then a break, then received characters.
            const unsigned errors = Owner.LineCounters.TakeErrors(Io, PortHandle);
            if (errors != 0) {
                mask |= commmsg::kEvErr;
            }
            if (Owner.LineCounters.TakeBreak(Io, PortHandle)) {
                mask |= commmsg::kEvBreak;
            }
            if (errors != 0) {
                Notify(commmsg::kError, errors);
            }
            if (mask & commmsg::kEvBreak) {
                Notify(commmsg::kBreak, mask);
            }
            if (mask & commmsg::kEvRxChar) {
                Notify(commmsg::kReceive, 0);
            }
            // After the last characters, so that the owner may still read them first.
            if (hungUp && Owner.MarkLineLost()) {
                Notify(commmsg::kLineLost, 0);
            }
        }
    } catch (...) {
        // Nothing may leave a thread's entry function.
    }
    Finished = true;
    if (!Owner.Probing()) {
        Io.sleepFor(kWorkerEndDelay);
    }
}
