#include "LineProbe.h"

#include <optional>

#include "CommTypes.h"
#include "CommandExchange.h"
#include "Line.h"

namespace exchange {

ProbeOutcome LineQuestion::Ask(TLine& line, std::chrono::milliseconds timeout,
                               const Report& report) {
    ProbeOutcome outcome;
    outcome.address = line.Name().toStdString();
    {
        std::lock_guard lock(lock_);
        line_ = &line;
    }
    struct Forget {
        LineQuestion& q;
        ~Forget() {
            std::lock_guard lock(q.lock_);
            q.line_ = nullptr;
            q.exchange_ = nullptr;
        }
    } forget{*this};
    // A stop that came before the line was known: the open gives up at once (and the queued
    // close ends a network line's wait).
    if (stopped_) {
        line.CancelOpen();
    }
    auto told = [&](ProbeOutcome& o) -> ProbeOutcome& {
        if (report) {
            report(o);
        }
        return o;
    };
    try {
        line.Open();
    } catch (const ECommError& error) {
        outcome.result = stopped_ ? ProbeResult::Stopped : ProbeResult::NotOpened;
        outcome.reason = error.Reason();
        return told(outcome);
    }
    std::optional<Ending> ending;
    QByteArray reply;
    if (!stopped_) {
        CommandExchange exchange(&line);
        exchange_ = &exchange;
        exchange.SetReplyTimeout(static_cast<int>(timeout.count()));
        // The bytes as they came, taken as the exchange ends (a byte after it would add to them),
        // not its record's text: a stray byte must show as itself, not as a character. A
        // greeting that the open let go by is no reply.
        QObject::connect(&exchange, &CommandExchange::Exchanged, [&](const ExchangeRecord& r) {
            if (r.ending == Ending::Greeting) {
                return;
            }
            ending = r.ending;
            const ReplyCollector& collected = exchange.Collected();
            reply = QByteArray(collected.Bytes().data(), collected.Length());
        });
        exchange.SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
        exchange_ = nullptr;
    }
    if (stopped_) {
        outcome.result = ProbeResult::Stopped;
    } else if (!ending) {
        outcome.result = ProbeResult::Silent;
    } else {
        outcome.reply = reply.toStdString();
        outcome.overlong = *ending == Ending::OverlongReply;
        outcome.result = JudgeProbe(*ending, reply);
    }
    told(outcome);
    line.Close();
    return outcome;
}

void LineQuestion::Stop() {
    stopped_ = true;
    {
        std::lock_guard lock(lock_);
        if (line_ != nullptr) {
            line_->CancelOpen();
        }
    }
    // The rest runs in the question's thread, inside the wait of the open or of the exchange.
    QMetaObject::invokeMethod(
        this, [this] { StopHere(); }, Qt::QueuedConnection);
}

void LineQuestion::StopHere() {
    if (exchange_ != nullptr) {
        exchange_->AbandonExchanges();
    }
    TLine* line;
    {
        std::lock_guard lock(lock_);
        line = line_;
    }
    if (line != nullptr) {
        line->Close();
    }
}

ProbeOutcome ProbeLine(TLine& line, std::chrono::milliseconds timeout) {
    return LineQuestion().Ask(line, timeout);
}

} // namespace exchange
