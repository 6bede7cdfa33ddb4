#pragma once
// A private session bus for tests: a dbus-daemon of its own listening on "bus" in a folder the
// test gives (the runtime folder, where a client without DBUS_SESSION_BUS_ADDRESS looks), and
// exported as DBUS_SESSION_BUS_ADDRESS for its lifetime, so that no test ever reaches the
// user's own bus. Needs Qt Core (QProcess). setenv() is not thread-safe: make and destroy it
// while no other thread of the test runs.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <optional>
#include <string>

namespace orbeltest {

class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QString& folder)
        : oldAddress_(get("DBUS_SESSION_BUS_ADDRESS")) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) {
            error_ = "dbus-daemon is not installed (scripts/setup.sh installs it)";
            return;
        }
        socket_ = folder + QStringLiteral("/bus");
        daemon_.setProgram(program);
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1"),
                              QStringLiteral("--address=unix:path=") + socket_});
        daemon_.setProcessChannelMode(QProcess::SeparateChannels);
        daemon_.start();
        // It prints its address once it accepts clients.
        QByteArray line;
        while (!line.contains('\n') && daemon_.waitForReadyRead(10000)) {
            line += daemon_.readAllStandardOutput();
        }
        if (!line.contains('\n')) {
            error_ = "dbus-daemon did not start: " + daemon_.readAllStandardError().toStdString();
            stop();
            return;
        }
        address_ = QString::fromUtf8(line.trimmed());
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
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(5000)) {
                daemon_.kill();
                daemon_.waitForFinished(5000);
            }
        }
    }

    std::optional<std::string> oldAddress_;
    QProcess daemon_;
    QString socket_;
    QString address_;
    std::string error_;
};

} // namespace orbeltest
