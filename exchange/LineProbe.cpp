#include "LineProbe.h"

#include <optional>

#include "CommTypes.h"
#include "CommandExchange.h"
#include "Cp932.h"
#include "Line.h"

namespace exchange {

ProbeOutcome LineQuestion::Ask(TLine& line, std::chrono::milliseconds timeout) {
    ProbeOutcome outcome;
    outcome.address = line.Name().toStdString();
    line_ = &line;
    struct Forget {
        LineQuestion& q;
        ~Forget() {
            q.line_ = nullptr;
            q.exchange_ = nullptr;
        }
    } forget{*this};
    try {
        line.Open();
    } catch (const ECommError& error) {
        outcome.result = stopped_ ? ProbeResult::Stopped : ProbeResult::NotOpened;
        outcome.reason = error.Reason();
        return outcome;
    }
    std::optional<ExchangeRecord> record;
    if (!stopped_) {
        CommandExchange exchange(&line);
        exchange_ = &exchange;
        exchange.SetReplyTimeout(static_cast<int>(timeout.count()));
        QObject::connect(&exchange, &CommandExchange::Exchanged,
                         [&record](const ExchangeRecord& r) { record = r; });
        exchange.SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
        exchange_ = nullptr;
    }
    line.Close();
    if (stopped_) {
        outcome.result = ProbeResult::Stopped;
        return outcome;
    }
    if (!record) {
        outcome.result = ProbeResult::Silent;
        return outcome;
    }
    const QByteArray reply = ToCp932(record->reply);
    outcome.reply = reply.toStdString();
    outcome.overlong = record->ending == Ending::OverlongReply;
    outcome.result = JudgeProbe(record->ending, reply);
    return outcome;
}

void LineQuestion::Stop() {
    // Runs in the question's thread, inside the wait of the open or of the exchange.
    QMetaObject::invokeMethod(
        this,
        [this] {
            stopped_ = true;
            if (exchange_ != nullptr) {
                exchange_->AbandonExchanges();
            }
            if (line_ != nullptr) {
                line_->Close();
            }
        },
        Qt::QueuedConnection);
}

ProbeOutcome ProbeLine(TLine& line, std::chrono::milliseconds timeout) {
    return LineQuestion().Ask(line, timeout);
}

} // namespace exchange
