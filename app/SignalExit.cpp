#include "SignalExit.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGINT, SIGHUP};

// A signal handler may only write: it wakes the event loop through this pipe.
std::array<int, 2> wakePipe{-1, -1};

extern "C" void OnEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = saved;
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
    if (wakePipe[0] >= 0 || ::pipe2(wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    // Also inside a modal dialog's or an exchange's wait: each handles socket events.
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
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
    SetHandlers(SIG_DFL);
    delete notifier_;
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    wakePipe = {-1, -1};
}
