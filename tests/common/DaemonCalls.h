#pragma once
// What one connection asks of a bus daemon, as dbus-monitor sees it: the members of its calls
// to org.freedesktop.DBus, in order.

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SessionBusFixture.h"

namespace orbeltest {

class DaemonCalls {
public:
    DaemonCalls(const QString& address, const QString& from) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> args = {
            "dbus-monitor", "--address", address.toStdString(), "--monitor",
            "type='method_call',destination='org.freedesktop.DBus',sender='" + from.toStdString() +
                "'"};
        pid_ = Spawn(std::move(args), out[1]);
        ::close(out[1]);
        out_ = out[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~DaemonCalls() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    DaemonCalls(const DaemonCalls&) = delete;
    DaemonCalls& operator=(const DaemonCalls&) = delete;

    bool running() const { return pid_ > 0; }
    // The members of the calls seen so far, in order: whole "method call" lines only, not the
    // signals the daemon sends the monitor itself (NameLost, at a moment of its choosing), nor a
    // line still being written.
    std::vector<std::string> members() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out_, buffer, sizeof buffer)) > 0) {
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        std::vector<std::string> found;
        for (std::size_t line = 0, end; (end = text_.find('\n', line)) != std::string::npos;
             line = end + 1) {
            const std::string_view text(text_.data() + line, end - line);
            const std::size_t at = text.find("member=");
            if (text.starts_with("method call ") && at != std::string_view::npos) {
                found.emplace_back(text.substr(at + 7, text.find(' ', at) - at - 7));
            }
        }
        return found;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

} // namespace orbeltest
