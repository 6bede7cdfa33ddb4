#include "LineWatch.h"

#include <QTimer>

#include "CommX.h"
#include "PortName.h"

namespace exchange {

QString LineStateName(LineState state) {
    switch (state) {
    case LineState::Open:
        return QStringLiteral("open");
    case LineState::Lost:
        return QStringLiteral("lost");
    case LineState::Closed:
        break;
    }
    return QStringLiteral("closed");
}

LineWatch::LineWatch(TCustomCommX* comm, QObject* parent)
    : QObject(parent), RetryTmr(new QTimer(this)), Comm(comm) {
    setObjectName(QStringLiteral("LineWatch"));
    RetryTmr->setObjectName(QStringLiteral("RetryTmr"));
    RetryTmr->setInterval(kRetryInterval);
    // Measures nothing on the line: the coarse timer lets the system batch its wake-ups.
    RetryTmr->setTimerType(Qt::CoarseTimer);
}

LineState LineWatch::State() const {
    if (Lost) {
        return LineState::Lost;
    }
    return Comm->IsOpen() ? LineState::Open : LineState::Closed;
}

QString LineWatch::LostText() const {
    return QStringLiteral("COM%1 との接続が切れました.").arg(Comm->PortNo());
}

QString LineWatch::ReconnectedText() const {
    return QStringLiteral("COM%1 に接続しました.").arg(Comm->PortNo());
}

void LineWatch::LineLost() {
    // A loss reported by a port that has since been closed or replaced is no loss of the line.
    if (Lost || !Comm->IsOpen()) {
        return;
    }
    Comm->PortClose();
    SetLost(true);
    RetryTmr->start();
}

bool LineWatch::TryNow() {
    if (!Lost) {
        return State() == LineState::Open;
    }
    // Cheap while the device is missing: no open, which would also raise DTR on whatever is
    // there.
    if (!portname::portExists(Comm->PortNo())) {
        return false;
    }
    try {
        Comm->PortOpen();
    } catch (const ECommError&) {
        return false;
    }
    ++OpenCount;
    RetryTmr->stop();
    SetLost(false);
    Q_EMIT Reconnected();
    return true;
}

void LineWatch::Open() {
    RetryTmr->stop();
    Lost = false;
    // Told also when the open fails: the port was closed before it.
    struct AnnounceOnExit {
        LineWatch* watch;
        ~AnnounceOnExit() { watch->Announce(); }
    } announce{this};
    try {
        Comm->PortOpen();
    } catch (const ECommError&) {
        Q_EMIT OpenFailed();
        throw;
    }
    ++OpenCount;
}

void LineWatch::AwaitDevice() {
    if (Comm->IsOpen()) {
        return;
    }
    SetLost(true);
    RetryTmr->start();
}

void LineWatch::Close() {
    RetryTmr->stop();
    Lost = false;
    Comm->PortClose();
    Announce();
}

void LineWatch::SetLost(bool lost) {
    Lost = lost;
    Announce();
}

void LineWatch::Announce() {
    const LineState now = State();
    if (now != Announced) {
        Announced = now;
        Q_EMIT StateChanged(now);
    }
}

} // namespace exchange
