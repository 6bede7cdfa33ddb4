#pragma once
// The executable given one of the client's options: a small client of the running program's
// session-bus remote. It needs no display and opens no window.

#include <QString>
#include <QStringList>

#include <optional>

class QTextStream;

namespace cli {

enum class Action { Help, Version, Send, Press, Volume, Status, Monitor, Ports, Find, Show };

// The options that make the executable the client, each with what it does.
struct ClientOption {
    const char* name;
    Action action;
};
inline constexpr ClientOption kClientOptions[] = {
    {"--send", Action::Send},       {"--press", Action::Press},     {"--volume", Action::Volume},
    {"--status", Action::Status},   {"--monitor", Action::Monitor}, {"--ports", Action::Ports},
    {"--find", Action::Find},       {"--help", Action::Help},       {"-h", Action::Help},
    {"--version", Action::Version}, {"--show", Action::Show},
};

// Whether main's arguments are the client's: the first after the program's name is one of its
// options, or a long option that neither the client, the panel (kPanelOptions) nor Qt knows,
// which the client refuses with its usage. Any others, such as the "-session" that a session
// manager passes when it restores a session or Qt's own "-platform", start the panel, and Qt
// takes what is its own.
bool IsClientCommandLine(int argc, const char* const argv[]);

struct Request {
    Action action = Action::Help;
    QString code;
    QString parameter;
    QString key;
    int volume = 0;
    // "--volume +5" or "-5": `volume` is a move from the volume the set reported.
    bool relativeVolume = false;
    QString address; // --find's network address; empty: the ports and the settings' address
};

// The options that start the panel rather than the client.
inline constexpr const char* kTrayOption = "--tray"; // the panel starts in the tray

// Exit codes.
inline constexpr int kSuccess = 0;     // "OK", a value, or a call without a reply that went through
inline constexpr int kRefused = 1;     // "ERR", or no valid reply
inline constexpr int kUnreachable = 2; // no program runs, no bus, or a usage error
inline constexpr int kBusy = 3;        // the program runs but has no room for the call now

// `arguments` without the program's name. Nothing, with `error` set, for a usage error.
std::optional<Request> ParseArguments(const QStringList& arguments, QString* error);
QString Usage();
QString VersionText();

// How a reply ends the client, by its kind as the program judged it ("ok", "refused", "value",
// "error", or "" for a press that made no exchange).
int ExitCodeForKind(const QString& kind, Action action);
// How a bus error ends it: a call that got no answer in time, or a key whose handler failed,
// counts as no valid reply; a call refused for want of room is kBusy.
int ExitCodeForError(const QString& errorName);
// The name every line the client prints to standard error starts with.
QString ProgramName();
// The reply as printed: its trailing carriage return dropped, so that scripts get the value.
QString Printable(const QString& reply);

// What the request asks: --ports and --find here (LocalCommands), the rest of the program over the
// session bus (BusClient). Prints the reply to `out` and any error in one line to `err`.
int RunClient(const Request& request, QTextStream& out, QTextStream& err);

// The whole client, for a command line that IsClientCommandLine takes.
int RunCommandLine(int argc, char* argv[]);

} // namespace cli
