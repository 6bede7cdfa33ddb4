/*
 * Carries one request from the command line to the running program over the session bus and turns
 * the answer into terminal text and an exit code. CallProgram opens a connection under a name of
 * its own, hands a monitor request to RunMonitor, and otherwise makes one blocking method call; a
 * relative volume needs a property read before it. When a call fails, ErrorLine words the line for
 * standard error and ExitCodeForError picks the exit code; a call that went through gets its code
 * from what the reply says.
 */
#include "BusClient.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QTextStream>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

#include "CommandLine.h"
#include "Frame.h"
#include "Monitor.h"
#include "SessionBus.h"
#include "TerminalText.h"

namespace cli {

namespace {

// A call waits behind every exchange queued before it; each may take the reply time-out.
constexpr std::chrono::milliseconds kCallTimeout{std::chrono::minutes{5}};

constexpr char kVolumeUnknown[] =
    "テレビの音量がまだ分かりません. --volume N で音量を指定してください.";

QString PowerText(int state) {
    switch (state) {
    case 0:
        return QStringLiteral("off");
    case 1:
        return QStringLiteral("on");
    default:
        return QStringLiteral("unknown");
    }
}

// The volume the set has not reported reads as such, not as 0.
QString VolumeText(int volume) {
    return volume < 0 ? QStringLiteral("unknown") : QString::number(volume);
}

} // namespace

// The test for a program that is not running comes first, because its exit code has no text of its
// own below and the bus's raw wording would be printed. An error that fits no case gives its own
// message, such as the reason CallTurns puts in InvalidArgs, or its name when the message is
// empty.
QString ErrorLine(const QDBusMessage& reply) {
    const QDBusError::ErrorType type = QDBusError(reply).type();
    // NameHasNoOwner has no value of its own in QDBusError::ErrorType, so it is compared by name.
    if (type == QDBusError::ServiceUnknown || type == QDBusError::UnknownObject ||
        reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner") {
        return QString::fromUtf8(bus::kNotRunningText);
    }
    if (ExitCodeForError(reply.errorName()) == kRefused) {
        return QStringLiteral("ORBEL Controler から応答がありません");
    }
    if (ExitCodeForError(reply.errorName()) == kBusy) {
        return QStringLiteral(
                   "ORBEL Controler は混んでいます (%1). 待っている呼び出しが答えられてから"
                   "やり直してください")
            .arg(EscapeControls(reply.errorMessage()));
    }
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

int CallProgram(const Request& request, QTextStream& out, QTextStream& err) {
    const QString prefix = ProgramName() + QStringLiteral(": ");
    const QString connectionName = QStringLiteral("orbel-controler-client");
    QString why;
    QDBusConnection connection = bus::ConnectSessionBus(connectionName, &why);
    // Runs on each return below, also after a failed connect. It is destroyed before `connection`,
    // which then lets go of the last reference.
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{connectionName};
    if (!connection.isConnected()) {
        err << prefix << EscapeControls(why) << Qt::endl;
        return kUnreachable;
    }

    if (request.action == Action::Monitor) {
        return RunMonitor(connection, out, err);
    }

    auto call = [&](const QString& interface, const QString& method, const QVariantList& args) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath), interface, method);
        message.setArguments(args);
        // Nothing is started on demand: the program is either running or not.
        message.setAutoStartService(false);
        return connection.call(message, QDBus::Block, static_cast<int>(kCallTimeout.count()));
    };
    const QString ours = QString::fromLatin1(bus::kInterface);

    // Stays an empty message, which is not a ReplyMessage, unless a case below makes its call.
    QDBusMessage reply;
    switch (request.action) {
    case Action::Send:
        reply = call(ours, QStringLiteral("SendWithKind"), {request.code, request.parameter});
        break;
    case Action::Press:
        reply = call(ours, QStringLiteral("PressWithKind"), {request.key});
        break;
    case Action::Volume: {
        int volume = request.volume;
        // SetVolume takes an absolute value, so a move first reads the Volume property and is
        // added to it here.
        if (request.relativeVolume) {
            const QDBusMessage now = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"), {ours, QStringLiteral("Volume")});
            if (now.type() != QDBusMessage::ReplyMessage) {
                err << prefix << ErrorLine(now) << Qt::endl;
                return ExitCodeForError(now.errorName());
            }
            const int current =
                qdbus_cast<QDBusVariant>(now.arguments().value(0)).variant().toInt();
            // Tested before the sum: with -1 for unknown, a move of +5 would otherwise set the
            // volume to 4.
            if (current < 0) {
                err << prefix << QString::fromUtf8(kVolumeUnknown) << Qt::endl;
                return kRefused;
            }
            // With a range of 0 to 60, 58 and +5 give 63, which becomes 60; 3 and -5 give -2,
            // which becomes 0.
            volume =
                std::clamp(current + request.volume, exchange::kVolumeMin, exchange::kVolumeMax);
        }
        reply = call(ours, QStringLiteral("SetVolume"), {volume});
        break;
    }
    case Action::Show:
        reply = call(ours, QStringLiteral("Show"), {});
        break;
    case Action::Status:
        reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                     {ours});
        break;
    case Action::Help:
    case Action::Version:
    case Action::Monitor:
    case Action::Ports:
    case Action::Find:
        break;
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        err << prefix << EscapeControls(ErrorLine(reply)) << Qt::endl;
        return ExitCodeForError(reply.errorName());
    }

    // CallTurns answers both with an empty reply, so there is nothing to print.
    if (request.action == Action::Volume || request.action == Action::Show) {
        return kSuccess;
    }
    if (request.action == Action::Status) {
        // GetAll answers with one map. A property missing from it takes the default given below:
        // 255 and -1 both read as "unknown", a missing text as empty.
        const QVariantMap state = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        // What the program reports may hold a reply's or a device's bytes.
        out << "power: " << PowerText(state.value(QStringLiteral("PowerState"), 255).toInt())
            << '\n'
            << "volume: " << VolumeText(state.value(QStringLiteral("Volume"), -1).toInt()) << '\n'
            << "band: " << EscapeControls(state.value(QStringLiteral("Band")).toString()) << '\n'
            << "result: "
            << EscapeControls(Printable(state.value(QStringLiteral("Result")).toString())) << '\n';
        // Before the state, whose line scripts read last.
        const QString name = state.value(QStringLiteral("LineName")).toString();
        if (!name.isEmpty()) {
            out << "port: " << EscapeControls(name) << '\n';
        }
        out << "line: " << EscapeControls(state.value(QStringLiteral("Line")).toString());
        const QString reason = state.value(QStringLiteral("LineReason")).toString();
        if (!reason.isEmpty()) {
            out << " (" << EscapeControls(reason) << ')';
        }
        out << Qt::endl;
        return kSuccess;
    }
    // SendWithKind and PressWithKind answer with the kind, then the text. A command the television
    // refused is an ordinary reply too, so it is the kind that decides the exit code here.
    const QString kind = reply.arguments().value(0).toString();
    const QString text = reply.arguments().value(1).toString();
    if (!text.isEmpty()) {
        out << EscapeControls(Printable(text)) << Qt::endl;
    }
    return ExitCodeForKind(kind, request.action);
}

} // namespace cli
