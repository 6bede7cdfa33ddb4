/*
 * Runs the program as a terminal client: it recognises a client's command line, parses its one
 * option into a Request and carries it out. RunCommandLine joins the steps, from ParseArguments to
 * RunClient. RunClient answers the port list, the search, the help and the version in this process
 * and turns to the session bus for the rest, so those four need no running program. Each path ends
 * in an exit code, which Usage explains to the user; ExitCodeForKind and ExitCodeForError derive
 * it from a bus reply, so a change there must be matched in that text.
 */
#include "CommandLine.h"

#include <QCoreApplication>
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
#include <cstdlib>
#include <memory>
#include <vector>

#include "Frame.h"
#include "Line.h"
#include "LineConfig.h"
#include "LinePassword.h"
#include "LineProbe.h"
#include "LineSettings.h"
#include "Monitor.h"
#include "PanelKeys.h"
#include "PortInfo.h"
#include "PortName.h"
#include "ProgramInfo.h"
#include "Reply.h"
#include "ScriptedCommand.h"
#include "SessionBus.h"
#include "SettingsPath.h"
#include "TerminalText.h"
#include "TvFinder.h"

namespace cli {

namespace {

// A call waits behind every exchange queued before it; each may take the reply time-out.
constexpr std::chrono::milliseconds kCallTimeout{std::chrono::minutes{5}};

// Error lines and the usage text carry this fixed name, whatever path the program was started by.
constexpr char kProgram[] = "orbel-controler";
constexpr char kVolumeUnknown[] =
    "テレビの音量がまだ分かりません. --volume N で音量を指定してください.";
// Holds UTF-8 text and a place for the highest port number, filled in where it is printed.
constexpr char kNoPorts[] = "COM1 から COM%1 にデバイスがありません。アダプターを差し込むか、"
                            "ポートのフォルダにリンク comN を作ってください.";

QString Program() {
    return QString::fromLatin1(kProgram);
}

// Qt's own options, which it takes with one dash or two; the rest of the command line is Qt's.
constexpr const char* kQtOptions[] = {"platform",
                                      "platformpluginpath",
                                      "platformtheme",
                                      "plugin",
                                      "qwindowgeometry",
                                      "qwindowtitle",
                                      "qwindowicon",
                                      "reverse",
                                      "session",
                                      "style",
                                      "stylesheet",
                                      "widgetcount",
                                      "nograb",
                                      "dograb",
                                      "sync",
                                      "display",
                                      "name",
                                      "geometry",
                                      "title",
                                      "visual",
                                      "qmljsdebugger",
                                      "testability",
                                      "fn",
                                      "font",
                                      "bg",
                                      "background",
                                      "fg",
                                      "foreground",
                                      "btn",
                                      "button",
                                      "im",
                                      "inputstyle",
                                      "noxim"};

// Expects an option that begins with two dashes, which are cut off before the comparison:
// "--style" becomes "style" and matches. The whole name must be equal; the start of a name is not
// enough.
bool IsPanelOption(const QString& option) {
    if (option == QLatin1String(kTrayOption)) {
        return true;
    }
    const QStringView name = QStringView(option).mid(2);
    return std::any_of(std::begin(kQtOptions), std::end(kQtOptions),
                       [name](const char* qt) { return name == QLatin1String(qt); });
}

// Compares the option exactly, dashes and case included. IsClientCommandLine and ParseArguments
// both ask here, so they agree on which options exist.
std::optional<Action> ClientAction(const QString& option) {
    for (const ClientOption& known : kClientOptions) {
        if (option == QLatin1String(known.name)) {
            return known.action;
        }
    }
    return std::nullopt;
}

} // namespace

// Looks at the first argument alone, so a client option further along the line does not count.
// "--stats" is neither a client's nor a panel's option and gives true, after which ParseArguments
// rejects it. "-style" with one dash, a bare "--" and a file name all give false.
bool IsClientCommandLine(int argc, const char* const argv[]) {
    // The options are ASCII, so the bytes compare as they are, whatever the locale.
    if (argc <= 1) {
        return false;
    }
    const QString first = QString::fromLatin1(argv[1]);
    // A mistyped long option gets the usage on the terminal, not a panel that ignores it.
    return ClientAction(first).has_value() ||
           (first.startsWith(u"--") && first.size() > 2 && !IsPanelOption(first));
}

// `error` must point to a string; it is written when the parsing fails and left alone otherwise.
// The first argument is the option and the rest are its values, so a second option on the same
// line counts as a value.
std::optional<Request> ParseArguments(const QStringList& arguments, QString* error) {
    auto fail = [error](const QString& text) {
        *error = text;
        return std::nullopt;
    };
    if (arguments.isEmpty()) {
        return fail(QStringLiteral("オプションがありません"));
    }
    const QString option = arguments.first();
    const QStringList values = arguments.mid(1);
    // Checked before values.at() is used, which requires the index to exist; values.value() gives
    // an empty string for one that is missing.
    auto expectCount = [&](qsizetype least, qsizetype most) {
        return values.size() >= least && values.size() <= most;
    };
    const std::optional<Action> action = ClientAction(option);
    if (!action) {
        return fail(QStringLiteral("%1 というオプションはありません").arg(option));
    }
    Request request;
    request.action = *action;
    switch (*action) {
    case Action::Help:
    case Action::Version:
    case Action::Status:
    case Action::Monitor:
    case Action::Ports:
    case Action::Show:
        if (!expectCount(0, 0)) {
            return fail(QStringLiteral("%1 は値をとりません").arg(option));
        }
        break;
    case Action::Find:
        if (!expectCount(0, 1)) {
            return fail(QStringLiteral("--find がとるネットワークアドレスはひとつまでです"));
        }
        // Empty when no address was given, which FindTelevision takes as a request to search the
        // ports and the configured address.
        request.address = values.value(0);
        break;
    case Action::Send:
        // The values are taken as they are, also when they begin with "-" ("ITVD" takes "-").
        if (!expectCount(1, 2)) {
            return fail(
                QStringLiteral("--send にはコマンドと、あれば引数をひとつ指定してください"));
        }
        request.code = values.at(0);
        // A missing parameter and an empty one look the same from here on.
        request.parameter = values.value(1);
        break;
    case Action::Press:
        if (!expectCount(1, 1) || values.at(0).isEmpty()) {
            return fail(QStringLiteral("--press にはキーの名前をひとつ指定してください"));
        }
        request.key = values.at(0);
        break;
    case Action::Volume: {
        // Stays false when the number of values is wrong, so a missing value, two values and a
        // word such as "loud" all end in the same error below.
        bool ok = false;
        if (expectCount(1, 1)) {
            const QString value = values.at(0).trimmed();
            // "+5" and "-5" move the volume, as mixers take them.
            request.relativeVolume = value.startsWith(u'+') || value.startsWith(u'-');
            // The sign stays in the number: "+5" gives 5 and "-5" gives -5. The flag is therefore
            // needed to tell "+5" from "5"; an absolute volume is never negative.
            request.volume = value.toInt(&ok);
        }
        // Refused before any call: "--volume 300", a typo for 30, must not set the loudest.
        const bool inRange = request.relativeVolume
                                 ? std::abs(request.volume) <= exchange::kVolumeMax
                                 : ScriptedVolumeProblem(request.volume).isEmpty();
        if (!ok || !inRange) {
            return fail(QStringLiteral("--volume には %1 から %2 の整数か、動かす量 +N / -N を"
                                       "指定してください")
                            .arg(exchange::kVolumeMin)
                            .arg(exchange::kVolumeMax));
        }
        break;
    }
    }
    return request;
}

// The aliases come from the panel's own table, so a new alias shows up here by itself. The key
// names above them are written out in the text and have to be kept up by hand.
QString Usage() {
    QStringList aliases;
    for (const panelkeys::KeyAlias& a : panelkeys::kKeyAliases) {
        aliases.append(QString::fromLatin1(a.alias));
    }
    // Wrapped to the width of the column.
    QString aliasLines;
    QString line;
    for (const QString& alias : aliases) {
        const QString item = alias + (alias == aliases.last() ? QString() : QStringLiteral(","));
        // The 1 is the space before the item. A line of 50 characters takes an item of 3, which
        // makes 54, but an item of 4 would make 55 and starts a new line. An empty line takes any
        // item, so one that is too long gets a line to itself.
        if (!line.isEmpty() && line.size() + 1 + item.size() > 54) {
            aliasLines += QStringLiteral("                           ") + line + u'\n';
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + item;
    }
    // The loop writes a line out when the next item does not fit, so the last one is still pending
    // here. The block ends with a line break, which is why nothing follows %2 in the text below.
    aliasLines += QStringLiteral("                           ") + line + u'\n';
    return QStringLiteral(
               "使い方: %1 [オプション]\n"
               "オプションがなければ ORBEL Controler を起動します. 下のオプションがあれば、\n"
               "動いているプログラムをセッションバスで呼び出し、その応答を表示します.\n"
               "\n"
               "  --send CODE [PARAMETER]  コマンドをひとつ、手動パネルと同じように送る\n"
               "  --press KEY              パネルのキーを名前で押す (大文字小文字を問わない):\n"
               "                           Power, ModeTV, ModeIN1 ... ModeIN7, Button1, Button3,\n"
               "                           Button7 ... Button10, Button4, Button11, Button12,\n"
               "                           CH1 ... CH12, Analog, Digital, BS, CS\n"
               "                           別名:\n"
               "%2"
               "  --volume N | +N | -N     音量スライダーを N (0 から 60) にする、または N "
               "だけ動かす\n"
               "  --status                 電源、音量、放送、最後の結果、回線の状態 (open, lost,\n"
               "                           closed) を表示する\n"
               "  --monitor                テレビとのやり取りを、誰が始めたものもひとつ 1 行で\n"
               "                           表示する (Ctrl-C で終了)\n"
               "  --show                   パネルを前面に出す (トレイにあるときも)\n"
               "  --ports                  デバイスのある COM 番号と、それぞれが何かを表示する\n"
               "  --find [ADDRESS]         それらのポートと設定のネットワークアドレスにテレビを\n"
               "                           一斉に問い合わせ (POWR ?)、それぞれの結果と、最初に\n"
               "                           見つかったポートを表示する; ADDRESS (HOST:PORT,\n"
               "                           socket://HOST:PORT, rfc2217://HOST:PORT) を指定すると\n"
               "                           そのアドレスだけ\n"
               "  --help                   この説明を表示する\n"
               "  --version                バージョンを表示する\n"
               "\n"
               "起動のオプション:\n"
               "  --tray                   パネルをトレイに入れたまま起動する (ログイン時の起動)\n"
               "\n"
               "--ports と --find には、動いているプログラムも画面も要りません.\n"
               "\n"
               "終了コード: 0 は \"OK\" か値、中断した --monitor、テレビが見つかった --find;\n"
               "1 は \"ERR\" か有効な応答がないとき、テレビが見つからなかった --find;\n"
               "2 はプログラムが動いていない、セッションバスにつながらない、\n"
               "またはコマンドラインの誤り; 3 はプログラムが混んでいるとき (順番を待つ\n"
               "呼び出しが多すぎる).\n")
        .arg(Program(), aliasLines);
}

// ORBEL_VERSION has to be a string literal set at build time, because QStringLiteral is applied to
// it directly.
QString VersionText() {
    return QStringLiteral("ORBEL Controler %1\n").arg(QStringLiteral(ORBEL_VERSION));
}

// `kind` is the name that CallTurns puts in the reply with ResultKindName, and both sides must use
// the same names. An unknown or empty kind counts as refused, so a reply that is not understood
// does not pass for a success.
int ExitCodeForKind(const QString& kind, Action action) {
    using exchange::ResultKind;
    if (kind == exchange::ResultKindName(ResultKind::Ok) ||
        kind == exchange::ResultKindName(ResultKind::Value)) {
        return kSuccess;
    }
    // A key that made no exchange did what it does; a send always makes one.
    if (kind == exchange::ResultKindName(ResultKind::None)) {
        return action == Action::Press ? kSuccess : kRefused;
    }
    return kRefused;
}

// Compares names, not types, because the key's error is the program's own and has no QDBusError
// type. The names tested here come from a program that runs or from a wait that ended; any other
// error, bad arguments included, gives kUnreachable.
int ExitCodeForError(const QString& errorName) {
    // The program runs and took the key; the key itself went wrong.
    if (errorName == QLatin1String(bus::kErrorKeyFailed)) {
        return kRefused;
    }
    // It runs, but too many calls wait: the same call may go through later.
    if (errorName == QDBusError::errorString(QDBusError::LimitsExceeded)) {
        return kBusy;
    }
    // These three names all mean that no answer came in time. The call may have reached the
    // program, so this is not reported as a program that cannot be reached.
    for (const auto type : {QDBusError::NoReply, QDBusError::Timeout, QDBusError::TimedOut}) {
        if (errorName == QDBusError::errorString(type)) {
            return kRefused;
        }
    }
    return kUnreachable;
}

// Takes off one carriage return, so "OK\r" gives "OK". It has to run before EscapeControls, which
// would otherwise meet the line's end as a control character.
QString Printable(const QString& reply) {
    return reply.endsWith(u'\r') ? reply.chopped(1) : reply;
}

// Meant for a message that is not a normal reply. The caller still has to escape the result, since
// the last return hands over the error's text as it came.
QString ErrorLine(const QDBusMessage& reply) {
    const QDBusError::ErrorType type = QDBusError(reply).type();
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

namespace {

// Any number other than 0 and 1 reads as unknown, including the 255 that RunClient puts in for a
// missing property.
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

// Succeeds also when there is no port to list, and then prints nothing but a notice, if there is
// one.
int ListPorts(QTextStream& out) {
    const std::string notice = portname::numberNewAdaptersNotice();
    for (const portinfo::Description& d : portinfo::NamedPorts()) {
        // Adapter names and link targets come from devices and other users' hands.
        out << "COM" << d.portNo << ": " << EscapeControls(d.text) << '\n';
    }
    if (!notice.empty()) {
        out << EscapeControls(notice) << '\n';
    }
    out.flush();
    return kSuccess;
}

namespace {

// The network line's password, when a set asks for one: the one the panel would give, from this
// run's memory or the secret store. A terminal's search has no window to ask in: without one it
// says so.
std::function<std::optional<QString>(QString&)> StoredLinePassword(const QString& address,
                                                                   const QString& user) {
    // Captures copies, because the returned function is called after the arguments here may be
    // gone. No password gives an empty optional, with `reason` telling why; a found one is passed
    // on as it is.
    return [address, user](QString& reason) {
        std::optional<QString> password = LinePassword::StoredNow(address, user, reason);
        if (!password) {
            reason = QStringLiteral("--find はパスワードを尋ねません: %1").arg(reason);
        }
        return password;
    };
}

} // namespace

// With an address, that address alone is asked; without one, the ports and then the configured
// address. The outcomes gather in one list, which is printed whole, with the television's line
// first if one was found. An address that cannot be read counts as a command-line error and gives
// kUnreachable, while a search that finds nothing gives kRefused.
int FindTelevision(QTextStream& out, QTextStream& err, const QString& address) {
    const lineconfig::LineConfig settings = linesettings::ReadLineConfig(SettingsFilePath());
    std::vector<exchange::ProbeOutcome> outcomes;
    // The settings' own address is asked with their login name (ForAddress); an address given
    // here as well, when it is the same one.
    const auto askAddress = [&](const lineconfig::LineConfig& where) {
        // The line lives until this one probe has ended and is closed before the next step.
        // ProbeLine returns its result, so the outcome does not depend on the line afterwards.
        const std::unique_ptr<TLine> line =
            lineconfig::MakeNetLine(where, StoredLinePassword(settings.addressText, settings.user));
        outcomes.push_back(exchange::ProbeLine(*line, where.timeout));
    };
    if (!address.isEmpty()) {
        const lineconfig::LineConfig given = lineconfig::ForAddress(settings, address);
        if (!given.address) {
            err << Program() << ": " << given.addressError << Qt::endl;
            return kUnreachable;
        }
        askAddress(given);
    } else {
        // Done before PortsToAsk, so that an adapter just plugged in has its number when the ports
        // are gathered. A search for a given address touches no port and skips this.
        portname::numberNewAdapters();
        const std::vector<int> ports = exchange::PortsToAsk();
        // Having no port is an error only when no address is configured either; with one, the
        // search goes on with the address alone.
        if (ports.empty() && !settings.address) {
            err << Program() << ": " << QString::fromUtf8(kNoPorts).arg(portname::kHighestPort)
                << Qt::endl;
            return kRefused;
        }
        if (!ports.empty()) {
            // This is the search in namespace exchange, not a call of this function. The
            // assignment replaces the whole list, so it must come before askAddress, which appends
            // to it.
            outcomes = exchange::FindTelevision(ports, settings.timeout);
        }
        if (settings.address) {
            askAddress(settings);
        }
    }
    // The port found first: the lowest number where a television answered.
    const auto found = std::find_if(outcomes.begin(), outcomes.end(), [](const auto& o) {
        return o.result == exchange::ProbeResult::Television;
    });
    // Moves the television's outcome to the front and keeps the others in order: with an answer
    // from COM5, the list COM3, COM5, COM7 becomes COM5, COM3, COM7. Nothing is reallocated, so
    // `found` still differs from end() in the tests below, but it no longer points to the
    // television.
    if (found != outcomes.end()) {
        std::rotate(outcomes.begin(), found, found + 1);
    }
    for (const exchange::ProbeOutcome& outcome : outcomes) {
        out << exchange::OutcomeLine(outcome, true) << '\n';
    }
    if (found == outcomes.end()) {
        out << exchange::NoneAnsweredText(outcomes) << '\n';
    }
    out.flush();
    return found != outcomes.end() ? kSuccess : kRefused;
}

// The order of the tests matters: what needs no bus returns before the connection is made, so
// --help also works where there is no session. After that come the monitor, which uses the
// connection in its own way, and the single calls.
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
    // A failed connection does not throw; `why` holds the reason and isConnected() tells.
    QDBusConnection connection = bus::ConnectSessionBus(connectionName, &why);
    // Takes the named connection out of Qt's list on each way out of the function. Being declared
    // after `connection`, it is destroyed first, and `connection` then releases the last
    // reference.
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{connectionName};
    if (!connection.isConnected()) {
        err << prefix << EscapeControls(why) << Qt::endl;
        return kUnreachable;
    }

    // Must return before the switch, where a monitor request makes no call and would end as an
    // error.
    if (request.action == Action::Monitor) {
        return RunMonitor(connection, out, err);
    }

    // Blocks without running an event loop, for at most five minutes, which is 300000
    // milliseconds. A wait that runs out comes back as an error message, not as an exception, so
    // the caller has to check the type of what it gets.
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
        reply = call(ours, QStringLiteral("SendWithKind"), {request.code, request.parameter});
        break;
    case Action::Press:
        reply = call(ours, QStringLiteral("PressWithKind"), {request.key});
        break;
    // The braces are needed: without them the later cases would jump over the initialisation of
    // `volume`.
    case Action::Volume: {
        int volume = request.volume;
        // The program has no call for a move, so the client reads the present volume and sends the
        // sum as an absolute value. This makes two calls, and a failure of the first returns at
        // once, before anything is changed.
        if (request.relativeVolume) {
            const QDBusMessage now = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"), {ours, QStringLiteral("Volume")});
            if (now.type() != QDBusMessage::ReplyMessage) {
                err << prefix << ErrorLine(now) << Qt::endl;
                return ExitCodeForError(now.errorName());
            }
            const int current =
                qdbus_cast<QDBusVariant>(now.arguments().value(0)).variant().toInt();
            // A negative value means the volume is not known. Adding to it would give a plausible
            // but wrong number, such as 4 from -1 and +5.
            if (current < 0) {
                err << prefix << QString::fromUtf8(kVolumeUnknown) << Qt::endl;
                return kRefused;
            }
            // ParseArguments checked the size of the move but not the sum, so the sum is limited
            // here: from 58, a move of +5 stops at 60 in the usage text's range of 0 to 60.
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
    // Named so that the switch covers each action; all five have returned above and do not get
    // here.
    case Action::Help:
    case Action::Version:
    case Action::Monitor:
    case Action::Ports:
    case Action::Find:
        break;
    }
    // Holds for errors from the bus as well as from the program. What the television answered to a
    // command is not an error at this level and is judged at the end.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        err << prefix << EscapeControls(ErrorLine(reply)) << Qt::endl;
        return ExitCodeForError(reply.errorName());
    }

    if (request.action == Action::Volume || request.action == Action::Show) {
        return kSuccess;
    }
    if (request.action == Action::Status) {
        // The defaults below stand in for properties the map lacks, so an incomplete answer still
        // prints its lines, with "unknown" for the power and the volume.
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
        // The port line is left out when there is no name, so a reader should go by the labels and
        // not count lines.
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
    // What remains is a send or a press. A key that made no exchange and showed no message sends
    // an empty text: nothing is printed, and the exit code alone tells that it worked.
    const QString kind = reply.arguments().value(0).toString();
    const QString text = reply.arguments().value(1).toString();
    if (!text.isEmpty()) {
        out << EscapeControls(Printable(text)) << Qt::endl;
    }
    return ExitCodeForKind(kind, request.action);
}

// The application object must exist before arguments() is read, and it stays until RunClient has
// finished with the bus. The streams are made here and handed down, so the functions below write
// to whatever they are given.
int RunCommandLine(int argc, char* argv[]) {
    // No GUI application: the client must run where no display can be reached.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QString error;
    // The first entry is the program's own name and is dropped, which leaves the option in front,
    // as ParseArguments expects.
    const std::optional<Request> request = ParseArguments(app.arguments().mid(1), &error);
    if (!request) {
        // The whole usage goes to standard error, which keeps standard output empty for a script
        // that reads it. The error quotes what the user typed, so it is escaped.
        err << Program() << ": " << EscapeControls(error) << "\n\n" << Usage();
        err.flush();
        return kUnreachable;
    }
    const int code = RunClient(*request, out, err);
    // Needed for text that RunClient left in the stream, as it does with the help and the version.
    out.flush();
    err.flush();
    return code;
}

} // namespace cli
