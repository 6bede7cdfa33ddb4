// The command exchange: one frame out, one reply of at most four bytes back.
//
// The exchange is a small state machine on the main thread. SendCommand queues its request and
// waits in the event loop for that request's own done flag. Whatever ends the running exchange
// (RxStartTmrTimer, RxEndTmrTimer or an overflow in CommReceive) judges and shows the outcome,
// marks the request done and starts the next queued one. A request made inside a running
// exchange's wait (a timer or a tray item) is thereby run after it, in request order, and the
// single set of reply state is never entered twice.
//
// QueueCommand is the same request without the wait: its callback runs where the waiting caller
// would have woken. Callers that must not hold up one another (the session bus) use it, since
// a caller waiting inside another's wait keeps that one from returning until it returns itself.

#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <utility>

#include "Exchange.h"
#include "Unit1.h"

namespace {

constexpr std::chrono::milliseconds kNoTimeout{0};

} // namespace

void TForm1::SendCommand(const QString& code, const QString& parameter) {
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
    if (request->outcome) {
        LastOutcome = request->outcome;
    }
}

void TForm1::QueueCommand(const QString& code, const QString& parameter, CommandDone whenDone) {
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

std::optional<QString> TForm1::TakeLastOutcome() {
    return std::exchange(LastOutcome, std::nullopt);
}

void TForm1::StartNextCommand() {
    if (CommandQueue.empty() || Closing) {
        setEnabled(true);
        return;
    }
    RunningCommand = CommandQueue.front();
    CommandQueue.pop_front();

    setEnabled(false);
    HoldPaint();
    ShowResult(QString());
    const QByteArray frame = exchange::BuildFrame(RunningCommand->code, RunningCommand->parameter);
    ReplyLength = 0;
    ReplyDone = false;
    ReplyFailed = false;
    ReplyBuffer.fill('\0');
    // The timers start before the frame is handed over, so that even a transmit call that throws
    // leaves an exchange that ends by time-out rather than a wait that never ends.
    RxStartTmr->stop();
    RxStartTmr->setInterval(std::max(kNoTimeout, std::chrono::milliseconds{ReplyTimeout}));
    RxStartTmr->start();
    RxEndTmr->stop();
    RxEndTmr->setInterval(exchange::kReplySilence);
    // The wait for room in the transmit queue runs handlers; a time-out among them ends this
    // exchange and may start the next. The frame is then nobody's and must not follow the next
    // one's onto the line.
    const std::shared_ptr<PendingCommand> request = RunningCommand;
    Comm->TransBlockWhile(frame.constData(), static_cast<int>(frame.size()),
                          [this, request] { return RunningCommand == request; });
}

// Greying the panel repaints every key, about a millisecond of work. Done at once, it takes the
// processor from the transmit worker while the frame is on its way, and where the two share a core
// the frame waits for it. The panel refuses input from the start; only the paint waits a moment.
void TForm1::HoldPaint() {
    setUpdatesEnabled(false);
    PaintHoldTmr->start();
}

void TForm1::ReleasePaint() {
    PaintHoldTmr->stop();
    setUpdatesEnabled(true);
}

void TForm1::CommReceive(TCustomCommX* /*Sender*/, int ReceiveSize) {
    if (ReceiveSize <= 0) {
        return;
    }
    RxStartTmr->stop();
    RxEndTmr->stop();
    if (ReceiveSize <= exchange::kReplyCapacity - ReplyLength) {
        Comm->ReceiveBlock(ReplyBuffer.data() + ReplyLength, ReceiveSize);
        ReplyLength += ReceiveSize;
        RxEndTmr->start();
        return;
    }
    ReplyFailed = true;
    ReplyDone = true;
    // Left in the input, these bytes would be counted again with every later reply and fail
    // each exchange until the port was reopened.
    Comm->ClearReceiveBuf();
    EndExchange();
}

void TForm1::RxStartTmrTimer() {
    ReplyDone = true;
    ReplyFailed = true;
    RxStartTmr->stop();
    RxEndTmr->stop();
    EndExchange();
}

void TForm1::RxEndTmrTimer() {
    ReplyDone = true;
    ReplyFailed = false;
    RxStartTmr->stop();
    RxEndTmr->stop();
    EndExchange();
}

void TForm1::EndExchange() {
    // Bytes that come while nobody waits (a late reply, or the television speaking on its own)
    // end nothing.
    if (!RunningCommand) {
        return;
    }
    const std::shared_ptr<PendingCommand> request = std::move(RunningCommand);
    RunningCommand.reset();
    request->done = true;
    ReleasePaint();
    // The next request starts even when showing this outcome fails, or its caller would wait for
    // ever.
    try {
        ShowOutcome(request->code);
    } catch (...) {
        FinishRequest(*request);
        StartNextCommand();
        throw;
    }
    FinishRequest(*request);
    StartNextCommand();
}

void TForm1::FinishRequest(PendingCommand& request) {
    request.outcome = Result->text();
    if (request.whenDone) {
        std::exchange(request.whenDone, nullptr)(request.outcome);
    }
}

void TForm1::ShowOutcome(const QString& code) {
    // Painted at once: enabling the panel again repaints every key, and the result would
    // otherwise reach the screen only at the end of that.
    if (ReplyFailed) {
        ShowResult(QStringLiteral("レスポンス異常"));
        Result->repaint();
        return;
    }
    ShowResult(exchange::ReplyText(ReplyBuffer));
    Result->repaint();
    const exchange::Judgement judgement = exchange::JudgeReply(code, ReplyBuffer);
    if (judgement.volume) {
        // The slider holds the value within its range.
        Volume->setValue(*judgement.volume);
    }
    if (judgement.power) {
        PowerState = *judgement.power;
    }
}

void TForm1::AbandonExchanges() {
    Closing = true;
    RxStartTmr->stop();
    RxEndTmr->stop();
    ReleasePaint();
    std::deque<std::shared_ptr<PendingCommand>> abandoned;
    abandoned.swap(CommandQueue);
    if (RunningCommand) {
        abandoned.push_front(std::move(RunningCommand));
        RunningCommand.reset();
    }
    for (const auto& request : abandoned) {
        request->done = true;
        if (request->whenDone) {
            std::exchange(request->whenDone, nullptr)(std::nullopt);
        }
    }
}
