#include "CommandExchange.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Frame.h"
#include "Line.h"
#include "Traffic.h"

namespace exchange {

int ReplyTimeoutFor(int choice) {
    const std::int64_t ms = kDefaultReplyTimeout + 500 * static_cast<std::int64_t>(choice);
    return static_cast<int>(std::clamp<std::int64_t>(ms, kMinReplyTimeout, kMaxReplyTimeout));
}

namespace {

constexpr std::chrono::milliseconds kNoTimeout{0};

QTimer* PreciseTimer(QObject* parent, const char* name) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setTimerType(Qt::PreciseTimer);
    return timer;
}

} // namespace

CommandExchange::CommandExchange(TLine* line, QObject* parent)
    : QObject(parent),
      // Every exchange sets the first-byte timer's interval from ReplyTimeout as it starts.
      RxStartTmr(PreciseTimer(this, "RxStartTmr")), RxEndTmr(PreciseTimer(this, "RxEndTmr")),
      Line(line), LineAlive(line) {
    setObjectName(QStringLiteral("Exchange"));
    RxEndTmr->setInterval(kReplySilence);
    connect(RxStartTmr, &QTimer::timeout, this,
            [this] { InHandler([this] { RxStartTmrTimer(); }); });
    connect(RxEndTmr, &QTimer::timeout, this, [this] { InHandler([this] { RxEndTmrTimer(); }); });
    Line->OnReceive = [this](TLine* sender, int receiveSize) {
        InHandler([this, sender, receiveSize] { CommReceive(sender, receiveSize); });
    };
    // Shown to those who watch the line, as an exchange is; it ends none.
    Line->OnGreeting = [this](TLine*, const QByteArray& greeting) {
        const ExchangeRecord record{{},
                                    {},
                                    QString::fromLatin1(greeting),
                                    GreetingOutcome(),
                                    Ending::Greeting,
                                    std::chrono::milliseconds{0}};
        qCDebug(lcExchange).noquote() << "greeting" << TrafficText(greeting);
        Q_EMIT Exchanged(record);
    };
}

CommandExchange::~CommandExchange() {
    // The line reports to OnReceive until it is closed; nothing may reach an exchange that is
    // gone. A line that went first (a sibling of the same parent) took its handler with it.
    if (LineAlive) {
        LineAlive->OnReceive = nullptr;
        LineAlive->OnGreeting = nullptr;
    }
}

void CommandExchange::Report(std::exception_ptr error) const {
    if (ReportError) {
        ReportError(std::move(error));
    }
}

void CommandExchange::InHandler(const std::function<void()>& step) {
    std::exception_ptr held;
    std::exception_ptr thrown;
    {
        struct Restore {
            std::exception_ptr*& slot;
            std::exception_ptr* outer;
            ~Restore() { slot = outer; }
        } restore{HeldError, std::exchange(HeldError, &held)};
        try {
            step();
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    // Reported outside the handler's hold: an error box's own event loop is no part of it.
    if (thrown) {
        Report(thrown);
    } else if (held) {
        Report(held);
    }
}

void CommandExchange::Guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        if (HeldError == nullptr) {
            Report(std::current_exception());
        } else if (!*HeldError) {
            *HeldError = std::current_exception();
        }
    }
}

void CommandExchange::SendCommand(const QString& code, const QString& parameter) {
    Send(code, parameter, true);
}

void CommandExchange::SendFollowUp(const QString& code, const QString& parameter) {
    Send(code, parameter, false);
}

void CommandExchange::Send(const QString& code, const QString& parameter, bool keepOutcome) {
    if (Closing) {
        return;
    }
    auto request = std::make_shared<PendingCommand>(PendingCommand{code, parameter});
    CommandQueue.push_back(request);
    if (!RunningCommand) {
        StartNextCommand();
    }
    // Sleeps until an event comes; the ending handlers set the flag.
    while (!request->done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (keepOutcome && request->outcome) {
        LastOutcome = request->outcome;
    }
}

void CommandExchange::QueueCommand(const QString& code, const QString& parameter,
                                   CommandDone whenDone) {
    QueueCommand(code, parameter,
                 [whenDone = std::move(whenDone)](const std::optional<Outcome>& outcome) {
                     whenDone(outcome ? std::optional<QString>(outcome->text) : std::nullopt);
                 });
}

void CommandExchange::QueueCommand(const QString& code, const QString& parameter,
                                   OutcomeDone whenDone) {
    if (Closing) {
        whenDone(std::nullopt);
        return;
    }
    auto request = std::make_shared<PendingCommand>(PendingCommand{code, parameter});
    request->whenDone = std::move(whenDone);
    CommandQueue.push_back(request);
    if (!RunningCommand) {
        StartNextCommand();
    }
}

std::optional<QString> CommandExchange::TakeLastOutcome() {
    const std::optional<Outcome> last = TakeLastResult();
    return last ? std::optional<QString>(last->text) : std::nullopt;
}

std::optional<Outcome> CommandExchange::TakeLastResult() {
    return std::exchange(LastOutcome, std::nullopt);
}

void CommandExchange::StartNextCommand() {
    if (CommandQueue.empty() || Closing) {
        Q_EMIT Idle();
        return;
    }
    RunningCommand = CommandQueue.front();
    CommandQueue.pop_front();

    Q_EMIT ExchangeStarted(RunningCommand->code, RunningCommand->parameter);
    Reply = ReplyCollector();
    ReplyFailed = false;
    SinceFrame.start();
    LineFailure.reset();
    // The timers start before the line is checked and the frame handed over, so that even a
    // check or a transmit call that throws leaves an exchange that ends by time-out rather than
    // a wait that never ends.
    RxStartTmr->stop();
    RxStartTmr->setInterval(std::max(kNoTimeout, std::chrono::milliseconds{replyTimeout_}));
    RxStartTmr->start();
    RxEndTmr->stop();
    const std::shared_ptr<PendingCommand> request = RunningCommand;
    if (LineCheck) {
        const std::optional<QString> failure = LineCheck();
        // A line opened again inside the check (a new connection) ran the event loop, where a
        // time-out may have ended this exchange already.
        if (RunningCommand != request) {
            return;
        }
        if (failure) {
            FailRunning(*failure);
            return;
        }
        // The reply's time counts from its frame, not from the connection made for it.
        if (SinceFrame.elapsed() > 0) {
            RxStartTmr->start();
            SinceFrame.start();
        }
    }
    const QByteArray frame = BuildFrame(RunningCommand->code, RunningCommand->parameter);
    qCDebug(lcLine).noquote() << "frame written" << TrafficText(frame);
    // The wait for room in the transmit queue runs handlers; a time-out among them ends this
    // exchange and may start the next. The frame is then nobody's and must not follow the next
    // one's onto the line.
    Line->Write(frame.constData(), static_cast<int>(frame.size()),
                [this, request] { return RunningCommand == request; });
}

void CommandExchange::CommReceive(TLine* /*Sender*/, int ReceiveSize) {
    if (ReceiveSize <= 0) {
        return;
    }
    RxStartTmr->stop();
    RxEndTmr->stop();
    const int before = Reply.Length();
    if (Reply.Take(ReceiveSize,
                   [this, ReceiveSize](char* into) { Line->Read(into, ReceiveSize); })) {
        qCDebug(lcLine).noquote() << "reply read"
                                  << TrafficText(
                                         QByteArray(Reply.Bytes().data() + before, ReceiveSize))
                                  << "after" << SinceFrame.elapsed() << "ms";
        RxEndTmr->start();
        return;
    }
    qCDebug(lcLine).noquote() << "reply read" << ReceiveSize << "bytes beyond four, dropped, after"
                              << SinceFrame.elapsed() << "ms";
    ReplyFailed = true;
    // Left in the input, these bytes would be counted again with every later reply and fail
    // each exchange until the port was reopened.
    Line->ClearReceived();
    EndExchange(Ending::OverlongReply);
}

void CommandExchange::RxStartTmrTimer() {
    ReplyFailed = true;
    RxStartTmr->stop();
    RxEndTmr->stop();
    EndExchange(Ending::Timeout);
}

void CommandExchange::RxEndTmrTimer() {
    ReplyFailed = false;
    RxStartTmr->stop();
    RxEndTmr->stop();
    EndExchange(Ending::ReplyAndSilence);
}

void CommandExchange::EndExchange(Ending ending) {
    // Bytes that come while nobody waits (a late reply, or the television speaking on its own)
    // end nothing.
    if (!RunningCommand) {
        return;
    }
    const std::shared_ptr<PendingCommand> request = std::move(RunningCommand);
    RunningCommand.reset();
    request->done = true;
    const Outcome outcome =
        LineFailure
            ? Outcome{request->code, *std::exchange(LineFailure, std::nullopt), std::nullopt}
            : MakeOutcome(request->code, ReplyFailed, Reply.Bytes());
    Q_EMIT ExchangeEnded(outcome);
    const ExchangeRecord record{request->code,
                                request->parameter,
                                ReplyText(Reply.Bytes()),
                                outcome.text,
                                ending,
                                std::chrono::milliseconds{SinceFrame.elapsed()}};
    qCDebug(lcExchange).noquote().nospace()
        << "exchange " << record.code << " " << record.parameter << ": " << record.outcome << " ("
        << EndingText(record.ending) << ", " << record.duration.count() << " ms)";
    Q_EMIT Exchanged(record);
    FinishRequest(*request, outcome);
    StartNextCommand();
}

void CommandExchange::FailRunning(const QString& text) {
    if (!RunningCommand) {
        return;
    }
    RxStartTmr->stop();
    RxEndTmr->stop();
    ReplyFailed = true;
    LineFailure = text;
    EndExchange(Ending::LineLost);
}

void CommandExchange::FinishRequest(PendingCommand& request,
                                    const std::optional<Outcome>& outcome) {
    request.done = true;
    request.outcome = outcome;
    if (request.whenDone) {
        std::exchange(request.whenDone, nullptr)(outcome);
    }
}

void CommandExchange::AbandonExchanges() {
    Closing = true;
    RxStartTmr->stop();
    RxEndTmr->stop();
    std::deque<std::shared_ptr<PendingCommand>> abandoned;
    abandoned.swap(CommandQueue);
    if (RunningCommand) {
        abandoned.push_front(std::move(RunningCommand));
        RunningCommand.reset();
    }
    for (const auto& request : abandoned) {
        FinishRequest(*request, std::nullopt);
    }
}

} // namespace exchange
