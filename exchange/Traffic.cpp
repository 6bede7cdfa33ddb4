/*
 * Gives the line's traffic its words and its logging categories, and puts an escaping step in
 * front of Qt's message handler. A message logged after InstallLogEscaping passes through
 * EscapingHandler, then through the handler kept in previousHandler.
 */
#include "Traffic.h"

Q_LOGGING_CATEGORY(lcLine, "orbel.line", QtWarningMsg)
Q_LOGGING_CATEGORY(lcExchange, "orbel.exchange", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBus, "orbel.bus", QtWarningMsg)

namespace exchange {

const char* EndingText(Ending ending) {
    switch (ending) {
    case Ending::ReplyAndSilence:
        return "reply and silence";
    case Ending::Timeout:
        return "time-out";
    case Ending::OverlongReply:
        return "over-long reply";
    case Ending::LineLost:
        return "line lost";
    case Ending::Greeting:
        return "greeting";
    }
    return "unknown";
}

QString GreetingOutcome() {
    return QStringLiteral("挨拶 (最初のフレームの前に届いたので捨てました)");
}

QString TrafficText(const QByteArray& bytes) {
    return QStringLiteral("\"%1\" [%2]")
        .arg(BytesText(bytes), QString::fromLatin1(bytes.toHex(' ')));
}

namespace {

QtMessageHandler previousHandler = nullptr;

void EscapingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A message may carry no category, so null is tested before the six characters of "orbel." are
    // compared.
    const bool ours = context.category != nullptr && qstrncmp(context.category, "orbel.", 6) == 0;
    const QString shown = ours ? EscapeControls(message, false) : message;
    if (previousHandler != nullptr) {
        previousHandler(type, context, shown);
    }
}

} // namespace

void InstallLogEscaping() {
    // qInstallMessageHandler gives back Qt's default handler when none was installed.
    const QtMessageHandler previous = qInstallMessageHandler(EscapingHandler);
    // On a second call Qt hands back EscapingHandler itself; storing that would make the handler
    // call itself without end.
    if (previous != EscapingHandler) {
        previousHandler = previous;
    }
}

} // namespace exchange
