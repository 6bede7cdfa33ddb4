#include "SignalExit.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGINT, SIGHUP};

// A signal handler may only write: it wakes the event loop through this pipe. The handler runs
// on whichever thread the signal picks, so it reads the write end atomically, and says while it
// uses it, so that the end is never closed (and its number taken by another file) under it.
int wakeRead = -1;
std::atomic<int> wakeWrite{-1};
std::atomic<int> handlersWriting{0};
static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");

extern "C" void OnEndSignal(int) {
    const int saved = errno;
    handlersWriting.fetch_add(1);
    if (const int fd = wakeWrite.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    handlersWriting.fetch_sub(1);
    errno = saved;
}

sigset_t EndSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

void SetHandlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

SignalExit::SignalExit(std::function<void()> end, QObject* parent)
    : QObject(parent), end_(std::move(end)) {
    std::array<int, 2> wakePipe{-1, -1};
    if (wakeRead >= 0 || ::pipe2(wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    wakeRead = wakePipe[0];
    wakeWrite.store(wakePipe[1]);
    notifier_ = new QSocketNotifier(wakeRead, QSocketNotifier::Read, this);
    // Also inside a modal dialog's or an exchange's wait: each handles socket events.
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        if (end_) {
            // Once is enough: the run is ending.
            std::exchange(end_, nullptr)();
        }
    });
    SetHandlers(OnEndSignal);
}

SignalExit::~SignalExit() {
    if (notifier_ == nullptr) {
        return;
    }
    // Held back on this thread while the pipe goes; one that comes meanwhile then has its
    // default action, as it would after the handlers are gone.
    const sigset_t endSignals = EndSignals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &endSignals, &previous);
    SetHandlers(SIG_DFL);
    const int write = wakeWrite.exchange(-1);
    // A handler on another thread that read the end before it was taken: a write's time at most,
    // waited for in poll() rather than spun.
    while (handlersWriting.load() != 0) {
        ::poll(nullptr, 0, 1);
    }
    delete notifier_;
    ::close(wakeRead);
    ::close(write);
    wakeRead = -1;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
