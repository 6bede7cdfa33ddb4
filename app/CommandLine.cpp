#include "CommandLine.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTextStream>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Frame.h"
#include "LineAddress.h"
#include "LineProbe.h"
#include "Monitor.h"
#include "NetLine.h"
#include "PanelSettings.h"
#include "PortInfo.h"
#include "PortName.h"
#include "ProgramInfo.h"
#include "Reply.h"
#include "ScriptedCommand.h"
#include "SessionBus.h"
#include "SettingsPath.h"
#include "TvFinder.h"

namespace cli {

namespace {

// A call waits behind every exchange queued before it; each may take the reply time-out.
constexpr std::chrono::milliseconds kCallTimeout{std::chrono::minutes{5}};

constexpr char kProgram[] = "orbel-controler";
constexpr char kNoPorts[] = "COM1 から COM%1 にデバイスがありません。アダプターを差し込むか、"
                            "ポートのフォルダにリンク comN を作ってください.";

QString Program() {
    return QString::fromLatin1(kProgram);
}

std::optional<Action> ClientAction(const QString& option) {
    for (const ClientOption& known : kClientOptions) {
        if (option == QLatin1String(known.name)) {
            return known.action;
        }
    }
    return std::nullopt;
}

} // namespace

bool IsClientCommandLine(int argc, const char* const argv[]) {
    // The options are ASCII, so the bytes compare as they are, whatever the locale.
    return argc > 1 && ClientAction(QString::fromLatin1(argv[1])).has_value();
}

std::optional<Request> ParseArguments(const QStringList& arguments, QString* error) {
    auto fail = [error](const QString& text) {
        *error = text;
        return std::nullopt;
    };
    if (arguments.isEmpty()) {
        return fail(QStringLiteral("no option given"));
    }
    const QString option = arguments.first();
    const QStringList values = arguments.mid(1);
    auto expectCount = [&](qsizetype least, qsizetype most) {
        return values.size() >= least && values.size() <= most;
    };
    const std::optional<Action> action = ClientAction(option);
    if (!action) {
        return fail(QStringLiteral("unknown option %1").arg(option));
    }
    Request request;
    request.action = *action;
    switch (*action) {
    case Action::Help:
    case Action::Version:
    case Action::Status:
    case Action::Monitor:
    case Action::Ports:
        if (!expectCount(0, 0)) {
            return fail(QStringLiteral("%1 takes no value").arg(option));
        }
        break;
    case Action::Find:
        if (!expectCount(0, 1)) {
            return fail(QStringLiteral("--find takes at most one network address"));
        }
        request.address = values.value(0);
        break;
    case Action::Send:
        // The values are taken as they are, also when they begin with "-" ("ITVD" takes "-").
        if (!expectCount(1, 2)) {
            return fail(QStringLiteral("--send takes a command and at most one parameter"));
        }
        request.code = values.at(0);
        request.parameter = values.value(1);
        break;
    case Action::Press:
        if (!expectCount(1, 1) || values.at(0).isEmpty()) {
            return fail(QStringLiteral("--press takes one key name"));
        }
        request.key = values.at(0);
        break;
    case Action::Volume: {
        bool ok = false;
        if (expectCount(1, 1)) {
            request.volume = values.at(0).toInt(&ok);
        }
        // Refused before any call: "--volume 300", a typo for 30, must not set the loudest.
        if (!ok || !ScriptedVolumeProblem(request.volume).isEmpty()) {
            return fail(QStringLiteral("--volume takes a whole number from %1 to %2")
                            .arg(exchange::kVolumeMin)
                            .arg(exchange::kVolumeMax));
        }
        break;
    }
    }
    return request;
}

QString Usage() {
    return QStringLiteral(
               "Usage: %1 [OPTION]\n"
               "Without one of these options, starts ORBEL Controler. With one, calls the running\n"
               "program over the session bus and prints its reply.\n"
               "\n"
               "  --send CODE [PARAMETER]  send one command as the manual panel does\n"
               "  --press KEY              press a key of the panel by its name:\n"
               "                           Power, ModeTV, ModeIN1 ... ModeIN7, Button1, Button3,\n"
               "                           Button7 ... Button10, Button4, Button11, Button12,\n"
               "                           CH1 ... CH12, Analog, Digital, BS, CS\n"
               "  --volume N               move the volume slider to N (0 to 60)\n"
               "  --status                 print power, volume, band, the last result and the\n"
               "                           line's state (open, lost or closed)\n"
               "  --monitor                print one line for each exchange with the television,\n"
               "                           whoever starts it, until interrupted (Ctrl-C)\n"
               "  --ports                  list the COM numbers with a device, and what each is\n"
               "  --find [ADDRESS]         ask each of them, and the settings' network address,\n"
               "                           for the television (POWR ?) at once; with ADDRESS\n"
               "                           (HOST:PORT, socket://HOST:PORT, rfc2217://HOST:PORT)\n"
               "                           that address alone\n"
               "                           and print each one's outcome, the port found first\n"
               "  --help                   print this help\n"
               "  --version                print the version\n"
               "\n"
               "--ports and --find need neither the running program nor a display.\n"
               "\n"
               "Exit status: 0 for \"OK\" or a value, --monitor interrupted, or --find that\n"
               "found the television; 1 for \"ERR\" or no valid reply, or --find that found none;\n"
               "2 when the program is not running, the session bus cannot be reached,\n"
               "or the command line is wrong.\n")
        .arg(Program());
}

QString VersionText() {
    return QStringLiteral("ORBEL Controler %1\n").arg(QStringLiteral(ORBEL_VERSION));
}

int ExitCodeForReply(const QString& reply, Action action) {
    if (reply.isEmpty()) {
        return action == Action::Press ? kSuccess : kRefused;
    }
    if (reply.startsWith(u"OK")) {
        return kSuccess;
    }
    if (reply.startsWith(u"ERR")) {
        return kRefused;
    }
    // A reply holds four bytes at most: anything longer is a message of the panel, such as
    // "レスポンス異常" or an undefined channel number.
    return reply.size() <= exchange::kReplyCapacity ? kSuccess : kRefused;
}

int ExitCodeForError(const QString& errorName) {
    // The program runs and took the key; the key itself went wrong.
    if (errorName == QLatin1String(bus::kErrorKeyFailed)) {
        return kRefused;
    }
    for (const auto type : {QDBusError::NoReply, QDBusError::Timeout, QDBusError::TimedOut}) {
        if (errorName == QDBusError::errorString(type)) {
            return kRefused;
        }
    }
    return kUnreachable;
}

QString Printable(const QString& reply) {
    return reply.endsWith(u'\r') ? reply.chopped(1) : reply;
}

namespace {

QString ErrorLine(const QDBusMessage& reply) {
    const QDBusError::ErrorType type = QDBusError(reply).type();
    if (type == QDBusError::ServiceUnknown || type == QDBusError::UnknownObject ||
        reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner") {
        return QStringLiteral("ORBEL Controler is not running");
    }
    if (ExitCodeForError(reply.errorName()) == kRefused) {
        return QStringLiteral("no reply from ORBEL Controler");
    }
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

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

} // namespace

int ListPorts(QTextStream& out) {
    portname::numberNewAdapters();
    for (const portinfo::Description& d : portinfo::NamedPorts()) {
        out << "COM" << d.portNo << ": " << QString::fromStdString(d.text) << '\n';
    }
    out.flush();
    return kSuccess;
}

namespace {

// The network line's password, when a set asks for one: a terminal's search has no window to ask
// in, and reads no secret store.
std::optional<QString> StoredLinePassword(QString& reason) {
    reason = QStringLiteral("--find はパスワードを尋ねません: プログラムを起動し, そこでつないで"
                            "ください.");
    return std::nullopt;
}

} // namespace

int FindTelevision(QTextStream& out, QTextStream& err, const QString& address) {
    const panelsettings::PanelSettings settings =
        panelsettings::ReadPanelSettings(SettingsFilePath(), QChar(u'D'));
    const std::chrono::milliseconds timeout{settings.replyTimeout};
    std::vector<exchange::ProbeOutcome> outcomes;
    // The settings' own address is asked with their login name; an address given here as well,
    // when it is the same one.
    const auto askAddress = [&](const lineaddress::LineAddress& where) {
        TNetLine line;
        line.SetAddress(where);
        line.SetConnectTimeout(timeout);
        const auto stored = lineaddress::ParseLineAddress(settings.lineAddress).address;
        if (stored && *stored == where) {
            line.SetUser(settings.lineUser);
        }
        line.Password = StoredLinePassword;
        outcomes.push_back(exchange::ProbeLine(line, timeout));
    };
    if (!address.isEmpty()) {
        const lineaddress::Parsed parsed = lineaddress::ParseLineAddress(address);
        if (!parsed.address) {
            err << Program() << ": " << parsed.error << Qt::endl;
            return kUnreachable;
        }
        askAddress(*parsed.address);
    } else {
        portname::numberNewAdapters();
        const std::vector<int> ports = exchange::PortsToAsk();
        const auto stored = lineaddress::ParseLineAddress(settings.lineAddress).address;
        if (ports.empty() && !stored) {
            err << Program() << ": " << QString::fromUtf8(kNoPorts).arg(portname::kHighestPort)
                << Qt::endl;
            return kRefused;
        }
        if (!ports.empty()) {
            outcomes = exchange::FindTelevision(ports, timeout);
        }
        if (stored) {
            askAddress(*stored);
        }
    }
    // The port found first: the lowest number where a television answered.
    const auto found = std::find_if(outcomes.begin(), outcomes.end(), [](const auto& o) {
        return o.result == exchange::ProbeResult::Television;
    });
    if (found != outcomes.end()) {
        std::rotate(outcomes.begin(), found, found + 1);
    }
    for (const exchange::ProbeOutcome& outcome : outcomes) {
        out << exchange::OutcomeLine(outcome) << '\n';
    }
    if (found == outcomes.end()) {
        out << exchange::NoneAnsweredText() << '\n';
    }
    out.flush();
    return found != outcomes.end() ? kSuccess : kRefused;
}

int RunClient(const Request& request, QTextStream& out, QTextStream& err) {
    const QString prefix = Program() + QStringLiteral(": ");
    if (request.action == Action::Ports) {
        return ListPorts(out);
    }
    if (request.action == Action::Find) {
        return FindTelevision(out, err, request.address);
    }
    if (request.action == Action::Help) {
        out << Usage();
        return kSuccess;
    }
    if (request.action == Action::Version) {
        out << VersionText();
        return kSuccess;
    }

    const QString connectionName = QStringLiteral("orbel-controler-client");
    QString why;
    QDBusConnection connection = bus::ConnectSessionBus(connectionName, &why);
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{connectionName};
    if (!connection.isConnected()) {
        err << prefix << why << Qt::endl;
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

    QDBusMessage reply;
    switch (request.action) {
    case Action::Send:
        reply = call(ours, QStringLiteral("Send"), {request.code, request.parameter});
        break;
    case Action::Press:
        reply = call(ours, QStringLiteral("Press"), {request.key});
        break;
    case Action::Volume:
        reply = call(ours, QStringLiteral("SetVolume"), {request.volume});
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
        err << prefix << ErrorLine(reply) << Qt::endl;
        return ExitCodeForError(reply.errorName());
    }

    if (request.action == Action::Volume) {
        return kSuccess;
    }
    if (request.action == Action::Status) {
        const QVariantMap state = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        out << "power: " << PowerText(state.value(QStringLiteral("PowerState"), 255).toInt())
            << '\n'
            << "volume: " << state.value(QStringLiteral("Volume")).toInt() << '\n'
            << "band: " << state.value(QStringLiteral("Band")).toString() << '\n'
            << "result: " << Printable(state.value(QStringLiteral("Result")).toString()) << '\n';
        // Before the state, whose line scripts read last.
        const QString name = state.value(QStringLiteral("LineName")).toString();
        if (!name.isEmpty()) {
            out << "port: " << name << '\n';
        }
        out << "line: " << state.value(QStringLiteral("Line")).toString();
        const QString reason = state.value(QStringLiteral("LineReason")).toString();
        if (!reason.isEmpty()) {
            out << " (" << reason << ')';
        }
        out << Qt::endl;
        return kSuccess;
    }
    const QString text = reply.arguments().value(0).toString();
    if (!text.isEmpty()) {
        out << Printable(text) << Qt::endl;
    }
    return ExitCodeForReply(text, request.action);
}

int RunCommandLine(int argc, char* argv[]) {
    // No GUI application: the client must run where no display can be reached.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QString error;
    const std::optional<Request> request = ParseArguments(app.arguments().mid(1), &error);
    if (!request) {
        err << Program() << ": " << error << "\n\n" << Usage();
        err.flush();
        return kUnreachable;
    }
    const int code = RunClient(*request, out, err);
    out.flush();
    err.flush();
    return code;
}

} // namespace cli
