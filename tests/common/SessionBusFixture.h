#pragma once
// A private session bus for tests: a dbus-daemon of its own listening on "bus" in a folder the
// test gives (the runtime folder, where a client without DBUS_SESSION_BUS_ADDRESS looks), and
// exported as DBUS_SESSION_BUS_ADDRESS for its lifetime, so that no test ever reaches the
// user's own bus. setenv() is not thread-safe: make and destroy it while no other thread of the
// test reads the environment.
//
// Activation::None: a bus that starts no service on demand, so that a name no one owns stays
// unowned (no secret store, no accessibility bus) instead of starting the machine's own daemon
// with the user's files.
//
// The daemon is started with posix_spawn rather than fork: the test process has threads, and the
// thread sanitizer does not allow a forked child of a threaded process to go on.

#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orbeltest {

// Starts args[0] (looked up on PATH) with its output to `out` (or none when -1), its input from
// `in` (or none when -1) and its errors dropped: a daemon left behind must not hold the test
// runner's pipes. The environment is `envp`, the test's own when null. The child's id, or -1.
inline pid_t Spawn(std::vector<std::string> args, int out, int in = -1, char** envp = nullptr) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(),
                       envp != nullptr ? envp : environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

class PrivateSessionBus {
public:
    enum class Activation { Standard, None };

    explicit PrivateSessionBus(const QString& folder, Activation activation = Activation::Standard)
        : oldAddress_(get("DBUS_SESSION_BUS_ADDRESS")) {
        socket_ = folder + QStringLiteral("/bus");
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            error_ = "pipe2 failed";
            return;
        }
        const std::string address = "--address=unix:path=" + socket_.toStdString();
        std::string config = "--session";
        if (activation == Activation::None) {
            // The session bus's rules without its service folders.
            const std::string path = folder.toStdString() + "/bus.conf";
            std::ofstream(path) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                   "Configuration 1.0//EN\"\n"
                                   " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                   "busconfig.dtd\">\n"
                                   "<busconfig><type>session</type>"
                                   "<listen>unix:tmpdir=/tmp</listen>"
                                   "<policy context=\"default\"><allow send_destination=\"*\" "
                                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                   "<allow own=\"*\"/></policy></busconfig>\n";
            config = "--config-file=" + path;
        }
        // Under `timeout`, which passes our SIGTERM on: a test that dies without stopping it
        // leaves no daemon for longer than a test may run.
        std::vector<std::string> args = {
            "timeout", "300", "dbus-daemon", config, "--nofork", "--print-address=1", address};
        pid_ = Spawn(std::move(args), out[1]);
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            error_ = "timeout cannot be started";
            return;
        }
        // It prints its address once it accepts clients.
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (line.find('\n') == std::string::npos) {
            error_ = "dbus-daemon did not start (scripts/setup.sh installs it)";
            stop();
            return;
        }
        address_ = QString::fromStdString(line.substr(0, line.find('\n')));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1);
    }
    ~PrivateSessionBus() {
        if (oldAddress_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        stop();
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return error_.empty(); }
    // Why it does not run.
    const std::string& error() const { return error_; }
    const QString& address() const { return address_; }
    const QString& socketPath() const { return socket_; }

private:
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

    std::optional<std::string> oldAddress_;
    pid_t pid_ = -1;
    QString socket_;
    QString address_;
    std::string error_;
};

} // namespace orbeltest
