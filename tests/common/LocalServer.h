#pragma once
// A real server started by a test on the loopback: a free port for it, and a wait until it says
// it listens there.

#include <QProcess>
#include <QTcpServer>

#include <chrono>

#include "Pump.h"

namespace orbeltest {

// A loopback port nobody listens on now.
inline quint16 FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

// Waits until `server` has said `text` (that it listens, say), or has ended, or `timeout` has
// passed: no probe connection, which a one-client server would serve first.
inline bool WaitForOutput(QProcess& server, const QByteArray& text,
                          std::chrono::milliseconds timeout, QByteArray& said) {
    pumpUntil(
        [&] {
            said += server.readAll();
            return said.contains(text) || server.state() != QProcess::Running;
        },
        timeout);
    return said.contains(text);
}

} // namespace orbeltest
