#include "TvFinder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "CommTypes.h"
#include "CommandExchange.h"
#include "Dcb.h"
#include "Frame.h"
#include "Line.h"
#include "LineProbe.h"
#include "PortInfo.h"
#include "PortName.h"
#include "PortOpen.h"
#include "Reply.h"
#include "SysIo.h"
#include "TerminalText.h"

namespace exchange {

namespace {

using Clock = std::chrono::steady_clock;

const QEvent::Type kOutcomeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// One port's outcome, from its worker to the main thread.
class OutcomeEvent : public QEvent {
public:
    OutcomeEvent(std::size_t i, ProbeOutcome o, unsigned s)
        : QEvent(kOutcomeEventType), index(i), outcome(std::move(o)), search(s) {}
    std::size_t index;
    ProbeOutcome outcome;
    unsigned search;
};
using std::chrono::milliseconds;

// Printable ASCII as it is, CR as \r, a backslash as \\, every other byte as \xHH.
QString Escaped(const std::string& bytes) {
    QString text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r') {
            text += QStringLiteral("\\r");
        } else if (b == '\\') {
            text += QStringLiteral("\\\\");
        } else if (b >= 0x20 && b < 0x7F) {
            text += QChar(b);
        } else {
            text += QStringLiteral("\\x%1").arg(b, 2, 16, QChar(u'0'));
        }
    }
    return text;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// The line as the program runs it (tvline), DTR and RTS on. `before` is the line's own
// settings, to be given back.
bool Configure(SysIo& io, int fd, const termios& before) {
    Dcb block;
    termiosToDcb(before, block);
    useTvLine(block);
    return applyDcb(io, fd, block);
}

// Waits until fd is ready for `events` or stop is readable; false on stop or when the time is up.
enum class Wait { Ready, TimeUp, Stopped, Gone };
Wait WaitFor(SysIo& io, int fd, short events, int stopFd, Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int r = io.poll(fds, stopFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return Wait::Gone;
        }
        if (stopFd >= 0 && (fds[1].revents & POLLIN)) {
            return Wait::Stopped;
        }
        if (fds[0].revents & events) {
            return Wait::Ready;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return Wait::Gone;
        }
        if (r == 0) {
            return Wait::TimeUp;
        }
    }
}

} // namespace

ProbeResult JudgeProbe(Ending ending, const QByteArray& reply) {
    switch (ending) {
    case Ending::Timeout:
    case Ending::LineLost:
        return ProbeResult::Silent;
    case Ending::OverlongReply:
        return ProbeResult::NotTelevision;
    case Ending::ReplyAndSilence:
        break;
    }
    return AnswersAsTelevision(reply) ? ProbeResult::Television : ProbeResult::NotTelevision;
}

QString OutcomeText(const ProbeOutcome& outcome, bool forTerminal) {
    switch (outcome.result) {
    case ProbeResult::Television: {
        ReplyCollector reply;
        reply.Add(outcome.reply.data(), static_cast<int>(outcome.reply.size()));
        const Judgement judged = JudgeReply(QStringLiteral("POWR"), reply.Bytes());
        if (judged.kind == ReplyKind::Refused) {
            return QStringLiteral("テレビが応答しました (ERR)");
        }
        return judged.power == 0 ? QStringLiteral("テレビが応答しました (電源 切)")
                                 : QStringLiteral("テレビが応答しました (電源 入)");
    }
    case ProbeResult::Silent:
        return QStringLiteral("応答がありません");
    case ProbeResult::NotTelevision:
        return QStringLiteral("テレビではない応答です: \"%1\"%2")
            .arg(Escaped(outcome.reply.substr(0, kReplyCapacity)),
                 outcome.overlong ? QStringLiteral(" (長すぎます)") : QString());
    case ProbeResult::NotOpened:
        return QStringLiteral("開けません: ") + (forTerminal
                                                     ? EscapeControls(outcome.reason)
                                                     : QString::fromStdString(outcome.reason));
    case ProbeResult::PanelsPort:
        return QStringLiteral("パネルがこのポートでテレビにつながっています");
    case ProbeResult::Stopped:
        break;
    }
    return QStringLiteral("中止しました");
}

QString NoneAnsweredText(const std::vector<ProbeOutcome>& asked) {
    const bool address = std::any_of(asked.begin(), asked.end(),
                                     [](const ProbeOutcome& o) { return !o.address.empty(); });
    const bool ports = std::any_of(asked.begin(), asked.end(),
                                   [](const ProbeOutcome& o) { return o.address.empty(); });
    const QString cable =
        QStringLiteral("ケーブル、テレビの RS-232C 設定 (通信速度 9600)、ポートの権限");
    const QString network = QStringLiteral("アドレスとポート番号、テレビのネットワーク設定 "
                                           "(ネットワークからの操作を受け付けるか)");
    const QString check = address && ports ? cable + QStringLiteral("と、") + network
                          : address        ? network
                                           : cable;
    return QStringLiteral("テレビは見つかりませんでした。%1を確かめてください.").arg(check);
}

QString OutcomeLine(const ProbeOutcome& outcome, bool forTerminal) {
    if (!outcome.address.empty()) {
        const QString address = QString::fromStdString(outcome.address);
        return (forTerminal ? EscapeControls(address) : address) + QStringLiteral(": ") +
               OutcomeText(outcome, forTerminal);
    }
    return QStringLiteral("COM%1: ").arg(outcome.portNo) + OutcomeText(outcome, forTerminal);
}

namespace {

// The question itself, on an open port.
void AskOpenPort(SysIo& io, int fd, milliseconds timeout, int stopFd, ProbeOutcome& outcome);

} // namespace

ProbeOutcome ProbePort(SysIo& io, int portNo, milliseconds timeout, int stopFd) {
    ProbeOutcome result;
    ProbePort(io, portNo, timeout, stopFd, [&result](const ProbeOutcome& o) { result = o; });
    return result;
}

void ProbePort(SysIo& io, int portNo, milliseconds timeout, int stopFd,
               const std::function<void(const ProbeOutcome&)>& report) {
    ProbeOutcome outcome;
    outcome.portNo = portNo;
    // The panel's own port: asking would take it from the panel, and the panel talks to the
    // television there.
    if (const auto holder = portopen::FindHolder(io, portname::devicePath(portNo), false);
        holder && holder->pid == ::getpid()) {
        outcome.result = ProbeResult::PanelsPort;
        report(outcome);
        return;
    }
    int fd = -1;
    try {
        fd = portopen::OpenExclusive(io, portNo, portopen::Openers::Refuse,
                                     portopen::OpenerScan{.stopFd = stopFd});
    } catch (const ECommError& error) {
        if (error.Errno() == ECANCELED) {
            outcome.result = ProbeResult::Stopped;
            report(outcome);
            return;
        }
        outcome.result = ProbeResult::NotOpened;
        outcome.reason = error.Reason();
        report(outcome);
        return;
    }
    termios before{};
    const bool saved = io.tcgetattr(fd, &before) == 0;
    if (!saved || !Configure(io, fd, before)) {
        outcome.result = ProbeResult::NotOpened;
        outcome.reason = "9600 bit/s, 8N1 に設定できません.";
    } else {
        io.tcflush(fd, TCIOFLUSH);
        AskOpenPort(io, fd, timeout, stopFd, outcome);
    }
    // Told before the port is closed: a device that never takes its bytes must not hold up
    // the outcome.
    report(outcome);
    // Whatever of the frame is still queued goes, so that neither the settings given back nor
    // the close wait for it; then the line is left as it was found.
    io.tcflush(fd, TCIOFLUSH);
    if (saved) {
        io.tcsetattr(fd, TCSANOW, &before);
    }
    portopen::CloseExclusive(io, fd);
}

namespace {

void AskOpenPort(SysIo& io, int fd, milliseconds timeout, int stopFd, ProbeOutcome& outcome) {
    const QByteArray frame = BuildFrame(QStringLiteral("POWR"), QStringLiteral("?"));
    const auto start = Clock::now();
    const auto firstByteDeadline = start + timeout;
    for (qsizetype sent = 0; sent < frame.size();) {
        const ssize_t n =
            io.write(fd, frame.constData() + sent, static_cast<size_t>(frame.size() - sent));
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            outcome.result = ProbeResult::Silent;
            return;
        }
        const Wait w = WaitFor(io, fd, POLLOUT, stopFd, firstByteDeadline);
        if (w != Wait::Ready) {
            outcome.result = w == Wait::Stopped ? ProbeResult::Stopped : ProbeResult::Silent;
            return;
        }
    }

    // The exchange's rules: the first byte within the time-out, then the reply ends after
    // kReplySilence without a further piece, or at once when it grows past four bytes.
    auto deadline = firstByteDeadline;
    ReplyCollector reply;
    Ending ending = Ending::Timeout;
    for (;;) {
        const Wait w = WaitFor(io, fd, POLLIN, stopFd, deadline);
        if (w == Wait::Stopped) {
            outcome.result = ProbeResult::Stopped;
            return;
        }
        if (w != Wait::Ready) {
            break;
        }
        char buffer[64];
        const ssize_t n = io.read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            break; // the line went away: what came is all there is
        }
        if (!reply.Add(buffer, static_cast<int>(n))) {
            // Shown as it came, up to four bytes.
            outcome.reply.append(buffer, static_cast<size_t>(n));
            ending = Ending::OverlongReply;
            break;
        }
        outcome.reply.assign(reply.Bytes().data(), static_cast<size_t>(reply.Length()));
        ending = Ending::ReplyAndSilence;
        deadline = Clock::now() + kReplySilence;
    }
    outcome.overlong = reply.Overflowed();
    outcome.result = JudgeProbe(ending, QByteArray(reply.Bytes().data(), reply.Length()));
}

} // namespace

std::vector<int> PortsToAsk() {
    std::vector<int> ports;
    for (const portinfo::Description& d : portinfo::NamedPorts()) {
        ports.push_back(d.portNo);
    }
    return ports;
}

TvFinder::TvFinder(SysIo* io, QObject* parent) : QObject(parent), Io(io ? *io : SysIo::posix()) {}

TvFinder::~TvFinder() {
    Join();
}

void TvFinder::Join() {
    Stop();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    if (addressWorker_) {
        addressWorker_->wait();
        addressWorker_.reset();
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
        stopFd_ = -1;
    }
}

void TvFinder::Start(const std::vector<int>& ports, milliseconds timeout,
                     const LineMaker& address) {
    Join();
    ++search_;
    outcomes_.assign(ports.size(), ProbeOutcome{});
    for (std::size_t i = 0; i < ports.size(); ++i) {
        outcomes_[i].portNo = ports[i];
    }
    left_ = static_cast<int>(ports.size());
    if (address) {
        {
            std::lock_guard lock(lock_);
            stopAsked_ = false;
        }
        StartAddress(address, timeout);
    }
    if (ports.empty() && !address) {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT Finished(); }, Qt::QueuedConnection);
        return;
    }
    if (ports.empty()) {
        return;
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stopFd = stopFd_;
    const unsigned search = search_;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        workers_.emplace_back([this, i, port = ports[i], timeout, stopFd, search] {
            bool posted = false;
            auto post = [&](const ProbeOutcome& outcome) {
                QEvent* done;
                {
                    std::lock_guard lock(lock_);
                    done = new OutcomeEvent(i, outcome, search);
                }
                QCoreApplication::postEvent(this, done);
                posted = true;
            };
            try {
                ProbePort(Io, port, timeout, stopFd, post);
            } catch (const std::exception& error) {
                if (!posted) {
                    ProbeOutcome outcome;
                    outcome.portNo = port;
                    outcome.result = ProbeResult::NotOpened;
                    outcome.reason = error.what();
                    post(outcome);
                }
            }
        });
    }
}

void TvFinder::StartAddress(const LineMaker& address, milliseconds timeout) {
    const std::size_t index = outcomes_.size();
    outcomes_.emplace_back();
    ++left_;
    const unsigned search = search_;
    addressWorker_.reset(QThread::create([this, address, timeout, index, search] {
        ProbeOutcome outcome;
        try {
            const std::unique_ptr<TLine> line = address();
            outcome.address = line->Name().toStdString();
            LineQuestion question;
            {
                std::lock_guard lock(lock_);
                question_ = &question;
                // A stop that came before the question was there.
                if (stopAsked_) {
                    question.Stop();
                }
            }
            outcome = question.Ask(*line, timeout);
            std::lock_guard lock(lock_);
            question_ = nullptr;
        } catch (const std::exception& error) {
            std::lock_guard lock(lock_);
            question_ = nullptr;
            outcome.result = ProbeResult::NotOpened;
            outcome.reason = error.what();
        }
        QEvent* done;
        {
            std::lock_guard lock(lock_);
            done = new OutcomeEvent(index, outcome, search);
        }
        QCoreApplication::postEvent(this, done);
    }));
    addressWorker_->setObjectName(QStringLiteral("TvFinderAddress"));
    addressWorker_->start();
}

bool TvFinder::event(QEvent* e) {
    std::unique_lock lock(lock_);
    if (e->type() != kOutcomeEventType) {
        lock.unlock();
        return QObject::event(e);
    }
    auto* done = static_cast<OutcomeEvent*>(e);
    const std::size_t index = done->index;
    const ProbeOutcome outcome = done->outcome;
    const unsigned search = done->search;
    lock.unlock();
    Done(index, outcome, search);
    return true;
}

void TvFinder::Stop() {
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    }
    std::lock_guard lock(lock_);
    stopAsked_ = true;
    if (question_ != nullptr) {
        question_->Stop();
    }
}

void TvFinder::Done(std::size_t index, const ProbeOutcome& outcome, unsigned search) {
    if (search != search_ || index >= outcomes_.size()) {
        return;
    }
    outcomes_[index] = outcome;
    --left_;
    Q_EMIT PortDone(outcome.portNo);
    // The workers are joined at the next search or the end, not here: each posts its outcome
    // before it closes its port, and the panel's thread must not wait for a close.
    if (left_ == 0) {
        Q_EMIT Finished();
    }
}

std::optional<int> TvFinder::PanelsPort() const {
    for (const ProbeOutcome& o : outcomes_) {
        if (o.result == ProbeResult::PanelsPort) {
            return o.portNo;
        }
    }
    return std::nullopt;
}

bool TvFinder::FoundAtAddress() const {
    return std::any_of(outcomes_.begin(), outcomes_.end(), [](const ProbeOutcome& o) {
        return !o.address.empty() && o.result == ProbeResult::Television;
    });
}

std::optional<int> TvFinder::Found() const {
    std::optional<int> found;
    for (const ProbeOutcome& o : outcomes_) {
        if (o.result == ProbeResult::Television && o.address.empty() &&
            (!found || o.portNo < *found)) {
            found = o.portNo;
        }
    }
    return found;
}

std::vector<ProbeOutcome> FindTelevision(const std::vector<int>& ports, milliseconds timeout,
                                         SysIo* io) {
    TvFinder finder(io);
    QEventLoop loop;
    QObject::connect(&finder, &TvFinder::Finished, &loop, &QEventLoop::quit);
    finder.Start(ports, timeout);
    if (finder.Running()) {
        loop.exec();
    } else {
        QCoreApplication::processEvents();
    }
    return finder.Outcomes();
}

} // namespace exchange
