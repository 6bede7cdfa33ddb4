#include "LineWatch.h"

#include <QPointer>
#include <QTimer>

#include <utility>

#include "CommTypes.h"
#include "Line.h"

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

LineWatch::LineWatch(TLine* line, QObject* parent)
    : QObject(parent), RetryTmr(new QTimer(this)), Line(line), LineAlive(line) {
    setObjectName(QStringLiteral("LineWatch"));
    RetryTmr->setObjectName(QStringLiteral("RetryTmr"));
    RetryTmr->setInterval(kRetryInterval);
    // Measures nothing on the line: the coarse timer lets the system batch its wake-ups.
    RetryTmr->setTimerType(Qt::CoarseTimer);
    connect(RetryTmr, &QTimer::timeout, this, [this] { Guarded([this] { TryNow(); }); });
    Line->OnLineLost = [this](TLine*) {
        // Reported from inside the line's receive call or its notification: the line is closed
        // once that has returned. The owner may have opened another line by then, whose loss
        // this is not.
        QMetaObject::invokeMethod(
            this, [this, opens = OpenCount] { Guarded([this, opens] { LossReported(opens); }); },
            Qt::QueuedConnection);
    };
}

LineWatch::~LineWatch() {
    if (LineAlive) {
        LineAlive->OnLineLost = nullptr;
    }
}

void LineWatch::Guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        if (ReportError) {
            ReportError(std::current_exception());
        }
    }
}

LineState LineWatch::State() const {
    if (Held_) {
        return LineState::Closed;
    }
    if (Lost_) {
        return LineState::Lost;
    }
    return Line->IsOpen() || Dormant ? LineState::Open : LineState::Closed;
}

QString LineWatch::LostText() const {
    const QString text = QStringLiteral("%1 との接続が切れました.").arg(Line->Name());
    const std::string why = Line->LossReason();
    return why.empty() ? text : text + u' ' + QString::fromStdString(why);
}

QString LineWatch::ReconnectedText() const {
    return QStringLiteral("%1 に接続しました.").arg(Line->Name());
}

QString LineWatch::HeldReason() const {
    if (!Held_ && !(Lost_ && NeverOpened)) {
        return {};
    }
    return QString::fromStdString(Line->OpenFailure());
}

QString LineWatch::ProblemText() const {
    if (!HeldReason().isEmpty()) {
        return OpenFailureText();
    }
    return Lost_ ? LostText() : QString();
}

QString LineWatch::OpenFailureText() const {
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(kLineCannotOpen),
                                        QString::fromStdString(Line->OpenFailure()));
}

bool LineWatch::HoldIfRefused(TLineFailure kind) {
    if (IsTransient(kind)) {
        return false;
    }
    RetryTmr->stop();
    Lost_ = false;
    Held_ = true;
    Announce();
    Q_EMIT Refused(ProblemText());
    return true;
}

bool LineWatch::TryHeld() {
    // The user's key: one try, whatever the kind, and held again by a refusal.
    Held_ = false;
    try {
        Line->Open();
    } catch (const ECommError& error) {
        if (!HoldIfRefused(error.Kind())) {
            SetLost(true);
            RetryTmr->start();
        }
        return false;
    }
    // Quietly, as a line the far end closed when idle: the key's own reply is what the user sees.
    ++OpenCount;
    NeverOpened = false;
    Announce();
    return true;
}

void LineWatch::LossReported(unsigned opens) {
    if (opens != OpenCount || !Line->IsOpen()) {
        return;
    }
    if (Line->ClosesWhenIdle() && !(ExchangeRunning && ExchangeRunning())) {
        Line->Close();
        Dormant = true;
        return;
    }
    const bool known = Lost_;
    LineLost();
    if (!Lost_) {
        return;
    }
    const QString text = LostText();
    if (EndRunning) {
        EndRunning(text);
    }
    Q_EMIT Lost(text, !known);
}

void LineWatch::LineLost() {
    // A loss reported by a line that has since been closed or replaced is no loss of the line.
    if (Lost_ || !Line->IsOpen()) {
        return;
    }
    Line->Close();
    SetLost(true);
    RetryTmr->start();
}

bool LineWatch::TryNow() {
    if (!Lost_) {
        return State() == LineState::Open;
    }
    // Cheap while a serial device is missing: no open, which would also raise DTR on whatever
    // is there.
    if (!Line->MayOpen()) {
        return false;
    }
    try {
        Line->Open();
    } catch (const ECommError& error) {
        HoldIfRefused(error.Kind());
        return false;
    }
    ++OpenCount;
    NeverOpened = false;
    RetryTmr->stop();
    SetLost(false);
    Q_EMIT Reconnected();
    return true;
}

std::optional<QString> LineWatch::Check() {
    if (Held_) {
        if (TryHeld()) {
            return std::nullopt;
        }
        return OpenFailureText();
    }
    if (Lost_) {
        if (TryNow()) {
            return std::nullopt;
        }
        return ProblemText();
    }
    if (!Line->ClosesWhenIdle() || !(Dormant || Line->Dropped())) {
        return std::nullopt;
    }
    // Closed by the far end while idle: a new connection, quietly.
    Dormant = false;
    Line->Close();
    try {
        Line->Open();
        ++OpenCount;
        return std::nullopt;
    } catch (const ECommError& error) {
        if (HoldIfRefused(error.Kind())) {
            return ProblemText();
        }
    }
    SetLost(true);
    RetryTmr->start();
    const QString text = LostText();
    Q_EMIT Lost(text, true);
    return text;
}

void LineWatch::Open() {
    RetryTmr->stop();
    Lost_ = false;
    Held_ = false;
    NeverOpened = false;
    Dormant = false;
    SilentInARow = 0;
    Renewed = false;
    TellReopen = false;
    // Told also when the open fails: the line was closed before it.
    struct AnnounceOnExit {
        LineWatch* watch;
        ~AnnounceOnExit() { watch->Announce(); }
    } announce{this};
    try {
        Line->Open();
    } catch (const ECommError& error) {
        Q_EMIT OpenFailed();
        // Held quietly: the owner shows the error itself.
        if (!IsTransient(error.Kind())) {
            Held_ = true;
        }
        throw;
    }
    ++OpenCount;
}

void LineWatch::ExchangeEnded(Ending ending) {
    switch (ending) {
    case Ending::ReplyAndSilence:
    case Ending::OverlongReply:
        SilentInARow = 0;
        Renewed = false;
        // The set answers on the new connection: said as a line back is, once the exchange that
        // tells it has ended (the owner's queries follow it).
        if (std::exchange(TellReopen, false)) {
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT Reconnected(); }, Qt::QueuedConnection);
        }
        return;
    case Ending::Timeout:
        break;
    case Ending::LineLost:
    case Ending::Greeting:
        return;
    }
    if (!Line->ClosesWhenIdle() || Lost_ || !Line->IsOpen() || Renewed ||
        ++SilentInARow < kSilentExchanges) {
        return;
    }
    SilentInARow = 0;
    Renewed = true;
    TellReopen = true;
    // Opened again at the next frame, as a line the far end closed while idle.
    Line->Close();
    Dormant = true;
}

void LineWatch::AwaitDevice() {
    if (Line->IsOpen()) {
        return;
    }
    Held_ = false;
    NeverOpened = true;
    SetLost(true);
    RetryTmr->start();
}

void LineWatch::Close() {
    RetryTmr->stop();
    Lost_ = false;
    Held_ = false;
    NeverOpened = false;
    Dormant = false;
    SilentInARow = 0;
    Renewed = false;
    TellReopen = false;
    Line->Close();
    Announce();
}

void LineWatch::SetLost(bool lost) {
    Lost_ = lost;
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
