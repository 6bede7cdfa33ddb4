#include "LineProbe.h"

#include <optional>

#include "CommTypes.h"
#include "CommandExchange.h"
#include "Cp932.h"
#include "Line.h"

namespace exchange {

ProbeOutcome ProbeLine(TLine& line, std::chrono::milliseconds timeout) {
    ProbeOutcome outcome;
    outcome.address = line.Name().toStdString();
    try {
        line.Open();
    } catch (const ECommError& error) {
        outcome.result = ProbeResult::NotOpened;
        outcome.reason = error.Detail().empty() ? error.Message() : error.Detail();
        return outcome;
    }
    std::optional<ExchangeRecord> record;
    {
        CommandExchange exchange(&line);
        exchange.SetReplyTimeout(static_cast<int>(timeout.count()));
        QObject::connect(&exchange, &CommandExchange::Exchanged,
                         [&record](const ExchangeRecord& r) { record = r; });
        exchange.SendCommand(QStringLiteral("POWR"), QStringLiteral("?"));
    }
    line.Close();
    if (!record || record->ending == Ending::Timeout || record->ending == Ending::LineLost) {
        outcome.result = ProbeResult::Silent;
        return outcome;
    }
    outcome.reply = ToCp932(record->reply).toStdString();
    outcome.result = record->ending == Ending::ReplyAndSilence &&
                             AnswersAsTelevision(QByteArray::fromStdString(outcome.reply))
                         ? ProbeResult::Television
                         : ProbeResult::NotTelevision;
    return outcome;
}

} // namespace exchange
