#pragma once
// The executable given arguments: a small client of the running program's session-bus remote.
// It needs no display and opens no window.

#include <QString>
#include <QStringList>

#include <optional>

class QTextStream;

namespace cli {

enum class Action { Help, Version, Send, Press, Volume, Status };

struct Request {
    Action action = Action::Help;
    QString code;
    QString parameter;
    QString key;
    int volume = 0;
};

// Exit codes.
inline constexpr int kSuccess = 0;     // "OK", a value, or a call without a reply that went through
inline constexpr int kRefused = 1;     // "ERR", or no valid reply
inline constexpr int kUnreachable = 2; // no program runs, no bus, or a usage error

// `arguments` without the program's name. Nothing, with `error` set, for a usage error.
std::optional<Request> ParseArguments(const QStringList& arguments, QString* error);
QString Usage();
QString VersionText();

// How a reply ends the client. A press that made no exchange replies with an empty text.
int ExitCodeForReply(const QString& reply, Action action);
// How a bus error ends it: a call that got no answer in time counts as no valid reply.
int ExitCodeForError(const QString& errorName);
// The reply as printed: its trailing carriage return dropped, so that scripts get the value.
QString Printable(const QString& reply);

// Connects, makes the call, prints the reply to `out` and any error in one line to `err`.
int RunClient(const Request& request, QTextStream& out, QTextStream& err);

// The whole client: argv has at least one argument after the program's name.
int RunCommandLine(int argc, char* argv[]);

} // namespace cli
