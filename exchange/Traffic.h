#pragma once
// The line's traffic for whoever looks: Qt logging categories, off below warnings until
// QT_LOGGING_RULES turns them on (QT_LOGGING_RULES='orbel.*=true'), and the record of each
// exchange that the session bus sends on. Nothing is formatted while a category is off.

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <chrono>

#include "TerminalText.h"

Q_DECLARE_LOGGING_CATEGORY(lcLine)
Q_DECLARE_LOGGING_CATEGORY(lcExchange)
Q_DECLARE_LOGGING_CATEGORY(lcBus)

namespace exchange {

// How an exchange ended. A new way adds a row here and one in EndingText.
enum class Ending {
    ReplyAndSilence, // a reply, then the silence that ends it
    Timeout,         // no first byte in time
    OverlongReply,   // more than four bytes
    LineLost,        // the line went away, or was still away as the exchange began
    Greeting,        // no exchange: what the far end said on its own as the line opened
};

const char* EndingText(Ending ending);

// The outcome of a greeting's record, whose code is empty.
QString GreetingOutcome();

// One exchange, as it ended; or a greeting, with no code and the greeting as its reply.
struct ExchangeRecord {
    QString code;
    QString parameter;
    QString reply;   // the reply's text as received; empty when none came
    QString outcome; // what the result area shows
    Ending ending = Ending::ReplyAndSilence;
    std::chrono::milliseconds duration{0};
};

// Bytes as the log shows them: BytesText, then the bytes in hexadecimal.
QString TrafficText(const QByteArray& bytes);

// The one escaping for a terminal lives in common/TerminalText; the log uses it as it is.
using ::EscapeControls;

// Escapes every message of the program's own categories ("orbel.") as EscapeControls does,
// leaving backslashes (the bytes in a message are already BytesText, whose escapes must reach
// the log as written), before the handler that was installed before this one prints it.
void InstallLogEscaping();

} // namespace exchange
