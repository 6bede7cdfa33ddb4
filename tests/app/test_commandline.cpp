// The client's command line, exit codes and the finding of the session bus; no bus needed.

#include <gtest/gtest.h>

#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QTextStream>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "BusClient.h"
#include "CommandLine.h"
#include "LocalCommands.h"
#include "Monitor.h"
#include "PtyEnd.h"
#include "SessionBus.h"
#include "TerminalText.h"
#include "Traffic.h"
#include "TvFinder.h"
#include "TvSimFixture.h"

namespace {

using cli::Action;

struct ParseCase {
    const char* name;
    QStringList arguments;
    std::optional<Action> action; // nothing: a usage error
    QString code;
    QString parameter;
    QString key;
    int volume;
    bool relative = false;
};
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, ReadsOneOptionWithItsValues) {
    const ParseCase& c = GetParam();
    QString error;
    const std::optional<cli::Request> request = cli::ParseArguments(c.arguments, &error);
    ASSERT_EQ(request.has_value(), c.action.has_value()) << error.toStdString();
    if (!request) {
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    EXPECT_EQ(request->action, *c.action);
    EXPECT_EQ(request->code, c.code);
    EXPECT_EQ(request->parameter, c.parameter);
    EXPECT_EQ(request->key, c.key);
    EXPECT_EQ(request->volume, c.volume);
    EXPECT_EQ(request->relativeVolume, c.relative);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineParse,
    ::testing::Values(
        ParseCase{"Help", {"--help"}, Action::Help, {}, {}, {}, 0},
        ParseCase{"Version", {"--version"}, Action::Version, {}, {}, {}, 0},
        ParseCase{"Status", {"--status"}, Action::Status, {}, {}, {}, 0},
        ParseCase{"Monitor", {"--monitor"}, Action::Monitor, {}, {}, {}, 0},
        ParseCase{"MonitorTakesNoValue", {"--monitor", "POWR"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"SendWithParameter", {"--send", "POWR", "?"}, Action::Send, "POWR", "?", {}, 0},
        ParseCase{"SendWithoutParameter", {"--send", "powr"}, Action::Send, "powr", "", {}, 0},
        // "-" is a parameter, not an option.
        ParseCase{"SendDashParameter", {"--send", "ITVD", "-"}, Action::Send, "ITVD", "-", {}, 0},
        ParseCase{"Press", {"--press", "ModeIN3"}, Action::Press, {}, {}, "ModeIN3", 0},
        ParseCase{"Volume", {"--volume", "25"}, Action::Volume, {}, {}, {}, 25},
        ParseCase{"VolumeTop", {"--volume", "60"}, Action::Volume, {}, {}, {}, 60},
        // A typo such as 300 for 30 must not set the loudest volume.
        ParseCase{"VolumeAboveRange", {"--volume", "300"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"VolumeBelowRange", {"--volume", "61"}, std::nullopt, {}, {}, {}, 0},
        // "+5" moves the volume, as mixers take it; before, it set 5.
        ParseCase{"VolumeUpBy", {"--volume", "+5"}, Action::Volume, {}, {}, {}, 5, true},
        ParseCase{"VolumeDownBy", {"--volume", "-5"}, Action::Volume, {}, {}, {}, -5, true},
        ParseCase{
            "VolumeUpByTheWholeRange", {"--volume", "+60"}, Action::Volume, {}, {}, {}, 60, true},
        ParseCase{"VolumeDownByMoreThanTheRange", {"--volume", "-61"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"VolumeSignWithoutNumber", {"--volume", "+"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"Show", {"--show"}, Action::Show, {}, {}, {}, 0},
        ParseCase{"ShowTakesNoValue", {"--show", "now"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"UnknownOption", {"--power"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"QtOptionIsNoneOfOurs", {"-platform", "offscreen"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"SendWithoutCode", {"--send"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"SendTooMany", {"--send", "POWR", "1", "2"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"PressWithoutKey", {"--press"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"PressEmptyKey", {"--press", ""}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"VolumeNotANumber", {"--volume", "loud"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"VolumeWithoutValue", {"--volume"}, std::nullopt, {}, {}, {}, 0},
        ParseCase{"TwoOptions", {"--status", "--help"}, std::nullopt, {}, {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Which command lines make the executable the client rather than the panel.
TEST(CommandLineChoice, OnlyTheClientsOwnOptionsMakeTheClient) {
    const struct {
        const char* name;
        std::vector<const char*> arguments; // after the program's name
        bool client;
    } cases[] = {
        {"none", {}, false},
        {"send", {"--send", "POWR", "1"}, true},
        {"press", {"--press", "ModeTV"}, true},
        {"volume", {"--volume", "30"}, true},
        {"status", {"--status"}, true},
        {"monitor", {"--monitor"}, true},
        {"help", {"--help"}, true},
        {"shortHelp", {"-h"}, true},
        {"version", {"--version"}, true},
        // The client's own usage error, not a panel.
        {"sendWithoutCode", {"--send"}, true},
        // A restored session and Qt's options are the panel's.
        {"sessionManager", {"-session", "1017a2b3c4d5e6f7_1700000000_123456"}, false},
        {"qtPlatform", {"-platform", "offscreen"}, false},
        {"qtOptionBeforeAClientOption", {"-platform", "offscreen", "--status"}, false},
        // A mistyped long option gets the client's usage error, not a panel that ignores it.
        {"unknownOption", {"--power"}, true},
        {"show", {"--show"}, true},
        {"tray", {"--tray"}, false},
        {"qtOptionWithTwoDashes", {"--platform", "offscreen"}, false},
        {"qtSessionWithTwoDashes", {"--session", "1017a2b3c4d5e6f7_1700000000_123456"}, false},
        // Options are exact: a capitalised one is a usage error.
        {"optionsAreExact", {"--STATUS"}, true},
        {"valueWithoutOption", {"POWR"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv{"orbel-controler"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        argv.push_back(nullptr);
        EXPECT_EQ(cli::IsClientCommandLine(int(argv.size()) - 1, argv.data()), c.client);
    }
}

TEST(CommandLineExit, RepliesAndBusErrorsMapToTheDocumentedCodes) {
    const struct {
        const char* kind;
        Action action;
        int code;
    } kinds[] = {
        {"ok", Action::Send, 0},       {"value", Action::Press, 0}, {"refused", Action::Send, 1},
        {"refused", Action::Press, 1}, {"error", Action::Send, 1},  {"error", Action::Press, 1},
        {"", Action::Send, 1},         {"", Action::Press, 0},      {"unheardOf", Action::Send, 1},
    };
    for (const auto& c : kinds) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(cli::ExitCodeForKind(QString::fromLatin1(c.kind), c.action), c.code);
    }
    EXPECT_EQ(cli::ExitCodeForError(QDBusError::errorString(QDBusError::NoReply)), 1);
    EXPECT_EQ(cli::ExitCodeForError(QDBusError::errorString(QDBusError::ServiceUnknown)), 2);
    EXPECT_EQ(cli::ExitCodeForError(QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")),
              2);
    EXPECT_EQ(cli::ExitCodeForError(QDBusError::errorString(QDBusError::InvalidArgs)), 2);
    EXPECT_EQ(cli::ExitCodeForError(QString::fromLatin1(bus::kErrorKeyFailed)), 1);
    EXPECT_EQ(cli::Printable(QStringLiteral("25\r")), QStringLiteral("25"));
    EXPECT_EQ(cli::Printable(QStringLiteral("レスポンス異常")), QStringLiteral("レスポンス異常"));
}

// Each error the running program can give reaches the script with its own code and words: a
// busy program is not one that is not running.
TEST(CommandLineExit, BusErrorsHaveTheirOwnCodeAndLine) {
    const struct {
        const char* name;
        QString error;
        QString message;
        int code;
        const char* line; // what the line on standard error starts with
    } errors[] = {
        {"notRunning", QDBusError::errorString(QDBusError::ServiceUnknown), QString(), 2,
         "ORBEL Controler が起動していません"},
        {"noReply", QDBusError::errorString(QDBusError::NoReply), QString(), 1,
         "ORBEL Controler から応答がありません"},
        {"busy", QDBusError::errorString(QDBusError::LimitsExceeded),
         QStringLiteral("呼び出しが 32 件、順番を待っています"), 3,
         "ORBEL Controler は混んでいます (呼び出しが 32 件、順番を待っています)"},
        {"busyForThisCaller", QDBusError::errorString(QDBusError::LimitsExceeded),
         QStringLiteral("この呼び出し元の呼び出しが 16 件、順番を待っています"), 3,
         "ORBEL Controler は混んでいます"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::ExitCodeForError(c.error), c.code);
        const QString line = cli::ErrorLine(QDBusMessage::createError(c.error, c.message));
        EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.line))) << line.toStdString();
    }
}

// A listening Unix socket at `path`, as a bus daemon leaves it.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~ListeningSocket() { ::close(fd_); }

private:
    int fd_ = -1;
};

TEST(SessionBusAddress, TheEnvironmentFirstThenTheRuntimeFoldersSocketThenNone) {
    orbeltest::TempConfigHome home; // its own XDG_RUNTIME_DIR
    const std::optional<std::string> old = [] {
        const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
    const std::string runtime = home.runtimeDir().string();

    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/somewhere/else", 1);
    EXPECT_EQ(bus::SessionBusAddress(), QStringLiteral("unix:path=/somewhere/else"));

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(bus::SessionBusAddress(), QString()); // nothing there: no bus, none started
    {
        QFile notASocket(QString::fromStdString(runtime + "/bus"));
        ASSERT_TRUE(notASocket.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(bus::SessionBusAddress(), QString());
    std::filesystem::remove(runtime + "/bus");
    {
        ListeningSocket socket(runtime + "/bus");
        EXPECT_EQ(bus::SessionBusAddress(),
                  bus::UnixSocketAddress(QString::fromStdString(runtime + "/bus")));
    }
    // Bytes outside the plain set are escaped, as addresses require.
    EXPECT_EQ(bus::UnixSocketAddress(QStringLiteral("/run/a b,c=d/bus")),
              QStringLiteral("unix:path=/run/a%20b%2cc%3dd/bus"));

    if (old) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", old->c_str(), 1);
    }
}

// Code and parameter come from scripts and the settings file, the outcome from the line: every
// field reaches the terminal escaped, C1 controls and line separators too.
TEST(MonitorLine, EscapesControlBytesInEveryField) {
    EXPECT_EQ(cli::MonitorLine(QTime(21, 4, 17, 5), QStringLiteral("C\x1b[H"),
                               QStringLiteral("1\r2\u009b"), QStringLiteral("\x07\u2028"),
                               QStringLiteral("O\x1b]0;\\\r"), 9),
              QStringLiteral("21:04:17.005  C\\x1b[H 1\\r2\\x9b  reply \"\\x07\\u2028\"  "
                             "O\\x1b]0;\\\\  9 ms"));
}

// What the monitor prints when the line misbehaves: nothing came, or bytes a terminal would act on.
TEST(MonitorLine, ShowsTheReplyAsItCameAndNoReplyAsSuch) {
    const QTime started(21, 4, 17, 5);
    const struct {
        const char* name;
        QString parameter, reply, outcome;
        const char* line;
    } cases[] = {
        {"value", "?", "20\r", "20\r", "21:04:17.005  VOLM ?  reply \"20\\r\"  20  104 ms"},
        {"noParameter", "", "ERR\r", "ERR\r", "21:04:17.005  VOLM  reply \"ERR\\r\"  ERR  104 ms"},
        {"silence", "?", "", "レスポンス異常",
         "21:04:17.005  VOLM ?  no reply  レスポンス異常  104 ms"},
        {"controlBytes", "?", QStringLiteral("\x1b[2J\\"), "ERR\r",
         "21:04:17.005  VOLM ?  reply \"\\x1b[2J\\\\\"  ERR  104 ms"},
        // Placeholders of Qt's own formatting, from a television that sends them.
        {"percentSign", "?", "%1\r", "ERR\r", "21:04:17.005  VOLM ?  reply \"%1\\r\"  ERR  104 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            cli::MonitorLine(started, QStringLiteral("VOLM"), c.parameter, c.reply, c.outcome, 104),
            QString::fromUtf8(c.line));
    }
    // A greeting has no frame: the set's text before the first one, escaped as a reply is.
    EXPECT_EQ(cli::MonitorLine(started, QString(), QString(), QStringLiteral("Welcome\r\n"),
                               exchange::GreetingOutcome(), 0),
              QStringLiteral("21:04:17.005  (greeting)  reply \"Welcome\\r\\x0a\"  ") +
                  exchange::GreetingOutcome() + QStringLiteral("  0 ms"));
}

// The monitor is sent durations as they come, a television silent for weeks included.
TEST(MonitorLine, StartsAnyDurationBeforeItsEndOnTheClockOfADay) {
    const struct {
        const char* name;
        uint durationMs;
        QTime started;
    } cases[] = {
        {"none", 0, QTime(0, 0, 1)},
        {"overMidnight", 2000, QTime(23, 59, 59)},
        {"aDay", 86'400'000, QTime(0, 0, 1)},
        {"intMax", 2'147'483'647, QTime(3, 28, 37, 353)},
        {"twoToThe31", 2'147'483'648u, QTime(3, 28, 37, 352)},
        {"uintMax", 4'294'967'295u, QTime(6, 57, 13, 705)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::StartOfExchange(QTime(0, 0, 1), c.durationMs), c.started);
    }
}

// ---- What reaches a terminal --------------------------------------------------------------

// Both ends of every class the escaping covers, and the characters just beside them.
TEST(TerminalText, EscapesControlsAndFormatMarksAtBothEndsOfEachRange) {
    const struct {
        char16_t c;
        const char* shown; // nullptr: the character itself
    } cases[] = {
        {0x1F, "\\x1f"},     {0x20, nullptr},     {0x7E, nullptr},     {0x7F, "\\x7f"},
        {0x80, "\\x80"},     {0x9F, "\\x9f"},     {0xA0, nullptr},     {0x061B, nullptr},
        {0x061C, "\\u061c"}, {0x061D, nullptr},   {0x200D, nullptr},   {0x200E, "\\u200e"},
        {0x200F, "\\u200f"}, {0x2010, nullptr},   {0x2027, nullptr},   {0x2028, "\\u2028"},
        {0x2029, "\\u2029"}, {0x202A, "\\u202a"}, {0x202E, "\\u202e"}, {0x202F, nullptr},
        {0x2065, nullptr},   {0x2066, "\\u2066"}, {0x2069, "\\u2069"}, {0x206A, nullptr},
    };
    for (const auto& c : cases) {
        const QString text(QChar(c.c));
        SCOPED_TRACE(QString::number(c.c, 16).toStdString());
        EXPECT_EQ(EscapeControls(text), c.shown ? QString::fromLatin1(c.shown) : text);
    }
}

// Line bytes: both ends of the printable range and the bytes beside them, the two escaped on
// their own, and a byte past ASCII that must not be read as any character set. The log's traffic
// and the search's outcome show a reply so.
TEST(TerminalText, ShowsLineBytesByOneRule) {
    const struct {
        const char* bytes;
        const char* shown;
    } cases[] = {
        {"\x1f", "\\x1f"},   {" ", " "},
        {"~", "~"},          {"\x7f", "\\x7f"},
        {"\x80", "\\x80"},   {"\xff", "\\xff"},
        {"\r", "\\r"},       {"\n", "\\x0a"},
        {"\\", "\\\\"},      {"\x82\xa0", "\\x82\\xa0"},
        {"ERR\r", "ERR\\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(BytesText(QByteArray(c.bytes)), QString::fromLatin1(c.shown));
    }
    EXPECT_EQ(BytesText(std::string("1\0\r", 3)), QStringLiteral("1\\x00\\r"));
}

// Every printer of the command line that shows a name or text from outside: an adapter named by
// its firmware with a C1 control and a right-to-left override (--ports), a holder whose name
// carries an escape sequence and a reply that carries one (--find). None reaches the terminal
// raw.
TEST(TerminalPrinters, EscapeWhatComesFromOutside) {
    orbeltest::TempConfigHome home;
    orbeltest::PtyEnd adapter;
    const std::filesystem::path adapters = home.path() / "by-id";
    std::filesystem::create_directories(adapters);
    std::filesystem::create_symlink(adapter.slaveName(), adapters / "usb-Evil\xc2\x85"
                                                                    "Co\xe2\x80\xae"
                                                                    "port0-if00");
    ::setenv("ORBEL_ADAPTER_FOLDER", adapters.c_str(), 1);
    QString ports;
    QTextStream stream(&ports);
    EXPECT_EQ(cli::ListPorts(stream), cli::kSuccess);
    ::unsetenv("ORBEL_ADAPTER_FOLDER");

    exchange::ProbeOutcome held;
    held.portNo = 3;
    held.result = exchange::ProbeResult::NotOpened;
    held.reason = "/dev/ttyUSB0 は他のプログラム evil\x1b]0;owned\x07 (pid 9) が使っています.";
    exchange::ProbeOutcome replied;
    replied.portNo = 4;
    replied.result = exchange::ProbeResult::NotTelevision;
    replied.reply = "\x1b[2J";

    const struct {
        const char* name;
        QString printed;
        QString raw;     // must not be there
        QString escaped; // must be there
    } rows[] = {
        {"C1 control in an adapter's name", ports, QString(QChar(0x85)), "Evil\\x85Co"},
        {"right-to-left override in an adapter's name", ports, QString(QChar(0x202E)),
         "Co\\u202eport0"},
        {"escape sequence in a holder's name", exchange::OutcomeLine(held, true), "\x1b",
         "evil\\x1b]0;owned\\x07 (pid 9)"},
        {"escape sequence in a reply", exchange::OutcomeLine(replied, true), "\x1b",
         "\"\\x1b[2J\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.printed.contains(row.raw)) << row.printed.toStdString();
        EXPECT_TRUE(row.printed.contains(row.escaped)) << row.printed.toStdString();
    }
}

// An adapter plugged in when COM3 to COM19 are all taken gets no number, and --ports says so.
TEST(TerminalPrinters, PortsSaysWhenNoNumberIsLeftForANewAdapter) {
    orbeltest::TempConfigHome home;
    for (int n = 3; n <= 19; ++n) {
        home.linkPort(n, "/nowhere/ttyUSB" + std::to_string(n));
    }
    orbeltest::PtyEnd adapter;
    const std::filesystem::path adapters = home.path() / "by-id";
    std::filesystem::create_directories(adapters);
    std::filesystem::create_symlink(adapter.slaveName(), adapters / "usb-Late-if00");
    ::setenv("ORBEL_ADAPTER_FOLDER", adapters.c_str(), 1);
    QString ports;
    QTextStream stream(&ports);
    cli::ListPorts(stream);
    ::unsetenv("ORBEL_ADAPTER_FOLDER");
    EXPECT_TRUE(ports.contains(QStringLiteral("新しいアダプターに付ける COM 番号が残っていません")))
        << ports.toStdString();
    // The links that lead nowhere are listed, for the user to remove.
    EXPECT_TRUE(ports.contains(QStringLiteral("COM19: リンク先がありません: /nowhere/ttyUSB19")));
}

} // namespace
